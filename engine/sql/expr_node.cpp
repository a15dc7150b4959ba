// The node base, column, constant, comparison and Boolean nodes.
#include "engine/sql/expr_node.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/core/streams.h"
#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/like_pattern.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/foundation/values/wide_strings.h"
#include "engine/sql/errors.h"
#include "engine/sql/expr_functions.h"
#include "engine/sql/expression.h"
#include "engine/sql/plan_base.h"
#include "engine/sql/plan_operator.h"
#include "engine/sql/subquery_node.h"
#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/record_buffer.h"
#include "engine/storage/table/table_data.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/text.h"

namespace vex::sql {

// Folds a to z by subtracting 32 ('a' 97 becomes 'A' 65). Bytes of multi-byte UTF-8 characters
// stay as they are, so names with such letters match only in the same case.
std::string AsciiUpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

// Gives the same answer as comparing two AsciiUpperCase results, without building the strings. The
// folding never changes a length, so texts of different length are turned down at once.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Returns the text in front of the last " - Native error: " marker. A message without the marker
// comes back whole.
std::string MessageWithoutNativeError(const std::exception& e) {
    std::string text = e.what();
    const size_t suffix = text.rfind(" - Native error: ");
    if (suffix != std::string::npos) text.resize(suffix);
    return text;
}

// --- base ---

TVexExprNode::TVexExprNode(bool caseInsensitive, bool partialKey)
    : FCaseInsensitive(caseInsensitive), FPartialKey(partialKey) {}

// The constructors with operands delegate here first, so the operator and both flags are set
// before AddChild runs.
TVexExprNode::TVexExprNode(TVexDataOperator op, bool caseInsensitive, bool partialKey)
    : Operator(op), FCaseInsensitive(caseInsensitive), FPartialKey(partialKey) {}

TVexExprNode::TVexExprNode(TVexDataOperator op, TVexExprNodePtr node, bool caseInsensitive,
                           bool partialKey)
    : TVexExprNode(op, caseInsensitive, partialKey) {
    AddChild(std::move(node));
}

TVexExprNode::TVexExprNode(TVexDataOperator op, TVexExprNodePtr node1, TVexExprNodePtr node2,
                           bool caseInsensitive, bool partialKey)
    : TVexExprNode(op, caseInsensitive, partialKey) {
    // The order of these calls fixes the positions. A comparison reads Children[0] as its left
    // operand and Children[1] as its right one, and LIKE reads value and then pattern.
    AddChild(std::move(node1));
    AddChild(std::move(node2));
}

TVexExprNode::TVexExprNode(TVexDataOperator op, TVexExprNodePtr node1, TVexExprNodePtr node2,
                           TVexExprNodePtr node3, bool caseInsensitive, bool partialKey)
    : TVexExprNode(op, caseInsensitive, partialKey) {
    // With three operands the positions are value, low bound and high bound, as the BETWEEN
    // evaluation reads them.
    AddChild(std::move(node1));
    AddChild(std::move(node2));
    AddChild(std::move(node3));
}

// Each descendant is moved into one heap-allocated list and destroyed with its own Children
// already emptied, so the call depth stays the same however deep the tree is.
TVexExprNode::~TVexExprNode() {
    // Deep trees (a long AND or a chain of operators) are freed without deep recursion.
    std::vector<TVexExprNodePtr> pending;
    for (auto& c : Children) pending.push_back(std::move(c));
    Children.clear();
    while (!pending.empty()) {
        TVexExprNodePtr n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->Children) pending.push_back(std::move(c));
        // Moving leaves null pointers behind in the vector. Without this clear, n's own destructor
        // would queue those nulls and then read through them.
        n->Children.clear();
    }
}

// The base versions of Prepare, Init, Accumulate and the Assign methods just pass the call down
// the tree. A node type with work of its own, such as a column or a comparison, overrides them.
void TVexExprNode::Prepare() {
    for (auto& c : Children) c->Prepare();
}

// Derives the truth from the value, with NULL as Unknown. Comparison and Boolean nodes go the
// other way and build their value from Truth, so they must override both methods: with this Truth
// the two would call each other without end.
TVexTruth TVexExprNode::Truth() {
    const TVexVariant* v = GetDataValue();
    if (v->IsNull()) return TVexTruth::Unknown;
    return AsTruth(IsTrue(*v));
}

// One aggregated child is enough to make the whole expression aggregated. A node without children
// is not aggregated by this version.
bool TVexExprNode::IsAggregated() {
    for (auto& c : Children)
        if (c != nullptr && c->IsAggregated()) return true;
    return false;
}

void TVexExprNode::Init() {
    for (auto& c : Children) c->Init();
}

void TVexExprNode::Accumulate() {
    for (auto& c : Children) c->Accumulate();
}

// Binds the columns below to ao or, for references to an enclosing query, to parentQueryAO or
// parentCursor. The choice rests on FGetFromParent, which CanBeAssigned sets on the column nodes.
void TVexExprNode::AssignAO(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    for (auto& c : Children) c->AssignAO(ao, parentQueryAO, parentCursor);
}

void TVexExprNode::AssignCursor(TVexCursor* cursor, TVexAO* parentQueryAO,
                                TVexCursor* parentCursor) {
    for (auto& c : Children) c->AssignCursor(cursor, parentQueryAO, parentCursor);
}

// Hands a record buffer to the column nodes below. A column takes it only when its FGetFromParent
// equals applyToParentQueryFields, so rows of the query and of its enclosing query can be set
// separately.
void TVexExprNode::AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) {
    for (auto& c : Children) c->AssignCursorBuffer(buffer, applyToParentQueryFields);
}

// Folds the child types from left to right: the types of children 0 and 1 give a result type,
// which is then combined with that of child 2, and so on. No children, or an unknown final type,
// is an error.
TVexAdvancedFieldType TVexExprNode::GetDataType() {
    if (Children.empty()) throw EVexException(err::CannotDetermineExpressionType);
    TVexAdvancedFieldType t = Children[0]->GetDataType();
    for (size_t i = 1; i < Children.size(); ++i)
        t = GetExpressionResultType(t, Children[i]->GetDataType(), false);
    if (t == aftUnknown) throw EVexException(err::CannotDetermineExpressionType);
    return t;
}

int32_t TVexExprNode::GetDataSize() {
    // The operator is tested before the type, because GetDataType can throw and the other
    // operators have no size to report anyway.
    if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
    if (!IsStringBaseFieldType(AdvancedFieldTypeToBaseFieldType(GetDataType()))) return 0;
    int32_t sum = 0;
    // A joined text can be as long as its parts together: operands of 10 and 20 give 30. A sum
    // past the 32-bit range raises an error here instead of wrapping to a negative size.
    for (auto& c : Children)
        if (__builtin_add_overflow(sum, c->GetDataSize(), &sum))
            throw EVexException(err::IntegerOverflow, "+");
    return sum;
}

// More than a test: on the way down each column reached records in FGetFromParent where its name
// was found, and the later Assign calls depend on that. The walk stops at the first column that
// fails, so columns after it are not updated.
bool TVexExprNode::CanBeAssigned(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor,
                                 bool forHavingClause) {
    for (auto& c : Children)
        if (!c->CanBeAssigned(ao, parentQueryAO, parentCursor, forHavingClause)) return false;
    return true;
}

// An expression fits when all its operands do. A node without children passes here; a column
// checks its own name against the list.
bool TVexExprNode::CanBeUsedInGroupBy(const std::string& groupByFields) {
    for (auto& c : Children)
        if (!c->CanBeUsedInGroupBy(groupByFields)) return false;
    return true;
}

void TVexExprNode::ReplacePseudonyms(const std::vector<TVexSelectListItem>& selectList) {
    for (auto& c : Children)
        if (c) c->ReplacePseudonyms(selectList);
}

// A column of the query itself counts, bare or directly inside UPPER or LOWER. A function nested
// in another, such as UPPER(LOWER(x)), does not, nor does a column taken from an enclosing query.
bool TVexExprNode::CanUseNodeAsField(const TVexExprNode* node) {
    if (const auto* f = NodeAs<TVexExprNodeField>(node)) return !f->FGetFromParent;
    if (const auto* s = NodeAs<TVexExprNodeStringFunction>(node)) {
        if ((s->Operator == doUPPER || s->Operator == doLOWER) && !s->Children.empty()) {
            const auto* f = NodeAs<TVexExprNodeField>(s->Children[0].get());
            return f != nullptr && !f->FGetFromParent;
        }
    }
    return false;
}

// Together with CanUseNodeAsField this splits the columns by FGetFromParent: a given column is
// either the side that can be searched or a value to search for, not both.
bool TVexExprNode::CanUseNodeAsConst(const TVexExprNode* node) {
    if (NodeAs<TVexExprNodeConst>(node) != nullptr) return true;
    const auto* f = NodeAs<TVexExprNodeField>(node);
    return f != nullptr && f->FGetFromParent;
}

// --- column ---

TVexExprNodeField::TVexExprNodeField(TVexCursor* cursor, std::string fieldName,
                                     std::string tableName)
    : TVexExprNode(true, false),
      FTableName(std::move(tableName)),
      FFieldName(std::move(fieldName)) {
    // Without a cursor the column stays unbound, and reading its value is an error until AssignAO
    // or AssignCursor has run.
    if (cursor != nullptr) AssignCursor(cursor, nullptr, nullptr);
}

// Looks for the name in ao, then in the enclosing query's AO, then in the enclosing cursor, and
// stops at the first hit, so an inner column hides an outer one of the same name. In an AO just a
// count of exactly 1 is a hit.
bool TVexExprNodeField::CanBeAssigned(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor,
                                      bool forHavingClause) {
    // Cleared first because the node may have been tested before: a leftover true would bind one
    // of the query's own columns to the enclosing row.
    FGetFromParent = false;
    bool found = false;
    if (ao != nullptr) {
        std::vector<int32_t> columns;
        found =
            ao->FieldExists(FFieldName, FTableName, false, columns, forHavingClause, false) == 1;
    }
    if (!found && parentQueryAO != nullptr) {
        std::vector<int32_t> columns;
        found = parentQueryAO->FieldExists(FFieldName, FTableName, false, columns, forHavingClause,
                                           false) == 1;
        FGetFromParent = found;
    }
    if (!found && parentCursor != nullptr) {
        int32_t fieldNo = -1;
        found = FindFieldInCursor(parentCursor, fieldNo);
        FGetFromParent = found;
    }
    // Remembers which columns were searched, so that TryAssignAO later looks among the same ones.
    if (found) FScanOnlyVisibleFieldsInAO = forHavingClause;
    return found;
}

