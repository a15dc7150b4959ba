// The expression object: one tree of expression nodes with the parse entry points (filter,
// Locate, record-match test, condition, value, default value), binding to cursors, record
// buffers and plan operators, evaluation, filter pushing, join-condition extraction and index
// scan conditions. It is the table engine's expression; the SQL engine's start-up installs
// its factory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expr_node.h"
#include "engine/sql/lexer.h"
#include "engine/storage/table/expression.h"

namespace vex::sql {

class TVexFields;
struct TVexSelectListItem;

class TVexExpression : public vex::TVexExpression {
  public:
    TVexExpression() = default;
    explicit TVexExpression(TVexExprNodePtr rootNode) : FRootExprNode(std::move(rootNode)) {}
    ~TVexExpression() override;

    TVexExprNode* Root() const { return FRootExprNode.get(); }
    void AddNode(vex::TVexExprNode* node) override;
    void AddAndMoveNodesFromExpression(TVexExpression& expr);
    void MoveAndNodesToRoot();
    bool IsEmpty() override;
    bool IsField() const;
    bool IsFieldsExpression() const;
    void GetFieldInfo(std::string& tableName, std::string& fieldName) const;

    // Parse entry points.
    void ParseForLocate(TVexCursor* cursor, const std::string& fieldNames,
                        const rtl::Variant& keyValues, bool caseInsensitive,
                        bool partialKey) override;
    void ParseForFilter(TVexCursor* cursor, const std::string& filter, bool caseInsensitive,
                        bool partialKey) override;
    void ParseForIsAnyRecordMatchCondition(TVexCursor* cursor, const std::string& fieldName,
                                           TVexDataOperator op, const TVexVariant& value) override;
    // The lexer stays on the first token after the condition (value).
    void ParseForBooleanExpression(void* dataset, TVexLexer* lexer);
    void ParseForValueExpression(void* dataset, TVexLexer* lexer);
    // A subquery of any shape (the row form of UPDATE); no root when none stands here.
    void ParseForRowSubqueryExpression(void* dataset, TVexLexer* lexer);
    bool ParseForDefaultValueExpression(const std::string& defaultValue) override;

    // Evaluation.
    TVexVariant* GetValue(bool trueFalseNullLogic) override;
    bool GetResult() override;
    bool IsAggregated();
    bool IsAggregatedCountAll();
    void SetCountAll(int32_t recordCount);
    void Init();
    void Accumulate();
    TVexAdvancedFieldType GetDataType();
    int32_t GetDataSize();
    int32_t GetPrecision();
    bool CanBeUsedInGroupBy(const std::string& groupByFields);
    // Column references that name a select-list alias take that item's column.
    void ReplacePseudonyms(const std::vector<TVexSelectListItem>& selectList);

    // Binding; each prepares the tree afterwards.
    void AssignAO(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor);
    void AssignCursor(TVexCursor* cursor, TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) override;

    // Plan support.
    void ApplyFilterParts(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor,
                          bool allowRecurse, bool forHavingClause);
    // Equality join conditions between the two operators taken out of the condition; their
    // columns are appended (table, column) to the lists. The number taken.
    int32_t ExtractJoinConditions(TVexAO* ao1, TVexAO* ao2,
                                  std::vector<std::pair<std::string, std::string>>& fieldList1,
                                  std::vector<std::pair<std::string, std::string>>& fieldList2);

    // Index scan conditions.
    void CreateIndexScanConditions(TVexIndexDefs* indexDefs,
                                   TVexScanSearchConditionArray* scanConditions,
                                   int32_t sessionID) override;
    bool ExtendMultiFieldIndexCondition(TVexScanSearchCondition* scanCondition,
                                        TVexIndexDef* indexDef) override;
    // The one stored index that the condition's parts can search by, for the values they hold
    // now (an enclosing row's NULL taken as a key), when one of those parts is an equality;
    // nullptr when no index or several could.
    TVexIndexDef* SoleEqualityIndex(TVexIndexDefs* indexDefs);
    vex::TVexKeyRenewal RenewIndexScanKey(TVexScanSearchCondition* scanCondition,
                                          TVexIndexDef* indexDef, int32_t sessionID) override;
    bool MatchesNoRecord() override;
    void RemoveExtractedNodes(TVexScanSearchConditionArray* scanConditions, int32_t scanConditionNo,
                              int32_t scanEndConditionNo) override;

    // Parser state.
    TVexLexer* LLex = nullptr;
    TToken Token;
    TVexCursor* LCursor = nullptr;
    void* LDataset = nullptr;
    bool FCaseInsensitive = false;
    bool FPartialKey = false;
    bool F3ValueLogic = true;
    bool FInMemory = false;
    std::string FDatabaseName;
    std::string FSessionName;

    // The constants the parser read from parameters, so that a prepared plan can take new
    // values without being built again.
    struct TParamConst {
        TVexExprNodeConst* Node;
        std::string Name;
        int32_t Position;  // a '?' parameter's place; -1 for a named one
        TVexBaseFieldType Type;
        bool Null;
        // A named one's place in the list of values, found once and kept while the list's
        // names stay where they were.
        int32_t Slot = -1;
        uint64_t SlotVersion = 0;
    };
    std::vector<TParamConst> FParamConsts;
    // A parameter's value shaped the tree itself (a LIKE pattern or escape).
    bool FParamShapesTree = false;

  private:
    void TryCreateIndexScanConditionsFromNode(TVexExprNode* node, TVexIndexDefs* indexDefs,
                                              TVexScanSearchConditionArray* scanConditions,
                                              int32_t sessionID);
    bool ExtendMultiFieldIndexConditionFromNode(TVexExprNode* node,
                                                TVexScanSearchCondition* scanCondition,
                                                TVexIndexDef* indexDef);
    void PrepareRoot();
    // Forgets the column nodes found for AssignCursorBuffer; every change of the tree calls it.
    void TreeChanged() {
        FFieldsValid = false;
        FOutListed.clear();
    }

    TVexExprNodePtr FRootExprNode;
    // The column and subquery nodes of the tree, so that rebinding to each record tested is
    // one pass over them instead of a walk of the whole tree.
    std::vector<TVexExprNode*> FFields;
    bool FFieldsValid = false;
    // Nodes a scan took out of the tree (RemoveExtractedNodes) whose columns FFields still
    // lists: binding them too is harmless, and when they come back (AddNode) the list is right
    // again without a walk, twice per search.
    std::vector<vex::TVexExprNode*> FOutListed;
};

// The services the table engine calls: new expressions and the default-value test.
class TVexSQLExpressionServices : public TVexExpressionServices {
  public:
    std::unique_ptr<vex::TVexExpression> CreateExpression() override;
    bool IsDefaultValueExpression(const TVexVariant& value) override;
};

// The SQL engine's services for the layers below; installed by the engine's start-up.
TVexExpressionServices& SQLExpressionServices();

}  // namespace vex::sql
