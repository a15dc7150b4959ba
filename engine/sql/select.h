// The SELECT statement: its parse tree (query expression nodes over SELECT blocks, each with its
// select list, FROM references, conditions, INTO target and sort columns), its plan, and its
// execution with the shared table locks and the INTO copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/plan_base.h"
#include "engine/sql/plan_join.h"
#include "engine/sql/plan_setop.h"
#include "engine/sql/sql_command.h"

namespace vex::sql {

enum TVexTableType : uint8_t { attTable, attJoinedTable, attSubQuery };

class TVexSQLUnion;

struct TVexSortSpecification {
    std::string TableName;
    std::string ColumnName;
    bool Descending = false;
};

struct TVexTableReference {
    TVexTableType TableType = attTable;
    std::string DatabaseName;
    std::string TableName;
    std::string Pseudonym;
    std::string Password;
    bool InMemory = false;
    // A joined table: its two sides, the kind and the USING names or the ON condition.
    bool NaturalJoin = false;
    TVexJoinType JoinType = ajtInner;
    std::unique_ptr<TVexTableReference> LeftTable;
    std::unique_ptr<TVexTableReference> RightTable;
    std::vector<std::string> UsingFields;
    std::unique_ptr<TVexExpression> SearchCondition;
    std::unique_ptr<TVexDatabase> ExternalDBToFree;
    // A derived table: the query whose rows the reference is.
    std::unique_ptr<TVexSQLUnion> SubQuery;

    ~TVexTableReference();
    // Turns this reference into the join of (a copy of) itself with right; joins nest to the left.
    void MakeJoin(std::unique_ptr<TVexTableReference> right, TVexJoinType joinType, bool isNatural,
                  std::vector<std::string> usingFields,
                  std::unique_ptr<TVexExpression> onCondition);
};

class TVexSQLCursorCommand : public TVexSQLCommand {
  public:
    TVexSQLCursorCommand(TVexLexer* lexer, TVexDataSet* query) : TVexSQLCommand(lexer, query) {}
    ~TVexSQLCursorCommand() override;

    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    TVexCursor* GetResultCursor() override;
    TVexDataSet* GetResultDataset() override;
    void KeepPlan(int32_t paramTokens) override;
    bool SameEffectsWithoutCopy() override;
    bool Rerun(bool requestLive, bool& readOnly, const TVexSQLParams& params) override;
    bool PlanKept() const override { return FPlanKept; }
    // Whether the statement's plan may be kept at all; condition is then the one whose
    // constants hold the parameters (nullptr for none).
    virtual bool KeepableShape(TVexExpression*& /*condition*/) { return false; }
    virtual bool AllConditionsApplied() = 0;
    virtual std::unique_ptr<TVexAOBase> BuildAOTree(TVexDataSet* query, bool requestLive,
                                                    vex::TVexAO* parentQueryAO,
                                                    TVexCursor* parentCursor,
                                                    bool allowNotAppliedConditions) = 0;
    void ApplyOrderBy(TVexAOBase& ao);
    // Runs the plan of the last ExecSQL again, under its locks, for the enclosing query's
    // current row (the parent cursor's record buffer); only a plan whose root is the table
    // leaf, bound by that ExecSQL, can.
    void RunAgain(vex::TVexAO* parentQueryAO, TVexCursor* parentCursor);

    TVexDataSet* ResultDataset = nullptr;
    std::string IntoDatabase;
    std::string IntoTable;
    bool IntoImmediate = false;
    std::vector<TVexSortSpecification> OrderBySpecs;
    std::unique_ptr<TVexAOBase> RootAO;
    // Whoever reads the result takes its rows in any order (see TVexAOTable::FOrderFree).
    bool RowOrderFree = false;

  protected:
    void ParseOrderBy();

  private:
    bool LockStatementTables();
    void UnlockStatementTables();
    void RunPlan(bool isRoot, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor);
    bool FPlanKept = false;
    std::vector<TVexExpression::TParamConst> FKeptParams;
    std::string FKeptIndexName;
    void CopyIntoTable(TVexDataSet* query);
    // The INTO target: refused when it exists, before anything runs.
    std::unique_ptr<TVexTable> IntoTarget(TVexDataSet* query);
};

class TVexSQLSelect : public TVexSQLCursorCommand {
  public:
    TVexSQLSelect(TVexLexer* lexer, TVexDataSet* query);
    ~TVexSQLSelect() override;

