// The table leaf and the pass-through operator.
#include "engine/sql/plan_table.h"

#include <algorithm>
#include <cstring>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/storage/btree/entry_sorter.h"
#include "engine/storage/btree/key_ref.h"
#include "engine/storage/file/database_file_format.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/field_defs.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/record_buffer.h"

namespace vex::sql {

// Serves a table's rows to a plan, together with a pass-through operator that can sit above it.
// The constructor opens the table and builds the field links, so that projection, order and filter
// can be set by column before Execute applies them. Execute may also replace the table's live rows
// with a sorted temporary copy. From then on FSortedRows decides where First, Next, GetEof and
// RowsDataset read, and PointLinksAt keeps the field links on the same source. The pass-through
// operator takes over an order that its leaf has no index for, and does so before the base Execute
// runs.
TVexAOTable::TVexAOTable(const std::string& tableName, const std::string& tableAlias,
                         TVexDatabase* database, std::unique_ptr<TVexTable> table)
    : TVexAOBase(nullptr, nullptr, tableName, tableAlias), FDatabase(database) {
    FIsAOTable = true;
    FIsMaterialized = true;
    FResultDataset = std::move(table);
    // A null database leaves temporary files allowed. The flag later governs both the copy's table
    // and the sorter's right to spill.
    FDisableTempFiles = database != nullptr && database->DisableTempFiles();
    try {
        FResultDataset->Open();
    } catch (const EVexException& e) {
        // The table's own number stays (a caller tells "missing" from "locked" or "damaged"
        // by it); the text says which table it was.
        throw EVexException(e.NativeError, err::CannotOpenQueryTable.Text, tableName,
                            FResultDataset->InMemory() ? 1 : 0, MessageWithoutNativeError(e));
    } catch (const std::exception& e) {
        throw EVexException(err::CannotOpenQueryTable, tableName,
                            FResultDataset->InMemory() ? 1 : 0, std::string(e.what()));
    }
    TVexAdvFieldDefs& defs = FResultDataset->AdvFieldDefs();
    // Links are pushed in definition order with FieldNo equal to the position, so a link's number
    // is also the column's number in the table. Every link starts out hidden.
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TVexAdvFieldDef* d = defs.Defs(i);
        TVexFieldLink l;
        l.FieldName = d->FName;
        l.FieldType = d->FDataType;
        l.FieldSize = d->FSize;
        l.BLOBCompressionAlgorithm = d->FBLOBCompressionAlgorithm;
        l.BLOBCompressionMode = d->FBLOBCompressionMode;
        l.BLOBBlockSize = d->FBLOBBlockSize;
        l.Dataset = FResultDataset.get();
        l.FieldNo = i;
        l.IsHidden = true;
        FFieldLinks.push_back(std::move(l));
    }
}

// The projection goes down into the table only when every item names a column; an empty list or a
// "*" leaves the table unprojected. A qualifier must equal the table's name or alias, ignoring
// ASCII case: for table T with alias A, "t.X" and "a.X" pass while "B.X" raises. Items after a "*"
// are not looked at here, because the loop has already returned.
void TVexAOTable::SetResultFields(std::vector<TVexSelectListItem>& fieldRefs, bool bDistinct) {
    if (fieldRefs.empty()) {
        TVexAOBase::SetResultFields(fieldRefs, bDistinct);
        return;
    }
    TVexStrings names, aliases;
    for (const auto& item : fieldRefs) {
        if (!item.TableName.empty() &&
            AsciiUpperCase(item.TableName) != AsciiUpperCase(FTableName) &&
            AsciiUpperCase(item.TableName) != AsciiUpperCase(FTableAlias))
            throw EVexException(err::InvalidTableInReference, AsciiUpperCase(FTableName),
                                AsciiUpperCase(FTableAlias), AsciiUpperCase(item.TableName));
        if (item.AllFields) {
            // "*" among other items: every column stays visible, unprojected.
            TVexAOBase::SetResultFields(fieldRefs, bDistinct);
            return;
        }
        names.push_back(item.FieldName);
        aliases.push_back(item.Pseudonym);
    }
    TVexAOBase::SetResultFields(fieldRefs, bDistinct);
    FResultDataset->ApplyProjection(names, aliases);
}

