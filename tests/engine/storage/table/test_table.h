// Test fixture: a minimal store over the table engine's bases (session, cursor, database data,
// table data, record manager and an index kept as a sorted list of (first column, record ID)),
// enough to drive what the bases do alone. Operations the bases never call throw logic_error.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/table/table_data.h"
#include "fixtures/noop_session.h"

namespace vex::test {

// Being noreturn lets overrides with a result call it without a return statement. A base that
// unexpectedly reaches such an operation fails the test at once.
[[noreturn]] inline void NotInTest() {
    throw std::logic_error("not used by the tests of the bases");
}

using TTestSession = TNoOpSession;

// A cursor that carries definitions and a record buffer but cannot navigate or edit. Open must run
// before a buffer is allocated, because the record layout is worked out there.
class TTestCursor : public TVexCursor {
  public:
    // Takes copies of the definitions as an opened cursor holds them, every field visible.
    void Open(const TVexFieldDefs& fieldDefs) {
        Layout.FFieldDefs = std::make_unique<TVexFieldDefs>();
        Layout.FFieldDefs->Assign(fieldDefs);
        // Offsets are recalculated on the copy, once all its fields are in place.
        Layout.FFieldDefs->RecalcFieldOffsets();
        View.FVisibleFieldDefs = std::make_unique<TVexFieldDefs>();
        for (int32_t i = 0; i < Layout.FFieldDefs->GetCount(); ++i) {
            TVexFieldDef* def = View.FVisibleFieldDefs->AddCreated();
            def->Assign(*Layout.FFieldDefs->GetDef(i));
            // Ties each visible field to the field of the same position in the layout.
            def->FFieldNoReference = i;
        }
        Layout.FIndexDefs = std::make_unique<TVexIndexDefs>();
        // Comes last because the layout is derived from the definitions set above.
        InitRecordLayout();
    }
    using TVexCursor::InitRecordLayout;

    void CreateTable(TVexFieldDefs&, TVexIndexDefs&, TVexConstraintDefs&) override { NotInTest(); }
    void DeleteTable() override { NotInTest(); }
    void EmptyTable() override { NotInTest(); }
    void RenameTable(const std::string&) override { NotInTest(); }
    void InternalInitFieldDefs() override { NotInTest(); }
    void OpenTableByFieldDefs(TVexFieldDefs&, TVexIndexDefs&, TVexConstraintDefs&) override {
        NotInTest();
    }
    void CloseTable() override { NotInTest(); }
    void LockTableData() override { NotInTest(); }
    void UnlockTableData() override { NotInTest(); }
    bool LockTable(TVexLockType, int32_t, int32_t, bool) override { NotInTest(); }
    bool UnlockTable(TVexLockType, bool) override { NotInTest(); }
    void AddIndex(TVexIndexDef*) override { NotInTest(); }
    void DeleteIndex(const std::string&) override { NotInTest(); }
    void DeleteAllIndexes() override { NotInTest(); }
    std::string FindOrCreateIndex(const TVexStrings&, const TVexStrings&, const TVexStrings&,
                                  bool&) override {
        NotInTest();
    }
    bool IndexExists(const TVexStrings&, const TVexStrings&, const TVexStrings&) override {
        NotInTest();
    }
    void CopyFieldValue(int32_t, bool, int32_t, TVexCursor*) override { NotInTest(); }
    // Every field NULL, as the local cursor initialises a record.
    void InternalInitRecord(uint8_t* recordBuffer, bool) override {
        for (int32_t i = 0; i < Layout.FFieldDefs->GetCount(); ++i)
            SetFieldNull(recordBuffer, i, true);
    }
    int64_t GetRecordCount() override { NotInTest(); }
    TVexGetRecordResult GetRecordBuffer(TVexGetRecordMode) override { NotInTest(); }
    void SetRecNo(int64_t) override { NotInTest(); }
    int64_t GetRecNo() override { NotInTest(); }
    int32_t CompareRecordsOrder(TVexPageItemID, TVexPageItemID) override { NotInTest(); }
    void InternalFirst() override { NotInTest(); }
    void InternalLast() override { NotInTest(); }
    void InternalInsert() override { NotInTest(); }
    void InternalEdit() override { NotInTest(); }
    void InternalCancel(bool) override { NotInTest(); }
    void InternalPost(bool) override { NotInTest(); }
    void InternalDelete() override { NotInTest(); }
    bool IsRecordLocked() override { NotInTest(); }
    void ApplyDistinct(const TVexStrings&, const TVexStrings&, const TVexStrings&) override {
        NotInTest();
    }
    void ActivateFilters(const std::string&, bool, bool) override { NotInTest(); }
    void DeactivateFilters() override { NotInTest(); }
    bool Locate(const std::string&, const rtl::Variant&, bool, bool) override { NotInTest(); }
    bool FindKey(TVexSearchCondition) override { NotInTest(); }
    bool IsAnyRecordMatchCondition(const std::string&, TVexDataOperator,
                                   const TVexVariant&) override {
        NotInTest();
    }
    TVexStream* InternalCreateBlobStream(bool, bool, int32_t, TVexBLOBOpenMode, bool) override {
        NotInTest();
    }
    void InternalCloseBLOB(int32_t) override { NotInTest(); }
    void ClearBLOBStreams(bool) override { NotInTest(); }
    int64_t LastAutoincValue(int32_t) override { NotInTest(); }
    void BeginBatchUpdate() override { NotInTest(); }
    void EndBatchUpdate() override { NotInTest(); }
    void CancelBatchUpdate() override { NotInTest(); }
    bool CheckConstraints(bool) override { NotInTest(); }