// Binds the column to aoToAssign by number and takes over its type, size and precision. When the
// AO is null or has no such column it returns false with the node unchanged, so the caller can try
// the next source.
bool TVexExprNodeField::TryAssignAO(TVexAO* aoToAssign) {
    if (aoToAssign == nullptr) return false;
    std::vector<int32_t> columns;
    aoToAssign->FieldExists(FFieldName, FTableName, !FScanOnlyVisibleFieldsInAO, columns, true,
                            FScanOnlyVisibleFieldsInAO);
    if (columns.empty()) return false;
    FFieldNo = columns[0];
    // The AO may know the column under another name. FindFieldInCursor uses this one as a fallback
    // when the name from the query is not found in a cursor.
    FFieldNameInAO = aoToAssign->GetFieldNameByColumnNo(FFieldNo);
    // A value from an AO is fetched by column number, so no offset into a record applies.
    FFieldOffsetInBuffer = 0;
    FFieldType = aoToAssign->GetFieldType(FFieldNo);
    FBaseFieldType = AdvancedFieldTypeToBaseFieldType(FFieldType);
    FFieldSize = aoToAssign->GetFieldSize(FFieldNo);
    FFieldPrecision = aoToAssign->GetFieldPrecision(FFieldNo);
    return true;
}

// Sources are tried in the order ao, enclosing AO, enclosing cursor. A column that none of them
// takes keeps an AO it was bound to earlier, and without one it is an error.
void TVexExprNodeField::AssignAO(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    LCursor = nullptr;
    // GetDataValue decides by this pointer: while it is null, values come from LAO. A buffer left
    // from an earlier cursor would be read instead of the AO.
    LRecordBuffer = nullptr;
    if (TryAssignAO(ao)) {
        LAO = ao;
    } else if (TryAssignAO(parentQueryAO)) {
        LAO = parentQueryAO;
    } else if (FGetFromParent) {
        // A null parentCursor ends in the NoCursorToAssign error there.
        AssignCursor(parentCursor, parentQueryAO, parentCursor);
    } else if (LAO == nullptr && LCursor == nullptr) {
        throw EVexException(err::FieldNotFoundInAO, FTableName + "." + FFieldName);
    }
}

// Tries the query's name among the layout's columns, then among the visible ones, then the name
// the column has in its AO. On failure fieldNo is -1.
bool TVexExprNodeField::FindFieldInCursor(TVexCursor* cursor, int32_t& fieldNo) const {
    fieldNo = -1;
    if (cursor == nullptr || cursor->Layout.FFieldDefs == nullptr) return false;
    fieldNo = cursor->Layout.FFieldDefs->GetDefNumberByName(FFieldName);
    if (fieldNo == -1 && cursor->View.FVisibleFieldDefs != nullptr) {
        const int32_t n = cursor->View.FVisibleFieldDefs->GetDefNumberByName(FFieldName);
        // The position among the visible columns is not the position in the record layout. Callers
        // index Layout.FFieldDefs with the result, so the reference to the layout's number is
        // followed here.
        if (n != -1) fieldNo = cursor->View.FVisibleFieldDefs->GetDef(n)->FFieldNoReference;
    }
    if (fieldNo == -1 && !FFieldNameInAO.empty()) {
        fieldNo = cursor->Layout.FFieldDefs->GetDefNumberByName(FFieldNameInAO);
        if (fieldNo == -1 && cursor->View.FVisibleFieldDefs != nullptr)
            fieldNo = cursor->View.FVisibleFieldDefs->GetDefNumberByName(FFieldNameInAO);
    }
    return fieldNo != -1;
}

// Binds the column to a cursor and its current record. The query's own column is looked up in
// cursor and then in parentCursor, while a reference to an enclosing query looks in parentCursor
// and then in parentQueryAO.
void TVexExprNodeField::AssignCursor(TVexCursor* cursor, TVexAO* parentQueryAO,
                                     TVexCursor* parentCursor) {
    if (cursor == nullptr) throw EVexException(err::NoCursorToAssign);
    // An old binding is dropped only when its replacement is offered. A reference to an enclosing
    // query thus keeps its binding when the call brings neither parent.
    if (parentQueryAO != nullptr) LAO = nullptr;
    if (parentCursor != nullptr) LCursor = nullptr;
    int32_t fieldNo = -1;
    if (!FGetFromParent) {
        LAO = nullptr;
        LCursor = nullptr;
        if (FindFieldInCursor(cursor, fieldNo))
            LCursor = cursor;
        else if (FindFieldInCursor(parentCursor, fieldNo))
            LCursor = parentCursor;
    } else {
        // When neither parent has the column the method returns without an error, unlike the
        // branch for the query's own columns, which ends in the exception below.
        if (FindFieldInCursor(parentCursor, fieldNo))
            LCursor = parentCursor;
        else if (TryAssignAO(parentQueryAO))
            LAO = parentQueryAO;
        else
            return;
    }
    if (LAO == nullptr && LCursor == nullptr)
        throw EVexException(err::FieldNotFoundInCursor, FFieldName);
    // For a column bound to an AO, TryAssignAO has already filled in number, type and size. A
    // cursor column takes them from the layout, together with its offset in the record.
    if (LCursor != nullptr) {
        FFieldNo = fieldNo;
        const TVexFieldDef* def = LCursor->Layout.FFieldDefs->GetDef(fieldNo);
        FFieldOffsetInBuffer = def->FMemoryOffset;
        FFieldType = def->FAdvancedFieldType;
        FBaseFieldType = AdvancedFieldTypeToBaseFieldType(FFieldType);
        FFieldSize = def->FMemoryDataSize;
        // Passing the node's own FGetFromParent makes the test in AssignCursorBuffer hold, so the
        // column takes this buffer whichever kind it is.
        AssignCursorBuffer(LCursor->Buffers.FCurrentRecordBuffer, FGetFromParent);
    }
}

// Keeps the pointer, not a copy of the record. The buffer has to stay alive while the expression
// is evaluated, and a new record written into it is seen by the next GetDataValue.
void TVexExprNodeField::AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) {
    if (applyToParentQueryFields == FGetFromParent) LRecordBuffer = buffer;
}

// Loads a text BLOB of the record in LRecordBuffer into Value. The stream is made from the
// cursor's current record, so that pointer is switched for the call and put back afterwards.
void TVexExprNodeField::ReadBlobText(bool wide) {
    auto* local = dynamic_cast<TVexLocalCursor*>(LCursor);
    if (local == nullptr || local->FTableData == nullptr) return;
    uint8_t* saved = LCursor->Buffers.FCurrentRecordBuffer;
    auto* buffer = const_cast<uint8_t*>(LRecordBuffer);
    std::unique_ptr<TVexStream> stream;
    // LRecordBuffer need not be the cursor's current record. Without the switch the BLOB of
    // another row could be read.
    LCursor->Buffers.FCurrentRecordBuffer = buffer;
    try {
        stream = local->FTableData->InternalCreateBlobStream(LCursor, false, FFieldNo, bomRead);
    } catch (...) {
        // The pointer is restored on an error too, or the cursor would go on working with a buffer
        // that is not its own.
        LCursor->Buffers.FCurrentRecordBuffer = saved;
        throw;
    }
    LCursor->Buffers.FCurrentRecordBuffer = saved;
    std::string bytes;
    if (stream != nullptr) {
        const int64_t size = stream->Size();
        bytes.resize(static_cast<size_t>(size));
        stream->SetPosition(0);
        if (size > 0) stream->Read(bytes.data(), static_cast<int32_t>(size));
    }
    // By now the text is in bytes, so what the record buffer holds for its BLOBs can be dropped
    // before the next row.
    local->FTableData->ClearBlobsCacheInRecordBuffer(buffer);
    if (wide) {
        // Two bytes make one character unit, and an odd last byte is left out: 5 bytes give 2
        // units, and 4 bytes are copied.
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        Value.Clear(bftWideVarchar);
        Value.SetAsWideString(text);
    } else {
        Value.Clear(bftVarchar);
        Value.SetAsAnsiString(bytes);
    }
}

// Returns a pointer to the node's own Value, which the next call overwrites. A caller that needs
// the value across further evaluations has to copy it, as the Boolean node does with TempVal.
TVexVariant* TVexExprNodeField::GetDataValue() {
    if (LRecordBuffer == nullptr) {
        // The buffer stays: the column's next value mostly fits it, so no allocation per row.
        Value.SetNull(bftUnknown);
        if (LAO == nullptr || FFieldNo == -1) throw EVexException(err::DatasetAndAONotAssigned);
        LAO->GetFieldValue(FFieldNo, Value);
        return &Value;
    }
    // The NULL flag of the record is tested before the data, because the bytes of a NULL column
    // are not a value.
    if (IsFieldNull(LRecordBuffer, FFieldNo)) {
        Value.Clear(bftUnknown);
        return &Value;
    }
    // A text BLOB is not stored in the record itself and has to be read through a stream. Other
    // types are taken from the record at the column's offset.
    switch (FBaseFieldType) {
        case bftClob:
            ReadBlobText(false);
            break;
        case bftWideClob:
            ReadBlobText(true);
            break;
        default:
            Value.SetData(LRecordBuffer + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, false);
            break;
    }
    return &Value;
}

// Asks the current binding, the cursor before the AO, and not the FFieldType noted when the column
// was bound. An unbound column is an error, so the tree must be assigned before types are
// determined.
TVexAdvancedFieldType TVexExprNodeField::GetDataType() {
    TVexAdvancedFieldType t = aftUnknown;
    if (LCursor != nullptr && FFieldNo >= 0)
        t = LCursor->Layout.FFieldDefs->GetDef(FFieldNo)->FAdvancedFieldType;
    else if (LAO != nullptr && FFieldNo >= 0)
        t = LAO->GetFieldType(FFieldNo);
    if (t == aftUnknown) throw EVexException(err::CannotDetermineFieldType);
    return t;
}