// One column list serves both the order and the removal of duplicates. The requested order's
// columns stay in front with their own directions, and distinct columns not yet listed follow,
// ascending and case-sensitive. With an order of B DESC and distinct columns A and B, the list
// becomes B DESC, A ASC. Names are compared exactly after upper-casing the link's name, so the
// order list has to hold upper-case names for a match.
void TVexAOTable::ApplyDistinctThroughTable() {
    TVexStrings fields = FResultIndexFieldsList, ascDesc = FResultIndexAscDescFieldsList,
                caseIns = FResultIndexCaseInsFieldsList;
    for (int32_t no : FDistinctFieldsMap) {
        // A negative entry has no link behind it and would index FFieldLinks out of range.
        if (no < 0) continue;
        const std::string name = AsciiUpperCase(FFieldLinks[no].FieldName);
        if (std::find(fields.begin(), fields.end(), name) != fields.end()) continue;
        fields.push_back(name);
        ascDesc.emplace_back("ASC");
        caseIns.emplace_back("CASE");
    }
    FResultDataset->ApplyDistinct(fields, ascDesc, caseIns);
    ClearResultIndexLists();
}

int64_t TVexAOTable::SortedCopyWorkingBytes = TVexEntryRuns::DefaultWorkingBytes;
bool TVexAOTable::SortedCopies = true;

TVexAOTable::~TVexAOTable() {
    try {
        DropSortedRows();
    } catch (const std::exception&) {
        // A destructor cannot report; the temporary store drops the table with the process.
    }
}

// The order of steps matters. When SortKeys finds usable keys, the order lists are set aside so
// that no index is applied, the filter is bound, the base runs, and only then are the rows copied.
// If CopyInOrder returns false, the lists are put back and the index route is taken after all.
void TVexAOTable::Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    // The sorted copy reads the table with the statement's filter: the order waits for it.
    TVexStrings order, ascDesc, caseIns;
    std::vector<TSortKey> keys;
    // A root operator, a distinct one, or one whose result fields were set keeps reading the table
    // itself.
    if (FSortedCopy && !isRootAO && !FDistinctApplied && !FHasSetResultFields)
        keys = SortKeys();
    if (!keys.empty()) {
        order = std::move(FResultIndexFieldsList);
        ascDesc = std::move(FResultIndexAscDescFieldsList);
        caseIns = std::move(FResultIndexCaseInsFieldsList);
        // A moved-from vector has no guaranteed content. Clearing makes the lists surely empty, so
        // the test below sees no order to apply.
        ClearResultIndexLists();
    }
    if (!FResultIndexFieldsList.empty()) ApplyResultIndex(!FDistinctApplied);
    if (FDistinctApplied) ApplyDistinctThroughTable();
    FResultDataset->SetSQLFilter(FFilterExpr.get(), parentQueryAO, parentCursor);
    SearchOnEqualityIndex();
    TVexAOBase::Execute(isRootAO, parentQueryAO, parentCursor);
    // A copy from an earlier Execute holds rows chosen by the earlier filter values. It goes even
    // when no new copy follows, so that First and Next fall back to the table.
    DropSortedRows();
    if (keys.empty() || CopyInOrder(keys)) return;
    FResultIndexFieldsList = std::move(order);
    FResultIndexAscDescFieldsList = std::move(ascDesc);
    FResultIndexCaseInsFieldsList = std::move(caseIns);
    ApplyResultIndex(true);
}

void TVexAOTable::First() {
    if (FSortedRows)
        FSortedRows->First();
    else
        TVexAOBase::First();
}