    // Counts the calls of ClearRecordBitmap, the only trace they leave here.
    int ClearedBitmaps = 0;

  protected:
    void ClearRecordBitmap() override { ++ClearedBitmaps; }
};

// Records by ID (page number), in memory.
class TTestRecordManager : public TVexBaseRecordManager {
  public:
    using TVexBaseRecordManager::TVexBaseRecordManager;

    // FLastID is kept, so records added afterwards do not reuse the IDs of removed ones.
    void Empty(int32_t) override {
        FRecords.clear();
        FRecordCount = 0;
    }
    bool AddRecord(int32_t, const uint8_t* recordBuffer, TVexPageItemID& recordID) override {
        // IDs start at page 1 and the item number stays 0, so the page number alone identifies a
        // record.
        recordID = {++FLastID, 0};
        // Stores a copy of the bytes; later changes to the caller's buffer do not reach the
        // record.
        FRecords[recordID.PageNo].assign(recordBuffer, recordBuffer + FRecordBufferSize);
        ++FRecordCount;
        // The state number tells indexes that the records have changed; an index definition with a
        // different number is out of date.
        ++FTableState;
        return true;
    }
    bool UpdateRecord(int32_t, const uint8_t*, TVexPageItemID) override { NotInTest(); }
    bool DeleteRecord(int32_t, TVexPageItemID& recordID) override {
        // An unknown ID erases nothing, and then neither the count nor the table state moves.
        const bool found = FRecords.erase(recordID.PageNo) > 0;
        if (found) {
            --FRecordCount;
            ++FTableState;
        }
        return found;
    }
    void GetRecordBuffer(int32_t, TVexNavigationInfo& nav) override {
        auto it = FRecords.find(nav.RecordID.PageNo);
        // Only reading a record by its own ID is supported; any other mode, like an unknown ID,
        // gives an error result and not an exception.
        if (nav.GetRecordMode != grmCurrent || it == FRecords.end()) {
            nav.GetRecordResult = grrError;
            return;
        }
        // Without a buffer the call just tells whether the record exists.
        if (nav.RecordBuffer != nullptr)
            std::memcpy(nav.RecordBuffer, it->second.data(), it->second.size());
        nav.GetRecordResult = grrOK;
    }
    int32_t CompareRecordID(TVexPageItemID a, TVexPageItemID b) override {
        // Gives -1, 0 or 1. Item numbers can be left out because they are 0 for every record
        // stored here.
        return a.PageNo < b.PageNo ? -1 : a.PageNo > b.PageNo;
    }
    int64_t GetApproximateRecNo(int32_t, TVexPageItemID) override { NotInTest(); }

