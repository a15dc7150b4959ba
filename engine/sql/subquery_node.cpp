// The subquery node and the name-list and comparison-operator routines.
#include "engine/sql/subquery_node.h"

#include "engine/components/table.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/select.h"
#include "engine/storage/table/cursor.h"

namespace vex::sql {

namespace {

// The lexer's place, put back when a re-parse is done with it.
class TLexerPlace {
  public:
    // Both numbers are saved, because a re-parse moves the lexer to the subquery's command as well
    // as to its first token.
    explicit TLexerPlace(TVexLexer& lexer)
        : FLex(lexer), FCommandNo(lexer.CurrentCommandNo), FTokenNo(lexer.GetCurrentTokenNo()) {}
    // Runs on an exception too, so a failed re-parse leaves the enclosing parser where it stood.
    ~TLexerPlace() {
        FLex.CurrentCommandNo = FCommandNo;
        FLex.SetCurrentTokenNo(FTokenNo);
    }
    TLexerPlace(const TLexerPlace&) = delete;
    TLexerPlace& operator=(const TLexerPlace&) = delete;

  private:
    TVexLexer& FLex;
    int32_t FCommandNo;
    int32_t FTokenNo;
};

// Whether a two-valued comparison result meets op.
bool Satisfies(TVexDataOperator op, TVexCompareResult r) {
    switch (op) {
        case doEQ:
            return r == cmprEqual;
        case doNE:
            return r != cmprEqual;
        case doGT:
            return r == cmprGreater;
        case doLT:
            return r == cmprLower;
        case doGE:
            return r == cmprEqual || r == cmprGreater;
        case doLE:
            return r == cmprEqual || r == cmprLower;
        // doUNDEFINED from the mirror and invert routines ends here, so an operator that is no
        // comparison is reported at the first row compared; an empty result never gets this far.
        default:
            throw EVexException(err::UnknownComparisonOperator, OperatorToString(op));
    }
}

}  // namespace

// While the subquery runs, the enclosing cursor shows the row being evaluated, so that the
// subquery's references to it read that row; put back however the run ends.
struct TVexExprNodeSubquery::TOuterRow {
    // Only the pointer to the row is exchanged, not its bytes. Without an enclosing cursor nothing
    // is changed, and the destructor tests the same pointer.
    TOuterRow(TVexCursor* cursor, const uint8_t* row) : Cursor(cursor) {
        if (Cursor == nullptr) return;
        Saved = Cursor->Buffers.FCurrentRecordBuffer;
        Cursor->Buffers.FCurrentRecordBuffer = const_cast<uint8_t*>(row);
    }
    ~TOuterRow() {
        if (Cursor != nullptr) Cursor->Buffers.FCurrentRecordBuffer = Saved;
    }
    TOuterRow(const TOuterRow&) = delete;
    TOuterRow& operator=(const TOuterRow&) = delete;
    TVexCursor* Cursor;
    uint8_t* Saved = nullptr;
};

// The start position is taken in the initializers, before the check below moves the lexer; Reparse
// goes back to it for every later plan or run.
TVexExprNodeSubquery::TVexExprNodeSubquery(bool mustHaveOneField, bool mustHaveOneRow,
                                           TVexDataSet* dataset, TVexLexer* lexer)
    : TVexExprNode(true, false),
      FMustHaveOneField(mustHaveOneField),
      FMustHaveOneRow(mustHaveOneRow),
      LDataset(dataset),
      LLex(lexer),
      FCommandNo(lexer->CurrentCommandNo),
      FTokenNo(lexer->GetCurrentTokenNo()) {
    // Counts the constructors now active on this thread: parsing a subquery makes the nodes nested
    // in it. With a limit of 32 the outermost sees 0, the 32nd sees 31 and passes, and the 33rd
    // sees 32 and raises.
    static thread_local int32_t depth = 0;
    if (depth >= MaxSubqueryDepth) {
        TToken t;
        lexer->GetCurrentToken(t);
        throw EVexException(err::ExpressionTooDeep, MaxSubqueryDepth, t.LineNum, t.ColumnNum);
    }
    ++depth;
    // Parsed once here: a syntax error shows now, and the lexer moves behind the subquery.
    try {
        TVexSQLUnion check(lexer, dataset);
    } catch (...) {
        // Without this, each syntax error inside a subquery would take one level from the thread
        // for good.
        --depth;
        throw;
    }
    --depth;
}

// The trial plan gets no enclosing plan, so a condition that needs the outer row stays unapplied.
// The known flag is set last: if planning throws, the next call tries again.
bool TVexExprNodeSubquery::IsCorrelated() {
    if (!FCorrelationKnown) {
        FCorrelated = !CanBeAssigned(nullptr, nullptr, nullptr, false);
        FCorrelationKnown = true;
    }
    return FCorrelated;
}

// Defined here because the header only declares TVexSQLUnion, and unique_ptr needs the complete
// type to delete it.
TVexExprNodeSubquery::~TVexExprNodeSubquery() = default;

// Gives a new statement each time, independent of the one in FSubquery. The return value is built
// before place is destroyed, so the lexer goes back only after the parse.
std::unique_ptr<TVexSQLUnion> TVexExprNodeSubquery::Reparse() {
    TLexerPlace place(*LLex);
    LLex->CurrentCommandNo = FCommandNo;
    LLex->SetCurrentTokenNo(FTokenNo);
    return std::make_unique<TVexSQLUnion>(LLex, LDataset);
}

void TVexExprNodeSubquery::AssignAO(TVexAO* ao, TVexAO*, TVexCursor*) {
    LAO = ao;
}

// Takes the row the cursor shows now; AssignCursorBuffer may replace it later without changing the
// cursor. A null cursor clears both.
void TVexExprNodeSubquery::AssignCursor(TVexCursor* cursor, TVexAO*, TVexCursor*) {
    LCursor = cursor;
    AssignCursorBuffer(cursor != nullptr ? cursor->Buffers.FCurrentRecordBuffer : nullptr, false);
}

void TVexExprNodeSubquery::AssignCursorBuffer(const uint8_t* buffer,
                                              bool applyToParentQueryFields) {
    // The row this subquery sees is its own query's; a rebinding of the enclosing query's row
    // reaches only that query's columns.
    if (!applyToParentQueryFields) LCursorRecordBuffer = buffer;
}

// Builds a plan with ao as the enclosing one and throws it away; the answer is whether every
// condition found a place in it. Nothing is run, and a kept result in FSubquery is not touched.
bool TVexExprNodeSubquery::CanBeAssigned(TVexAO* ao, TVexAO*, TVexCursor*, bool) {
    std::unique_ptr<TVexSQLUnion> statement = Reparse();
    std::unique_ptr<TVexAOBase> plan = statement->BuildAOTree(LDataset, true, ao, nullptr, true);
    const bool applied = statement->AllConditionsApplied();
    plan.reset();
    return applied;
}

// Type and size come from a plan that is never run, so asking for them reads no row through
// Evaluate. They describe the first visible column, and the flag is set last so that a failure is
// not remembered as an answer.
void TVexExprNodeSubquery::DetermineType() {
    if (FTypeKnown) return;
    std::unique_ptr<TVexSQLUnion> statement = Reparse();
    std::unique_ptr<TVexAOBase> plan =
        statement->BuildAOTree(LDataset, true, nullptr, nullptr, true);
    const int32_t column = plan->GetFieldNoByVisibleNumber(0);
    FDataType = plan->GetFieldType(column);
    FDataSize = plan->GetFieldSize(column);
    FTypeKnown = true;
}

TVexAdvancedFieldType TVexExprNodeSubquery::GetDataType() {
    DetermineType();
    return FDataType;
}

int32_t TVexExprNodeSubquery::GetDataSize() {
    DetermineType();
    return FDataSize;
}

// Leaves the result behind its first row when it tests the row count, so each step in ResultStep
// starts with First. Two moves are enough: no row fails at once, one row reaches the end after
// Next, and a second row raises without reading the rest.
void TVexExprNodeSubquery::CheckShape(TVexDataSet& result) const {
    if (FMustHaveOneField && result.FieldCount() != 1)
        throw EVexException(err::SubqueryFieldCount, result.FieldCount());
    if (!FMustHaveOneRow) return;
    result.First();
    if (result.Eof()) throw EVexException(err::SubqueryHasNoRow);
    result.Next();
    if (!result.Eof()) throw EVexException(err::SubqueryHasSeveralRows);
}

// Needs FSubquery to be set. Evaluate has already put the outer row into LCursor, so the repeated
// run reads that row.
bool TVexExprNodeSubquery::RunAgain() {
    TVexAOBase* root = FSubquery->RootAO.get();
    // Only a plan that reads its table live can run again: a copied result is final.
    if (root == nullptr || !root->IsAOTable() || root->FDistinctApplied) return false;
    FSubquery->RunAgain(LAO, LCursor);
    return true;
}

bool TVexExprNodeSubquery::Evaluate(TStep step) {
    // The kept result had its shape checked by the run that made it, and it does not depend on the
    // outer row, so neither is done again.
    if (!IsCorrelated() && FSubquery != nullptr)
        return ResultStep(step, *FSubquery->GetResultDataset());
    // Stays in force through CheckShape and ResultStep as well, because a plan that reads its
    // table live may still look at the outer row while the result is walked.
    TOuterRow outer(LCursor, LCursorRecordBuffer);
    // Only a value or a row taken from the first of several rows depends on their order.
    const bool orderFree = FMustHaveOneRow || step == TStep::Exists || step == TStep::In ||
                           step == TStep::Quantified;
    try {
        // A correlated subquery keeps its plan and runs it again for each enclosing row;
        // building the plan is most of the cost of a run.
        if (FSubquery == nullptr || (FPlanOrderFree && !orderFree) || !RunAgain()) {
            // Reached on the first run, when the plan cannot run again, or when a plan built for
            // any row order meets a step that needs the first row: after Exists, for example, a
            // Value step without FMustHaveOneRow builds anew. The opposite case reuses the plan.
            FSubquery.reset();
            FSubquery = Reparse();
            // Must be set between the parse and ExecSQL, which plans the statement.
            FSubquery->RowOrderFree = orderFree;
            FPlanOrderFree = orderFree;
            bool readOnly = false;
            FSubquery->ExecSQL(LDataset, true, true, readOnly, LAO, LCursor);
        }
        TVexDataSet& result = *FSubquery->GetResultDataset();
        CheckShape(result);
        return ResultStep(step, result);
    } catch (...) {
        // A failed run or a wrong shape must not stay behind: an uncorrelated subquery would
        // otherwise answer the next call from it through the shortcut at the top.
        FSubquery.reset();
        throw;
    }
}

bool TVexExprNodeSubquery::ResultStep(TStep step, TVexDataSet& result) {
    switch (step) {
        case TStep::Value:
            result.First();
            if (result.Eof())
                FValue.Clear(bftUnknown);
            else
                result.GetFieldValue(FValue, 0, false);
            return true;
        case TStep::Row: {
            // The list is fitted to the column count and its variants are reused, so a pointer
            // from GetSubqueryFieldValue stays valid while the count does not shrink. An empty
            // result clears every column.
            const auto count = static_cast<size_t>(result.FieldCount());
            while (FFieldValues.size() > count) FFieldValues.pop_back();
            while (FFieldValues.size() < count)
                FFieldValues.push_back(std::make_unique<TVexVariant>(bftUnknown));
            result.First();
            for (size_t i = 0; i < count; ++i) {
                if (result.Eof())
                    FFieldValues[i]->Clear(bftUnknown);
                else
                    result.GetFieldValue(*FFieldValues[i], static_cast<int32_t>(i), false);
            }
            return true;
        }
        case TStep::Exists:
            result.First();
            return !result.Eof();
        case TStep::In: {
            result.First();
            if (result.Eof()) return false;
            // Locate takes a field name, so the first column is searched under the name the result
            // gives it.
            const std::string field = result.FieldDefs()[0]->Name();
            return result.Locate(field, LValueToCheck->AsVariant(), 0);
        }
        // ALL is answered by looking for one row that breaks it. For 5 > ALL over 3 and 7, doGT is
        // mirrored to doLT (row < 5) and inverted to doGE (row >= 5); 7 meets it, so the answer is
        // false. For ANY the test stays row < 5, and 3 makes it true.
        case TStep::Quantified: {
            const bool all = FCompareQuantifier == qALL;
            result.First();
            if (result.Eof()) return all;
            // The test the result cursor's record match would build (the row's column on the
            // left, two-valued: NULL lowest and equal to NULL), read along the rows here: a
            // search per enclosing row through the table engine costs several times more.
            TVexDataOperator op = MirrorCompareOperator(FCompareOperator);
            if (all) op = InvertCompareOperator(op);
            // As against a number column elsewhere, a text is that number.
            const TVexVariant* value = LValueToCheck;
            const TVexBaseFieldType columnType =
                result.Handle()->View.FVisibleFieldDefs->GetDef(0)->FBaseFieldType;
            if (IsNumericBaseFieldType(columnType) && !value->IsNull() &&
                value->IsStringDataType()) {
                // The cast is done on a copy, since the value belongs to the caller. The text '10'
                // is then compared with a number column as 10, not letter by letter.
                FValueAsColumn.Assign(*value, true);
                FValueAsColumn.Cast(columnType);
                value = &FValueAsColumn;
            }
            bool found = false;
            for (; !found && !result.Eof(); result.Next()) {
                result.GetFieldValue(FRowValue, 0, false);
                found = Satisfies(op, FRowValue.Compare(*value, false, false, false));
            }
            return all ? !found : found;
        }
    }
    return false;
}

// The pointer is to the node's own value, which the next call overwrites.
TVexVariant* TVexExprNodeSubquery::GetDataValue() {
    Evaluate(TStep::Value);
    return &FValue;
}

void TVexExprNodeSubquery::ResetSubqueryFieldValues() {
    Evaluate(TStep::Row);
}

// Reads what the last ResetSubqueryFieldValues stored and runs nothing itself; the node keeps
// ownership.
TVexVariant* TVexExprNodeSubquery::GetSubqueryFieldValue(int32_t fieldNo) {
    if (fieldNo < 0 || static_cast<size_t>(fieldNo) >= FFieldValues.size()) return nullptr;
    return FFieldValues[static_cast<size_t>(fieldNo)].get();
}

bool TVexExprNodeSubquery::Exists() {
    return Evaluate(TStep::Exists);
}

bool TVexExprNodeSubquery::IsValueIn(const TVexVariant& value) {
    LValueToCheck = &value;
    // The answer depends on the outer row here, so the remembered one below cannot be used.
    if (IsCorrelated()) return Evaluate(TStep::In);
    // One value is remembered: checking 7, 7 and 8 in turn searches the result twice.
    if (FPriorResultInitalized &&
        value.Compare(FPriorValueToCheck, false, false, false) == cmprEqual)
        return FPriorResult;
    FPriorResult = Evaluate(TStep::In);
    // Stored only after Evaluate has succeeded, so a failure leaves the earlier value and its
    // answer paired.
    FPriorValueToCheck.Assign(value, true);
    FPriorResultInitalized = true;
    return FPriorResult;
}

// The operands reach ResultStep through these fields; value is only borrowed and must live until
// Evaluate returns.
bool TVexExprNodeSubquery::QuantifiedCompare(TVexDataOperator op, TVexQuantifier quantifier,
                                             const TVexVariant& value) {
    FCompareOperator = op;
    FCompareQuantifier = quantifier;
    LValueToCheck = &value;
    return Evaluate(TStep::Quantified);
}

// --- routines ---

std::string GetNextListItem(const std::string& s, size_t& pos) {
    // pos must not exceed the length of s, or substr throws.
    size_t end = s.find(';', pos);
    if (end == std::string::npos) end = s.size();
    // The casts keep bytes from 128 up, which would be negative in a signed char and be trimmed as
    // blanks.
    size_t b = pos, e = end;
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    // In "a; b;" (length 5) pos goes from 0 to 2 to 5, which ends the caller's loop; without the
    // final separator it ends one past the length.
    pos = end < s.size() ? end + 1 : s.size() + 1;
    return s.substr(b, e - b);
}

std::vector<std::string> SplitUpperCaseList(const std::string& s) {
    std::vector<std::string> list;
    // An empty item in the middle is kept: "A;;B" gives three items, the second empty.
    size_t pos = 0;
    while (pos < s.size()) list.push_back(AsciiUpperCase(GetNextListItem(s, pos)));
    return list;
}

// 3 < 5 says the same as 5 > 3; equality reads the same both ways.
TVexDataOperator MirrorCompareOperator(TVexDataOperator op) {
    switch (op) {
        case doEQ:
        case doNE:
            return op;
        case doGT:
            return doLT;
        case doLT:
            return doGT;
        case doGE:
            return doLE;
        case doLE:
            return doGE;
        default:
            return doUNDEFINED;
    }
}

// Not the mirror: doGT becomes doLE here but doLT there. For each compare result exactly one of an
// operator and its inverse holds in Satisfies, which the ALL search relies on.
TVexDataOperator InvertCompareOperator(TVexDataOperator op) {
    switch (op) {
        case doEQ:
            return doNE;
        case doNE:
            return doEQ;
        case doGT:
            return doLE;
        case doLE:
            return doGT;
        case doLT:
            return doGE;
        case doGE:
            return doLT;
        default:
            return doUNDEFINED;
    }
}

}  // namespace vex::sql