// Replaces a select-list alias by the column it stands for: with "a AS b" in the list, a reference
// to b becomes a. Items that are expressions have no column name to put in and are passed over.
void TVexExprNodeField::ReplacePseudonyms(const std::vector<TVexSelectListItem>& selectList) {
    // The walk goes on after a replacement, with the new name.
    for (const TVexSelectListItem& item : selectList) {
        if (item.IsExpression || item.Pseudonym.empty()) continue;
        if (AsciiUpperCase(FFieldName) != AsciiUpperCase(item.Pseudonym)) continue;
        // A reference without a table name matches on the alias alone. A qualified one must name
        // the item's table too.
        if (!FTableName.empty() && AsciiUpperCase(FTableName) != AsciiUpperCase(item.TableName))
            continue;
        // With the items "a AS b" and then "c AS a" of one table, a reference to b becomes a here
        // and c in the next round. With the items the other way round it stays a.
        FFieldName = item.FieldName;
        FTableName = item.TableName;
    }
}

// Looks for the column in a list separated by semicolons, ignoring ASCII case and blanks around a
// name: "City; Name" holds the column NAME. The table name is not considered.
bool TVexExprNodeField::CanBeUsedInGroupBy(const std::string& groupByFields) {
    const std::string name = AsciiUpperCase(FFieldName);
    size_t start = 0;
    // The end position itself is let in, so an empty list or the piece after a last semicolon is
    // handled as one empty name. The step to end + 1 then ends the loop.
    while (start <= groupByFields.size()) {
        size_t end = groupByFields.find(';', start);
        if (end == std::string::npos) end = groupByFields.size();
        std::string piece = groupByFields.substr(start, end - start);
        const size_t b = piece.find_first_not_of(' ');
        const size_t e = piece.find_last_not_of(' ');
        // A blank piece has no first non-blank character. Calling substr with npos would throw, so
        // it becomes an empty name instead.
        piece = b == std::string::npos ? "" : piece.substr(b, e - b + 1);
        if (AsciiUpperCase(piece) == name) return true;
        start = end + 1;
    }
    return false;
}

// --- constant ---

int32_t ValueDataSize(const TVexVariant& value) {
    // Counts bytes of text without a terminator: "abc" is 3 in ANSI and 6 in wide form. NULL and
    // values that are not text give 0, so 0 does not mean an empty text alone.
    if (value.IsNull()) return 0;
    if (value.IsWideStringDataType()) return static_cast<int32_t>(value.AsWideString().size()) * 2;
    if (value.IsStringDataType()) return static_cast<int32_t>(value.AsAnsiString().size());
    return 0;
}

// Follows the value as it is now, so a constant that a comparison's Prepare has cast reports the
// new type.
TVexAdvancedFieldType TVexExprNodeConst::GetDataType() {
    return BaseFieldTypeToAdvancedFieldType(Value.DataType());
}

int32_t TVexExprNodeConst::GetDataSize() {
    return ValueDataSize(Value);
}

// Tells whether a LIKE pattern just asks for a prefix: its first '%' must be the last character
// and there must be no '_'. 'ab%' qualifies, while 'a%b%', 'a_%' and a lone '%' do not.
bool TVexExprNodeConst::IsLikePatternEqualToPartialComparePattern() const {
    if (Value.IsNull() || !Value.IsStringDataType()) return false;
    const std::u16string s = Value.AsWideString();
    if (s.size() <= 1) return false;
    return s.find(u'%') == s.size() - 1 && s.find(u'_') == std::u16string::npos;
}

// Removes the last unit, which turns the pattern 'ab%' into the prefix 'ab'. One byte is enough in
// ANSI text because '%' is a single byte. Nothing is checked here, so a second call would cut into
// the prefix.
void TVexExprNodeConst::TruncateForPartialCompare() {
    if (Value.IsNull()) return;
    if (Value.IsWideStringDataType()) {
        std::u16string s = Value.AsWideString();
        if (!s.empty()) s.pop_back();
        Value.SetAsWideString(s);
    } else {
        std::string s = Value.AsAnsiString();
        if (!s.empty()) s.pop_back();
        Value.SetAsAnsiString(s);
    }
}

// True when upper-casing changes nothing. Text without letters, such as '123' or an empty one, is
// therefore both upper and lower case.
bool TVexExprNodeConst::IsUpperCase() const {
    if (Value.IsNull() || !Value.IsStringDataType()) return false;
    if (Value.IsWideStringDataType()) {
        const std::u16string s = Value.AsWideString();
        return WideUpperCaseString(s) == s;
    }
    const std::string s = Value.AsAnsiString();
    return rtl::UpperCaseUtf8(s) == s;
}

bool TVexExprNodeConst::IsLowerCase() const {
    if (Value.IsNull() || !Value.IsStringDataType()) return false;
    if (Value.IsWideStringDataType()) {
        const std::u16string s = Value.AsWideString();
        return WideLowerCaseString(s) == s;
    }
    const std::string s = Value.AsAnsiString();
    return rtl::LowerCaseUtf8(s) == s;
}

// --- comparison ---

TVexExprNodeComparison::TVexExprNodeComparison(TVexDataOperator op, TVexExprNodePtr node1,
                                               TVexExprNodePtr node2, bool trueFalseNullLogic,
                                               bool caseInsensitive, bool partialKey)
    : TVexExprNode(op, std::move(node1), std::move(node2), caseInsensitive, partialKey),
      F3ValueLogic(trueFalseNullLogic) {
    // Gives the result its logical type from the start, before a row has been evaluated.
    Value.Clear(bftLogical);
}

TVexExprNodeComparison::TVexExprNodeComparison(TVexDataOperator op, TVexQuantifier quantifier,
                                               TVexExprNodePtr node1, TVexExprNodePtr node2,
                                               bool trueFalseNullLogic, bool caseInsensitive,
                                               bool partialKey)
    : TVexExprNodeComparison(op, std::move(node1), std::move(node2), trueFalseNullLogic,
                             caseInsensitive, partialKey) {
    FQuantifier = quantifier;
}

// Converts the constant once, ahead of the rows, so that column and constant do not have to be
// reconciled for each record. It concerns a comparison of a column directly with a constant.
void TVexExprNodeComparison::Prepare() {
    TVexExprNodeField* field = nullptr;
    TVexExprNodeConst* constant = nullptr;
    for (auto& c : Children) {
        if (auto* f = NodeAs<TVexExprNodeField>(c.get())) field = f;
        if (auto* k = NodeAs<TVexExprNodeConst>(c.get())) constant = k;
    }
    // The conversions depend on the column's type, which is known only after the column has been
    // bound. An unbound column leaves the constant untouched.
    if (field == nullptr || constant == nullptr || field->FFieldNo < 0) return;
    const TVexAdvancedFieldType ft = field->FFieldType;
    // A wide constant beside an ANSI column is narrowed, so the comparison does not have to widen
    // the column's text for each row.
    if (IsStringAdvancedFieldType(ft) && !IsWideStringAdvancedFieldType(ft) &&
        constant->Value.IsWideStringDataType())
        constant->Value.Cast(bftVarchar);
    // A text against a number column is that number: compared as texts, 9 > '10' and 1 = 'abc'
    // would be a silent wrong answer. A text that is no number is a conversion error.
    if (IsNumericBaseFieldType(field->FBaseFieldType) && !constant->Value.IsNull() &&
        constant->Value.IsStringDataType())
        constant->Value.Cast(field->FBaseFieldType);
}