    std::map<int32_t, std::vector<uint8_t>> FRecords;
    int32_t FLastID = 0;
};

// An index over its first column's bytes: enough for uniqueness and the manager's bookkeeping.
class TTestIndex : public TVexIndex {
  public:
    using TVexIndex::TVexIndex;
    // Static because the manager creates the index objects itself and the tests steer them from
    // outside. The TTestTable constructor resets this flag but not Builds.
    static inline bool FailBuild = false;
    static inline int Builds = 0;

    void CreateIndex(TVexCursor* cursor, TVexIndexDef* indexDef) override {
        // Thrown before anything is changed, so what remains afterwards is up to the caller's own
        // clean-up.
        if (FailBuild) throw std::runtime_error("index build failed");
        ++Builds;
        // A made-up but predictable page number, which lets a test check that the object ID was
        // assigned before the build.
        indexDef->FRootPageNo = 100 + indexDef->FObjectID;
        TVexIndex::CreateIndex(cursor, indexDef);
    }
    // The list of keys is emptied, but its entry in Store remains.
    void DropIndex(int32_t) override { Keys().clear(); }
    void EmptyIndex(int32_t) override { Keys().clear(); }
    // Counts the rebuild and leaves the keys as they are.
    void RebuildTemporaryIndex(TVexCursor*) override { ++Builds; }
    // Reports success without reading a record; tests look at LastCall to see which of the two
    // lookups the manager chose.
    void GetRecordBuffer(int32_t, TVexNavigationInfo& nav, TVexIndexPositionCache*,
                         int32_t) override {
        nav.GetRecordResult = grrOK;
        LastCall = "GetRecordBuffer";
    }
    void GetClosestRecordBuffer(int32_t, TVexNavigationInfo& nav, TVexIndexPositionCache*,
                                int32_t) override {
        nav.GetRecordResult = grrOK;
        LastCall = "GetClosestRecordBuffer";
    }
    TVexKeyPath* CreateIndexPosition() override { NotInTest(); }
    void FreeIndexPosition(TVexKeyPath*&) override { NotInTest(); }
    bool GetIndexPosition(int32_t, TVexPageItemID, const uint8_t*, TVexKeyPath*) override {
        NotInTest();
    }
    int32_t CompareRecordPositionsInIndex(TVexKeyPath*, TVexKeyPath*) override { NotInTest(); }
    int64_t GetRecNoByRecordID(int32_t, TVexPageItemID, const uint8_t*) override { NotInTest(); }
    TVexPageItemID GetRecordIDByRecNo(int32_t, int64_t) override { NotInTest(); }
    void ApplyDistinctToRecordBitmap(int32_t, TVexRecordBitmap*, int32_t) override { NotInTest(); }
    TVexIndexSearchInfo* CreateSearchInfo() override { NotInTest(); }
    void FreeSearchInfo(TVexIndexSearchInfo*) override { NotInTest(); }
    bool FindRecord(int32_t, bool, bool, TVexScanSearchCondition*, TVexScanSearchCondition*,
                    uint8_t*, TVexPageItemID&, TVexIndexSearchInfo*) override {
        NotInTest();
    }
    // Records that agree in the first column compare equal, whatever their other columns hold.
    int32_t CompareRecordBuffersByIndex(const uint8_t* a, const uint8_t* b, int32_t) override {
        return Key(a).compare(Key(b));
    }
    int32_t CompareConditions(TVexScanSearchCondition*, TVexScanSearchCondition*) override {
        NotInTest();
    }
    int64_t GetApproxRangeRecordCount(int32_t, int64_t, TVexScanSearchCondition*,
                                      TVexScanSearchCondition*) override {
        NotInTest();
    }
    bool CanInsertRecord(int32_t, const uint8_t* recordBuffer) override {
        // Other indexes accept duplicates.
        if (!FIndexDef->FUnique && !FIndexDef->FPrimary) return true;
        // The first column decides alone, even for a key of several columns: with (1, 1) stored,
        // (1, 2) would be refused. A second NULL is refused as well, since all NULLs share one
        // key.
        const std::string key = Key(recordBuffer);
        for (const auto& k : Keys())
            if (k == key) return false;
        return true;
    }
    bool CanUpdateRecord(int32_t sessionID, const uint8_t* oldBuffer,
                         const uint8_t* newBuffer) override {
        // An unchanged key has to be let through first, because the record's own entry would
        // otherwise count as a duplicate.
        return Key(oldBuffer) == Key(newBuffer) || CanInsertRecord(sessionID, newBuffer);
    }
    // Adds the key without testing for duplicates; that is left to CanInsertRecord, which must be
    // asked beforehand.
    void InsertRecord(TVexCursor* cursor) override {
        Keys().push_back(Key(cursor->Buffers.FCurrentRecordBuffer));
    }
    void DeleteRecord(TVexCursor* cursor) override {
        auto& keys = Keys();
        // The key comes from the cursor's buffer, which must therefore still hold the values the
        // record was inserted with.
        const std::string key = Key(cursor->Buffers.FCurrentRecordBuffer);
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (*it == key) {
                // One entry goes per record, so equal keys of other records in a non-unique index
                // stay. Leaving at once also avoids using the iterator after the erase.
                keys.erase(it);
                return;
            }
    }
    void UpdateRecord(TVexCursor*, bool) override { NotInTest(); }
    void InsertRecordEntry(int32_t, const uint8_t*, TVexPageItemID) override { NotInTest(); }
    void DeleteRecordEntry(int32_t, const uint8_t*, TVexPageItemID) override { NotInTest(); }
    int32_t GetMaxEntriesPerPage() override { return 10; }
    int32_t GetEntrySize() override { return 10; }
    void GetRecordIDByIndexPosition(int32_t, TVexKeyPath*, TVexPageItemID&) override {
        NotInTest();
    }

