// The table data of one in-memory table: records in a memory record manager, index pages in the
// table's own memory page manager, BLOB values in a handle table of the table. Every operation
// runs under the database's lock (taken here where the local cursor does not hold it).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/memory/in_process_store.h"
#include "engine/storage/memory/memory_blob_table.h"
#include "engine/storage/memory/memory_page_manager.h"
#include "engine/storage/memory/memory_record_manager.h"

namespace vex {

class TVexMemoryTableData : public TVexInProcessTableData {
  public:
    TVexMemoryTableData(TVexDatabaseData* databaseData, int32_t allocRecordsBy);
    ~TVexMemoryTableData() override;

    void CreateRecordManager() override;
    void CreateIndexManager(TVexIndexDefs& indexDefs) override;
    void CreateConstraintManager(TVexConstraintDefs& constraintDefs) override;
    // No field definitions raise 10025.
    void CreateTable(TVexCursor* cursor, TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                     TVexConstraintDefs& constraintDefs) override;
    // Destroys this object unless designMode is set and cursors remain.
    void DeleteTable(TVexCursor* cursor, bool designMode) override;
    void EmptyTable(TVexCursor* cursor) override;
    void OpenTable(TVexCursor* cursor) override;
    // The last cursor to close lets go of the BLOB values no record holds any more.
    void CloseTable(TVexCursor* cursor) override;
    int64_t GetMaxRowNo(int32_t sessionID) override;
    int64_t RecordIDToRowNo(TVexPageItemID recordID) override;
    void RowNoToRecordID(TVexPageItemID& recordID, int64_t rowNo) override;
    // Expects the stream InternalCreateBlobStream gave. The new value goes into the cursor's
    // current record buffer; the old one stays until no stored record and no cursor holds it.
    void WriteBLOBFieldToRecordBuffer(TVexCursor* cursor, int32_t fieldNo,
                                      TVexStream* blobStream) override;
    // Sets the field NULL; the value itself is let go with the record that stored it.
    void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override;
    std::unique_ptr<TVexStream> InternalCreateBlobStream(TVexCursor* cursor, bool toInsert,
                                                         int32_t fieldNo,
                                                         TVexBLOBOpenMode openMode) override;
    void GetDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t* recordBuffer,
                           TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                           uint8_t*& pBlobData) override;
    void SetDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t* recordBuffer,
                           TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                           uint8_t*& pBlobData) override;
    void FreeDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t* recordBuffer,
                            TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                            uint8_t*& pBlobData) override;
    // A failure after the record was stored takes it out again, so no half-stored row remains.
    bool InsertRecord(TVexCursor*& cursor) override;
    bool DeleteRecord(TVexCursor* cursor) override;
    // False for a record that is not (any longer) there.
    bool UpdateRecord(TVexCursor* cursor) override;
    void InternalSetRecNo(TVexCursor* cursor, int64_t recNo) override;
    int64_t InternalGetRecNo(TVexCursor* cursor) override;
    int64_t InternalGetRecordCount(TVexCursor* cursor) override;
    int64_t LastAutoincValue(int32_t fieldNo, TVexBaseSession* session) override;

    TVexMemoryRecordManager* RecordManager() const {
        return static_cast<TVexMemoryRecordManager*>(FRecordManager.get());
    }
    const TVexMemoryBLOBTable& BLOBs() const { return FBLOBs; }

    int32_t FLoadedRecordCount = 0;
    int32_t FAllocRecordsBy;

  private:
    // The value of a non-NULL BLOB field; 20310 for a handle the table does not hold, nilError
    // for none.
    TVexMemoryBLOB& BLOBOf(const uint8_t* recordBuffer, int32_t fieldNo, const TVexError& nilError);
    // Every BLOB handle of a record buffer must be one of the table's.
    void CheckBLOBHandles(const uint8_t* recordBuffer);
    void AddStoredRefs(const uint8_t* recordBuffer);
    void ReleaseStoredRefs(const uint8_t* recordBuffer);
    // Frees unreferenced BLOB values when no open cursor can hold one.
    void CollectIfUnused();
    bool HasBLOBFields() const;
    // Logs the change; an entry holds a stored reference to the BLOB values of its old record,
    // so they outlive the change until it is kept or taken back.
    void LogRecordChange(TVexCursor* cursor, TVexUndoEntry::TKind kind, TVexPageItemID recordID,
                         const uint8_t* oldRecord);
    // Takes back an insert, update or delete. A record another session has deleted since stays
    // deleted; a deleted record whose slot has been taken again comes back in a new slot.
    void UndoChange(TVexUndoEntry& entry) override;
    void ForgetChange(TVexUndoEntry& entry) override;

    std::unique_ptr<TVexMemoryPageManager> FOwnPageManager;
    TVexMemoryBLOBTable FBLOBs;
};

// The index object of a memory or temporary table's indexes.
TVexIndexFactory StoreIndexFactory();

}  // namespace vex