namespace {

// Relies on the enumerators from bftSignedInt8 to bftUnsignedInt32 being the integer types without
// a gap. A type inserted between them would be taken for an integer.
bool IsIntegerType(TVexBaseFieldType t) {
    return t >= bftSignedInt8 && t <= bftUnsignedInt32;
}

// An integer converted to another integer type keeps its low bytes.
int64_t AsIntegerOf(int64_t v, TVexBaseFieldType t) {
    // For example 300 as an unsigned 8-bit value is 44, and -1 as an unsigned 32-bit value is
    // 4294967295. The 64-bit type needs no change and takes the default.
    switch (t) {
        case bftSignedInt8:
            return static_cast<int8_t>(v);
        case bftSignedInt16:
            return static_cast<int16_t>(v);
        case bftSignedInt32:
            return static_cast<int32_t>(v);
        case bftUnsignedInt8:
            return static_cast<uint8_t>(v);
        case bftUnsignedInt16:
            return static_cast<uint16_t>(v);
        case bftUnsignedInt32:
            return static_cast<uint32_t>(v);
        default:
            return v;
    }
}

// Needs nothing but "less than" and takes two values that are neither lower nor greater as equal.
// That does not suit floating point, where NaN is neither, so OrderFloats is separate.
template <class T>
TVexCompareResult Order(T x, T y) {
    return x < y ? cmprLower : (y < x ? cmprGreater : cmprEqual);
}

// NaN equals only NaN and sorts after every number.
template <class T>
TVexCompareResult OrderFloats(T x, T y) {
    if (x < y) return cmprLower;
    if (y < x) return cmprGreater;
    // Here the values are equal or a NaN is involved. NaN against 1.0 gives greater, 1.0 against
    // NaN gives lower, and two NaNs are equal, which keeps the order total.
    const bool nx = std::isnan(x), ny = std::isnan(y);
    if (nx == ny) return cmprEqual;
    return nx ? cmprGreater : cmprLower;
}

// A whole fixed-size value is there to read (a shorter one converts as if zero-filled).
bool Whole(const TVexStoredOperand& v) {
    // A negative Size stands for no stated length and counts as whole.
    return v.Size < 0 || v.Size >= FixedDataSize(v.Type);
}

// The orders of CompareValues for two values of one number type (dates and times included)
// that are not NULL; false for every other type.
inline bool CompareSameNumbers(const TVexStoredOperand& a, const TVexStoredOperand& b,
                               TVexCompareResult& r) {
    // Switches on a.Type alone and reads b in the same form, so the caller must have made sure
    // that the types are equal and neither side is NULL. On false, r is not set.
    switch (a.Type) {
        case bftSignedInt32:
        case bftDate:
        case bftTime:
            r = Order(LoadValue<int32_t>(a.Data), LoadValue<int32_t>(b.Data));
            return true;
        case bftSignedInt64:
            r = Order(LoadValue<int64_t>(a.Data), LoadValue<int64_t>(b.Data));
            return true;
        case bftSignedInt8:
        case bftSignedInt16:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
            r = Order(LoadAnyInteger(a.Data, a.Type), LoadAnyInteger(b.Data, b.Type));
            return true;
        case bftDouble:
        case bftCurrency:
            r = OrderFloats(LoadValue<double>(a.Data), LoadValue<double>(b.Data));
            return true;
        case bftSingle:
            r = OrderFloats(LoadValue<float>(a.Data), LoadValue<float>(b.Data));
            return true;
        case bftDateTime:
            // The value is two 32-bit parts. The second, at offset 4, counts only when the first
            // parts are equal.
            r = Order(LoadValue<int32_t>(a.Data), LoadValue<int32_t>(b.Data));
            if (r == cmprEqual)
                r = Order(LoadValue<int32_t>(a.Data + 4), LoadValue<int32_t>(b.Data + 4));
            return true;
        case bftLogical:
            // Whatever is not 0 is true, so the stored values 1 and 2 compare equal.
            r = Order(LoadValue<uint16_t>(a.Data) != 0, LoadValue<uint16_t>(b.Data) != 0);
            return true;
        default:
            return false;
    }
}

// The same for two integer types, or an integer beside a Double: each brought to the common
// type as its conversion would, with no block for the converted value.
bool CompareMixedNumbers(const TVexStoredOperand& a, const TVexStoredOperand& b,
                         TVexCompareResult& r) {
    // Serves pairs with at least one integer, both stored in full. A false return sends the pair
    // to the general CompareValues.
    const bool intA = IsIntegerType(a.Type), intB = IsIntegerType(b.Type);
    if (!(intA || intB) || !Whole(a) || !Whole(b)) return false;
    const TVexBaseFieldType common = GetOperatorResultType(a.Type, b.Type, true);
    // Both values are brought into the common type before they are ordered, wrap-around included,
    // so the result is the one a real conversion would give.
    if (intA && intB && IsIntegerType(common)) {
        r = Order(AsIntegerOf(LoadAnyInteger(a.Data, a.Type), common),
                  AsIntegerOf(LoadAnyInteger(b.Data, b.Type), common));
        return true;
    }
    // What remains is an integer beside a Double, compared as Double. A partner of another type, a
    // Single for instance, is turned down.
    if (common != bftDouble || (!intA && a.Type != bftDouble) || (!intB && b.Type != bftDouble))
        return false;
    // An integer becomes a Double through the extended form, as its conversion does.
    const auto toDouble = [](const TVexStoredOperand& v) {
        return v.Type == bftDouble
                   ? LoadValue<double>(v.Data)
                   : static_cast<double>(static_cast<long double>(LoadAnyInteger(v.Data, v.Type)));
    };
    r = OrderFloats(toDouble(a), toDouble(b));
    return true;
}

// For each comparison operator, the compare results that make it hold (bit r); a NULL
// operand makes none hold.
constexpr uint8_t Bit(TVexCompareResult r) {
    // The result serves as a shift count into a mask of 8 bits, so results that are to be marked
    // must be below 8.
    return static_cast<uint8_t>(1u << r);
}
// Indexed by the operator's number, so the rows must stay in the order of the enumerators up to
// doLE. For doGE the mask holds equal and greater: a result of cmprGreater finds its bit set, and
// cmprLower does not.
constexpr uint8_t kHolds[doLE + 1] = {
    0,                                  // doUNDEFINED
    Bit(cmprEqual),                     // doEQ
    Bit(cmprLower) | Bit(cmprGreater),  // doNE
    Bit(cmprGreater),                   // doGT
    Bit(cmprLower),                     // doLT
    Bit(cmprEqual) | Bit(cmprGreater),  // doGE
    Bit(cmprEqual) | Bit(cmprLower),    // doLE
};

// Kept out of line, so the inlined ComparisonHolds carries just a call for the error and not the
// building of the exception.
[[noreturn, gnu::noinline]] void ThrowUnknownComparison(TVexDataOperator op) {
    throw EVexException(err::UnknownComparisonOperator, OperatorToString(op));
}

inline bool ComparisonHolds(TVexDataOperator op, TVexCompareResult r) {
    // The range check must come before the lookup: kHolds ends at doLE, and a larger operator
    // would index past it.
    if (op < doEQ || op > doLE) ThrowUnknownComparison(op);
    return (kHolds[op] >> r) & 1u;
}

// What TVexVariant::StrLen gives for the operand's value; false for wide text.
bool StoredStrLen(const TVexStoredOperand& v, int32_t& length) {
    // The length stays -1, meaning that no cut is made, for a NULL and for types that are not
    // text. A false return tells the caller to go through the values instead.
    length = -1;
    if (v.Null) return true;
    if (v.Type == bftChar || v.Type == bftVarchar) {
        const auto* s = reinterpret_cast<const char*>(v.Data);
        // Size counts one byte more than the text: 'abc' with Size 4 has 3 characters. The max
        // keeps a Size of 0 from becoming -1, which would turn into a huge unsigned length.
        length = static_cast<int32_t>(
            rtl::Utf8CharCount({s, static_cast<size_t>(std::max<int32_t>(v.Size, 1)) - 1}));
        return true;
    }
    return !IsWideStringBaseFieldType(v.Type);
}

// The bytes of the first chars characters, as rtl::Utf8CharsToBytes counts them.
size_t CutChars(std::string_view text, size_t chars) {
    // As long as the bytes are ASCII, one byte is one character and the cut is simply the smaller
    // of the two numbers. The first byte from 0x80 up hands the whole count to the UTF-8 routine:
    // one character of "é1" is 2 bytes.
    const size_t n = std::min(chars, text.size());
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return rtl::Utf8CharsToBytes(text, chars);
    return n;
}

// Whether CompareValues finds two ANSI texts of one type equal, when that needs no collator;
// false when it would.
bool EqualStoredTexts(const TVexStoredOperand& a, const TVexStoredOperand& b, bool caseInsensitive,
                      int32_t partialLength, bool& equal) {
    // The return value says whether the question was settled, and equal holds the answer only
    // then. NULLs, differing types and text that is not ANSI are left to the caller.
    if (a.Null || b.Null || a.Type != b.Type || (a.Type != bftChar && a.Type != bftVarchar))
        return false;
    const auto* pa = reinterpret_cast<const char*>(a.Data);
    const auto* pb = reinterpret_cast<const char*>(b.Data);
    std::string_view ta(pa, AnsiTextLength(pa, a.Size)), tb(pb, AnsiTextLength(pb, b.Size));
    // For a partial compare both texts are cut to the same number of characters, so 'abcdef' and
    // 'abc' with a length of 3 are equal. A negative length means whole texts.
    if (partialLength >= 0) {
        ta = ta.substr(0, CutChars(ta, static_cast<size_t>(partialLength)));
        tb = tb.substr(0, CutChars(tb, static_cast<size_t>(partialLength)));
    }
    return rtl::TryEqualAsciiTextUtf8(ta, tb, caseInsensitive, equal);
}

}  // namespace

// Compares two operands where they are stored, trying the number shortcuts before the general
// CompareValues. A partialLength of -1 compares whole texts.
TVexCompareResult CompareStored(const TVexStoredOperand& a, const TVexStoredOperand& b,
                                bool trueFalseNullLogic, bool caseInsensitive,
                                int32_t partialLength) {
    TVexCompareResult r;
    // NULLs are settled first, because the routines below read the data of both sides.
    if (a.Null || b.Null) {
        r = a.Null ? (b.Null ? cmprBothNull : cmprLeftNull) : cmprRightNull;
    } else if (!(a.Type == b.Type ? CompareSameNumbers(a, b, r) : CompareMixedNumbers(a, b, r))) {
        r = CompareValues(a.Data, b.Data, a.Type, b.Type, false, false, partialLength,
                          caseInsensitive, LOCALE_USER_DEFAULT, a.Size, b.Size);
    }
    // In three-valued logic the NULL results are passed on, and no operator holds for them.
    // Otherwise WithNullsLowest turns them into an order, in which a NULL can satisfy an operator.
    return trueFalseNullLogic ? r : WithNullsLowest(r);
}

// The result is a plain true or false: a comparison that does not hold because of a NULL gives
// false here, not a logical NULL.
TVexVariant* TVexExprNodeComparison::GetDataValue() {
    SetLogical(Value, Truth() == TVexTruth::True);
    return &Value;
}

// Reads both operands in place when DirectEvaluation is set, there is no quantifier and both are
// stored operands. In other cases GenericHolds works through the children's values. The two ways
// have to agree, as which one runs depends on the operands.
TVexTruth TVexExprNodeComparison::Truth() {
    if (DirectEvaluation && FQuantifier == qUNDEFINED) {
        TVexStoredOperand a, b;
        if (ReadStoredOperand(Children[0].get(), a) && ReadStoredOperand(Children[1].get(), b)) {
            TVexCompareResult r;
            // The usual case first: two numbers of one type, no NULL.
            if (a.Type == b.Type && !a.Null && !b.Null && CompareSameNumbers(a, b, r))
                return AsTruth(ComparisonHolds(Operator, r));
            // Stays -1 unless a partial key is asked for. Then the right operand gives the length:
            // 'abcdef' against 'abc' is compared over 3 characters. Wide text has no such count
            // here and goes the generic way.
            int32_t partialLength = -1;
            if (FPartialKey && !StoredStrLen(b, partialLength)) return AsTruth(GenericHolds());
            // Equal or not is all these ask: texts that need no collator are not ordered.
            bool equal = false;
            // For doEQ the truth is equal itself, for doNE its opposite. Operators that need an
            // order, and texts that were not settled, go on to CompareStored.
            if ((Operator == doEQ || Operator == doNE) &&
                EqualStoredTexts(a, b, FCaseInsensitive, partialLength, equal))
                return AsTruth(equal == (Operator == doEQ));
            return AsTruth(ComparisonHolds(
                Operator, CompareStored(a, b, F3ValueLogic, FCaseInsensitive, partialLength)));
        }
    }
    return AsTruth(GenericHolds());
}

// Evaluates through the children's values: a quantified comparison (ANY or ALL of a subquery) is
// handed to the subquery node, an ordinary one compares two values.
bool TVexExprNodeComparison::GenericHolds() {
    if (FQuantifier != qUNDEFINED) {
        TVexVariant* value = Children[0]->GetDataValue();
        // The cast is unchecked: a comparison with a quantifier must have been built with a
        // subquery as its second child.
        auto* subquery = static_cast<TVexExprNodeSubquery*>(Children[1].get());
        return subquery->QuantifiedCompare(Operator, FQuantifier, *value);
    }
    TVexVariant* left = Children[0]->GetDataValue();
    TVexVariant* right = Children[1]->GetDataValue();
    return ComparisonHolds(Operator,
                           left->Compare(*right, F3ValueLogic, FCaseInsensitive, FPartialKey));
}