    static inline std::string LastCall;
    // Keys by index object ID: the "pages" outlive the index objects, as stored indexes do.
    static inline std::map<int32_t, std::vector<std::string>> Store;

  private:
    // The first access for an object ID creates an empty list.
    std::vector<std::string>& Keys() { return Store[FIndexDef->FObjectID]; }
    std::string Key(const uint8_t* recordBuffer) const {
        const TVexFieldDefs& defs = FIndexManager->FTableData->FFieldManager->FFieldDefs;
        // Looked up by name at each call, so the index follows a renamed field as long as its
        // column name is renamed too. The index needs at least one column.
        const TVexFieldDef* field =
            defs.GetFieldDefByName(FIndexDef->GetIndexColumn(0)->FFieldName);
        const int32_t no = defs.GetDefNumberByName(field->FName);
        // NULL becomes a single byte, whose length keeps it apart from the keys of any wider
        // field.
        if (IsFieldNull(recordBuffer, no)) return std::string("\xff", 1);
        return std::string(reinterpret_cast<const char*>(recordBuffer + field->FMemoryOffset),
                           static_cast<size_t>(field->FMemoryDataSize));
    }
};

class TTestDatabaseData;

// Connects the in-memory record manager and test indexes to the engine's table logic. CreateTable
// must run before records are stored, since it creates the managers that the other methods use.
class TTestTableData : public TVexTableData {
  public:
    using TVexTableData::TVexTableData;