    bool KeepableShape(TVexExpression*& condition) override;
    bool AllConditionsApplied() override;
    std::unique_ptr<TVexAOBase> BuildAOTree(TVexDataSet* query, bool requestLive,
                                            vex::TVexAO* parentQueryAO, TVexCursor* parentCursor,
                                            bool allowNotAppliedConditions) override;

    bool Distinct = false;
    int64_t TopRowCount = -1;
    int64_t FirstRowNo = -1;
    bool AllFields = false;
    std::vector<TVexSelectListItem> SelectList;
    std::vector<std::unique_ptr<TVexTableReference>> FromTables;
    std::unique_ptr<TVexExpression> SearchCondition;
    std::vector<TVexSelectListItem> GroupByFields;
    std::unique_ptr<TVexExpression> HavingCondition;

  private:
    void Parse();
    void ParseSelectItem();
    void ParseInto();
    void ParseFrom();
    void ParseTableReference();
    std::unique_ptr<TVexTableReference> ParseTablePrimary();
    void ParseJoins(TVexTableReference& ref);
    void ParseGroupBy();
    // A TOP count or first row number: an integer, or a parameter holding a whole number.
    int64_t ParseTopNumber(const TVexError& error);
    std::unique_ptr<TVexAOBase> BuildTableReferenceAO(TVexDataSet* query, TVexTableReference& ref,
                                                      vex::TVexAO* parentQueryAO,
                                                      TVexCursor* parentCursor,
                                                      bool allowNotAppliedConditions);
    std::unique_ptr<TVexAOBase> BuildJoinedTableAO(TVexDataSet* query, TVexTableReference& ref,
                                                   vex::TVexAO* parentQueryAO,
                                                   TVexCursor* parentCursor,
                                                   bool allowNotAppliedConditions);
    std::unique_ptr<TVexAOBase> BuildFromListAO(TVexDataSet* query, vex::TVexAO* parentQueryAO,
                                                TVexCursor* parentCursor,
                                                bool allowNotAppliedConditions);
};

enum TVexQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

// A node of a query expression: one SELECT block, or a set operation of two nodes.
struct TVexQueryExprNode {
    TVexQueryExprType NodeType = qetSelect;
    std::unique_ptr<TVexQueryExprNode> Left;
    std::unique_ptr<TVexQueryExprNode> Right;
    bool All = false;
    bool Corresponding = false;
    bool HasCorrespondingFields = false;
    std::vector<std::string> CorrespondingFields;
    std::unique_ptr<TVexSQLSelect> SelectCommand;

    bool AllConditionsApplied() const;
    bool HasInto() const;
};

class TVexSQLUnion : public TVexSQLCursorCommand {
  public:
    TVexSQLUnion(TVexLexer* lexer, TVexDataSet* query);
    ~TVexSQLUnion() override;

    bool KeepableShape(TVexExpression*& condition) override;
    bool AllConditionsApplied() override;
    std::unique_ptr<TVexAOBase> BuildAOTree(TVexDataSet* query, bool requestLive,
                                            vex::TVexAO* parentQueryAO, TVexCursor* parentCursor,
                                            bool allowNotAppliedConditions) override;

    std::unique_ptr<TVexQueryExprNode> FRootNode;

  private:
    std::unique_ptr<TVexQueryExprNode> ParseExpression();
    std::unique_ptr<TVexQueryExprNode> ParseTerm();
    std::unique_ptr<TVexQueryExprNode> ParsePrimary();
    // [ALL] [CORRESPONDING [BY (names)]] and the right operand, into a new node over left.
    std::unique_ptr<TVexQueryExprNode> ParseOperation(std::unique_ptr<TVexQueryExprNode> left,
                                                      TVexQueryExprType type, bool term);
    std::unique_ptr<TVexAOBase> BuildQueryExprNodeAO(TVexQueryExprNode& node, TVexDataSet* query,
                                                     bool requestLive, vex::TVexAO* parentQueryAO,
                                                     TVexCursor* parentCursor,
                                                     bool allowNotAppliedConditions);
};

// Gives a kept plan's parameter constants their new values; false, with nothing changed, when a
// value is missing or differs in type or NULL-ness from those the plan was built with.
bool TakeKeptParamValues(std::vector<TVexExpression::TParamConst>& kept,
                         const TVexSQLParams& params);

}  // namespace vex::sql
