// Test fixture: a small expression over the table engine's expression interface, standing in for
// the SQL engine. A predicate compares one field of the record buffer it is bound to with a
// constant; a default-value text "A+B" of two integers evaluates to their sum.
#pragma once

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/foundation/values/variant.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/record_buffer.h"

namespace vex::test {

// Evaluates one of two forms, a field comparison or a constant sum, told apart by FIsSum; FHasRoot
// says whether either has been set. A comparison must be set first and bound to a record buffer
// second, because binding an empty expression is ignored. The field definitions and the buffer are
// borrowed and must outlive their use here.
class TTestExpression : public TVexExpression {
  public:
    // A predicate: field fieldNo of cursor's definitions compared with constant by result
    // (cmprEqual, cmprLower, cmprGreater of field against constant).
    void SetPredicate(const TVexFieldDefs* fieldDefs, int32_t fieldNo, TVexCompareResult wanted,
                      const TVexVariant& constant) {
        FFieldDefs = fieldDefs;
        FFieldNo = fieldNo;
        FWanted = wanted;
        FConstant.Assign(constant, true);
        FHasRoot = true;
        // Needed when the object held a sum before; otherwise GetValue would go on returning that
        // sum.
        FIsSum = false;
    }

    bool ParseForDefaultValueExpression(const std::string& text) override {
        const size_t plus = text.find('+');
        // Both sides need at least one character, so "+5" and "5+" are refused.
        if (plus == std::string::npos || plus == 0 || plus + 1 >= text.size()) return false;
        try {
            size_t used = 0;
            const long long a = std::stoll(text.substr(0, plus), &used);
            // The number must fill its whole side: in "12+30" both conversions use 2 characters
            // and the sum is 42, while "1+2+3" fails because "2+3" is only partly used.
            if (used != plus) return false;
            const long long b = std::stoll(text.substr(plus + 1), &used);
            if (used != text.size() - plus - 1) return false;
            FSum = a + b;
        } catch (const std::exception&) {
            // Reached when a side is no number or does not fit into a long long.
            return false;
        }
        // Set after both sides have parsed, so refused text leaves an earlier expression intact.
        FHasRoot = FIsSum = true;
        return true;
    }

    // The result points into the expression and is overwritten by the next call. Null means that
    // nothing has been set.
    TVexVariant* GetValue(bool keepNull) override {
        if (!FHasRoot) return nullptr;
        if (FIsSum) {
            FValue.Clear(bftSignedInt64);
            FValue.SetAsInt64(FSum);
            return &FValue;
        }
        if (FBuffer == nullptr) throw std::logic_error("expression not bound to a buffer");
        const TVexFieldDef& def = *FFieldDefs->GetDef(FFieldNo);
        if (IsFieldNull(FBuffer, FFieldNo)) {
            FValue.Clear(bftLogical);
            // Unless the caller wants to see NULL, a comparison with a NULL field counts as not
            // matched.
            if (!keepNull) FValue.SetAsBoolean(false);
            return &FValue;
        }
        const TVexCompareResult r =
            CompareValues(FBuffer + def.FMemoryOffset, FConstant.pData(), def.FBaseFieldType,
                          FConstant.DataType(), false, FConstant.IsNull(), -1, false);
        FValue.Clear(bftLogical);
        // One outcome is accepted: field 5 against constant 10 gives cmprLower, which is true only
        // if that was wanted.
        FValue.SetAsBoolean(r == FWanted);
        return &FValue;
    }

    void ParseForFilter(TVexCursor*, const std::string&, bool, bool) override { Unused(); }
    void ParseForLocate(TVexCursor*, const std::string&, const rtl::Variant&, bool, bool) override {
        Unused();
    }
    void ParseForIsAnyRecordMatchCondition(TVexCursor*, const std::string&, TVexDataOperator,
                                           const TVexVariant&) override {
        Unused();
    }
    void AssignCursor(TVexCursor* cursor, TVexAO*, TVexCursor*) override {
        // Takes the buffer current at this moment; if the cursor switches buffers, it must be
        // bound again.
        if (FHasRoot) FBuffer = cursor->Buffers.FCurrentRecordBuffer;
    }
    void AssignCursorBuffer(const uint8_t* buffer, bool) override {
        if (FHasRoot) FBuffer = buffer;
    }
    bool GetResult() override {
        TVexVariant* v = GetValue(false);
        if (v == nullptr) throw EVexException(30110, "Value is Null");
        return v->AsBoolean();
    }
    bool IsEmpty() override { return !FHasRoot; }
    // No conditions are offered for an index scan, so matching relies on evaluating records.
    void CreateIndexScanConditions(TVexIndexDefs*, TVexScanSearchConditionArray*,
                                   int32_t) override {}
    bool ExtendMultiFieldIndexCondition(TVexScanSearchCondition*, TVexIndexDef*) override {
        return false;
    }
    void RemoveExtractedNodes(TVexScanSearchConditionArray*, int32_t, int32_t) override {}
    void AddNode(TVexExprNode*) override { Unused(); }

    const uint8_t* FBuffer = nullptr;

  private:
    [[noreturn]] static void Unused() { throw std::logic_error("not part of the test expression"); }

    bool FHasRoot = false;
    bool FIsSum = false;
    long long FSum = 0;
    const TVexFieldDefs* FFieldDefs = nullptr;
    int32_t FFieldNo = 0;
    TVexCompareResult FWanted = cmprEqual;
    TVexVariant FConstant;
    TVexVariant FValue;
};

// Installs itself for the lifetime of a test; a default value is an expression when its text
// parses as "A+B".
class TTestExpressionServices : public TVexExpressionServices {
  public:
    // FInstalled is initialised before this body runs, so it holds the previous services and not
    // this object.
    TTestExpressionServices() { SetExpressionServices(this); }
    ~TTestExpressionServices() override { SetExpressionServices(FInstalled); }

    std::unique_ptr<TVexExpression> CreateExpression() override {
        return std::make_unique<TTestExpression>();
    }
    bool IsDefaultValueExpression(const TVexVariant& value) override {
        if (value.IsNull() || !value.IsStringDataType()) return false;
        const std::string text = value.AsAnsiString();
        // A throwaway expression is enough, since only the answer is needed.
        TTestExpression e;
        // The value is read only after a successful parse, so it is not null here. The last test
        // asks that evaluation changes the text, as "1+2" becomes "3".
        return !text.empty() && e.ParseForDefaultValueExpression(text) &&
               e.GetValue(true)->AsAnsiString() != text;
    }

  private:
    // The services the engine's start-up installed, given back afterwards.
    TVexExpressionServices* FInstalled = ExpressionServices();
};

}  // namespace vex::test
