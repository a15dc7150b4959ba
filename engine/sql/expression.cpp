// The expression object: parse entry points, binding, evaluation, filter pushing, join
// conditions and index scan conditions, and the services installed for the table engine.
#include "engine/sql/expression.h"

#include <algorithm>

#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"
#include "engine/sql/expr_functions.h"
#include "engine/sql/grammar.h"
#include "engine/sql/plan_operator.h"
#include "engine/sql/subquery_node.h"
#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/index_defs.h"

namespace vex::sql {

namespace {

// Accepts null, so callers can pass the root of an empty tree unchecked. Both the operator and the
// node type must match before the children are treated as parts of an AND.
bool IsAndNode(const TVexExprNode* n) {
    return n != nullptr && n->Operator == doAND &&
           NodeAs<TVexExprNodeBoolean>(n) != nullptr;
}

// Depth-first search that stops at the first column node. The node itself must not be null,
// because its children are read without a test.
bool UsesColumn(const TVexExprNode* n) {
    if (NodeAs<TVexExprNodeField>(n) != nullptr) return true;
    for (const auto& c : n->Children)
        if (UsesColumn(c.get())) return true;
    return false;
}

}  // namespace

TVexExpression::~TVexExpression() = default;

// Takes ownership of the raw pointer. The early returns for a node that is already the root or one
// of its direct children keep it from getting two owners and being freed twice.
void TVexExpression::AddNode(vex::TVexExprNode* node) {
    // A scan gives back the nodes of its conditions; one it left in the tree is there still.
    if (FRootExprNode.get() == node) return;
    if (FRootExprNode != nullptr)
        for (const auto& c : FRootExprNode->Children)
            if (c.get() == node) return;
    // A node that RemoveExtractedNodes listed as out is still in FFields, so putting it back
    // leaves that list correct and only the out-entry goes. Any other node is new to the tree, and
    // the list has to be rebuilt.
    const auto out = std::find(FOutListed.begin(), FOutListed.end(), node);
    if (out != FOutListed.end())
        FOutListed.erase(out);
    else
        TreeChanged();
    TVexExprNodePtr owned(static_cast<TVexExprNode*>(node));
    if (FRootExprNode == nullptr)
        FRootExprNode = std::move(owned);
    else
        FRootExprNode->AddChild(std::move(owned));
}

// Flattens nested ANDs into one level, because filter pushing, join extraction and the index scan
// methods look only at the root and its direct children. The order of parts can change: AND(AND(a,
// b), c) becomes AND(c, a, b).
void TVexExpression::MoveAndNodesToRoot() {
    TreeChanged();
    if (!IsAndNode(FRootExprNode.get())) return;
    auto& children = FRootExprNode->Children;
    // The index stays put after an erase, since the next child has moved into that slot.
    // Grandchildren are appended at the end, so the loop reaches them later and ANDs nested to any
    // depth are opened too.
    for (size_t i = 0; i < children.size();) {
        if (!IsAndNode(children[i].get())) {
            ++i;
            continue;
        }
        // The inner node is moved out before its slot is erased; otherwise the erase would destroy
        // it together with the children still to be moved.
        TVexExprNodePtr inner = std::move(children[i]);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        for (auto& c : inner->Children) children.push_back(std::move(c));
        inner->Children.clear();
    }
}

// Joins the other expression's condition to this one with AND and leaves the other without a root.
// With a = 1 here and AND(b, c) there, the root is first wrapped as AND(a), then becomes AND(a,
// AND(b, c)), and flattening gives AND(a, b, c).
void TVexExpression::AddAndMoveNodesFromExpression(TVexExpression& expr) {
    TreeChanged();
    if (expr.FRootExprNode == nullptr) return;
    if (IsEmpty() && FRootExprNode == nullptr) {
        FRootExprNode = std::move(expr.FRootExprNode);
        return;
    }
    // A root that is not an AND must become the first child of a new one; the incoming tree can
    // only be added as a further part below an AND.
    if (!IsAndNode(FRootExprNode.get())) {
        auto node = std::make_unique<TVexExprNodeBoolean>(doAND, std::move(FRootExprNode),
                                                          FCaseInsensitive, false);
        FRootExprNode = std::move(node);
    }
    FRootExprNode->AddChild(std::move(expr.FRootExprNode));
    MoveAndNodesToRoot();
}

// A boolean root without children also counts as empty. RemoveExtractedNodes can leave such a root
// when a scan takes over every part of an AND.
bool TVexExpression::IsEmpty() {
    // Asked for every record a filter tests: the cast only when the cheap test leaves a doubt.
    return FRootExprNode == nullptr ||
           (FRootExprNode->Children.empty() &&
            NodeAs<TVexExprNodeBoolean>(FRootExprNode.get()) != nullptr);
}

bool TVexExpression::IsField() const {
    return NodeAs<TVexExprNodeField>(FRootExprNode.get()) != nullptr;
}

// True for a column, or for a root with a column among its direct children. Columns deeper in the
// tree are not looked for.
bool TVexExpression::IsFieldsExpression() const {
    if (IsField()) return true;
    if (FRootExprNode == nullptr) return false;
    for (auto& c : FRootExprNode->Children)
        if (NodeAs<TVexExprNodeField>(c.get()) != nullptr) return true;
    return false;
}

// Throws when the root is anything but a column, including when there is no root; the two output
// strings are then left as they were.
void TVexExpression::GetFieldInfo(std::string& tableName, std::string& fieldName) const {
    auto* f = NodeAs<TVexExprNodeField>(FRootExprNode.get());
    if (f == nullptr) throw EVexException(err::NodeIsNotField);
    tableName = f->FTableName;
    fieldName = f->FFieldName;
}

void TVexExpression::PrepareRoot() {
    if (FRootExprNode != nullptr) FRootExprNode->Prepare();
}

// --- parse entry points ---

void TVexExpression::ParseForLocate(TVexCursor* cursor, const std::string& fieldNames,
                                    const rtl::Variant& keyValues, bool caseInsensitive,
                                    bool partialKey) {
    // Builds the tree directly from names and values, without lexer or grammar: one equality per
    // key column, joined by AND when there are several.
    TreeChanged();
    FRootExprNode.reset();
    LCursor = cursor;
    F3ValueLogic = false;
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        // Splits at semicolons, trims spaces and converts to upper case, so "id; Name" gives ID
        // and NAME. An empty piece is kept as an empty name and still counts: "A;" yields two
        // names.
        const size_t end = fieldNames.find(';', start);
        std::string piece = fieldNames.substr(start, end == std::string::npos ? end : end - start);
        const size_t b = piece.find_first_not_of(' ');
        const size_t e = piece.find_last_not_of(' ');
        names.push_back(b == std::string::npos ? "" : AsciiUpperCase(piece.substr(b, e - b + 1)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The array's own bounds are used, as they need not start at 0: bounds 1 to 3 give three keys,
    // read as items 1, 2 and 3. A value that is not an array counts as one key.
    const bool isArray = keyValues.IsArray();
    const int32_t keys = isArray ? keyValues.ArrayHighBound() - keyValues.ArrayLowBound() + 1 : 1;
    // The old tree is already gone at this point, so a count mismatch leaves the expression empty.
    if (static_cast<int32_t>(names.size()) != keys)
        throw EVexException(err::LocateCountMismatch, static_cast<int32_t>(names.size()), keys);
    std::vector<TVexExprNodePtr> comparisons;
    for (int32_t i = 0; i < keys; ++i) {
        auto field = std::make_unique<TVexExprNodeField>(cursor, names[static_cast<size_t>(i)], "");
        const rtl::Variant& key =
            isArray ? keyValues.Item(keyValues.ArrayLowBound() + i) : keyValues;
        auto constant = std::make_unique<TVexExprNodeConst>();
        const TVexBaseFieldType ft = field->FBaseFieldType;
        const uint16_t kind = key.VarType();
        // A plain number given for a date, time or timestamp column is read as a date serial
        // number and turned into a date value first, so that the comparison has a date on both
        // sides. Other keys are taken as they come.
        if ((ft == bftDate || ft == bftTime || ft == bftDateTime) &&
            (kind == rtl::varInteger || kind == rtl::varDouble))
            constant->Value.SetAsVariant(rtl::Variant::FromDate(
                kind == rtl::varInteger ? static_cast<double>(key.SignedValue())
                                        : key.DoubleValue()));
        else
            constant->Value.SetAsVariant(key);
        comparisons.push_back(
            std::make_unique<TVexExprNodeComparison>(doEQ, std::move(field), std::move(constant),
                                                     F3ValueLogic, caseInsensitive, partialKey));
    }
    // A single key becomes the root itself, with no AND around it. The index scan methods accept
    // either shape.
    if (comparisons.size() == 1) {
        FRootExprNode = std::move(comparisons[0]);
    } else {
        auto root = std::make_unique<TVexExprNodeBoolean>(doAND, caseInsensitive, partialKey, "");
        for (auto& c : comparisons) root->AddChild(std::move(c));
        FRootExprNode = std::move(root);
    }
    // Without a cursor the tree stays unprepared; AssignCursor or AssignAO prepares it later.
    if (cursor != nullptr) PrepareRoot();
}

void TVexExpression::ParseForFilter(TVexCursor* cursor, const std::string& filter,
                                    bool caseInsensitive, bool partialKey) {
    TVexLexer lexer(filter, nullptr, false);
    // Thrown before any member is changed, so a blank filter leaves the previous tree in place.
    if (lexer.NumCommands == 0) throw EVexException(err::BlankSQLCommand);
    lexer.GetNextCommand();
    // The cursor has to be set before parsing, because ParseForBooleanExpression prepares the
    // finished tree only when LCursor is present. The two flags are stored first as well, since
    // the grammar works on this object.
    LCursor = cursor;
    FCaseInsensitive = caseInsensitive;
    FPartialKey = partialKey;
    // The lexer lives on this method's stack while LLex points to it, so the pointer is cleared on
    // success and on failure alike.
    try {
        ParseForBooleanExpression(nullptr, &lexer);
    } catch (...) {
        LLex = nullptr;
        throw;
    }
    LLex = nullptr;
}

void TVexExpression::ParseForIsAnyRecordMatchCondition(TVexCursor* cursor,
                                                       const std::string& fieldName,
                                                       TVexDataOperator op,
                                                       const TVexVariant& value) {
    // Builds a tree of one comparison between the column and the given value. The three false
    // arguments switch off three-valued logic, case-insensitive matching and partial keys.
    TreeChanged();
    FRootExprNode.reset();
    LCursor = cursor;
    F3ValueLogic = false;
    auto field = std::make_unique<TVexExprNodeField>(cursor, fieldName, "");
    auto constant = std::make_unique<TVexExprNodeConst>();
    constant->Value.Assign(value, true);
    FRootExprNode = std::make_unique<TVexExprNodeComparison>(
        op, std::move(field), std::move(constant), false, false, false);
    if (cursor != nullptr) PrepareRoot();
}

void TVexExpression::ParseForBooleanExpression(void* dataset, TVexLexer* lexer) {
    // The lexer must already stand on a token of the command. LLex keeps pointing to the caller's
    // lexer after the return, so a caller whose lexer is about to go must clear it, as
    // ParseForFilter does.
    TreeChanged();
    FRootExprNode.reset();
    LDataset = dataset;
    LLex = lexer;
    if (!lexer->GetCurrentToken(Token))
        throw EVexException(err::UnexpectedEndOfCondition, Token.LineNum, Token.ColumnNum);
    // The result is held locally until the grammar has returned one, so an error during parsing
    // leaves the expression without a root.
    TVexExprNodePtr root;
    {
        TVexGrammar grammar(*this);
        root = grammar.ParseCondition();
    }
    if (root == nullptr)
        throw EVexException(err::BooleanExpectedAtStart, Token.Text, Token.LineNum,
                            Token.ColumnNum);
    FRootExprNode = std::move(root);
    // Flattening comes before preparation, and it is what lets the later planning steps find every
    // AND part directly under the root.
    MoveAndNodesToRoot();
    if (LCursor != nullptr) PrepareRoot();
}

void TVexExpression::ParseForValueExpression(void* dataset, TVexLexer* lexer) {
    // Unlike a condition, a value is neither flattened nor prepared here, and a missing value does
    // not throw: the root is then null and the caller has to test for it.
    TreeChanged();
    FRootExprNode.reset();
    LDataset = dataset;
    LLex = lexer;
    if (!lexer->GetCurrentToken(Token))
        throw EVexException(err::UnexpectedEndOfValue, Token.LineNum, Token.ColumnNum);
    TVexGrammar grammar(*this);
    FRootExprNode = grammar.ParseValue();
}

void TVexExpression::ParseForRowSubqueryExpression(void* dataset, TVexLexer* lexer) {
    TreeChanged();
    FRootExprNode.reset();
    LDataset = dataset;
    LLex = lexer;
    if (!lexer->GetCurrentToken(Token))
        throw EVexException(err::UnexpectedEndOfRowSubquery, Token.LineNum, Token.ColumnNum);
    TVexGrammar grammar(*this);
    FRootExprNode = grammar.ParseRowSubquery();
}

// Reports text that does not parse as false. The text must hold exactly one command and one value
// with nothing after it: "5 6" is refused because the token 6 is left over.
bool TVexExpression::ParseForDefaultValueExpression(const std::string& defaultValue) {
    TreeChanged();
    try {
        TVexLexer lexer(defaultValue, nullptr, true);
        if (lexer.NumCommands != 1) return false;
        lexer.GetNextCommand();
        ParseForValueExpression(nullptr, &lexer);
        // Cleared while the lexer still exists, since LLex would otherwise point to a destroyed
        // object after the return. The handler below does the same for a parse that throws.
        LLex = nullptr;
        TToken rest;
        if (FRootExprNode == nullptr || lexer.GetCurrentToken(rest)) {
            FRootExprNode.reset();
            return false;
        }
        return true;
    } catch (const std::exception&) {
        LLex = nullptr;
        FRootExprNode.reset();
        return false;
    }
}

// --- evaluation ---

TVexVariant* TVexExpression::GetValue(bool trueFalseNullLogic) {
    // Returns nullptr for an empty tree, so callers must test the pointer. When NULL has to read
    // as false, the variant that the root handed out is itself overwritten, not a copy.
    if (FRootExprNode == nullptr) return nullptr;
    TVexVariant* v = FRootExprNode->GetDataValue();
    if (v->IsNull() && !trueFalseNullLogic) SetLogical(*v, false);
    return v;
}

bool TVexExpression::GetResult() {
    // NULL reads as false, as GetValue(false) makes it.
    if (FRootExprNode == nullptr) throw EVexException(err::EmptyExpressionResult);
    // Asks the root for its truth value directly, so the NULL in the root's variant is not
    // overwritten as in GetValue(false). An expression without a root throws here, where GetValue
    // returns nullptr.
    return FRootExprNode->Truth() == TVexTruth::True;
}

// Like the forwarding methods after it, this tolerates an empty tree: not aggregated, type
// aftUnknown, sizes 0, and acceptable in any GROUP BY.
bool TVexExpression::IsAggregated() {
    return FRootExprNode != nullptr && FRootExprNode->IsAggregated();
}

bool TVexExpression::IsAggregatedCountAll() {
    return FRootExprNode != nullptr && FRootExprNode->IsAggregatedCountAll();
}

void TVexExpression::SetCountAll(int32_t recordCount) {
    if (FRootExprNode != nullptr) FRootExprNode->SetCountAll(recordCount);
}

void TVexExpression::Init() {
    if (FRootExprNode != nullptr) FRootExprNode->Init();
}

void TVexExpression::Accumulate() {
    if (FRootExprNode != nullptr) FRootExprNode->Accumulate();
}

TVexAdvancedFieldType TVexExpression::GetDataType() {
    return FRootExprNode == nullptr ? aftUnknown : FRootExprNode->GetDataType();
}

int32_t TVexExpression::GetDataSize() {
    return FRootExprNode == nullptr ? 0 : FRootExprNode->GetDataSize();
}

int32_t TVexExpression::GetPrecision() {
    return FRootExprNode == nullptr ? 0 : FRootExprNode->GetPrecision();
}

bool TVexExpression::CanBeUsedInGroupBy(const std::string& groupByFields) {
    return FRootExprNode == nullptr || FRootExprNode->CanBeUsedInGroupBy(groupByFields);
}

void TVexExpression::ReplacePseudonyms(const std::vector<TVexSelectListItem>& selectList) {
    // The cached column list is dropped first, because the nodes it points to may change.
    TreeChanged();
    if (FRootExprNode != nullptr) FRootExprNode->ReplacePseudonyms(selectList);
}

// --- binding ---

void TVexExpression::AssignAO(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    if (FRootExprNode == nullptr) return;
    // Binding has to come first: the nodes are prepared against the operator they have just been
    // given.
    FRootExprNode->AssignAO(ao, parentQueryAO, parentCursor);
    PrepareRoot();
}

void TVexExpression::AssignCursor(TVexCursor* cursor, TVexAO* parentQueryAO,
                                  TVexCursor* parentCursor) {
    if (FRootExprNode == nullptr) return;
    FRootExprNode->AssignCursor(cursor, parentQueryAO, parentCursor);
    PrepareRoot();
}

void TVexExpression::AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) {
    // Called for every record tested: only the buffer changes, so no new preparation.
    if (FRootExprNode == nullptr) return;
    // Builds the list once per shape of the tree, using an explicit stack instead of recursion.
    // The list holds raw pointers, so a change of the tree that skipped TreeChanged would leave it
    // pointing to freed nodes. Subquery nodes are listed too, as they receive the buffer as well.
    if (!FFieldsValid) {
        FFields.clear();
        FOutListed.clear();
        std::vector<TVexExprNode*> pending{FRootExprNode.get()};
        while (!pending.empty()) {
            TVexExprNode* n = pending.back();
            pending.pop_back();
            if (NodeAs<TVexExprNodeField>(n) != nullptr ||
                NodeAs<TVexExprNodeSubquery>(n) != nullptr)
                FFields.push_back(n);
            for (auto& c : n->Children) pending.push_back(c.get());
        }
        FFieldsValid = true;
    }
    for (TVexExprNode* n : FFields) n->AssignCursorBuffer(buffer, applyToParentQueryFields);
}

// --- plan support ---

void TVexExpression::ApplyFilterParts(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor,
                                      bool allowRecurse, bool forHavingClause) {
    // Moves each part of the condition to the lowest operator that can evaluate it, so rows are
    // dropped early. What no operator accepts stays in this expression.
    TreeChanged();
    if (ao == nullptr) return;
    // The inputs are served before the operator itself, so it gets only what they could not take.
    // The descent stops at an outer join: a condition applied to its optional side beforehand
    // would produce NULL-filled rows instead of removing rows. A derived table's inputs are not
    // offered anything either.
    if (allowRecurse && !ao->IsOuterJoin() && !ao->IsDerivedTable()) {
        ApplyFilterParts(ao->LeftAO(), parentQueryAO, parentCursor, true, forHavingClause);
        ApplyFilterParts(ao->RightAO(), parentQueryAO, parentCursor, true, forHavingClause);
    }
    if (FRootExprNode == nullptr) return;
    TVexExprNodePtr part;
    if (IsAndNode(FRootExprNode.get())) {
        auto& children = FRootExprNode->Children;
        for (size_t i = 0; i < children.size();) {
            if (!children[i]->CanBeAssigned(ao, parentQueryAO, parentCursor, forHavingClause)) {
                ++i;
                continue;
            }
            TVexExprNodePtr taken = std::move(children[i]);
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
            // The first part taken stands alone, the second wraps both in an AND, and later ones
            // join that AND. With a AND b AND c, where a and c fit this operator, its filter is
            // AND(a, c) and b stays behind.
            if (part == nullptr)
                part = std::move(taken);
            else if (IsAndNode(part.get()))
                part->AddChild(std::move(taken));
            else
                part = std::make_unique<TVexExprNodeBoolean>(
                    doAND, std::move(part), std::move(taken), FCaseInsensitive, false);
        }
        // An AND whose parts have all been taken is removed, so the operators visited next find no
        // root and return at once.
        if (children.empty()) FRootExprNode.reset();
    } else if (FRootExprNode->CanBeAssigned(ao, parentQueryAO, parentCursor, forHavingClause)) {
        part = std::move(FRootExprNode);
    }
    if (part != nullptr) ao->SetFilter(std::make_unique<TVexExpression>(std::move(part)));
}

int32_t TVexExpression::ExtractJoinConditions(
    TVexAO* ao1, TVexAO* ao2, std::vector<std::pair<std::string, std::string>>& fieldList1,
    std::vector<std::pair<std::string, std::string>>& fieldList2) {
    TreeChanged();
    if (FRootExprNode == nullptr) return 0;
    // The casts are unchecked: a node may be passed only after IsJoinCondition has accepted it.
    // The names are copied because the node is destroyed right after. Both lists grow together, so
    // equal positions added here form one column pair.
    auto take = [&](TVexExprNode* n) {
        auto* f1 = static_cast<TVexExprNodeField*>(n->Children[0].get());
        auto* f2 = static_cast<TVexExprNodeField*>(n->Children[1].get());
        fieldList1.emplace_back(f1->FTableName, f1->FFieldName);
        fieldList2.emplace_back(f2->FTableName, f2->FFieldName);
    };
    int32_t count = 0;
    if (IsAndNode(FRootExprNode.get())) {
        auto& children = FRootExprNode->Children;
        // Of a.x = b.x AND a.y > 3, the first part goes to the lists and the second remains as the
        // only child of the AND; the result is 1.
        for (size_t i = 0; i < children.size();) {
            if (!children[i]->IsJoinCondition(ao1, ao2)) {
                ++i;
                continue;
            }
            take(children[i].get());
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
            ++count;
        }
        if (children.empty()) FRootExprNode.reset();
    } else if (NodeAs<TVexExprNodeComparison>(FRootExprNode.get()) != nullptr &&
               FRootExprNode->Operator == doEQ && FRootExprNode->IsJoinCondition(ao1, ao2)) {
        take(FRootExprNode.get());
        FRootExprNode.reset();
        count = 1;
    }
    return count;
}

// --- index scan conditions ---

void TVexExpression::TryCreateIndexScanConditionsFromNode(
    TVexExprNode* node, TVexIndexDefs* indexDefs, TVexScanSearchConditionArray* scanConditions,
    int32_t sessionID) {
    // Every index is tried, so one node can add several conditions, leaving the choice to the
    // caller. Position 0 with scNone asks about the index's first column, with no key built yet.
    for (int32_t i = 0; i < indexDefs->GetCount(); ++i) {
        TVexIndexDef* def = indexDefs->GetIndexDef(i);
        if (node->CanUseIndex(0, scNone, def, sessionID))
            node->AddAsIndexScanCondition(scanConditions, def, this);
    }
}

namespace {

// The only node kinds offered to an index: comparisons, IS NULL and IS NOT NULL. Other boolean
// nodes, such as OR, are left to the record filter.
bool IsScanCandidate(const TVexExprNode* n) {
    if (NodeAs<TVexExprNodeComparison>(n) != nullptr) return true;
    return NodeAs<TVexExprNodeBoolean>(n) != nullptr &&
           (n->Operator == doISNULL || n->Operator == doISNOTNULL);
}

}  // namespace

void TVexExpression::CreateIndexScanConditions(TVexIndexDefs* indexDefs,
                                               TVexScanSearchConditionArray* scanConditions,
                                               int32_t sessionID) {
    // Only the root or the direct children of an AND root are used. Each of these must hold for
    // every matching record, so any one of them can limit the scan by itself; a part below an OR
    // could not.
    TVexExprNode* root = FRootExprNode.get();
    if (root == nullptr || indexDefs == nullptr) return;
    if (IsScanCandidate(root)) {
        TryCreateIndexScanConditionsFromNode(root, indexDefs, scanConditions, sessionID);
    } else if (IsAndNode(root)) {
        for (auto& c : root->Children)
            if (IsScanCandidate(c.get()))
                TryCreateIndexScanConditionsFromNode(c.get(), indexDefs, scanConditions, sessionID);
    }
}

TVexIndexDef* TVexExpression::SoleEqualityIndex(TVexIndexDefs* indexDefs) {
    TVexExprNode* root = FRootExprNode.get();
    if (root == nullptr || indexDefs == nullptr) return nullptr;
    // Gathers the same candidates that CreateIndexScanConditions would offer, so both look at the
    // same parts.
    std::vector<TVexExprNode*> parts;
    if (IsScanCandidate(root)) {
        parts.push_back(root);
    } else if (IsAndNode(root)) {
        for (auto& c : root->Children)
            if (IsScanCandidate(c.get())) parts.push_back(c.get());
    }
    TVexIndexDef* sole = nullptr;
    bool equality = false;
    for (int32_t i = 0; i < indexDefs->GetCount(); ++i) {
        TVexIndexDef* def = indexDefs->GetIndexDef(i);
        // A session's own ordering index comes and goes with ORDER BY.
        if (def == nullptr || def->FTemporary) continue;
        for (TVexExprNode* part : parts) {
            // The choice holds for every enclosing row, whatever the one it is made from.
            auto* comparison = NodeAs<TVexExprNodeComparison>(part);
            if (comparison != nullptr ? !comparison->CouldUseIndex(def)
                                      : !part->CanUseIndex(0, scNone, def, -1))
                continue;
            // A second usable index ends the search, as the choice would no longer be certain.
            // With A = 1 AND B > 2, stored indexes on A and on B give nullptr, while an index on A
            // alone is returned.
            if (sole != nullptr && sole != def) return nullptr;
            sole = def;
            if (part->Operator == doEQ &&
                NodeAs<TVexExprNodeComparison>(part) != nullptr)
                equality = true;
        }
    }
    // At least one usable part must be an equality. For A > 1 alone the index on A is found, but
    // the result is still nullptr.
    return equality ? sole : nullptr;
}

bool TVexExpression::ExtendMultiFieldIndexConditionFromNode(TVexExprNode* node,
                                                            TVexScanSearchCondition* scanCondition,
                                                            TVexIndexDef* indexDef) {
    // KeyFieldCount is also the position of the next column to fill: for an index on A, B, C with
    // one key field, the node is asked about B. Once all columns are in use there is nothing to
    // extend.
    if (scanCondition->KeyFieldCount >= indexDef->GetColumnCount()) return false;
    if (!node->CanUseIndex(scanCondition->KeyFieldCount, scanCondition->Condition, indexDef, -1))
        return false;
    node->ExtendIndexScanCondition(scanCondition, indexDef, this);
    return true;
}

bool TVexExpression::ExtendMultiFieldIndexCondition(TVexScanSearchCondition* scanCondition,
                                                    TVexIndexDef* indexDef) {
    // Adds at most one node per call and reports whether it did, so a caller that wants a longer
    // key calls again until the result is false.
    TVexExprNode* root = FRootExprNode.get();
    if (root == nullptr) return false;
    if (IsScanCandidate(root))
        return ExtendMultiFieldIndexConditionFromNode(root, scanCondition, indexDef);
    if (IsAndNode(root)) {
        for (auto& c : root->Children)
            if (IsScanCandidate(c.get()) &&
                ExtendMultiFieldIndexConditionFromNode(c.get(), scanCondition, indexDef))
                return true;
    }
    return false;
}

vex::TVexKeyRenewal TVexExpression::RenewIndexScanKey(TVexScanSearchCondition* scanCondition,
                                                      TVexIndexDef* indexDef, int32_t sessionID) {
    constexpr auto replan = vex::TVexKeyRenewal::Replan;
    // Only a condition made from exactly one node of this very expression can get a new key in
    // place. One merged from several nodes, or belonging to another expression, has to be planned
    // again.
    if (scanCondition->ParentExpressions.size() != 1 ||
        scanCondition->ParentExpressionNodes.size() != 1 ||
        scanCondition->ParentExpressions[0] != this)
        return replan;
    // The node is found in the tree by its address alone: only a part the plan asks (the root,
    // or a child of an AND root) is taken, and only as the tree holds it now.
    const vex::TVexExprNode* wanted = scanCondition->ParentExpressionNodes[0];
    TVexExprNode* root = FRootExprNode.get();
    TVexExprNode* node = nullptr;
    if (root == nullptr) return replan;
    if (static_cast<vex::TVexExprNode*>(root) == wanted) {
        node = root;
    } else if (IsAndNode(root)) {
        for (auto& c : root->Children)
            if (static_cast<vex::TVexExprNode*>(c.get()) == wanted) node = c.get();
    }
    // A node no longer in the tree, or no longer of a kind that an index serves, also leads to a
    // new plan.
    if (node == nullptr || !IsScanCandidate(node)) return replan;
    return node->RenewIndexScanKey(scanCondition, indexDef, sessionID);
}

// True only when the condition can be seen to fail for every row; false means that nothing is
// known, not that records exist.
bool TVexExpression::MatchesNoRecord() {
    TVexExprNode* root = FRootExprNode.get();
    if (root == nullptr) return false;
    const auto unknown = [](TVexExprNode* n) {
        auto* comparison = NodeAs<TVexExprNodeComparison>(n);
        return comparison != nullptr && comparison->UnknownForEveryRow();
    };
    if (unknown(root)) return true;
    // One part that is unknown for every row is enough: unknown AND true is unknown, unknown AND
    // false is false, so the whole condition cannot become true.
    if (IsAndNode(root))
        for (auto& c : root->Children)
            if (unknown(c.get())) return true;
    return false;
}

void TVexExpression::RemoveExtractedNodes(TVexScanSearchConditionArray* scanConditions,
                                          int32_t scanConditionNo, int32_t scanEndConditionNo) {
    // The tree loses nodes it gets back after the scan; the column list stays a superset.
    auto taken = [this](TVexExprNode* node) {
        // With a valid column list the node is only noted as out, and AddNode can later restore it
        // without a new walk. Without one there is nothing to preserve.
        if (FFieldsValid)
            FOutListed.push_back(node);
        else
            TreeChanged();
    };
    auto detach = [&](int32_t itemNo, int32_t otherNo) {
        // A number that is negative, above 255 or past the end of the array is ignored, so a scan
        // without a start or end condition needs no special handling by the caller.
        if (itemNo < 0 || itemNo > 255 || itemNo >= scanConditions->Count()) return;
        TVexScanSearchCondition* c = (*scanConditions)[itemNo];
        for (size_t k = 0; k < c->ParentExpressions.size(); ++k) {
            if (c->ParentExpressions[k] != this) continue;
            auto* node = static_cast<TVexExprNode*>(c->ParentExpressionNodes[k]);
            if (FRootExprNode == nullptr) continue;
            // A comparison leaves the tree only if LeavesFilterWith agrees, judging it together
            // with the condition at the other end of the scan. Otherwise it stays and is still
            // tested for each record. IS NULL and IS NOT NULL nodes are not asked.
            const auto* comparison = NodeAs<TVexExprNodeComparison>(node);
            if (comparison != nullptr &&
                !comparison->LeavesFilterWith(*scanConditions, itemNo, otherNo))
                continue;
            // The node is released, not destroyed, because the scan condition still points to it.
            // From here on the tree does not own it; ownership returns when it is handed to
            // AddNode.
            if (FRootExprNode.get() == node) {
                (void)FRootExprNode.release();
                taken(node);
                continue;
            }
            auto& children = FRootExprNode->Children;
            for (size_t i = 0; i < children.size(); ++i) {
                if (children[i].get() != node) continue;
                (void)children[i].release();
                taken(node);
                // Removes the empty slot that release left, since other methods read the children
                // without testing for null. The AND root stays even when this was its last child,
                // and IsEmpty then reports it as empty.
                children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    };
    detach(scanConditionNo, scanEndConditionNo);
    // When start and end are the same condition its nodes are already out, so a second pass is
    // skipped. Otherwise each call names the opposite end as its partner.
    if (scanEndConditionNo != scanConditionNo) detach(scanEndConditionNo, scanConditionNo);
}

// --- services ---

std::unique_ptr<vex::TVexExpression> TVexSQLExpressionServices::CreateExpression() {
    return std::make_unique<TVexExpression>();
}

bool TVexSQLExpressionServices::IsDefaultValueExpression(const TVexVariant& value) {
    // Only non-null strings can hold an expression; other values are taken literally.
    if (value.IsNull() || !value.IsStringDataType()) return false;
    try {
        const std::string text = value.AsAnsiString();
        TVexExpression e;
        // A default has to be computable without a record, so an expression that reads a column is
        // refused before it is evaluated.
        if (!e.ParseForDefaultValueExpression(text) || UsesColumn(e.Root())) return false;
        TVexVariant* v = e.GetValue(true);
        // Text that evaluates to itself is a plain value, not an expression: "5" gives 5 and
        // returns false, while "1+1" gives 2 and returns true. A NULL result does not count as an
        // expression either.
        return v != nullptr && !v->IsNull() && v->AsAnsiString() != text;
    } catch (const std::exception&) {
        return false;
    }
}

TVexExpressionServices& SQLExpressionServices() {
    // One shared object, created on the first call and kept until the program ends; callers
    // receive a reference and must not delete it.
    static TVexSQLExpressionServices services;
    return services;
}

}  // namespace vex::sql