    void CreateRecordManager() override {
        // The record size comes from the fields, so the field manager has to exist by now.
        FRecordManager = std::make_unique<TTestRecordManager>(GetRecordSize());
    }
    void CreateIndexManager(TVexIndexDefs& indexDefs) override {
        // The manager is put in place before the base method runs, so the base works with this
        // one. The function passed in makes the manager create test indexes.
        FIndexManager = std::make_unique<TVexBaseIndexManager>(
            this, FPageManager,
            [](TVexBaseIndexManager* m) { return std::make_unique<TTestIndex>(m); });
        TVexTableData::CreateIndexManager(indexDefs);
    }
    void CreateTable(TVexCursor* cursor, TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                     TVexConstraintDefs& constraintDefs) override {
        // Order matters: constraints are linked to fields and indexes by name, so both come before
        // them. The indexes are built last, when the record manager they may read from exists.
        CreateFieldManager(fieldDefs);
        CreateIndexManager(indexDefs);
        CreateConstraintManager(constraintDefs);
        CreateRecordManager();
        FIndexManager->CreateIndexesByIndexDefs(cursor);
    }
    // Stores the cursor's current record and keeps the indexes in step.
    bool InsertRecord(TVexCursor*& cursor) override {
        // Writes the new ID into the cursor and raises the table state, both of which the index
        // manager needs in the next step. Constraints are not checked here; a test that wants them
        // calls CheckConstraints first.
        FRecordManager->AddRecord(SessionIDOf(cursor), cursor->Buffers.FCurrentRecordBuffer,
                                  cursor->Position.CurrentRecordID);
        FIndexManager->InsertRecord(cursor);
        return true;
    }
    bool DeleteRecord(TVexCursor* cursor) override {
        // The reverse of inserting: index entries go while the record is still stored, because the
        // index manager leaves the indexes alone for a record that is gone.
        FIndexManager->DeleteRecord(cursor);
        // False when no record has the cursor's ID.
        return FRecordManager->DeleteRecord(SessionIDOf(cursor), cursor->Position.CurrentRecordID);
    }
    bool UpdateRecord(TVexCursor*) override { NotInTest(); }
    int64_t GetMaxRowNo(int32_t) override { NotInTest(); }
    int64_t RecordIDToRowNo(TVexPageItemID) override { NotInTest(); }
    void RowNoToRecordID(TVexPageItemID&, int64_t) override { NotInTest(); }
    TVexGetRecordResult GetRecordBuffer(TVexCursor*, TVexGetRecordMode) override { NotInTest(); }
    bool Locate(TVexCursor*, TVexExpression*) override { NotInTest(); }
    bool FindKey(TVexCursor*, TVexSearchCondition) override { NotInTest(); }
    void WriteBLOBFieldToRecordBuffer(TVexCursor*, int32_t, TVexStream*) override { NotInTest(); }
    std::unique_ptr<TVexStream> InternalCreateBlobStream(TVexCursor*, bool, int32_t,
                                                         TVexBLOBOpenMode) override {
        NotInTest();
    }
    void GetDirectBlobData(TVexCursor*, int32_t, uint8_t*, TVexPartialTemporaryBLOBDescriptor&,
                           uint8_t*&) override {
        NotInTest();
    }
    void SetDirectBlobData(TVexCursor*, int32_t, uint8_t*, TVexPartialTemporaryBLOBDescriptor&,
                           uint8_t*&) override {
        NotInTest();
    }
    void FreeDirectBlobData(TVexCursor*, int32_t, uint8_t*, TVexPartialTemporaryBLOBDescriptor&,
                            uint8_t*&) override {
        NotInTest();
    }
    void SetRecNo(TVexCursor*, int64_t) override { NotInTest(); }
    int64_t GetRecNo(TVexCursor*) override { NotInTest(); }
    void InternalSetRecNo(TVexCursor*, int64_t) override { NotInTest(); }
    int64_t InternalGetRecNo(TVexCursor*) override { NotInTest(); }
    int64_t InternalGetRecordCount(TVexCursor*) override { NotInTest(); }
    int64_t GetRecordCount(TVexCursor*) override { NotInTest(); }
};

class TTestDatabaseData : public TVexDatabaseData {
  public:
    // Takes just the name from the cursor; the new table has no fields or managers until
    // CreateTable is called. The database owns it, and the returned pointer is for use only.
    TVexTableData* CreateTableData(TVexCursor* cursor) override {
        auto table = std::make_unique<TTestTableData>(this);
        table->FTableName = cursor->Table.FTableName;
        return AddTableData(std::move(table));
    }
    // The first ID is 1, and no ID is given out twice within a database.
    int32_t GetNewObjectId() override { return ++FLastObjectID; }

