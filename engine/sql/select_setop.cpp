// Query expressions: SELECT blocks combined by UNION, EXCEPT (MINUS) and INTERSECT, with
// parentheses and a final ORDER BY; INTERSECT binds tighter, equal operators group to the left.
// Their plan puts a set-operation operator over the plans of the two sides.
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/select.h"

namespace vex::sql {

// Parses a query expression into a binary tree, with SELECT blocks as leaves and set operations as
// inner nodes, and later turns that tree into a plan from the leaves up. The constructor does the
// whole parse; each parsing step leaves Token on the first token it did not consume, and the next
// step decides by it. BuildAOTree then walks the finished tree and puts the final ORDER BY on the
// topmost operator. A statement with a single SELECT is a tree of one leaf, so most calls go
// straight through to that block.
bool TVexQueryExprNode::AllConditionsApplied() const {
    if (NodeType == qetSelect) return SelectCommand->AllConditionsApplied();
    return Left->AllConditionsApplied() && Right->AllConditionsApplied();
}

// One INTO anywhere below is enough, so a block deep inside parentheses is found too.
bool TVexQueryExprNode::HasInto() const {
    if (NodeType == qetSelect) return !SelectCommand->IntoTable.empty();
    return Left->HasInto() || Right->HasInto();
}

TVexSQLUnion::TVexSQLUnion(TVexLexer* lexer, TVexDataSet* query)
    : TVexSQLCursorCommand(lexer, query) {
    // ParseExpression tests Token before it advances, so the lexer's current token has to be
    // loaded first.
    GetCurrentToken();
    FRootNode = ParseExpression();
    ParseOrderBy();
    if (FRootNode->NodeType == qetSelect) {
        TVexSQLSelect& select = *FRootNode->SelectCommand;
        // ExecSQL reads the INTO fields of the command it runs on, which is this one and not the
        // block, so they are copied up.
        IntoTable = select.IntoTable;
        IntoDatabase = select.IntoDatabase;
        IntoMemory = select.IntoMemory;
        IntoImmediate = select.IntoImmediate;
        return;
    }
    // The ORDER BY written after the last SELECT block orders the whole result.
    if (OrderBySpecs.empty() && FRootNode->Right->NodeType == qetSelect) {
        OrderBySpecs = std::move(FRootNode->Right->SelectCommand->OrderBySpecs);
        // A moved-from vector has no guaranteed content; clearing it makes sure the right block
        // does not sort its own rows as well.
        FRootNode->Right->SelectCommand->OrderBySpecs.clear();
    }
    if (FRootNode->HasInto()) throw EVexException(err::UnionWithInto);
}

TVexSQLUnion::~TVexSQLUnion() = default;

// The tree built so far becomes the left side of each new operation: A UNION B EXCEPT C gives (A
// UNION B) EXCEPT C.
std::unique_ptr<TVexQueryExprNode> TVexSQLUnion::ParseExpression() {
    std::unique_ptr<TVexQueryExprNode> node = ParseTerm();
    for (;;) {
        if (IsReservedWord(Token, rwUNION))
            node = ParseOperation(std::move(node), qetUnion, false);
        else if (IsReservedWord(Token, rwEXCEPT) || IsReservedWord(Token, rwMINUS))
            node = ParseOperation(std::move(node), qetExcept, false);
        else
            return node;
    }
}

// In A UNION B INTERSECT C the right side of UNION is read by this method, which takes B INTERSECT
// C whole, giving A UNION (B INTERSECT C).
std::unique_ptr<TVexQueryExprNode> TVexSQLUnion::ParseTerm() {
    std::unique_ptr<TVexQueryExprNode> node = ParsePrimary();
    while (IsReservedWord(Token, rwINTERSECT))
        node = ParseOperation(std::move(node), qetIntersect, true);
    return node;
}

// Parentheses start again at the loosest level and add no node of their own, so a SELECT in
// parentheses yields the same leaf as a bare one.
std::unique_ptr<TVexQueryExprNode> TVexSQLUnion::ParsePrimary() {
    if (Token.TokenType == tktLeftParenthesis) {
        GetNextToken();
        std::unique_ptr<TVexQueryExprNode> node = ParseExpression();
        if (Token.TokenType == tktRightParenthesis) GetNextToken();
        return node;
    }
    if (!IsReservedWord(Token, rwSELECT))
        throw EVexException(err::QuerySelectExpected, "SELECT", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    auto node = std::make_unique<TVexQueryExprNode>();
    node->SelectCommand = std::make_unique<TVexSQLSelect>(LLex, LQuery);
    // The block read its text through the shared lexer, while this command's Token still holds the
    // word SELECT; reload it before the callers look for an operator.
    GetCurrentToken();
    return node;
}

// Entered with Token on the operator word. With term true the right side is a single primary,
// which leaves a further INTERSECT to the caller's loop and so groups to the left; with false it
// is a whole term.
std::unique_ptr<TVexQueryExprNode> TVexSQLUnion::ParseOperation(
    std::unique_ptr<TVexQueryExprNode> left, TVexQueryExprType type, bool term) {
    auto node = std::make_unique<TVexQueryExprNode>();
    node->NodeType = type;
    node->Left = std::move(left);
    GetNextToken();
    // The options are accepted in this order only: UNION ALL CORRESPONDING BY (A, B) sets All and
    // Corresponding and stores two names.
    if (IsReservedWord(Token, rwALL)) {
        node->All = true;
        GetNextToken();
    }
    if (IsReservedWord(Token, rwCORRESPONDING)) {
        node->Corresponding = true;
        GetNextToken();
        if (IsReservedWord(Token, rwBY)) {
            if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
                throw EVexException(err::CorrespondingParenthesisExpected, "(", Token.Text,
                                    Token.LineNum, Token.ColumnNum);
            GetNextToken();
            ParseFieldNameList(node->CorrespondingFields);
            node->HasCorrespondingFields = true;
            if (Token.TokenType == tktRightParenthesis) GetNextToken();
        }
    }
    node->Right = term ? ParsePrimary() : ParseTerm();
    return node;
}

// A set operation answers false without touching condition, so KeepPlan gives up and the plan is
// built anew on each run.
bool TVexSQLUnion::KeepableShape(TVexExpression*& condition) {
    return FRootNode->NodeType == qetSelect && FRootNode->SelectCommand->KeepableShape(condition);
}

bool TVexSQLUnion::AllConditionsApplied() {
    return FRootNode->AllConditionsApplied();
}

std::unique_ptr<TVexAOBase> TVexSQLUnion::BuildAOTree(TVexDataSet* query, bool requestLive,
                                                      vex::TVexAO* parentQueryAO,
                                                      TVexCursor* parentCursor,
                                                      bool allowNotAppliedConditions) {
    ResultDataset = query;
    std::unique_ptr<TVexAOBase> ao = BuildQueryExprNodeAO(
        *FRootNode, query, requestLive, parentQueryAO, parentCursor, allowNotAppliedConditions);
    // A block's own ORDER BY was already applied while its part was built; this one sorts the
    // combined rows and does nothing when the list is empty.
    ApplyOrderBy(*ao);
    return ao;
}

std::unique_ptr<TVexAOBase> TVexSQLUnion::BuildQueryExprNodeAO(TVexQueryExprNode& node,
                                                               TVexDataSet* query, bool requestLive,
                                                               vex::TVexAO* parentQueryAO,
                                                               TVexCursor* parentCursor,
                                                               bool allowNotAppliedConditions) {
    if (node.NodeType == qetSelect)
        return node.SelectCommand->BuildAOTree(query, requestLive, parentQueryAO, parentCursor,
                                               allowNotAppliedConditions);
    // Both sides are built with requestLive true whatever the caller asked: with false, a block
    // over a plain table would get an extra TVexAOTableExpr on top.
    std::unique_ptr<TVexAOBase> left = BuildQueryExprNodeAO(
        *node.Left, query, true, parentQueryAO, parentCursor, allowNotAppliedConditions);
    std::unique_ptr<TVexAOBase> right = BuildQueryExprNodeAO(
        *node.Right, query, true, parentQueryAO, parentCursor, allowNotAppliedConditions);
    const TVexUnionType type = node.NodeType == qetUnion       ? autUnion
                               : node.NodeType == qetIntersect ? autIntersect
                                                               : autExcept;
    // The operator takes over both sides. The fifth argument is the reverse of ALL, and the column
    // list is passed only when BY was written, otherwise null.
    return std::make_unique<TVexAOUnion>(
        std::move(left), std::move(right), type, node.Corresponding, !node.All,
        node.HasCorrespondingFields ? &node.CorrespondingFields : nullptr);
}

}  // namespace vex::sql
