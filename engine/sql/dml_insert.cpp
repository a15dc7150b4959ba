// INSERT: rows of values or the rows of a SELECT, appended through a short-lived table
// component. Every row has as many values as the column list has names; the rows of a SELECT are
// fixed in a temporary copy before the target changes, so a SELECT of the target itself reads
// the rows as they were.
#include <cctype>
#include <typeinfo>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/sql/dml.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"

namespace vex::sql {

namespace {

constexpr uint32_t ColumnKinds = NameOrKeywordKinds;

}  // namespace

TVexSQLInsert::TVexSQLInsert(TVexLexer* lexer, TVexDataSet* query) : TVexSQLCommand(lexer, query) {
    Parse();
}

TVexSQLInsert::~TVexSQLInsert() {
    ReleaseTarget();
}

void TVexSQLInsert::Parse() {
    if (!GetCurrentToken()) throw EVexException(err::InsertBlank);
    auto next = [&](const TVexError& endError) {
        if (!GetNextToken()) throw EVexException(endError, Token.LineNum, Token.ColumnNum);
    };
    next(err::InsertEndsCommand);
    if (!IsReservedWord(Token, rwINTO))
        throw EVexException(err::InsertIntoExpected, "INTO", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    // The table reference, without an alias. A parameter never names a table or a file.
    next(err::InsertEndsCommand);
    if (!TokenIn(Token, NameOrKeywordKinds)) RaiseAtToken(err::InsertTableNameExpected);
    if (IsReservedWord(Token, rwMEMORY)) {
        IntoMemory = true;
        next(err::InsertEndsCommand);
        if (!TokenIn(Token, NameOrKeywordKinds)) RaiseAtToken(err::InsertMemoryTableNameExpected);
    }
    TableName = Token.Text;
    next(err::InsertTableEndsCommand);
    if (Token.TokenType == tktDot) {
        DatabaseFileName = TableName;
        next(err::InsertTableEndsCommand);
        if (!TokenIn(Token, NameTokenKinds)) RaiseAtToken(err::InsertDatabaseTableNameExpected);
        TableName = Token.Text;
        next(err::InsertTableEndsCommand);
    }
    if (IsReservedWord(Token, rwPASSWORD)) {
        if (!GetNextToken() ||
            (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter))
            RaiseAtToken(err::InsertPasswordExpected);
        Password = Token.TokenType == tktParameter && Token.ParamValue
                       ? Token.ParamValue->AsAnsiString()
                       : Token.Text;
        next(err::InsertPasswordEndsCommand);
    }
    TToken after;
    if (Token.TokenType == tktLeftParenthesis && LLex->LookNextToken(after) &&
        !IsReservedWord(after, rwSELECT)) {
        // The column list.
        for (;;) {
            next(err::InsertColumnListEndsCommand);
            if (!TokenIn(Token, ColumnKinds)) RaiseAtToken(err::InsertFieldNameExpected);
            FieldNames.push_back(Token.Text);
            next(err::InsertColumnListEndsCommand);
            if (Token.TokenType == tktRightParenthesis) break;
            if (Token.TokenType != tktComma) RaiseAtToken(err::InsertColumnListTokenExpected);
        }
        next(err::InsertColumnListEndsCommand);
    }
    if (IsReservedWord(Token, rwVALUES)) {
        if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
            RaiseAtToken(err::InsertValuesParenthesisExpected);
        ParseValuesRows();
        return;
    }
    const bool parenthesised = Token.TokenType == tktLeftParenthesis;
    if (parenthesised) next(err::InsertColumnListEndsCommand);
    if (!IsReservedWord(Token, rwSELECT)) RaiseAtToken(err::InsertSourceExpected);
    InternalSelecter = std::make_unique<TVexSQLSelect>(LLex, LQuery);
    GetCurrentToken();
    if (parenthesised) {
        if (Token.TokenType != tktRightParenthesis)
            throw EVexException(err::InsertSourceParenthesis, Token.LineNum, Token.ColumnNum);
        GetNextToken();
    }
}

void TVexSQLInsert::ParseValuesRows() {
    // The current token is the "(" of a row.
    for (;;) {
        const TToken open = Token;
        std::vector<std::unique_ptr<TVexExpression>> row;
        for (;;) {
            if (!GetNextToken())
                throw EVexException(err::InsertValuesEndsCommand, Token.LineNum, Token.ColumnNum);
            auto value = ParseValue();
            row.push_back(std::move(value));
            if (Token.TokenType == tktRightParenthesis) break;
            if (Token.TokenType == tktNone)
                throw EVexException(err::InsertValuesEndsCommand, Token.LineNum, Token.ColumnNum);
            if (Token.TokenType != tktComma) RaiseAtToken(err::InsertColumnListTokenExpected);
        }
        if (!FieldNames.empty() && row.size() != FieldNames.size())
            throw EVexException(err::InsertValueCountMismatch,
                                static_cast<int32_t>(FieldNames.size()),
                                static_cast<int32_t>(row.size()), open.LineNum, open.ColumnNum);
        FieldValues.push_back(std::move(row));
        if (!GetNextToken() || Token.TokenType != tktComma) return;
        if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
            RaiseAtToken(err::InsertValuesParenthesisExpected);
    }
}

void TVexSQLInsert::InsertValues(TVexTable& target, TVexStatementUndo& undo) {
    std::vector<int32_t> columns;
    for (const std::string& name : FieldNames) columns.push_back(target.FieldByName(name)->Index());
    for (const auto& row : FieldValues)
        if (FieldNames.empty() && static_cast<int32_t>(row.size()) > target.FieldCount())
            throw EVexException(err::InsertTooManyValues, TableName, target.FieldCount(),
                                static_cast<int32_t>(row.size()));
    for (const auto& row : FieldValues) {
        target.Append();
        try {
            for (size_t j = 0; j < row.size(); ++j)
                AssignValueToField(row[j]->GetValue(true), target,
                                   columns.empty() ? static_cast<int32_t>(j) : columns[j]);
            target.Post();
        } catch (...) {
            target.Cancel();
            throw;
        }
        undo.Inserted(target);
        ++RowsAffected;
    }
}

void TVexSQLInsert::InsertSourceRows(TVexTable& source, TVexTable& target,
                                     TVexStatementUndo& undo) {
    const int32_t count = source.FieldCount();
    std::vector<int32_t> columns;
    if (!FieldNames.empty()) {
        if (static_cast<int32_t>(FieldNames.size()) != count)
            throw EVexException(err::InsertValueCountMismatch,
                                static_cast<int32_t>(FieldNames.size()), count, Token.LineNum,
                                Token.ColumnNum);
        for (const std::string& name : FieldNames)
            columns.push_back(target.FieldByName(name)->Index());
    } else {
        if (count > target.FieldCount())
            throw EVexException(err::InsertTooManyValues, TableName, target.FieldCount(), count);
        for (int32_t i = 0; i < count; ++i) columns.push_back(i);
    }
    // A value per column keeps its block from row to row.
    std::vector<TVexVariant> values(static_cast<size_t>(count));
    for (source.First(); !source.Eof(); source.Next()) {
        target.Append();
        try {
            for (int32_t i = 0; i < count; ++i) {
                TVexVariant& value = values[static_cast<size_t>(i)];
                source.GetFieldValue(value, i, false);
                AssignValueToField(&value, target, columns[static_cast<size_t>(i)]);
            }
            target.Post();
        } catch (...) {
            target.Cancel();
            throw;
        }
        undo.Inserted(target);
        ++RowsAffected;
    }
}

bool TVexSQLInsert::ReadsAnotherTable() const {
    if (InternalSelecter->FromTables.size() != 1) return false;
    const TVexTableReference& source = *InternalSelecter->FromTables[0];
    // Names of files and of the memory store are not compared: such a source is copied.
    return source.TableType == attTable && source.DatabaseName.empty() &&
           DatabaseFileName.empty() && !source.InMemory && !IntoMemory &&
           !SameText(source.TableName, TableName);
}

void TVexSQLInsert::ExecSQL(TVexDataSet* query, bool /*isRoot*/, bool /*requestLive*/,
                            bool& /*readOnly*/, vex::TVexAO* /*parentQueryAO*/,
                            TVexCursor* /*parentCursor*/) {
    RowsAffected = 0;
    FPlanKept = false;
    ReleaseTarget();
    std::unique_ptr<TVexTable> target;
    std::unique_ptr<TVexDatabase> database;
    CreateExternalDatabase(query, DatabaseFileName, TableName, Password, IntoMemory, target,
                           database);
    if (!InternalSelecter) {
        // The target stays open for KeepPlan, which keeps it or closes it.
        FTarget = std::move(target);
        FTargetDatabase = std::move(database);
        try {
            FTarget->Open();
            RunValues(*FTarget);
        } catch (...) {
            ReleaseTarget();
            throw;
        }
        // Only a text of this one statement is run again as it stands.
        if (LLex == nullptr || LLex->NumCommands != 1) ReleaseTarget();
        return;
    }
    struct TRelease {
        TVexSQLInsert& Self;
        std::unique_ptr<TVexTable>& Target;
        ~TRelease() {
            Self.InternalSelecter->RootAO.reset();
            try {
                Target->Close();
            } catch (const std::exception&) {
                // The statement's own outcome is the one to report.
            }
        }
    } release{*this, target};
    target->Open();
    // The rows of another stored table are read where they are; the target's own rows, and
    // every computed result, come from a copy fixed before the target changes. A failure while
    // the rows are read and copied raises here, before the target changes.
    bool readOnly = true;
    InternalSelecter->ExecSQL(query, false, ReadsAnotherTable(), readOnly, nullptr, nullptr);
    TVexTable* source = InternalSelecter->RootAO->ResultDataset();
    if (source == nullptr) throw EVexException(err::NoResultTableForOrder);
    ChangeAtomically(*target, err::InsertTableIsLocked, 1, [&](TVexStatementUndo& undo) {
        RowsAffected = 0;
        InsertSourceRows(*source, *target, undo);
    });
}

void TVexSQLInsert::RunValues(TVexTable& target) {
    if (FieldValues.size() == 1) {
        // One row is one post, which changes all or nothing by itself.
        TVexStatementUndo none(false);
        InsertValues(target, none);
        return;
    }
    ChangeAtomically(target, err::InsertTableIsLocked, 1, [&](TVexStatementUndo& undo) {
        RowsAffected = 0;
        InsertValues(target, undo);
    });
}

void TVexSQLInsert::ReleaseTarget() {
    FPlanKept = false;
    FKeptParams.clear();
    if (FTarget) {
        try {
            FTarget->Close();
        } catch (const std::exception&) {
            // The statement's own outcome is the one to report.
        }
    }
    FTarget.reset();
    FTargetDatabase.reset();
}

void TVexSQLInsert::KeepPlan(int32_t paramTokens) {
    FPlanKept = false;
    FKeptParams.clear();
    if (!FTarget || !FTarget->Active()) return ReleaseTarget();
    // Only values that are a constant or a parameter themselves: anything computed may hold
    // state of its own (the clock, a subquery's result) or read a parameter's value in a way
    // a new value would not reach.
    std::vector<TVexExpression::TParamConst> kept;
    for (const auto& row : FieldValues)
        for (const auto& value : row) {
            const TVexExprNode* root = value->Root();
            if (root == nullptr || typeid(*root) != typeid(TVexExprNodeConst) ||
                value->FParamShapesTree || value->FParamConsts.size() > 1 ||
                (value->FParamConsts.size() == 1 && value->FParamConsts[0].Node != root))
                return ReleaseTarget();
            kept.insert(kept.end(), value->FParamConsts.begin(), value->FParamConsts.end());
        }
    if (kept.size() != static_cast<size_t>(paramTokens)) return ReleaseTarget();
    FKeptParams = std::move(kept);
    FPlanKept = true;
}

bool TVexSQLInsert::Rerun(bool /*requestLive*/, bool& /*readOnly*/, const TVexSQLParams& params) {
    // A closed database closes its datasets, the target among them: built anew then.
    if (!FPlanKept || !FTarget || !FTarget->Active() || FTarget->State() != db::dsBrowse)
        return false;
    if (!TakeKeptParamValues(FKeptParams, params)) return false;
    FPlanKept = false;
    RowsAffected = 0;
    try {
        RunValues(*FTarget);
    } catch (...) {
        ReleaseTarget();
        throw;
    }
    FPlanKept = true;
    return true;
}

}  // namespace vex::sql