// Looks through one string function to the column beneath it, whatever the function is. Callers
// that need UPPER or LOWER in particular have to ask CanUseNodeAsField as well.
TVexExprNodeField* TVexExprNodeComparison::GetFieldNode(TVexExprNode* node) {
    if (NodeAs<TVexExprNodeStringFunction>(node) != nullptr)
        return NodeAs<TVexExprNodeField>(node->Children[0].get());
    return NodeAs<TVexExprNodeField>(node);
}

// Sorts the operands into the column to search and the constant to search for, on whichever side
// they stand. It can also set FCaseInsensitive, so it changes the comparison and does not just
// inspect it.
void TVexExprNodeComparison::GetFieldAndConstNodes(TVexExprNodeField*& fieldNode,
                                                   TVexExprNodeConst*& constNode) {
    fieldNode = nullptr;
    constNode = nullptr;
    TVexExprNode* constCandidate = nullptr;
    // A reference to an enclosing row is a candidate too, but constNode stays null for it.
    // KeyValue fetches such a value.
    for (auto& c : Children)
        if (CanUseNodeAsConst(c.get())) constCandidate = c.get();
    constNode = NodeAs<TVexExprNodeConst>(constCandidate);
    const bool haveConst = constCandidate != nullptr;
    for (auto& c : Children) {
        if (!CanUseNodeAsField(c.get())) continue;
        if (auto* f = NodeAs<TVexExprNodeField>(c.get())) {
            fieldNode = f;
            continue;
        }
        TVexExprNode* fn = c.get();
        if (haveConst) {
            // UPPER(name) = 'ABC' finds the same rows as name = 'ABC' without regard to case.
            // UPPER(name) = 'Abc' can match nothing and has no such equivalent, so both results
            // are cleared and no index is used. The same happens beside a value from an enclosing
            // row, whose case is not examined.
            const bool matches =
                constNode != nullptr &&
                (fn->Operator == doUPPER ? constNode->IsUpperCase() : constNode->IsLowerCase());
            if (!matches) {
                fieldNode = nullptr;
                constNode = nullptr;
                return;
            }
            // The function is not part of an index key, so ignoring case takes its place.
            // CanUseIndexWith then demands an index column that ignores case as well.
            FCaseInsensitive = true;
        }
        fieldNode = GetFieldNode(fn);
    }
}

// Returns the value to search for, or null when there is none. The pointer leads into the
// constant's or column's own node, so it must be copied before a cast.
TVexVariant* TVexExprNodeComparison::KeyValue(TVexExprNodeField* field,
                                              TVexExprNodeConst* constant) {
    if (constant != nullptr) return &constant->Value;
    // A correlated subquery's reference to the enclosing row is a constant while the subquery
    // runs for that row.
    for (auto& c : Children) {
        auto* f = NodeAs<TVexExprNodeField>(c.get());
        if (f != nullptr && f != field && f->FGetFromParent) return f->GetDataValue();
    }
    return nullptr;
}

// The test with the values as they are now. For index columns after the first,
// conditionSearchOperator is the condition already built from the columns before it.
bool TVexExprNodeComparison::CanUseIndex(int32_t indexColumnNo,
                                         TVexSearchCondition conditionSearchOperator,
                                         TVexIndexDef* indexDef, int32_t sessionID) {
    if (FQuantifier != qUNDEFINED || Children.size() != 2) return false;
    TVexExprNodeField* field = nullptr;
    TVexExprNodeConst* constant = nullptr;
    GetFieldAndConstNodes(field, constant);
    return CanUseIndexWith(field, constant, KeyValue(field, constant), indexColumnNo,
                           conditionSearchOperator, indexDef, sessionID, false);
}

// Asks whether the index could serve in principle, on its first column. An enclosing row's NULL is
// let through, as the next row may bring a usable key. With a session of -1, a temporary index of
// another session number is turned down.
bool TVexExprNodeComparison::CouldUseIndex(TVexIndexDef* indexDef) {
    if (FQuantifier != qUNDEFINED || Children.size() != 2) return false;
    TVexExprNodeField* field = nullptr;
    TVexExprNodeConst* constant = nullptr;
    GetFieldAndConstNodes(field, constant);
    return CanUseIndexWith(field, constant, KeyValue(field, constant), 0, scNone, indexDef, -1,
                           true);
}

// Decides for one column of the index. Each test guards against a scan that would miss matching
// rows, so a test taken out here can cost results and not just speed.
bool TVexExprNodeComparison::CanUseIndexWith(TVexExprNodeField* field,
                                             TVexExprNodeConst* constant, const TVexVariant* key,
                                             int32_t indexColumnNo,
                                             TVexSearchCondition conditionSearchOperator,
                                             TVexIndexDef* indexDef, int32_t sessionID,
                                             bool nullEnclosingKeyFits) {
    if (field == nullptr || key == nullptr) return false;
    // An enclosing row's NULL is compared three-valued and matches no row, while an index
    // range on it would admit the NULL keys.
    if (constant == nullptr && key->IsNull() && !nullEnclosingKeyFits) return false;
    if (indexColumnNo >= indexDef->GetColumnCount()) return false;
    const TVexIndexColumn* column = indexDef->GetIndexColumn(indexColumnNo);
    if (!SameText(field->FFieldName, column->FFieldName)) return false;
    // A temporary index belongs to one session. The question is settled with the first column and
    // not repeated for the later ones.
    if (indexColumnNo == 0 && indexDef->FTemporary && indexDef->FSessionID != sessionID)
        return false;
    if (IsBlobBaseFieldType(field->FBaseFieldType)) return false;
    const bool isString = IsStringBaseFieldType(field->FBaseFieldType);
    // A text index is ordered with or without regard to case. A comparison of the other kind would
    // look for its rows in the wrong places.
    if (isString && column->FCaseInsensitive != FCaseInsensitive) return false;
    if (FPartialKey) return false;
    if (Operator != doEQ && Operator != doGT && Operator != doLT && Operator != doGE &&
        Operator != doLE)
        return false;
    // The key must stay below the column's size in bytes: with a size of 11, a text of 10 bytes is
    // accepted and one of 11 is not. A longer key would not be held whole in the key record.
    if (isString && ValueDataSize(*key) >= field->FFieldSize) return false;
    // A key value of another type must convert into the column's type without loss.
    if (!key->IsNull() && key->DataType() != field->FBaseFieldType) {
        // The conversion is tried on a copy and compared with the key. For an integer column 2.0
        // survives it and 2.5 does not, since the converted value is no longer 2.5.
        try {
            TVexVariant probe;
            probe.Assign(*key, true);
            probe.Cast(field->FBaseFieldType);
            if (probe.Compare(*key, true, false, false) != cmprEqual) return false;
        } catch (const std::exception&) {
            // A key that cannot be converted at all just rules out the index. The comparison is
            // then left to the filter.
            return false;
        }
    }
    // A further column narrows a range only behind equalities: with x = 1 the entries are ordered
    // by y, with x > 1 they are not. This column must be compared by doEQ too.
    if (indexColumnNo >= 1 && (conditionSearchOperator != scEqual || Operator != doEQ))
        return false;
    return true;
}

namespace {

// In a descending index larger values come first, so x > 5 lies below the key 5 in scan order. A
// null test is a comparison with the NULL key: IS NULL equals it, and IS NOT NULL lies above it in
// value order.
TVexSearchCondition ConditionFor(TVexDataOperator op, bool descending) {
    switch (op) {
        case doEQ:
        case doISNULL:
            return scEqual;
        case doGT:
        case doISNOTNULL:
            return descending ? scLower : scGreater;
        case doLT:
            return descending ? scGreater : scLower;
        case doGE:
            return descending ? scLowerEqual : scGreaterEqual;
        case doLE:
            return descending ? scGreaterEqual : scLowerEqual;
        default:
            return scNone;
    }
}

// The lowest and highest value of an integer type.
struct TIntegerRange {
    // Low is signed and High unsigned, so one pair can describe signed and unsigned types up to 64
    // bits.
    int64_t Low;
    uint64_t High;
};

bool IntegerRangeOf(TVexBaseFieldType t, TIntegerRange& r) {
    // Returns false with r untouched for a type that is not an integer, which OrdersAsItsIndex
    // uses as its type test.
    switch (t) {
        case bftSignedInt8:
            r = {INT8_MIN, INT8_MAX};
            return true;
        case bftSignedInt16:
            r = {INT16_MIN, INT16_MAX};
            return true;
        case bftSignedInt32:
            r = {INT32_MIN, INT32_MAX};
            return true;
        case bftSignedInt64:
            r = {INT64_MIN, INT64_MAX};
            return true;
        case bftUnsignedInt8:
            r = {0, UINT8_MAX};
            return true;
        case bftUnsignedInt16:
            r = {0, UINT16_MAX};
            return true;
        case bftUnsignedInt32:
            r = {0, UINT32_MAX};
            return true;
        default:
            return false;
    }
}

// Whether a comparison of a column with a key (one that converts into the column's type without
// loss, as CanUseIndex makes sure) orders the column's values as its index does. It does when the
// common type holds every value of the column, in the same order: a column of integers against an
// integer key in a type that holds both (one that would wrap a value round does not), a Single or
// Double column against a number in Double or in its own type (NaN sorts after every number in
// both orders). Texts (sort keys, cut), dates, currencies and extended reals are left to the
// filter.
bool OrdersAsItsIndex(TVexBaseFieldType column, TVexBaseFieldType key) {
    // A signed 32-bit column compared in a signed 64-bit type keeps its order. Compared in an
    // unsigned 32-bit type it would not: Low is then 0, above the column's lowest value, and -1
    // would turn into the largest number.
    const TVexBaseFieldType commonType = GetOperatorResultType(column, key, true);
    TIntegerRange c, k, common;
    if (IntegerRangeOf(column, c))
        return IntegerRangeOf(key, k) && IntegerRangeOf(commonType, common) &&
               common.Low <= c.Low && common.Low <= k.Low && common.High >= c.High &&
               common.High >= k.High;
    const auto real = [](TVexBaseFieldType t) { return t == bftSingle || t == bftDouble; };
    return real(column) && (real(key) || IntegerRangeOf(key, k)) &&
           (commonType == column || commonType == bftDouble);
}

}  // namespace