void TVexAOTable::Next() {
    if (FSortedRows)
        FSortedRows->Next();
    else
        TVexAOBase::Next();
}

bool TVexAOTable::GetEof() {
    return FSortedRows ? FSortedRows->Eof() : TVexAOBase::GetEof();
}

// The plan node keeps ownership. The answer can change with each Execute, and a pointer to the
// copy dies when DropSortedRows runs, so readers should ask again after executing.
TVexTable* TVexAOTable::RowsDataset() {
    return FSortedRows ? FSortedRows.get() : FResultDataset.get();
}

// Works in both directions, since links to either the table or the copy are redirected and links
// to other datasets are left alone. Call it while FSortedRows still holds the copy, because links
// to the copy are recognised by that pointer.
void TVexAOTable::PointLinksAt(TVexTable* dataset) {
    for (TVexFieldLink& l : FFieldLinks)
        if (l.Dataset == FResultDataset.get() || l.Dataset == FSortedRows.get())
            l.Dataset = dataset;
}

// Links are turned back first, while the copy can still be recognised. The member is emptied
// before Close and DeleteTable, so if one of them throws, the node already reads from the table
// again.
void TVexAOTable::DropSortedRows() {
    if (!FSortedRows) return;
    PointLinksAt(FResultDataset.get());
    std::unique_ptr<TVexTable> rows = std::move(FSortedRows);
    rows->Close();
    rows->DeleteTable();
}

