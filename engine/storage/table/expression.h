// The SQL engine's expression object as the table engine sees it: filters, Locate conditions,
// record-match tests, default values of fields and index ranges taken from conditions. The SQL
// engine sits above the table engine, implements these interfaces and installs its factory with
// SetExpressionServices at start-up; the table engine never names its classes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/values/compare.h"
#include "platform/rtl/variant.h"

namespace vex {

class TVexCursor;
class TVexIndexDef;
class TVexIndexDefs;
class TVexScanSearchCondition;
class TVexScanSearchConditionArray;
class TVexVariant;
class TVexAO;  // a plan operator of the SQL engine; opaque here

// The operators and built-in functions of expressions; defined by the SQL engine, passed through
// the table engine unchanged.
enum TVexDataOperator : uint8_t;

// What an expression answers when asked to write the key its node now gives into a kept index
// condition (RenewIndexScanKey).
enum class TVexKeyRenewal : uint8_t {
    Written,   // the key is in the condition, as CreateIndexScanConditions would have made it
    NoRecord,  // the node's value is unknown for every record (a NULL from outside): none matches
    Replan,    // the node would now give no such condition: plan the search in full
};

// One node of an expression tree. The table engine only keeps nodes as identities (in scan
// conditions) and hands them back to their expression.
class TVexExprNode {
  public:
    virtual ~TVexExprNode() = default;
};

// A tree of nodes under one root node, or none. Owned by whoever created it (a field definition
// for its default-value expression, a cursor for its filter); destroying it frees its nodes.
class TVexExpression {
  public:
    virtual ~TVexExpression() = default;

    // Parses Text as one value expression that becomes the root; true when exactly one statement
    // and nothing after the expression. Failures give false, never an exception.
    virtual bool ParseForDefaultValueExpression(const std::string& text) = 0;

    // nullptr without root; else the root's value, owned by the expression (the caller may change
    // it in place). A NULL result stays NULL with keepNull, else becomes the Boolean false.
    virtual TVexVariant* GetValue(bool keepNull) = 0;

    // One Boolean expression over the cursor's fields; an empty text raises 30119 "Blank SQL
    // command"; syntax errors of the SQL engine pass through.
    virtual void ParseForFilter(TVexCursor* cursor, const std::string& filter, bool caseInsensitive,
                                bool partialKey) = 0;

    // One comparison per field of keyFields (separated by ";"), ANDed when several; keyValues is
    // an array for several fields. A count mismatch raises 30112.
    virtual void ParseForLocate(TVexCursor* cursor, const std::string& keyFields,
                                const rtl::Variant& keyValues, bool caseInsensitive,
                                bool partialKey) = 0;

    // Root := (field op copy of value) with two-valued logic, prepared.
    virtual void ParseForIsAnyRecordMatchCondition(TVexCursor* cursor, const std::string& fieldName,
                                                   TVexDataOperator op,
                                                   const TVexVariant& value) = 0;

    // Binds the field nodes to the cursor's current record (nothing without root).
    virtual void AssignCursor(TVexCursor* cursor, TVexAO* parentQueryAO,
                              TVexCursor* parentCursor) = 0;

    // Binds the field nodes to a record buffer of the cursor they were parsed for (nothing
    // without root); afterwards they read their values from buffer.
    virtual void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) = 0;

    // GetValue(false) read as a Boolean; no value raises 30110 "Value is Null".
    virtual bool GetResult() = 0;

    // No root, or a Boolean operator root without children.
    virtual bool IsEmpty() = 0;

    // Index conditions for the comparisons under the root's AND nodes, appended to conditions.
    virtual void CreateIndexScanConditions(TVexIndexDefs* indexDefs,
                                           TVexScanSearchConditionArray* conditions,
                                           int32_t sessionID) = 0;

    // Extends condition by the next column of indexDef from one node; true when one did.
    virtual bool ExtendMultiFieldIndexCondition(TVexScanSearchCondition* condition,
                                                TVexIndexDef* indexDef) = 0;

    // Condition was made by CreateIndexScanConditions from one node of this expression on the
    // one-column indexDef; the values that node compares with may have changed since. Redoes
    // the node's tests for indexDef and writes the key it gives now into condition's buffer.
    virtual TVexKeyRenewal RenewIndexScanKey(TVexScanSearchCondition* /*condition*/,
                                             TVexIndexDef* /*indexDef*/, int32_t /*sessionID*/) {
        return TVexKeyRenewal::Replan;
    }

    // Whether no record can meet the expression whatever it holds (a part of it is unknown for
    // every record, as a three-valued comparison with a NULL from outside): a search by it
    // finds nothing without reading.
    virtual bool MatchesNoRecord() { return false; }

    // Takes the nodes that gave items itemA and itemB (-1: none) out of the tree; the nodes are
    // not freed.
    virtual void RemoveExtractedNodes(TVexScanSearchConditionArray* conditions, int32_t itemA,
                                      int32_t itemB) = 0;

    // Node becomes the root, or the root's last child.
    virtual void AddNode(TVexExprNode* node) = 0;
};

// What the SQL engine installs for the table engine.
class TVexExpressionServices {
  public:
    virtual ~TVexExpressionServices() = default;

    // A new, empty expression (no root).
    virtual std::unique_ptr<TVexExpression> CreateExpression() = 0;

    // True when value is non-NULL text that parses as a value expression using no column, has a
    // value, and that value's text differs from value's text. Raises nothing.
    virtual bool IsDefaultValueExpression(const TVexVariant& value) = 0;
};

// Installs (or with nullptr removes) the services; not owned. Without services no default value
// is an expression and no expression can be made.
void SetExpressionServices(TVexExpressionServices* services);
TVexExpressionServices* ExpressionServices();

// ExpressionServices()->IsDefaultValueExpression, false without services.
bool IsDefaultValueExpression(const TVexVariant& value);

}  // namespace vex