namespace {

// key is the caller's scratch value, overwritten.
void WriteKeyValue(const TVexVariant& value, TVexCursor* cursor, int32_t fieldNo,
                   uint8_t* keyRecordBuffer, TVexVariant& key) {
    // An enclosing row's text comes with its whole column's bytes, more than a narrower key
    // column holds: the key takes the text alone. A copy, as the key is cast to the column.
    if (!value.IsNull() && value.IsWideStringDataType())
        key.SetAsWideString(value.AsWideString());
    else if (!value.IsNull() && value.IsStringDataType())
        key.SetAsAnsiString(value.AsAnsiString());
    else
        key.Assign(value, true);
    // The key buffer is laid out like a record of the table, so the value goes in under the
    // column's own number and RangeHoldsNoNullKey can test it with IsFieldNull.
    cursor->SetFieldValue(key, fieldNo, true, keyRecordBuffer);
}

}  // namespace

// Appends one column's key to a scan condition and counts it. With extract the comparison is also
// noted as covered by the index. Without it the scan is still narrowed, but the comparison stays
// in the filter.
void AddKeyValueToScanCondition(TVexExprNode* node, TVexVariant& value, TVexCursor* cursor,
                                TVexScanSearchCondition* scanCondition, TVexExpression* expression,
                                int32_t fieldNo, bool extract) {
    TVexVariant key;
    WriteKeyValue(value, cursor, fieldNo, scanCondition->KeyRecordBuffer, key);
    ++scanCondition->KeyFieldCount;
    if (!extract) return;
    // The two lists run in parallel: a node and the expression it belongs to are found at the same
    // position.
    scanCondition->ParentExpressions.push_back(expression);
    scanCondition->ParentExpressionNodes.push_back(node);
}

// Turns the comparison into a range of the index: operator, key record and index number. It reads
// the operands anew, and it adds a second bound when the range would otherwise take in NULL keys.
void TVexExprNodeComparison::AddAsIndexScanCondition(TVexScanSearchConditionArray* scanConditions,
                                                     TVexIndexDef* indexDef,
                                                     TVexExpression* expression) {
    TVexExprNodeField* field = nullptr;
    TVexExprNodeConst* constant = nullptr;
    GetFieldAndConstNodes(field, constant);
    TVexVariant* key = KeyValue(field, constant);
    if (field == nullptr || key == nullptr) throw EVexException(err::ComparisonWithoutOperands);
    if (field->LCursor == nullptr) throw EVexException(err::ComparisonColumnWithoutCursor);
    if (indexDef->GetColumnCount() == 0) throw EVexException(err::ComparisonIndexWithoutColumns);
    TVexScanSearchCondition condition;
    // The scan reads "column op key": a constant on the left turns the operator round.
    const bool fieldOnLeft =
        CanUseNodeAsField(Children[0].get()) && GetFieldNode(Children[0].get()) == field;
    // The constant may come first: 5 < x is read as x > 5, and without the turn the scan would run
    // over the opposite side.
    const TVexDataOperator op = fieldOnLeft ? Operator : MirrorCompareOperator(Operator);
    condition.Condition = ConditionFor(op, indexDef->GetIndexColumn(0)->FDescending);
    TVexCursor* cursor = field->LCursor;
    // Sized as a whole record because the key is written at the column's place in the record
    // layout.
    condition.AllocateKeyRecordBuffer(cursor->Layout.FRecordBufferSize);
    condition.KeyFieldCount = 0;
    condition.IndexID = indexDef->FObjectID;
    condition.Expression = nullptr;
    condition.CreatedFromExpression = true;
    condition.PartialCompare = FPartialKey;
    // A three-valued comparison is false for a NULL column. Its range holds no NULL key when it
    // lies away from them (above, in value order); one towards them holds them all, and leaves
    // the filter only beside a bound that keeps them out, which the range gets here.
    const bool exact = F3ValueLogic && !FPartialKey && !key->IsNull() &&
                       OrdersAsItsIndex(field->FBaseFieldType, key->DataType());
    // NULL keys sort below the values, so x < 5 and x <= 5 take them in, while x > 5 does not. The
    // turned operator is what counts here, not the one as written.
    const bool towardsNulls = op == doLT || op == doLE;
    // LeavesFilterWith reads this later. A number of 0 or more means that the range leaves the
    // filter only if a bound keeps the NULL keys out, and -1 that nothing more is needed.
    FNullKeysFieldNo = exact && towardsNulls ? field->FFieldNo : -1;
    // The comparison can leave the filter when the index order settles it: NULLs rank as lowest in
    // both, it is an equality, or the key's type is known to order as the index does.
    const bool extract = !F3ValueLogic || Operator == doEQ || exact;
    AddKeyValueToScanCondition(this, *key, cursor, &condition, expression, field->FFieldNo,
                               extract);
    scanConditions->AddCondition(std::move(condition));
    if (FNullKeysFieldNo < 0) return;
    // For x < 5 this adds x > NULL, which makes the range run from just after the NULL keys up to
    // 5. On a descending index the condition is the lower one instead.
    TVexScanSearchCondition notNull;
    notNull.Condition = ConditionFor(doISNOTNULL, indexDef->GetIndexColumn(0)->FDescending);
    notNull.AllocateKeyRecordBuffer(cursor->Layout.FRecordBufferSize);
    notNull.IndexID = indexDef->FObjectID;
    notNull.CreatedFromExpression = true;
    // A variant with a type and no value is NULL, and it is written as the key of the second
    // bound.
    TVexVariant null(field->FBaseFieldType);
    // This bound is a helper and not a condition from the query, so it takes nothing out of the
    // filter.
    AddKeyValueToScanCondition(this, null, cursor, &notNull, expression, field->FFieldNo, false);
    scanConditions->AddCondition(std::move(notNull));
}

// Tells whether this condition alone keeps out the entries whose column fieldNo is NULL. Those lie
// at the low end of an ascending index and the high end of a descending one, so a bound on that
// end is what counts.
bool TVexExprNodeComparison::RangeHoldsNoNullKey(const TVexScanSearchCondition& condition,
                                                 int32_t fieldNo, bool ascending) {
    if (condition.PartialCompare || !condition.CreatedFromExpression ||
        condition.KeyFieldCount < 1 || condition.KeyRecordBuffer == nullptr)
        return false;
    const bool nullKey = IsFieldNull(condition.KeyRecordBuffer, fieldNo);
    // The direction picks the bound that faces the NULL keys: scGreater or scGreaterEqual when
    // ascending, scLower or scLowerEqual when descending.
    const TVexSearchCondition strict = ascending ? scGreater : scLower;
    const TVexSearchCondition inclusive = ascending ? scGreaterEqual : scLowerEqual;
    // An equality or inclusive bound takes in its own key, so it shuts the NULLs out just when
    // that key is not NULL.
    if (condition.Condition == scEqual || condition.Condition == inclusive) return !nullKey;
    // Above (NULL) on one column: every key whose column is not NULL. Above (NULL, x) on more
    // holds the NULL keys past x.
    if (condition.Condition == strict) return !nullKey || condition.KeyFieldCount == 1;
    return false;
}

// Decides whether the scan with these conditions makes the filter for this comparison unnecessary.
// For x < 5 on an ascending index the own range does not suffice, but the bound x > NULL beside it
// does.
bool TVexExprNodeComparison::LeavesFilterWith(const TVexScanSearchConditionArray& conditions,
                                              int32_t itemNo, int32_t otherNo) const {
    if (FNullKeysFieldNo < 0) return true;
    const TVexScanSearchCondition& own = *conditions[itemNo];
    // The merge may have made the range an equality; else it is this comparison's own, which
    // tells the index's direction: the NULL keys lie below it.
    const bool ascending = own.Condition == scLower || own.Condition == scLowerEqual;
    if (RangeHoldsNoNullKey(own, FNullKeysFieldNo, ascending)) return true;
    // The second condition is optional: a number out of range, or the comparison's own, means that
    // there is no other bound to rely on.
    if (otherNo < 0 || otherNo == itemNo || otherNo >= conditions.Count()) return false;
    const TVexScanSearchCondition& other = *conditions[otherNo];
    // A bound on another index says nothing about the entries of this one.
    return other.IndexID == own.IndexID && RangeHoldsNoNullKey(other, FNullKeysFieldNo, ascending);
}

// Puts a new key into an existing condition when the enclosing row has changed, which spares
// building the scan again. Written means the key is in place, NoRecord that no row can match, and
// Replan that the condition does not fit and must be rebuilt.
vex::TVexKeyRenewal TVexExprNodeComparison::RenewIndexScanKey(TVexScanSearchCondition* scanCondition,
                                                              TVexIndexDef* indexDef,
                                                              int32_t sessionID) {
    if (FQuantifier != qUNDEFINED || Children.size() != 2) return vex::TVexKeyRenewal::Replan;
    // The operands are found once for the whole test and the key.
    TVexExprNodeField* field = nullptr;
    TVexExprNodeConst* constant = nullptr;
    GetFieldAndConstNodes(field, constant);
    TVexVariant* key = KeyValue(field, constant);
    // A NULL from the enclosing row matches nothing in three-valued logic, so there is no need to
    // scan. Other reasons against the index leave the decision to a new plan.
    if (!CanUseIndexWith(field, constant, key, 0, scNone, indexDef, sessionID, false))
        return F3ValueLogic && field != nullptr && constant == nullptr && key != nullptr &&
                       key->IsNull()
                   ? vex::TVexKeyRenewal::NoRecord
                   : vex::TVexKeyRenewal::Replan;
    // The rewrite below fills one key column. With an index of several columns the rest of the key
    // would be lost.
    if (field->LCursor == nullptr || indexDef->GetColumnCount() != 1)
        return vex::TVexKeyRenewal::Replan;
    TVexCursor* cursor = field->LCursor;
    // Everything else AddAsIndexScanCondition puts in the condition follows from the node and
    // the index alone; it is checked, not trusted.
    const bool fieldOnLeft =
        CanUseNodeAsField(Children[0].get()) && GetFieldNode(Children[0].get()) == field;
    const TVexDataOperator op = fieldOnLeft ? Operator : MirrorCompareOperator(Operator);
    // Narrower than in AddAsIndexScanCondition: a three-valued range such as x < 5 is planned
    // anew, since it may come with the second bound that keeps NULLs out.
    const bool extract = !F3ValueLogic || Operator == doEQ;
    if (!extract || scanCondition->IndexID != indexDef->FObjectID ||
        scanCondition->Condition != ConditionFor(op, indexDef->GetIndexColumn(0)->FDescending) ||
        scanCondition->PartialCompare != FPartialKey || scanCondition->KeyFieldCount != 1 ||
        scanCondition->KeyRecordBuffer == nullptr ||
        scanCondition->KeyRecordBufferSize != cursor->Layout.FRecordBufferSize)
        return vex::TVexKeyRenewal::Replan;
    // Wipes the previous row's key first, so that nothing of a longer text or an old NULL flag is
    // left beside the new value.
    std::memset(scanCondition->KeyRecordBuffer, 0,
                static_cast<size_t>(scanCondition->KeyRecordBufferSize));
    // FRenewedKey is kept in the node as working space, so a fresh variant is not set up for each
    // enclosing row.
    WriteKeyValue(*key, cursor, field->FFieldNo, scanCondition->KeyRecordBuffer, FRenewedKey);
    return vex::TVexKeyRenewal::Written;
}

