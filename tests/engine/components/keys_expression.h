// Test fixture: a small expression standing in for the SQL engine's, enough for the dataset's
// Filter text and Locate. Filter text is "FIELD op value [AND FIELD op value ...]" with op one of
// = <> < > <= >= and value a number or 'text'; Locate makes one equality per key field (with the
// case and prefix options). Values are compared as the engine's typed values; no index
// conditions are offered, so every record is tested.
#pragma once

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/values/variant.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/record_buffer.h"
#include "platform/db/field_defs.h"

namespace vex::test {

// Evaluates simple conditions joined by AND against the record in a raw buffer. Either parse
// method comes first: it stores the cursor, which field lookup depends on, and appends one TTerm
// per condition to FTerms. AssignCursorBuffer then points at the record to test, and GetValue or
// GetResult runs Holds on the terms and combines the answers. The terms stay unchanged between
// records, so one parse serves a whole scan with only the buffer replaced.
class TKeysExpression : public TVexExpression {
  public:
    void ParseForFilter(TVexCursor* cursor, const std::string& text, bool caseInsensitive,
                        bool partialKey) override {
        // Has to precede the first FieldNo call, which finds the field definitions through the
        // cursor.
        FCursor = cursor;
        size_t pos = 0;
        // Each pass reads one condition and then either stops at the end of the text or requires
        // AND. "ID >= 2 AND NAME = 'x'" takes two passes and leaves two terms.
        for (;;) {
            auto t = std::make_unique<TTerm>();
            const std::string name = Word(text, pos);
            t->FieldNo = FieldNo(name);
            Blanks(text, pos);
            std::string op;
            // Takes the whole run of these characters, so ">=" is one operator. A run such as "=="
            // is also accepted here and is refused only when Holds evaluates the term.
            while (pos < text.size() && std::string("=<>").find(text[pos]) != std::string::npos)
                op += text[pos++];
            if (op.empty()) throw std::runtime_error("operator expected in '" + text + "'");
            t->Op = op;
            Blanks(text, pos);
            if (pos < text.size() && text[pos] == '\'') {
                // The text ends at the next quote; a doubled quote is not read as an escaped one.
                const size_t end = text.find('\'', pos + 1);
                if (end == std::string::npos) throw std::runtime_error("unterminated text");
                t->Value.SetAsAnsiString(text.substr(pos + 1, end - pos - 1));
                pos = end + 1;
            } else {
                // Word accepts a minus sign, so -5 is read whole, but it stops at a decimal point:
                // only whole numbers can be given. With no digits to read, std::stoll throws.
                t->Value.SetAsInt64(std::stoll(Word(text, pos)));
            }
            t->CaseInsensitive = caseInsensitive;
            // A prefix match makes sense only for equality; the other operators compare the full
            // value.
            t->Partial = partialKey && t->Op == "=";
            FTerms.push_back(std::move(t));
            Blanks(text, pos);
            if (pos >= text.size()) break;
            if (Word(text, pos) != "AND") throw std::runtime_error("AND expected");
        }
    }
    void ParseForLocate(TVexCursor* cursor, const std::string& keyFields,
                        const rtl::Variant& keyValues, bool caseInsensitive,
                        bool partialKey) override {
        FCursor = cursor;
        std::vector<std::string> names;
        size_t pos = 0;
        while (pos < keyFields.size()) names.push_back(db::ExtractFieldName(keyFields, pos));
        for (size_t i = 0; i < names.size(); ++i) {
            auto t = std::make_unique<TTerm>();
            t->FieldNo = FieldNo(names[i]);
            t->Op = "=";
            // Array items are counted from the array's own low bound: with a low bound of 1, the
            // second field (i = 1) takes item 2. A value that is not an array is used for each of
            // the named fields.
            t->Value.SetAsVariant(keyValues.IsArray() ? keyValues.Item(keyValues.ArrayLowBound() +
                                                                       static_cast<int32_t>(i))
                                                      : keyValues);
            t->CaseInsensitive = caseInsensitive;
            t->Partial = partialKey;
            FTerms.push_back(std::move(t));
        }
    }
    bool ParseForDefaultValueExpression(const std::string&) override { return false; }
    void ParseForIsAnyRecordMatchCondition(TVexCursor*, const std::string&, TVexDataOperator,
                                           const TVexVariant&) override {
        throw std::logic_error("not part of the test expression");
    }
    // Returns null when there are no terms. Otherwise the result points into FValue, which belongs
    // to this object and is overwritten by the next call.
    TVexVariant* GetValue(bool) override {
        if (FTerms.empty()) return nullptr;
        bool result = true;
        // Once one term fails, Holds is no longer called for the rest.
        for (const auto& t : FTerms) result = result && Holds(*t);
        FValue.Clear(bftLogical);
        FValue.SetAsBoolean(result);
        return &FValue;
    }
    // Needs at least one term, because GetValue gives null without any; IsEmpty answers that
    // beforehand.
    bool GetResult() override { return GetValue(false)->AsBoolean(); }
    bool IsEmpty() override { return FTerms.empty(); }
    void AssignCursor(TVexCursor*, TVexAO*, TVexCursor*) override {}
    // Keeps only the pointer, so the buffer must outlive the evaluations made on it.
    void AssignCursorBuffer(const uint8_t* buffer, bool) override { FBuffer = buffer; }
    void CreateIndexScanConditions(TVexIndexDefs*, TVexScanSearchConditionArray*,
                                   int32_t) override {}
    bool ExtendMultiFieldIndexCondition(TVexScanSearchCondition*, TVexIndexDef*) override {
        return false;
    }
    void RemoveExtractedNodes(TVexScanSearchConditionArray*, int32_t, int32_t) override {}
    void AddNode(TVexExprNode*) override {}

