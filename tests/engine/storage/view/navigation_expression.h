// Test fixture: an AND of comparisons "field op constant" over a table of ID INTEGER and NAME
// VARCHAR, standing in for the SQL engine's filter and Locate expressions. It offers an index
// condition for every comparison on the first column of an index (as the SQL engine does) and
// takes the comparison out of its tree while a scan guarantees it.
#pragma once

#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/values/variant.h"
#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/record_buffer.h"

namespace vex::test {

class TTermsExpression : public TVexExpression {
  public:
    // recordSize sizes the key buffers of the index conditions.
    TTermsExpression(const TVexFieldDefs& fieldDefs, int32_t recordSize)
        : FFieldDefs(fieldDefs), FRecordSize(recordSize) {}

    // A comparison of an INTEGER field; a NULL field makes the whole value NULL.
    TTermsExpression& Int(int32_t fieldNo, TVexSearchCondition op, int32_t value) {
        auto t = std::make_unique<TTerm>();
        t->FieldNo = fieldNo;
        t->Op = op;
        t->IntValue = value;
        FTerms.push_back(std::move(t));
        return *this;
    }
    // An equality of a text field, optionally ignoring case or matching a prefix.
    TTermsExpression& Text(int32_t fieldNo, const std::string& value, bool caseInsensitive = false,
                           bool partial = false) {
        auto t = std::make_unique<TTerm>();
        t->FieldNo = fieldNo;
        t->Op = scEqual;
        t->IsText = true;
        t->TextValue = value;
        t->CaseInsensitive = caseInsensitive;
        t->Partial = partial;
        FTerms.push_back(std::move(t));
        return *this;
    }

    int32_t ExtractedCount() const {
        int32_t n = 0;
        for (const auto& t : FTerms) n += t->Extracted ? 1 : 0;
        return n;
    }
    int32_t Evaluations = 0;
    // Searches that asked this expression for its index conditions: each plans.
    int32_t Plans = 0;
    // The record buffer the comparisons read.
    const uint8_t* Bound() const { return FBuffer; }
    // False: the expression serves no index, so every record is tested by its value.
    bool OffersIndexConditions = true;

    TVexVariant* GetValue(bool keepNull) override {
        if (FTerms.empty()) return nullptr;
        if (FBuffer == nullptr) throw std::logic_error("expression not bound to a buffer");
        ++Evaluations;
        bool result = true, isNull = false;
        for (const auto& t : FTerms) {
            if (t->Extracted) continue;
            if (IsFieldNull(FBuffer, t->FieldNo)) {
                isNull = true;
                continue;
            }
            result = result && Holds(*t);
        }
        FValue.Clear(bftLogical);
        if (isNull && result && keepNull) return &FValue;  // NULL
        FValue.SetAsBoolean(result && !isNull);
        return &FValue;
    }
    bool GetResult() override {
        TVexVariant* v = GetValue(false);
        if (v == nullptr) throw EVexException(30110, "Value is Null");
        return v->AsBoolean();
    }
    bool IsEmpty() override {
        for (const auto& t : FTerms)
            if (!t->Extracted) return false;
        return true;
    }
    void AssignCursorBuffer(const uint8_t* buffer, bool) override { FBuffer = buffer; }
    void AssignCursor(TVexCursor*, TVexAO*, TVexCursor*) override {}

