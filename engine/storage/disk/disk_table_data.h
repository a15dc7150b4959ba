// The table data of one table of a database file: its storage created, opened, closed, emptied,
// renamed and deleted; its locks, metadata and most-updated internal files; records and BLOBs
// changed and read, in multi-user mode under the table locks that other processes see.
// Lock order: the database's lock (every operation), then the table-list lock, then table locks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/disk/disk_blob_manager.h"
#include "engine/storage/disk/disk_record_manager.h"
#include "engine/storage/space/internal_file.h"
#include "engine/storage/temp/temporary_page_manager.h"
#include "engine/storage/view/record_navigation.h"

namespace vex {

class TVexDiskDatabaseData;
class TVexDiskPageManager;

// What the multi-user protocol has cost so far (tests and measurements read it).
struct TVexDiskTableLockCounts {
    int64_t TableLocks = 0;        // LockTable calls that reached the lock manager
    int64_t TableUnlocks = 0;      // UnlockTable calls that reached the lock manager
    int64_t MostUpdatedLoads = 0;  // LoadMostUpdated runs
};

class TVexDiskTableData : public TVexViewTableData {
  public:
    explicit TVexDiskTableData(TVexDiskDatabaseData* databaseData);
    ~TVexDiskTableData() override;
    TStoreKind StoreKind() const override { return TStoreKind::Disk; }

    void CreateRecordManager() override;
    void CreateFieldManager(TVexFieldDefs& fieldDefs) override;
    void CreateIndexManager(TVexIndexDefs& indexDefs) override;
    void CreateConstraintManager(TVexConstraintDefs& constraintDefs) override;
    // The base, then the table's temporary index pages of the session (always).
    void ApplyChanges(int32_t sessionID, bool inTransaction) override;
    void CancelChanges(int32_t sessionID, bool inTransaction) override;
    // Written in the system session and applied at once; on failure nothing of it reaches the
    // file. 20128 without fields.
    void CreateTable(TVexCursor* cursor, TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                     TVexConstraintDefs& constraintDefs) override;
    // Frees the storage and this object (the caller must not touch it after). A table another
    // cursor or process has open is refused and left as it is.
    void DeleteTable(TVexCursor* cursor, bool designMode) override;
    void EmptyTable(TVexCursor* cursor) override;
    // Fails while another cursor or process has the table open. The object keeps its old name:
    // the caller lets go of it (FreeIfNoCursorsConnected) so that the old name is not reused.
    void RenameTable(const std::string& newTableName, TVexCursor* cursor) override;
    // The first cursor loads the table; every cursor takes ltIS (ltX when exclusive) between
    // processes: 20242, 20208, 20209. A cursor refused its lock stays in FCursorList.
    void OpenTable(TVexCursor* cursor) override;
    // The last cursor frees the managers and the internal file objects.
    void CloseTable(TVexCursor* cursor) override;
    void RenameField(const std::string& fieldName, const std::string& newFieldName) override;
    void AddIndex(TVexIndexDef* indexDef, TVexCursor* cursor) override;
    void DeleteIndex(int32_t indexID, TVexCursor* cursor) override;
    // (last record page + 1) × records per page; 1 without record pages.
    int64_t GetMaxRowNo(int32_t sessionID) override;
    // Page × records per page + slot, in 64 bits.
    int64_t RecordIDToRowNo(TVexPageItemID recordID) override;
    void RowNoToRecordID(TVexPageItemID& recordID, int64_t rowNo) override;
    void ClearBlobsCacheInRecordBuffer(uint8_t* buffer) override;
    // Multi-user: under the shared table lock; a lock that cannot be had raises 20212, so that
    // a busy table is never taken for a missing row.
    TVexGetRecordResult GetRecordBuffer(TVexCursor* cursor,
                                        TVexGetRecordMode getRecordMode) override;
    bool Locate(TVexCursor* cursor, TVexExpression* searchExpression) override;
    bool FindKey(TVexCursor* cursor, TVexSearchCondition searchCondition) override;
    void WriteBLOBFieldToRecordBuffer(TVexCursor* cursor, int32_t fieldNo,
                                      TVexStream* blobStream) override;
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
    bool InsertRecord(TVexCursor*& cursor) override;
    // Leaves the cursor next to where the record was. False, and nothing changed, when the
    // record is no longer stored (update likewise).
    bool DeleteRecord(TVexCursor* cursor) override;
    bool UpdateRecord(TVexCursor* cursor) override;
    void SetRecNo(TVexCursor* cursor, int64_t recNo) override;
    int64_t GetRecNo(TVexCursor* cursor) override;
    void InternalSetRecNo(TVexCursor* cursor, int64_t recNo) override;
    int64_t InternalGetRecNo(TVexCursor* cursor) override;
    int64_t InternalGetRecordCount(TVexCursor* cursor) override;
    int64_t LastAutoincValue(int32_t fieldNo, TVexBaseSession* session) override;
    void Rollback(int32_t sessionID) override;