    int32_t FLastObjectID = 0;
};

// A field list made with AddCreated and SetFieldDefDataType.
inline void AddField(TVexFieldDefs& defs, const std::string& name, TVexAdvancedFieldType type,
                     int32_t size = 0) {
    TVexFieldDef* def = defs.AddCreated();
    def->SetName(name);
    // The size matters for types with a length, such as strings; others leave it at 0.
    def->SetFieldDefDataType(type, size);
}

// One table of a test database, created with the given definitions, and a cursor open on it.
struct TTestTable {
    // Members are destroyed in reverse order, so the table data held here outlives the cursor that
    // refers to it.
    TTestDatabaseData Database;
    TTestSession Session;
    TTestCursor Cursor;
    // Owned by Database.
    TTestTableData* Table = nullptr;
    uint8_t* Buffer = nullptr;

    TTestTable(TVexFieldDefs& fields, TVexIndexDefs& indexes, TVexConstraintDefs& constraints,
               const std::string& name = "T") {
        // The keys are shared by all test tables and object IDs start again at 1 in each database,
        // so old keys would show up in the new indexes. For the same reason a second TTestTable
        // wipes the keys of one still in use.
        TTestIndex::Store.clear();
        TTestIndex::FailBuild = false;
        Database.ConnectSession(&Session);
        // Name and session must be set before the lookup, which finds or creates the table by the
        // cursor's name.
        Cursor.Table.FTableName = name;
        Cursor.Table.FSession = &Session;
        // The cast holds because CreateTableData above makes no other kind of table.
        Table = static_cast<TTestTableData*>(Database.FindOrCreateTableData(&Cursor));
        Table->CreateTable(&Cursor, fields, indexes, constraints);
        // After CreateTable, so that the cursor copies the definitions complete with their object
        // IDs.
        Cursor.Open(Table->FFieldManager->FFieldDefs);
        Buffer = Cursor.AllocateRecordBuffer();
        // Makes Buffer the current record, so values set through the cursor, index keys and
        // inserts all work on the same bytes.
        Cursor.Buffers.FCurrentRecordBuffer = Buffer;
        // Every test starts from a record with all fields NULL.
        Cursor.InternalInitRecord(Buffer, false);
    }
    // The cursor allocated the buffer and must free it while it still exists, which is why this
    // happens before the members are destroyed.
    ~TTestTable() { Cursor.FreeRecordBuffer(Buffer); }

    TVexBaseFieldManager& Fields() { return *Table->FFieldManager; }
    TVexBaseConstraintManager& Constraints() { return *Table->FConstraintManager; }
    TVexBaseIndexManager& Indexes() { return *Table->FIndexManager; }
    // The record in Buffer stored as a new record.
    void Insert() {
        // InsertRecord takes the pointer by reference, so it needs a variable of the base type and
        // not the address itself.
        TVexCursor* c = &Cursor;
        Table->InsertRecord(c);
    }
    void SetInt(int32_t fieldNo, int32_t v) {
        TVexVariant value(bftSignedInt32);
        value.SetAsInteger(v);
        // Goes through the cursor to its current record, which is Buffer unless a test has changed
        // it.
        Cursor.SetFieldValue(value, fieldNo, true, nullptr);
    }
    // Writes straight to Buffer, without going through the cursor.
    void SetNull(int32_t fieldNo) { SetFieldNull(Buffer, fieldNo, true); }
};

}  // namespace vex::test
