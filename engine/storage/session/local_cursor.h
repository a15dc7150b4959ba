// The in-process cursor: one table of the session's database seen through the table data of its
// store, with the multi-user protocol of record changes (which locks an edit, a post and a delete
// take, how they notice another session's change, which code they leave in FErrorCode). Every
// operation on the table runs under the database's lock (re-entrant). The cursor does not own
// its table data or database data; it owns its definitions, its record bitmap, its index
// position cache and its open BLOB streams. Edits need FCurrentRecordBuffer, and an update or a
// delete also FEditRecordBuffer (the record as it was when the edit began).
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/table/cursor.h"

namespace vex {

class TVexDatabaseData;
class TVexDiskDatabaseData;
class TVexDiskTableData;
class TVexLocalBLOBStream;
class TVexLocalSession;
class TVexTableData;

class TVexLocalCursor : public TVexCursor {
  public:
    // A closed cursor; the caller sets FSession (a TVexLocalSession), FTableName and the other
    // caller fields before opening it.
    TVexLocalCursor();
    // Closes the table first.
    ~TVexLocalCursor() override;

    // Opens the cursor on table data the caller already has (the index builder).
    void OpenTable(TVexTableData* tableData);

    // Replaces a table of the same name. A failed creation leaves no table behind.
    void CreateTable(TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                     TVexConstraintDefs& constraintDefs) override;
    void DeleteTable() override;
    void EmptyTable() override;
    void RenameTable(const std::string& newTableName) override;
    void InternalInitFieldDefs() override;
    // Nothing when open. A table missing from "MEMORY" or "TEMP" raises 10028.
    void OpenTableByFieldDefs(TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                              TVexConstraintDefs& constraintDefs) override;
    // Open BLOB streams are closed first, while the table is still there to take their data.
    void CloseTable() override;
    void LockTableData() override;
    void UnlockTableData() override;
    // Tables of "MEMORY" and "TEMP" answer true without locking.
    bool LockTable(TVexLockType lockType, int32_t tryCount, int32_t delay,
                   bool allowXIRWAfterSIRW) override;
    bool UnlockTable(TVexLockType lockType, bool ignoreIfNoLock) override;
    // Renames the table's column; the cursor's own definitions stay as they are.
    void RenameField(const std::string& oldName, const std::string& newName) override;
    TVexIndexDefs* GetIndexDefs() override;
    void AddIndex(TVexIndexDef* indexDef) override;
    void DeleteIndex(const std::string& indexName) override;
    void DeleteAllIndexes() override;
    // Output names of a projection stand for the table fields they show.
    std::string FindOrCreateIndex(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                                  const TVexStrings& caseSensitivityList, bool& isCreated) override;
    bool IndexExists(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                     const TVexStrings& caseSensitivityList) override;
    void CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo,
                        TVexCursor* destCursor) override;
    void InternalInitRecord(uint8_t* recordBuffer, bool insertMode) override;
    void FreeRecordBuffer(uint8_t*& buffer) override;
    void ReleaseRecordBufferCaches(uint8_t* buffer) override;
    int64_t GetRecordCount() override;
    TVexGetRecordResult GetRecordBuffer(TVexGetRecordMode getRecordMode) override;
    void SetRecNo(int64_t value) override;
    int64_t GetRecNo() override;
    int32_t CompareRecordsOrder(TVexPageItemID recordID1, TVexPageItemID recordID2) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInsert() override {}
    void InternalEdit() override;
    void InternalCancel(bool toInsert) override;
    void InternalPost(bool toInsert) override;
    void InternalDelete() override;
    // Whether another session holds a lock on the record of FCurrentRecordBuffer.
    bool IsRecordLocked() override;
    void ApplyDistinct(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                       const TVexStrings& caseSensitivityList) override;
    // Filters, Locate and record-match tests need the SQL engine's expressions (20342 without).
    void ActivateFilters(const std::string& filterText, bool caseInsensitive,
                         bool partialKey) override;
    void DeactivateFilters() override;
    bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, bool caseInsensitive,
                bool partialKey) override;
    bool FindKey(TVexSearchCondition searchCondition) override;
    bool IsAnyRecordMatchCondition(const std::string& fieldName, TVexDataOperator op,
                                   const TVexVariant& value) override;
    // The stream is a TVexLocalBLOBStream kept in FBLOBStreams until InternalCloseBLOB or
    // ClearBLOBStreams. In a multi-user database a refused table lock raises 20340 for a mode
    // that writes, and gives nullptr for reading.
    TVexStream* InternalCreateBlobStream(bool toInsert, bool toEdit, int32_t fieldNo,
                                         TVexBLOBOpenMode openMode,
                                         bool canDoGetRecordBuffer) override;
    void InternalCloseBLOB(int32_t fieldNo) override;
    void ClearBLOBStreams(bool writeOnly) override;
    int64_t LastAutoincValue(int32_t fieldNo) override;
    void BeginBatchUpdate() override;
    void EndBatchUpdate() override;
    void CancelBatchUpdate() override;
    bool CheckConstraints(bool toInsert) override;

    TVexTableData* FTableData = nullptr;        // not owned; nullptr while closed
    TVexDatabaseData* FDatabaseData = nullptr;  // the session's; not owned

  protected:
    void ClearRecordBitmap() override;

  private:
    TVexLocalSession& Session() const;
    // FDatabaseData := the session's; 20343 when the session is not connected.
    TVexDatabaseData& RefreshDatabaseData();
    int32_t SessionID() const;
    bool MultiUser() const;
    bool InTransaction() const;
    void CheckWritable() const;
    bool IsTemporaryTable() const;
    TVexDiskTableData* DiskTable() const;
    bool IsDiskTable() const;
    // The store's locks of a disk table between sessions; true for other tables.
    bool DiskLockTable(TVexLockType lockType, int32_t tryCount, int32_t delay, bool allowXIRW);
    bool DiskUnlockTable(TVexLockType lockType, bool ignoreIfNoLock);
    bool DiskLockRecord(TVexPageItemID recordID, int32_t tryCount, int32_t delay);
    bool DiskUnlockRecord(TVexPageItemID recordID);
    bool DiskIsRecordLocked(TVexPageItemID recordID);
    void DiskLoadMostUpdated();
    void DiskClearModifiedBLOBFields(uint8_t* recordBuffer);
    // Lets go of the table data after a close; a disk table's data is freed with its last cursor.
    void ReleaseTableData();
    // Forgets FTableData when the store destroyed it (a dropped memory or temporary table).
    void ForgetTableDataIfGone(TVexDatabaseData& data);
    // Tries the table lock attempts times, leaving the database lock during each wait.
    bool LockTableWithSleeps(TVexLockType lockType, int32_t attempts, int32_t sleepMS);
    // Single-user database file: waits for the right to change while another session's
    // transaction or batch has changed tables, and keeps it within a transaction or batch of its
    // own. False when the wait ran out.
    // The file's right to change that a row change takes, or nullptr where there is none.
    TVexDiskDatabaseData* WriteGate() const;
    bool AcquireWrite(int32_t attempts, int32_t sleepMS);
    void ReleaseWrite();
    void PostBody(bool toInsert);
    void DeleteBody();
    // Single-user disk table: what the table looked like before the last read of the record
    // at the cursor's position, when it found one. The database's change generation moves on
    // with every commit and rollback of any session (no other process writes the file), the
    // table's state with every record this session (or any) adds, changes or deletes. While
    // both stand, the record reads as it did.
    struct TReadStamp {
        bool Valid = false;
        const void* Table = nullptr;
        uint64_t Generation = 0;
        int32_t TableState = 0;
        TVexPageItemID RecordID;
        const uint8_t* Buffer = nullptr;
    };
    bool TakeReadStamp(TReadStamp& stamp) const;
    TVexGetRecordResult StampedRead(TVexGetRecordMode getRecordMode);
    // Whether the row to change, read into the current buffer by the last read, cannot read any
    // other way now: the caller changes rows at their bookmarks (Table.FChangesByBookmark), the
    // view shows every record, and nothing moved since. Then the check of a row changed or
    // deleted meanwhile, a read of the same bytes, is left out.
    bool LastReadStillCurrent();
    TReadStamp FLastRead;
    bool FStampReads = false;
    TVexPageItemID BookmarkRecordID() const;
    void RefreshDefinitions();
    TVexStrings TableFieldNames(const TVexStrings& fieldNames) const;
    void CloseBLOBStream(TVexLocalBLOBStream* stream);
    TVexLocalBLOBStream* BLOBStreamAt(size_t index, const TVexError& nilError) const;
};

}  // namespace vex