  private:
    struct TTerm {
        int32_t FieldNo = 0;  // in the cursor's table field definitions
        std::string Op;
        TVexVariant Value;
        bool CaseInsensitive = false;
        bool Partial = false;
    };

    static void Blanks(const std::string& s, size_t& pos) {
        while (pos < s.size() && s[pos] == ' ') ++pos;
    }
    // Skips leading blanks and moves pos past the word. At the end of the text, or at any other
    // character, it returns an empty string, which the callers then reject.
    static std::string Word(const std::string& s, size_t& pos) {
        Blanks(s, pos);
        const size_t start = pos;
        while (pos < s.size() &&
               (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_' || s[pos] == '-'))
            ++pos;
        return s.substr(start, pos - start);
    }
    int32_t FieldNo(const std::string& name) const {
        const int32_t n = FCursor->Layout.FFieldDefs->GetDefNumberByName(name);
        if (n < 0) throw std::runtime_error("unknown field '" + name + "'");
        return n;
    }
    bool Holds(const TTerm& t) const {
        // A null field fails every operator, "<>" included, so such a record never matches.
        if (IsFieldNull(FBuffer, t.FieldNo)) return false;
        const TVexFieldDef& def = *FCursor->Layout.FFieldDefs->GetDef(t.FieldNo);
        TVexVariant value;
        value.SetData(FBuffer + def.FMemoryOffset, def.FMemoryDataSize, def.FBaseFieldType, true);
        TVexVariant constant;
        constant.Assign(t.Value, true);
        // The cast is done on a separate variant, leaving the parsed term as it was for the next
        // record. The constant takes the field's base type so that both sides compare alike.
        if (!constant.IsNull()) constant.Cast(def.FBaseFieldType);
        // One comparison serves all six operators: "<=" is anything but greater and ">=" anything
        // but lower.
        const TVexCompareResult r = value.Compare(constant, false, t.CaseInsensitive, t.Partial);
        if (t.Op == "=") return r == cmprEqual;
        if (t.Op == "<>") return r != cmprEqual;
        if (t.Op == "<") return r == cmprLower;
        if (t.Op == ">") return r == cmprGreater;
        if (t.Op == "<=") return r != cmprGreater;
        if (t.Op == ">=") return r != cmprLower;
        throw std::runtime_error("unknown operator " + t.Op);
    }

    TVexCursor* FCursor = nullptr;
    std::vector<std::unique_ptr<TTerm>> FTerms;
    const uint8_t* FBuffer = nullptr;
    TVexVariant FValue;
};

// Installs the expression for the lifetime of a test.
class TKeysExpressionServices : public TVexExpressionServices {
  public:
    TKeysExpressionServices() { SetExpressionServices(this); }
    ~TKeysExpressionServices() override { SetExpressionServices(nullptr); }
    std::unique_ptr<TVexExpression> CreateExpression() override {
        return std::make_unique<TKeysExpression>();
    }
    bool IsDefaultValueExpression(const TVexVariant&) override { return false; }
};

}  // namespace vex::test