namespace {

// A whole number in the record's memory form, which the index orders by its value (the build's
// own comparison reads 32-bit integers, dates and times the same way).
bool IsOrderedAsWholeNumber(const TVexFieldDef& def) {
    switch (def.FBaseFieldType) {
        case bftSignedInt32:
        case bftSignedInt64:
        case bftDate:
        case bftTime:
            // WholeNumberAt knows just these two sizes and would read eight bytes for any other.
            return def.FMemoryDataSize == 4 || def.FMemoryDataSize == 8;
        default:
            return false;
    }
}

// Widens a four-byte value with its sign, so -1 stays -1 and still sorts below 0. The bytes are
// copied out because a field's offset in the record need not be aligned.
int64_t WholeNumberAt(const uint8_t* p, int32_t size) {
    if (size == 4) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    int64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// An entry of the sort: per key column a NULL flag byte and the value, the record ID the index
// breaks ties with, then the record's memory form.
constexpr int32_t KeyPartSize = 1 + 8;

}  // namespace

// All or nothing: one column that is not an ascending, case-sensitive whole number empties the
// result, because sorting by the remaining columns would give a different order. Nothing is
// changed here, so after an empty answer Execute can still apply an index with the untouched
// lists.
std::vector<TVexAOTable::TSortKey> TVexAOTable::SortKeys() {
    TVexTable& table = *FResultDataset;
    TVexCursor* cursor = table.Handle();
    // Tables in memory read any record as cheaply as the next one; an index that serves the
    // order already is read as it is.
    if (!SortedCopies || FResultIndexFieldsList.empty() || cursor == nullptr || table.InMemory() ||
        cursor->Layout.FFieldDefs == nullptr || !table.IndexName().empty() ||
        !table.IndexFieldNames().empty() ||
        table.IndexExists(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                          FResultIndexCaseInsFieldsList))
        return {};
    const TVexFieldDefs& defs = *cursor->Layout.FFieldDefs;
    std::vector<TSortKey> keys;
    for (size_t k = 0; k < FResultIndexFieldsList.size(); ++k) {
        const TVexFieldDef* def = defs.GetFieldDefByName(FResultIndexFieldsList[k]);
        // The field's number is needed later for the NULL test. An unknown name leaves def null,
        // which the check below turns into a refusal.
        int32_t no = 0;
        while (no < defs.GetCount() && defs.GetDef(no) != def) ++no;
        // A direction list shorter than the column list counts as not ascending, which refuses the
        // copy.
        const bool ascending = k < FResultIndexAscDescFieldsList.size() &&
                               FResultIndexAscDescFieldsList[k] == "ASC";
        const bool withCase = k < FResultIndexCaseInsFieldsList.size() &&
                              FResultIndexCaseInsFieldsList[k] == "CASE";
        if (def == nullptr || no == defs.GetCount() || !IsOrderedAsWholeNumber(*def) ||
            !ascending || !withCase)
            return {};
        keys.push_back({no, def->FMemoryOffset, def->FMemoryDataSize});
    }
    // A BLOB column refuses the copy even when it is not a key, since records are moved as raw
    // memory forms.
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (IsBlobBaseFieldType(defs.GetDef(i)->FBaseFieldType)) return {};
    return keys;
}

// Creates an empty table with the same columns, sends the filtered rows through a sorter, and
// fills the table in sorted order. It relies on SortKeys having returned keys for this table: the
// cursor and its field definitions are used without another null check.
bool TVexAOTable::CopyInOrder(const std::vector<TSortKey>& keys) {
    TVexTable& table = *FResultDataset;
    TVexCursor* cursor = table.Handle();
    const TVexFieldDefs& defs = *cursor->Layout.FFieldDefs;
    auto rows = std::make_unique<TVexTable>();
    rows->SetSessionName(table.SessionName());
    TVexAdvFieldDefs& rowDefs = rows->AdvFieldDefs();
    rowDefs.Assign(table.AdvFieldDefs());
    for (int32_t i = 0; i < rowDefs.Count(); ++i) {
        TVexAdvFieldDef* d = rowDefs.Defs(i);
        // The copy takes rows as they stand, so no column of it may insist on a value.
        d->FRequired = false;
        // The copy keeps the values: an autoincrement column would number the rows anew.
        if (IsAutoIncAdvancedFieldType(d->FDataType))
            d->FDataType =
                BaseFieldTypeToAdvancedFieldType(AdvancedFieldTypeToBaseFieldType(d->FDataType));
    }
    rows->AdvIndexDefs().Clear();
    rows->SetTemporary(true);
    rows->SetDisableTempFiles(FDisableTempFiles);
    do {
        rows->SetTableName(GenerateUniqueName("TEMPORARY_TABLE_"));
    } while (rows->Exists());
    rows->CreateTable();
    // The member owns the table from here on. If the sort throws, the table is still found and
    // deleted by the next DropSortedRows or by the destructor.
    FSortedRows = std::move(rows);
    TVexTable& copy = *FSortedRows;
    copy.Open();
    // The record's memory form goes over as it is: both layouts must be the same.
    const TVexFieldDefs* copyDefs = copy.Handle()->Layout.FFieldDefs.get();
    bool sameLayout = copyDefs != nullptr && copyDefs->GetCount() == defs.GetCount();
    for (int32_t i = 0; sameLayout && i < defs.GetCount(); ++i) {
        const TVexFieldDef& a = *defs.GetDef(i);
        const TVexFieldDef& b = *copyDefs->GetDef(i);
        sameLayout = a.FBaseFieldType == b.FBaseFieldType &&
                     a.FMemoryDataSize == b.FMemoryDataSize && a.FMemoryOffset == b.FMemoryOffset;
    }
    const int32_t recordSize = defs.GetMemoryRecordBufferSize();
    // Missing definitions have already made sameLayout false, so copyDefs is not dereferenced when
    // null. The empty table is removed before Execute falls back to an index.
    if (!sameLayout || copyDefs->GetMemoryRecordBufferSize() != recordSize) {
        DropSortedRows();
        return false;
    }

    // Two keys take 2 * 9 = 18 bytes. The record ID starts at byte 18 and the record follows it,
    // which is the same offset the drain below uses.
    const int32_t keySize = static_cast<int32_t>(keys.size()) * KeyPartSize;
    constexpr int32_t idSize = TVexPageItemID::StoredSize;
    const int32_t entrySize = keySize + idSize + recordSize;
    // NULL first, then by value; ties by record ID, as the index keeps them.
    const auto compare = [keySize](const uint8_t* a, const uint8_t* b) {
        for (int32_t at = 0; at < keySize; at += KeyPartSize) {
            if (a[at] != b[at]) return a[at] < b[at] ? -1 : 1;
            // Two NULLs tie and the next column decides, so (NULL, 3) comes before (NULL, 5).
            if (a[at] == 0) continue;
            int64_t x, y;
            std::memcpy(&x, a + at + 1, sizeof x);
            std::memcpy(&y, b + at + 1, sizeof y);
            // Compared rather than subtracted, because the difference of two 64-bit values can
            // overflow.
            if (x != y) return x < y ? -1 : 1;
        }
        return TVexBTreeKeyRef::CompareReferences(a + keySize, b + keySize, idSize);
    };
    TVexEntrySorter<decltype(compare)> sorter(entrySize, compare, !FDisableTempFiles,
                                                  SortedCopyWorkingBytes);
    std::vector<uint8_t> entry(static_cast<size_t>(entrySize));
    const int32_t bookmarkOffset = cursor->Layout.FBookmarkOffset;
    // Reading goes through the table's own cursor, so rows the filter rejects do not reach the
    // sorter.
    for (table.First(); !table.Eof(); table.Next()) {
        const auto* record = reinterpret_cast<const uint8_t*>(table.ActiveBuffer());
        uint8_t* at = entry.data();
        for (const TSortKey& key : keys) {
            const bool null = IsFieldNull(record, key.FieldNo);
            // A NULL's bytes in the record are not read. Its value part is set to 0, and compare
            // decides on the flag alone without looking at it.
            const int64_t value = null ? 0 : WholeNumberAt(record + key.Offset, key.Size);
            at[0] = null ? 0 : 1;
            std::memcpy(at + 1, &value, sizeof value);
            at += KeyPartSize;
        }
        std::memcpy(at, record + bookmarkOffset, static_cast<size_t>(idSize));
        std::memcpy(at + idSize, record, static_cast<size_t>(recordSize));
        sorter.Add(entry.data());
    }
    // Rows are written in sorted order, so reading the copy from first to last gives the order
    // asked for. The key parts and the ID are left behind, and only the record's bytes overwrite
    // the active buffer.
    sorter.Drain([&](const uint8_t* sorted) {
        copy.InsertRowFill();
        std::memcpy(reinterpret_cast<uint8_t*>(copy.ActiveBuffer()), sorted + keySize + idSize,
                    static_cast<size_t>(recordSize));
        copy.PostRowFill();
    });
    copy.EndRowFill();
    // Links move only once the copy is full.
    PointLinksAt(&copy);
    return true;
}

// Backs off when an index, index fields or distinct are already in force, since changing the index
// would undo that order. It also needs a filter, and it keeps the current access when the filter
// offers no such index.
void TVexAOTable::SearchOnEqualityIndex() {
    if (!FOrderFree || !FFilterExpr || FDistinctApplied || !FResultDataset->IndexName().empty() ||
        !FResultDataset->IndexFieldNames().empty() || FResultDataset->Handle() == nullptr)
        return;
    // Bound by SetSQLFilter: the key values the parts compare with are known now.
    const TVexIndexDef* def =
        FFilterExpr->SoleEqualityIndex(FResultDataset->Handle()->GetIndexDefs());
    if (def == nullptr) return;
    // The cursor's definitions are copied afresh when asked for again.
    const std::string name = def->FName;
    // The index change positions the cursor: without the filter that costs no search.
    struct TFilterAside {
        TVexCursor* Cursor;
        vex::TVexExpression* Filter;
        // Puts the filter back even when SetIndexName throws; otherwise the cursor would go on
        // returning rows the statement excludes.
        ~TFilterAside() { Cursor->View.FSQLFilterExpression = Filter; }
    } aside{FResultDataset->Handle(), FFilterExpr.get()};
    aside.Cursor->View.FSQLFilterExpression = nullptr;
    FResultDataset->SetIndexName(name);
}

// On true the order has moved to the caller and the leaf no longer applies it, so this has to be
// called before the leaf's own Execute. On false the leaf's lists and the caller's are both left
// as they were.
bool TVexAOTable::TransferIndexToParentIfNeeded(TVexStrings& fieldNamesList,
                                                TVexStrings& ascDescList,
                                                TVexStrings& caseSensitivityList) {
    if (!FResultDataset) throw EVexException(err::NoLeafTableForOrder);
    if (FResultIndexFieldsList.empty() || !FResultDataset->IndexName().empty() ||
        !FResultDataset->IndexFieldNames().empty() ||
        FResultDataset->IndexExists(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                                    FResultIndexCaseInsFieldsList))
        return false;
    fieldNamesList = std::move(FResultIndexFieldsList);
    ascDescList = std::move(FResultIndexAscDescFieldsList);
    caseSensitivityList = std::move(FResultIndexCaseInsFieldsList);
    ClearResultIndexLists();
    return true;
}

// ---------------------------------------------------------------------------------------------

TVexAOTableExpr::TVexAOTableExpr(std::unique_ptr<TVexAOBase> child)
    : TVexAOBase(std::move(child), nullptr, "", "") {
    FIsMaterialized = false;
    AddVisibleFieldLinksFromChild();
}

// With distinct or an order pending, the limit is neither stored nor passed down, because cutting
// the input first would pick the wrong rows. For input 5, 1, 3 in ascending order with a limit of
// one, the answer is 1, but a limited input would deliver only 5.
void TVexAOTableExpr::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
    if (FDistinctApplied || !FResultIndexFieldsList.empty()) return;
    TVexAOBase::SetTopRowCount(firstRowNo, topRowCount);
    PassRowLimitToInput(FFirstRowNo, FTopRowCount);
}