// True when the comparison depends on an enclosing row whose value is NULL, so that no row of the
// query can satisfy it. A literal NULL does not count here, as the constant must be absent.
bool TVexExprNodeComparison::UnknownForEveryRow() {
    if (FQuantifier != qUNDEFINED || Children.size() != 2 || !F3ValueLogic) return false;
    TVexExprNodeField* field = nullptr;
    TVexExprNodeConst* constant = nullptr;
    GetFieldAndConstNodes(field, constant);
    const TVexVariant* key = KeyValue(field, constant);
    return field != nullptr && constant == nullptr && key != nullptr && key->IsNull();
}

// Adds this comparison as the next column of a key with several columns. CanUseIndex must have
// accepted it for that position, because here neither operator nor type is checked.
void TVexExprNodeComparison::ExtendIndexScanCondition(TVexScanSearchCondition* scanCondition,
                                                      TVexIndexDef*, TVexExpression* expression) {
    TVexExprNodeField* field = nullptr;
    TVexExprNodeConst* constant = nullptr;
    for (auto& c : Children) {
        if (CanUseNodeAsField(c.get())) field = GetFieldNode(c.get());
        if (CanUseNodeAsConst(c.get())) constant = NodeAs<TVexExprNodeConst>(c.get());
    }
    TVexVariant* key = KeyValue(field, constant);
    // Returning without adding leaves KeyFieldCount as it was, so the condition stays valid with
    // its shorter key.
    if (field == nullptr || key == nullptr || field->LCursor == nullptr) return;
    AddKeyValueToScanCondition(this, *key, field->LCursor, scanCondition, expression,
                               field->FFieldNo);
}

// Recognises "column = column" with one column from each source. References to an enclosing query
// are constants for the join and do not qualify.
bool TVexExprNodeComparison::IsJoinCondition(TVexAO* ao1, TVexAO* ao2) {
    if (Operator != doEQ || Children.size() != 2) return false;
    auto* f1 = NodeAs<TVexExprNodeField>(Children[0].get());
    auto* f2 = NodeAs<TVexExprNodeField>(Children[1].get());
    if (f1 == nullptr || f2 == nullptr || f1->FGetFromParent || f2->FGetFromParent) return false;
    auto count = [](TVexAO* ao, TVexExprNodeField* f) {
        std::vector<int32_t> columns;
        return ao == nullptr
                   ? 0
                   : ao->FieldExists(f->FFieldName, f->FTableName, true, columns, false, false);
    };
    // Counts the matches in both sources together. A name found in more than one place is an
    // error, as the comparison could mean either.
    const int32_t a1 = count(ao1, f1), b1 = count(ao2, f1);
    if (a1 + b1 > 1) throw EVexException(err::AmbiguousFirstField, f1->FFieldName);
    const int32_t a2 = count(ao1, f2), b2 = count(ao2, f2);
    if (a2 + b2 > 1) throw EVexException(err::AmbiguousSecondField, f2->FFieldName);
    // With one column from each source a1 is 1 and a2 is 0, or the reverse. If both columns come
    // from the same source the two are equal, and the comparison is an ordinary filter.
    return a1 + b1 == 1 && a2 + b2 == 1 && a1 != a2;
}

// --- Boolean ---

TVexExprNodeBoolean::TVexExprNodeBoolean(bool caseInsensitive, bool partialKey)
    : TVexExprNode(caseInsensitive, partialKey) {}

// Builds the node without operands, which are then appended as children. This suits AND, OR and IN
// lists of varying length. An empty escapeStr means that LIKE has no escape character.
TVexExprNodeBoolean::TVexExprNodeBoolean(TVexDataOperator op, bool caseInsensitive, bool partialKey,
                                         std::string escapeStr)
    : TVexExprNode(op, caseInsensitive, partialKey), EscapeStr(std::move(escapeStr)) {}

TVexExprNodeBoolean::TVexExprNodeBoolean(TVexDataOperator op, TVexExprNodePtr node,
                                         bool caseInsensitive, bool partialKey)
    : TVexExprNode(op, std::move(node), caseInsensitive, partialKey) {}

TVexExprNodeBoolean::TVexExprNodeBoolean(TVexDataOperator op, TVexExprNodePtr node1,
                                         TVexExprNodePtr node2, bool caseInsensitive,
                                         bool partialKey)
    : TVexExprNode(op, std::move(node1), std::move(node2), caseInsensitive, partialKey) {}

TVexExprNodeBoolean::TVexExprNodeBoolean(TVexDataOperator op, TVexExprNodePtr node1,
                                         TVexExprNodePtr node2, TVexExprNodePtr node3,
                                         bool caseInsensitive, bool partialKey)
    : TVexExprNode(op, std::move(node1), std::move(node2), std::move(node3), caseInsensitive,
                   partialKey) {}

// Matches a value against a LIKE pattern without applying NOT, which the caller does. isNull
// reports a NULL pattern, and the return value has no meaning then.
bool TVexExprNodeBoolean::EvaluateLike(bool& isNull) {
    TVexVariant* value = Children[0]->GetDataValue();
    TVexVariant* pattern = Children[1]->GetDataValue();
    isNull = false;
    if (pattern->IsNull()) {
        isNull = true;
        return false;
    }
    // For a NULL value the pattern's type is used, so a value without content does not decide
    // between ANSI and wide matching.
    const TVexBaseFieldType valueType = value->IsNull() ? pattern->DataType() : value->DataType();
    const TVexBaseFieldType t = GetOperatorResultType(valueType, pattern->DataType(), false);
    if (!IsStringBaseFieldType(t)) throw EVexException(err::NotStringArgument, "LIKE");
    char32_t escape = 0;
    const bool useEscape = !EscapeStr.empty();
    if (useEscape) {
        size_t pos = 0;
        // Decodes the first character of EscapeStr as a code point, so an escape character of
        // several bytes works. Further characters are ignored.
        escape = rtl::Utf8Next(EscapeStr, pos);
    }
    if (IsWideStringBaseFieldType(t))
        return MatchLikePatternWide(value->AsWideString(), pattern->AsWideString(), useEscape,
                                    escape, FCaseInsensitive);
    return MatchLikePatternAnsi(value->AsAnsiString(), pattern->AsAnsiString(), useEscape, escape,
                                FCaseInsensitive);
}

// Unlike a comparison, a Boolean node keeps Unknown apart from false: it becomes a logical NULL in
// Value.
TVexVariant* TVexExprNodeBoolean::GetDataValue() {
    const TVexTruth t = Truth();
    if (t == TVexTruth::Unknown)
        SetLogicalNull(Value);
    else
        SetLogical(Value, t == TVexTruth::True);
    return &Value;
}

// Runs the evaluation by values and translates its result. EvaluateGeneric does not call this
// node's Truth or GetDataValue, so the fallback cannot loop.
TVexTruth TVexExprNodeBoolean::GenericTruth() {
    EvaluateGeneric();
    if (Value.IsNull()) return TVexTruth::Unknown;
    return AsTruth(IsTrue(Value));
}

// Works on the children's truths without storing logical values in between. Operators with
// operands stored in records have their own Stored method, which returns to GenericTruth when an
// operand cannot be read in place.
TVexTruth TVexExprNodeBoolean::Truth() {
    if (!DirectEvaluation) return GenericTruth();
    switch (Operator) {
        case doNOT: {
            const TVexTruth t = Children[0]->Truth();
            // NOT of Unknown stays Unknown, while True and False change places.
            return t == TVexTruth::Unknown ? t : AsTruth(t == TVexTruth::False);
        }
        // One False settles AND, even after an Unknown: (NULL, false) is False, (NULL, true) is
        // Unknown. Children behind the first False are not evaluated.
        case doAND: {
            bool sawNull = false;
            for (auto& c : Children) {
                const TVexTruth t = c->Truth();
                if (t == TVexTruth::False) return t;
                sawNull = sawNull || t == TVexTruth::Unknown;
            }
            return sawNull ? TVexTruth::Unknown : TVexTruth::True;
        }
        // The mirror of AND: one True settles it, so (NULL, true) is True and (NULL, false) is
        // Unknown.
        case doOR: {
            bool sawNull = false;
            for (auto& c : Children) {
                const TVexTruth t = c->Truth();
                if (t == TVexTruth::True) return t;
                sawNull = sawNull || t == TVexTruth::Unknown;
            }
            return sawNull ? TVexTruth::Unknown : TVexTruth::False;
        }
        case doISNULL:
        case doISNOTNULL:
            return StoredNullTest();
        case doBETWEEN:
        case doNOTBETWEEN:
            return StoredBetween();
        case doIN:
        case doNOTIN:
            return StoredIn();
        case doLIKE:
        case doNOTLIKE:
            return StoredLike();
        // EXISTS comes here, and so does an operator that is not Boolean, for which
        // EvaluateGeneric raises the error.
        default:
            return GenericTruth();
    }
}

// A null test has a definite answer for every operand. The equality covers both operators: a NULL
// gives True for doISNULL and False for doISNOTNULL.
TVexTruth TVexExprNodeBoolean::StoredNullTest() {
    TVexStoredOperand v;
    if (!ReadStoredOperand(Children[0].get(), v)) return GenericTruth();
    return AsTruth(v.Null == (Operator == doISNULL));
}