    // Destroys this object unless a cursor has it open; true when it did.
    bool FreeIfNoCursorsConnected();
    // headerState: the file header's State read under the session's ltS or ltRW on the table
    // just taken (RestoreIfCommitInterrupted); when the cached counters were last checked
    // against the file under the same State, nothing can have changed them and the check is
    // skipped.
    void LoadMostUpdated(int32_t sessionID, std::optional<int32_t> headerState = std::nullopt);
    // ofRowChange: the save that ends a row's insert, update or delete, which a single-user
    // session may hold back until its pages are applied or the file is read (see TCountersWrite).
    void SaveMostUpdated(int32_t sessionID, bool ofRowChange = false);
    // The counters file's content in the session's view, a save held back from its page
    // included (what a load would read).
    std::vector<uint8_t> MostUpdatedContent(int32_t sessionID, bool synchronizeAllowed);
    void LoadMetadata(int32_t sessionID);
    void SaveMetadata(int32_t sessionID);
    // Forced: also the BLOB values written to the buffer and not stored yet.
    void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* recordBuffer);

    // Single-user: True at once (IsRecordLocked: False). Refusals are results.
    bool LockTable(int32_t sessionID, TVexLockType lockType, int32_t tryCount, int32_t delay,
                   bool allowXIRWAfterSIRW);
    bool UnlockTable(int32_t sessionID, TVexLockType lockType, bool ignoreIfNoLock);
    // LockTable that also gives, for a granted ltS or ltRW, the header's State read under it
    // (RestoreIfCommitInterrupted), for LoadMostUpdated.
    bool LockTable(int32_t sessionID, TVexLockType lockType, int32_t tryCount, int32_t delay,
                   bool allowXIRWAfterSIRW, std::optional<int32_t>& headerState);
    bool LockRecord(int32_t sessionID, TVexPageItemID recordID, int32_t tryCount, int32_t delay);
    bool UnlockRecord(int32_t sessionID, TVexPageItemID recordID);
    // Whether another session holds a lock on the record.
    bool IsRecordLocked(int32_t sessionID, TVexPageItemID recordID);

    // The waits for a table lock: at open (50 tries about 100 ms apart) and around a read (2,250
    // tries about 40 ms apart).
    void SetOpenLockWait(int32_t tryCount, int32_t delayMS) {
        FOpenLockTryCount = tryCount;
        FOpenLockDelayMS = delayMS;
    }
    void SetReadLockWait(int32_t tryCount, int32_t delayMS) {
        FReadLockTryCount = tryCount;
        FReadLockDelayMS = delayMS;
    }

    TVexDiskRecordManager* RecordManager() const {
        return static_cast<TVexDiskRecordManager*>(FRecordManager.get());
    }
    bool MultiUser() const;
    TVexDiskTableLockCounts LockCounts() const;

    int32_t FTableID = -1;
    std::unique_ptr<TVexTableLocksFile> FTableLocksFile;
    std::unique_ptr<TVexInternalDBTransactedAccessFile> FTableMetadataFile;
    std::unique_ptr<TVexInternalDBTransactedAccessFile> FTableMostUpdatedFile;
    std::unique_ptr<TVexDiskBlobManager> FBlobManager;
    std::unique_ptr<TVexTemporaryPageManager> FTemporaryPageManager;
    bool FExclusive = false;
    bool FIsChangingTableList = false;
    int32_t FLastUsedTableState = -1;

  private:
    class TReadHold;