// Takes the order from a table leaf that has no index for it and rewrites each name to a column of
// this operator. A leaf column CITY displayed as TOWN is looked up here as CITY first and then as
// TOWN. With any other kind of input only the base Execute runs.
void TVexAOTableExpr::Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    auto* leaf = dynamic_cast<TVexAOTable*>(FLeftAO.get());
    TVexStrings fields, ascDesc, caseIns;
    if (leaf != nullptr && leaf->TransferIndexToParentIfNeeded(fields, ascDesc, caseIns)) {
        for (auto& name : fields) {
            int32_t own = -1;
            if (FindFieldInFieldLinks(name, own)) continue;
            int32_t childNo = -1;
            if (!leaf->FindFieldInFieldLinks(name, childNo)) continue;
            if (!leaf->FFieldLinks[childNo].DisplayName.empty() &&
                FindFieldInFieldLinks(leaf->FFieldLinks[childNo].DisplayName, own)) {
                name = FFieldLinks[own].FieldName;
                continue;
            }
            // The order needs a column this operator does not carry yet, so it is added from the
            // child, made visible, and the order refers to it by its new link's name.
            AddFieldLinkFromChild(childNo, false);
            FFieldLinks.back().IsHidden = false;
            name = FFieldLinks.back().FieldName;
        }
        // An order asked of this operator itself wins. The leaf's order is then dropped, having
        // already been taken from the leaf.
        if (FResultIndexFieldsList.empty()) {
            FResultIndexFieldsList = fields;
            FResultIndexAscDescFieldsList = ascDesc;
            FResultIndexCaseInsFieldsList = caseIns;
        }
    }
    TVexAOBase::Execute(isRootAO, parentQueryAO, parentCursor);
}

}  // namespace vex::sql