    void CreateIndexScanConditions(TVexIndexDefs* indexDefs,
                                   TVexScanSearchConditionArray* conditions, int32_t) override {
        ++Plans;
        if (!OffersIndexConditions) return;
        for (const auto& t : FTerms) {
            if (t->Extracted) continue;
            const std::string& field = FFieldDefs.GetDef(t->FieldNo)->FName;
            for (int32_t i = 0; i < indexDefs->GetCount(); ++i) {
                const TVexIndexDef* def = indexDefs->GetIndexDef(i);
                const TVexIndexColumn* column = def->GetIndexColumn(0);
                if (column->FFieldName != field || column->FDescending ||
                    column->FCaseInsensitive != t->CaseInsensitive)
                    continue;
                TVexScanSearchCondition c;
                c.AllocateKeyRecordBuffer(FRecordSize);
                WriteKey(*t, c.KeyRecordBuffer);
                c.Condition = t->Op;
                c.KeyFieldCount = 1;
                c.IndexID = def->FObjectID;
                c.CreatedFromExpression = true;
                c.PartialCompare = t->Partial;
                c.ParentExpressions.push_back(this);
                c.ParentExpressionNodes.push_back(&t->Node);
                conditions->AddCondition(c);
            }
        }
    }
    bool ExtendMultiFieldIndexCondition(TVexScanSearchCondition*, TVexIndexDef*) override {
        return false;
    }
    // A kept plan's condition gets the key its term gives now (Renewals counts them), unless
    // Renewal says otherwise: NoRecord stands for a NULL from outside, Replan for a key the
    // index cannot take.
    TVexKeyRenewal RenewIndexScanKey(TVexScanSearchCondition* condition, TVexIndexDef*,
                                     int32_t) override {
        if (Renewal != TVexKeyRenewal::Written) return Renewal;
        for (const auto& t : FTerms) {
            if (&t->Node != condition->ParentExpressionNodes[0] || t->Extracted) continue;
            std::memset(condition->KeyRecordBuffer, 0,
                        static_cast<size_t>(condition->KeyRecordBufferSize));
            WriteKey(*t, condition->KeyRecordBuffer);
            ++Renewals;
            return TVexKeyRenewal::Written;
        }
        return TVexKeyRenewal::Replan;
    }
    int32_t Renewals = 0;
    TVexKeyRenewal Renewal = TVexKeyRenewal::Written;
    // Stands for a part unknown for every record (a NULL from outside).
    bool MatchesNoRecord() override { return NoRecord; }
    bool NoRecord = false;
    void SetInt(size_t termNo, int32_t value) { FTerms[termNo]->IntValue = value; }
    void RemoveExtractedNodes(TVexScanSearchConditionArray* conditions, int32_t itemA,
                              int32_t itemB) override {
        for (const int32_t item : {itemA, itemB}) {
            if (item < 0 || item >= conditions->Count()) continue;
            const TVexScanSearchCondition& c = *(*conditions)[item];
            for (size_t k = 0; k < c.ParentExpressions.size(); ++k)
                if (c.ParentExpressions[k] == this)
                    for (const auto& t : FTerms)
                        if (&t->Node == c.ParentExpressionNodes[k]) t->Extracted = true;
        }
    }
    void AddNode(TVexExprNode* node) override {
        for (const auto& t : FTerms)
            if (&t->Node == node) t->Extracted = false;
    }

    bool ParseForDefaultValueExpression(const std::string&) override { Unused(); }
    void ParseForFilter(TVexCursor*, const std::string&, bool, bool) override { Unused(); }
    void ParseForLocate(TVexCursor*, const std::string&, const rtl::Variant&, bool, bool) override {
        Unused();
    }
    void ParseForIsAnyRecordMatchCondition(TVexCursor*, const std::string&, TVexDataOperator,
                                           const TVexVariant&) override {
        Unused();
    }

  private:
    struct TTerm {
        int32_t FieldNo = 0;
        TVexSearchCondition Op = scEqual;
        bool IsText = false;
        int32_t IntValue = 0;
        std::string TextValue;
        bool CaseInsensitive = false;
        bool Partial = false;
        bool Extracted = false;
        TVexExprNode Node;
    };

    [[noreturn]] static void Unused() { throw std::logic_error("not part of the test expression"); }

    static std::string Lower(std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }

    bool Holds(const TTerm& t) const {
        if (t.IsText) {
            std::vector<char> text(
                static_cast<size_t>(FFieldDefs.GetDef(t.FieldNo)->FMemoryDataSize) + 1, 0);
            ReadFieldFromRecordBuffer(t.FieldNo, FFieldDefs, text.data(), FBuffer);
            std::string value(text.data()), wanted = t.TextValue;
            if (t.CaseInsensitive) {
                value = Lower(value);
                wanted = Lower(wanted);
            }
            return t.Partial ? value.compare(0, wanted.size(), wanted) == 0 : value == wanted;
        }
        int32_t v = 0;
        ReadFieldFromRecordBuffer(t.FieldNo, FFieldDefs, &v, FBuffer);
        switch (t.Op) {
            case scEqual:
                return v == t.IntValue;
            case scLower:
                return v < t.IntValue;
            case scGreater:
                return v > t.IntValue;
            case scLowerEqual:
                return v <= t.IntValue;
            case scGreaterEqual:
                return v >= t.IntValue;
            default:
                return false;
        }
    }

    void WriteKey(const TTerm& t, uint8_t* key) const {
        if (t.IsText) {
            std::vector<char> text(
                static_cast<size_t>(FFieldDefs.GetDef(t.FieldNo)->FMemoryDataSize), 0);
            t.TextValue.copy(text.data(), text.size() - 1);
            WriteFieldToRecordBuffer(t.FieldNo, FFieldDefs, text.data(), key);
        } else {
            WriteFieldToRecordBuffer(t.FieldNo, FFieldDefs, &t.IntValue, key);
        }
    }

    const TVexFieldDefs& FFieldDefs;
    int32_t FRecordSize;
    std::vector<std::unique_ptr<TTerm>> FTerms;
    const uint8_t* FBuffer = nullptr;
    TVexVariant FValue;
};

}  // namespace vex::test