    TVexDiskDatabaseData& DiskData() const;
    TVexDiskPageManager& DiskPageManager() const;
    // Creates the three internal file objects over the pages the table list names.
    void OpenInternalFiles(int32_t metadataPageNo, int32_t mostUpdatedPageNo, int32_t locksPageNo);
    void FreeInternalFiles();
    // Every manager, in the order that lets each go before what it uses.
    void FreeManagers();
    void LoadTable(TVexCursor* cursor);
    void RepairTable(int32_t sessionID);
    bool HasBLOBFields() const;
    // The session holds ltS or ltRW on the table and the counters in memory were loaded or
    // saved by it under that lock: no other process can have changed them since.
    bool HoldsLoadedLock(int32_t sessionID) const;
    void CountersAreViewOf(int32_t sessionID);
    // The session still holds the lock that kept other writers out of the table when a read of
    // it last checked the counters and pages against the file, and the counters are its view.
    bool HoldsWriterView(int32_t sessionID);
    // After a checked read: remembers the session's writer-excluding lock, if it holds one.
    void NoteWriterView(int32_t sessionID);
    void ApplyIfNoBatch(TVexCursor* cursor, int32_t sessionID);
    // The record is stored in the session's view; read into `into` when given, else without
    // copying it.
    bool RecordExists(int32_t sessionID, TVexPageItemID recordID, uint8_t* into = nullptr);
    // What the two probes of a delete tell (a record after recordID in the cursor's view and
    // one before it, and where a probe that finds none leaves the cursor), found without
    // converting a record. Empty when only the probes can tell: a restricted view, or an index
    // position the cursor's cache does not hold.
    struct TDeleteProbe {
        bool Between = false;
        TVexPageItemID Position;
    };
    std::optional<TDeleteProbe> ProbeBesideDeleted(TVexCursor* cursor, int32_t sessionID,
                                                   TVexPageItemID recordID);
    // A read of the session under the multi-user protocol; lockedError when the shared table
    // lock cannot be had.
    template <typename F>
    auto UnderReadLock(TVexCursor* cursor, const TVexError& lockedError, F&& read);

    struct THeldLock {
        int32_t Count = 0;
        bool Loaded = false;
    };

    // The counts are read by callers that hold no lock; the rest is also under the database's.
    mutable std::mutex FBookkeeping;
    TVexDiskTableLockCounts FLockCounts;
    // ltS and ltRW locks each session holds through this object.
    std::unordered_map<int32_t, THeldLock> FHeldLocks;
    // The session whose view of the table the in-memory counters hold (-1: none).
    int32_t FCountersSessionID = -1;
    // The bytes of the counters file as the last save or load of a single-user session left
    // them, under the page manager's change generation of that moment. While the session and the
    // generation are the same nothing else has written the file in that session's view (every
    // write is a save, which takes the copy over), so a load may read the copy instead.
    struct TCountersCopy {
        bool Valid = false;
        int32_t SessionID = -1;
        uint64_t Generation = 0;
        std::vector<uint8_t> Bytes;
    };
    TCountersCopy FCountersCopy;
    void KeepCountersCopy(int32_t sessionID, const uint8_t* bytes, int32_t length);
    // The last save written to the counters file in a single-user session's pages, and a later
    // save of a row change held back from them. Inside a transaction or batch only the last save
    // before the apply reaches the file, and between two saves nothing reads the session's page
    // but a load, so a save of a row change under the same change generation as the written one
    // (its page already among the session's changed pages, the size the same) is held and the
    // page written when the session's pages are applied (the page manager asks first), when a
    // load of the session reads the file, when another session writes, or when the table
    // closes; a cancel drops it with the pages.
    class TCountersWrite final : public TVexHeldPageWrites {
      public:
        explicit TCountersWrite(TVexDiskTableData& table) : FTable(table) {}
        void WriteHeld(int32_t sessionID) override;
        void DropHeld(int32_t sessionID) override;

        int32_t SessionID = -1;  // the session whose page the written save is in
        uint64_t Generation = 0;
        int32_t Length = -1;
        bool Held = false;  // Bytes are newer than the page (the page manager knows this holder)
        std::vector<uint8_t> Bytes;

      private:
        TVexDiskTableData& FTable;
    };
    TCountersWrite FCountersWrite{*this};
    // The held save written into its session's page.
    void WriteHeldCounters();
    // Held save forgotten, the written one too.
    void ForgetCountersWrite();
    // The session holding a record page index rebuilt for a repair that the file could not
    // take (-1: none); its changes are dropped when the table closes.
    int32_t FRebuiltUnsavedSessionID = -1;
    // Reads of a session nested in one operation: only the outermost locks and reloads.
    std::unordered_map<int32_t, int32_t> FReadDepth;
    // The header's State under which the cached counters' pages were last checked against the
    // file (by any session of this process); none when that check was made without one.
    std::optional<int32_t> FCountersCheckedAt;
    // The writer-excluding hold reads trust, told apart from a later one by the session's count
    // of released writer locks and the file's reopen count; TableState is the counter its cached
    // pages are checked under.
    struct TWriterView {
        int32_t SessionID = -1;
        uint64_t Releases = 0;
        int64_t Reopens = 0;
        int32_t TableState = -1;
    };
    TWriterView FWriterView;
    int32_t FOpenLockTryCount = 50;
    int32_t FOpenLockDelayMS = 100;
    int32_t FReadLockTryCount = 2250;
    int32_t FReadLockDelayMS = 40;
};

}  // namespace vex
