// The shared state of one table of one open database: its four managers, the cursors that have
// it open, and the operations every store builds on. One object per table and database data,
// shared by all cursors. A table has no lock of its own: Lock() is its database's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/file/ids.h"
#include "engine/storage/table/constraint_manager.h"
#include "engine/storage/table/field_manager.h"
#include "engine/storage/table/index_manager.h"
#include "engine/storage/table/record_manager.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexBaseSession;
class TVexCursor;
class TVexDatabaseData;
class TVexDatabaseMutex;
class TVexExpression;
class TVexMetaObjectDefs;
class TVexPageManager;
class TVexStream;

class TVexTableData {
  public:
    explicit TVexTableData(TVexDatabaseData* databaseData);
    TVexTableData(const TVexTableData&) = delete;
    TVexTableData& operator=(const TVexTableData&) = delete;
    // Frees the field, index, constraint and record managers, in this order. The database data
    // owns the object: a store destroys it through TVexDatabaseData::FreeTableData.
    virtual ~TVexTableData();

    // 0: the store replaces the record manager, sized by GetRecordSize.
    virtual void CreateRecordManager() = 0;
    // 1: new object IDs for fieldDefs (changed in place), then a new field manager holding a
    // copy with offsets and counters set.
    virtual void CreateFieldManager(TVexFieldDefs& fieldDefs);
    // 2: the store first puts a new index manager in FIndexManager (it knows the temporary page
    // manager and the index factory); the base gives new object IDs and copies the definitions.
    virtual void CreateIndexManager(TVexIndexDefs& indexDefs);
    // 3: InitConstraintManager with 30058 for a foreign-key definition.
    virtual void CreateConstraintManager(TVexConstraintDefs& constraintDefs);
    virtual void InitCursorOffsets(TVexCursor* cursor);
    // Outside a transaction the session's page changes of the table are applied / dropped.
    virtual void ApplyChanges(int32_t sessionID, bool inTransaction);
    virtual void CancelChanges(int32_t sessionID, bool inTransaction);
    virtual void CreateTable(TVexCursor* cursor, TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                             TVexConstraintDefs& constraintDefs) = 0;
    // Base: unless designMode, an open table raises 20017. The store then drops the storage.
    virtual void DeleteTable(TVexCursor* cursor, bool designMode);
    // Base: counters back to their initial values, indexes emptied.
    virtual void EmptyTable(TVexCursor* cursor);
    // An open table raises 10150.
    virtual void RenameTable(const std::string& newTableName, TVexCursor* cursor);
    virtual void OpenTable(TVexCursor* cursor);
    virtual void CloseTable(TVexCursor* cursor);
    virtual void RenameField(const std::string& fieldName, const std::string& newFieldName);
    virtual void AddIndex(TVexIndexDef* indexDef, TVexCursor* cursor);
    virtual void DeleteIndex(int32_t indexID, TVexCursor* cursor);
    virtual int64_t GetMaxRowNo(int32_t sessionID) = 0;
    virtual int64_t RecordIDToRowNo(TVexPageItemID recordID) = 0;
    virtual void RowNoToRecordID(TVexPageItemID& recordID, int64_t rowNo) = 0;
    virtual void ClearBlobsCacheInRecordBuffer(uint8_t* buffer);
    // 20-22, 33, 34: record navigation in the cursor's view (physical or index order, range,
    // filters, DISTINCT), the same for every store: TVexViewTableData (view/) holds the bodies,
    // above the search they use, and a store may wrap them. GetRecordBuffer reads into
    // FCurrentRecordBuffer and moves the position only when it read a record, or to before the
    // first (grrBOF) or after the last (grrEOF) record; grrError when the current record is gone
    // or, with grmCurrent, no longer in the view. An empty table gives grrEOF.
    virtual TVexGetRecordResult GetRecordBuffer(TVexCursor* cursor,
                                                TVexGetRecordMode getRecordMode) = 0;
    // The first record in the cursor's order that is in its view and satisfies searchExpression
    // becomes current and is read; nothing found leaves the position as it was. A nil
    // expression raises LocateNoExpression.
    virtual bool Locate(TVexCursor* cursor, TVexExpression* searchExpression) = 0;
    // The first record whose key on the cursor's index compares with FKeyBuffer's first
    // FKeyFieldCount columns as searchCondition asks becomes current, unread; nothing found
    // leaves the position as it was. Without an index NoIndexForKeySearch.
    virtual bool FindKey(TVexCursor* cursor, TVexSearchCondition searchCondition) = 0;
    virtual void WriteBLOBFieldToRecordBuffer(TVexCursor* cursor, int32_t fieldNo,
                                              TVexStream* blobStream) = 0;
    virtual void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo);
    virtual void ClearBLOBFieldsInRecordBuffer(uint8_t* recordBuffer);
    // A new stream owned by the caller.
    virtual std::unique_ptr<TVexStream> InternalCreateBlobStream(TVexCursor* cursor, bool toInsert,
                                                                 int32_t fieldNo,
                                                                 TVexBLOBOpenMode openMode) = 0;
    virtual void GetDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t* recordBuffer,
                                   TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                   uint8_t*& pBlobData) = 0;
    virtual void SetDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t* recordBuffer,
                                   TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                   uint8_t*& pBlobData) = 0;
    virtual void FreeDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t* recordBuffer,
                                    TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                    uint8_t*& pBlobData) = 0;
    virtual bool InsertRecord(TVexCursor*& cursor) = 0;
    virtual bool DeleteRecord(TVexCursor* cursor) = 0;
    virtual bool UpdateRecord(TVexCursor* cursor) = 0;
    // Record numbers count from 1 in the view's order. SetRecNo places the cursor, unread, on the
    // record of that number: below 1 the first, above the count the last; an empty view leaves
    // it. GetRecNo is -1 before the first or after the last record.
    virtual void SetRecNo(TVexCursor* cursor, int64_t recNo) = 0;
    virtual int64_t GetRecNo(TVexCursor* cursor) = 0;
    // The stores' answers for a view that is not restricted.
    virtual void InternalSetRecNo(TVexCursor* cursor, int64_t recNo) = 0;
    virtual int64_t InternalGetRecNo(TVexCursor* cursor) = 0;
    virtual int64_t InternalGetRecordCount(TVexCursor* cursor) = 0;
    // 0 in the base (temporary tables).
    virtual int64_t LastAutoincValue(int32_t fieldNo, TVexBaseSession* session);
    // Rebuilds the session's stale temporary indexes.
    virtual void Rollback(int32_t sessionID);

    // New object IDs and the table name for constraintDefs (changed in place), then a new
    // constraint manager holding a copy, linked and named. A foreign-key definition raises
    // foreignKeyError (the disk and memory stores pass 30040).
    void InitConstraintManager(TVexConstraintDefs& constraintDefs,
                               const TVexError& foreignKeyError);
    void Lock();
    void Unlock();
    void EmptyIndex(int32_t indexID, TVexSessionID sessionID);
    void DeleteAllIndexes(TVexCursor* cursor);
    void EmptyAllIndexes(int32_t sessionID);
    std::string FindOrCreateIndex(TVexCursor* cursor, const TVexStrings* fieldNamesList,
                                  const TVexStrings* ascDescList,
                                  const TVexStrings* caseSensitivityList, bool& isCreated);
    bool IndexExists(TVexCursor* cursor, const TVexStrings* fieldNamesList,
                     const TVexStrings* ascDescList, const TVexStrings* caseSensitivityList);
    bool IsUniqueConstraintFailed(int32_t sessionID, int32_t indexID,
                                  const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer,
                                  bool toInsert, TVexPageItemID currentRecordID);
    void RebuildTemporaryIndexes(int32_t sessionID);
    void AssignNewObjectIds(TVexMetaObjectDefs& defs);
    // The memory record size; a table without fields raises 10131.
    int32_t GetRecordSize() const;
    // The number of records in the cursor's view (DISTINCT: of distinct keys).
    virtual int64_t GetRecordCount(TVexCursor* cursor) = 0;

    // The database's lock for the managers' debug checks; none without a database.
    const TVexDatabaseMutex* DatabaseLock() const;
    // The session ID of the cursor's session, or the system session without one.
    static int32_t SessionIDOf(const TVexCursor* cursor);
    // Whether the table's state moves on at every change of a record, of every session, and
    // never comes back to an earlier value: single-user files and the in-process stores. A
    // shared file's readers take the file's state, which may come back after a rollback.
    bool StateIsExact() const;
    // Refuses, before a store makes anything, a definition no table can work with: a record
    // buffer past the limit (RecordBufferTooLarge) or an index without columns.
    static void CheckDefinition(const TVexFieldDefs& fieldDefs, const TVexIndexDefs& indexDefs);
    static void CheckIndexDef(const TVexIndexDef& indexDef);
    // False for a store that checks no constraints (temporary tables hold results as they come).
    virtual bool ChecksConstraints() const { return true; }
    // Which store's table data this is, asked for every row where a type test would cost more.
    enum class TStoreKind : uint8_t { Other, Disk, Temporary };
    virtual TStoreKind StoreKind() const { return TStoreKind::Other; }

    bool FIsRepairing = false;
    TVexPageManager* FPageManager = nullptr;  // set by the store; not owned
    TVexDatabaseData* FDatabaseData;          // the owner
    std::string FTableName;
    std::unique_ptr<TVexBaseFieldManager> FFieldManager;
    std::unique_ptr<TVexBaseConstraintManager> FConstraintManager;
    std::unique_ptr<TVexBaseIndexManager> FIndexManager;
    std::unique_ptr<TVexBaseRecordManager> FRecordManager;
    std::vector<TVexCursor*> FCursorList;  // not owned; its size is the open count
    bool FDisableTempFiles = false;
};

}  // namespace vex