// Reads value, low and high where they lie. A NULL among the three makes the answer Unknown for
// BETWEEN and NOT BETWEEN alike.
TVexTruth TVexExprNodeBoolean::StoredBetween() {
    TVexStoredOperand v, low, high;
    if (!ReadStoredOperand(Children[0].get(), v) || !ReadStoredOperand(Children[1].get(), low) ||
        !ReadStoredOperand(Children[2].get(), high))
        return GenericTruth();
    if (v.Null || low.Null) return TVexTruth::Unknown;
    const TVexCompareResult a = CompareStored(v, low, true, true, -1);
    if (high.Null) return TVexTruth::Unknown;
    const TVexCompareResult b = CompareStored(v, high, true, true, -1);
    // Both bounds belong to the range: 5 BETWEEN 5 AND 9 compares as equal and lower, so it is in.
    // With the bounds reversed, as in 9 AND 5, no value is.
    const bool in = (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower);
    return AsTruth(Operator == doBETWEEN ? in : !in);
}

TVexTruth TVexExprNodeBoolean::StoredIn() {
    TVexStoredOperand v, item;
    // An empty list is left to EvaluateGeneric, which gives it a fixed answer.
    if (Children.size() < 2 || !ReadStoredOperand(Children[0].get(), v)) return GenericTruth();
    if (v.Null) return TVexTruth::Unknown;
    // A list of constants and columns; a subquery is no stored operand.
    bool found = false;
    for (size_t i = 1; i < Children.size() && !found; ++i) {
        // The generic way starts over with the first item. Nothing has been written to Value so
        // far, so giving up in the middle of the list does no harm.
        if (!ReadStoredOperand(Children[i].get(), item)) return GenericTruth();
        // The quick test either settles the item and sets found, or returns false, and then the
        // full comparison decides. The loop ends at the first match.
        if (!EqualStoredTexts(item, v, true, -1, found))
            found = CompareStored(item, v, true, true, -1) == cmprEqual;
    }
    return AsTruth(Operator == doIN ? found : !found);
}

TVexTruth TVexExprNodeBoolean::StoredLike() {
    TVexStoredOperand v, pattern;
    if (!ReadStoredOperand(Children[0].get(), v) || !ReadStoredOperand(Children[1].get(), pattern))
        return GenericTruth();
    if (pattern.Null) return TVexTruth::Unknown;
    // ANSI text on both sides is matched where it lies; a conversion, wide text or a type error
    // go the generic way.
    const auto ansi = [](TVexBaseFieldType t) { return t == bftChar || t == bftVarchar; };
    // A NULL value carries no usable type, so just the pattern's type is required then.
    if (!ansi(pattern.Type) || (!v.Null && !ansi(v.Type))) return GenericTruth();
    const auto text = [](const TVexStoredOperand& o) {
        if (o.Null) return std::string_view();
        const auto* s = reinterpret_cast<const char*>(o.Data);
        // The text ends at its terminator or, when the field is filled to the last byte, at Size,
        // so bytes past the operand are not read.
        return std::string_view(s, strnlen(s, static_cast<size_t>(o.Size)));
    };
    char32_t escape = 0;
    const bool useEscape = !EscapeStr.empty();
    if (useEscape) {
        size_t pos = 0;
        escape = rtl::Utf8Next(EscapeStr, pos);
    }
    const bool match =
        MatchLikePatternAnsi(text(v), text(pattern), useEscape, escape, FCaseInsensitive);
    return AsTruth(Operator == doLIKE ? match : !match);
}

// Evaluates the operator through the children's values and leaves the answer in Value. It is the
// way for subqueries, computed operands and types the Stored methods do not handle.
void TVexExprNodeBoolean::EvaluateGeneric() {
    // The result starts as NULL, so the branches that meet a NULL can just leave the switch
    // without calling set.
    SetLogicalNull(Value);
    auto set = [&](bool v) { SetLogical(Value, v); };
    switch (Operator) {
        case doNOT: {
            TVexVariant* v = Children[0]->GetDataValue();
            if (!v->IsNull()) set(!IsTrue(*v));
            break;
        }
        // Follows the rule for AND in Truth: a false operand returns at once, whereas a NULL is
        // remembered and leaves the result NULL if no false turns up.
        case doAND: {
            bool sawNull = false;
            for (auto& c : Children) {
                TVexVariant* v = c->GetDataValue();
                if (v->IsNull()) {
                    sawNull = true;
                } else if (!IsTrue(*v)) {
                    set(false);
                    return;
                }
            }
            if (!sawNull) set(true);
            break;
        }
        case doOR: {
            bool sawNull = false;
            for (auto& c : Children) {
                TVexVariant* v = c->GetDataValue();
                if (v->IsNull()) {
                    sawNull = true;
                } else if (IsTrue(*v)) {
                    set(true);
                    return;
                }
            }
            if (!sawNull) set(false);
            break;
        }
        case doIN:
        case doNOTIN: {
            // With nothing to compare against, IN is false and NOT IN is true. The value itself is
            // not even evaluated.
            if (Children.size() < 2) {
                set(Operator == doNOTIN);
                break;
            }
            // The value is copied because GetDataValue returns a node's own storage, and it is
            // needed while the list or the subquery is evaluated.
            TempVal.Assign(*Children[0]->GetDataValue(), true);
            if (TempVal.IsNull()) break;
            // A subquery in the second place supplies the whole set and answers for itself.
            // Otherwise the remaining children are the list.
            if (auto* subquery = NodeAs<TVexExprNodeSubquery>(Children[1].get())) {
                const bool in = subquery->IsValueIn(TempVal);
                set(Operator == doIN ? in : !in);
                break;
            }
            bool found = false;
            for (size_t i = 1; i < Children.size() && !found; ++i)
                found =
                    Children[i]->GetDataValue()->Compare(TempVal, true, true, false) == cmprEqual;
            set(Operator == doIN ? found : !found);
            break;
        }
        // The single child must be a subquery node, as the cast is not checked.
        case doEXISTS:
            set(static_cast<TVexExprNodeSubquery*>(Children[0].get())->Exists());
            break;
        case doBETWEEN:
        case doNOTBETWEEN: {
            // Copied for the same reason as in IN: two more children are evaluated while the value
            // is in use.
            TempVal.Assign(*Children[0]->GetDataValue(), true);
            TVexVariant* low = Children[1]->GetDataValue();
            if (TempVal.IsNull() || low->IsNull()) break;
            const TVexCompareResult a = TempVal.Compare(*low, true, true, false);
            TVexVariant* high = Children[2]->GetDataValue();
            if (high->IsNull()) break;
            const TVexCompareResult b = TempVal.Compare(*high, true, true, false);
            const bool in =
                (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower);
            set(Operator == doBETWEEN ? in : !in);
            break;
        }
        case doLIKE:
        case doNOTLIKE: {
            bool isNull = false;
            const bool match = EvaluateLike(isNull);
            // A NULL pattern leaves NULL for LIKE and NOT LIKE alike. Negating the match first
            // would have turned it into true.
            if (!isNull) set(Operator == doLIKE ? match : !match);
            break;
        }
        case doISNULL:
            set(Children[0]->GetDataValue()->IsNull());
            break;
        case doISNOTNULL:
            set(!Children[0]->GetDataValue()->IsNull());
            break;
        default:
            throw EVexException(err::UnknownBooleanOperator, OperatorToString(Operator));
    }
}

// Of the Boolean operators just IS NULL and IS NOT NULL can be answered by an index, because NULL
// has its own place among the keys.
bool TVexExprNodeBoolean::CanUseIndex(int32_t indexColumnNo,
                                      TVexSearchCondition conditionSearchOperator,
                                      TVexIndexDef* indexDef, int32_t sessionID) {
    if (Operator != doISNULL && Operator != doISNOTNULL) return false;
    // UPPER or LOWER around the column is no obstacle: the function gives NULL exactly when the
    // column is NULL.
    if (Children.size() != 1 || !CanUseNodeAsField(Children[0].get())) return false;
    TVexExprNodeField* field = TVexExprNodeComparison::GetFieldNode(Children[0].get());
    if (field == nullptr || indexColumnNo >= indexDef->GetColumnCount()) return false;
    if (AsciiUpperCase(field->FFieldName) !=
        AsciiUpperCase(indexDef->GetIndexColumn(indexColumnNo)->FFieldName))
        return false;
    if (indexColumnNo == 0 && indexDef->FTemporary && indexDef->FSessionID != sessionID)
        return false;
    // Behind the first column the key can be extended by equality alone. IS NULL is an equality
    // with the NULL key, IS NOT NULL is a range.
    if (indexColumnNo >= 1 && (Operator != doISNULL || conditionSearchOperator != scEqual))
        return false;
    return true;
}

// Writes a NULL key into a new condition. IS NULL then looks for entries equal to it, and IS NOT
// NULL for those above it, or below it in a descending index.
void TVexExprNodeBoolean::AddAsIndexScanCondition(TVexScanSearchConditionArray* scanConditions,
                                                  TVexIndexDef* indexDef,
                                                  TVexExpression* expression) {
    TVexExprNodeField* field = TVexExprNodeComparison::GetFieldNode(Children[0].get());
    if (field == nullptr || field->LCursor == nullptr)
        throw EVexException(err::NullTestColumnWithoutCursor);
    if (indexDef->GetColumnCount() == 0) throw EVexException(err::NullTestIndexWithoutColumns);
    TVexScanSearchCondition condition;
    condition.Condition = ConditionFor(Operator, indexDef->GetIndexColumn(0)->FDescending);
    TVexCursor* cursor = field->LCursor;
    condition.AllocateKeyRecordBuffer(cursor->Layout.FRecordBufferSize);
    condition.IndexID = indexDef->FObjectID;
    condition.CreatedFromExpression = true;
    // The key is NULL but carries the column's type, as it is written into that column of the key
    // record.
    TVexVariant null(field->FBaseFieldType);
    AddKeyValueToScanCondition(this, null, cursor, &condition, expression, field->FFieldNo);
    scanConditions->AddCondition(condition);
}

// Continues a key of several columns with NULL for this column, so x = 1 AND y IS NULL becomes the
// key (1, NULL). CanUseIndex lets IS NULL alone come this far.
void TVexExprNodeBoolean::ExtendIndexScanCondition(TVexScanSearchCondition* scanCondition,
                                                   TVexIndexDef*, TVexExpression* expression) {
    TVexExprNodeField* field = TVexExprNodeComparison::GetFieldNode(Children[0].get());
    if (field == nullptr || field->LCursor == nullptr) return;
    TVexVariant null(field->FBaseFieldType);
    AddKeyValueToScanCondition(this, null, field->LCursor, scanCondition, expression,
                               field->FFieldNo);
}

}  // namespace vex::sql
