// Disk table data: the table's storage and internal files, its metadata and most-updated values,
// and the multi-user protocol around its reads and writes.
#include "engine/storage/disk/disk_table_data.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/btree/record_index.h"
#include "engine/storage/catalog/lock_manager.h"
#include "engine/storage/catalog/table_list.h"
#include "engine/storage/disk/disk_blob_manager.h"
#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/database_file_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/memory/blob_value_stream.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/view/record_search.h"

namespace vex {

namespace {

bool InTransaction(const TVexCursor* cursor) {
    return cursor != nullptr && cursor->Table.FSession != nullptr &&
           cursor->Table.FSession->FInTransaction;
}

// The cursor's FExclusive set for the length of a structural change, restored on every way out.
class TForcedExclusive {
  public:
    explicit TForcedExclusive(TVexCursor* cursor)
        : FCursor(cursor), FSaved(cursor->Table.FExclusive) {
        cursor->Table.FExclusive = true;
    }
    ~TForcedExclusive() { FCursor->Table.FExclusive = FSaved; }
    TForcedExclusive(const TForcedExclusive&) = delete;
    TForcedExclusive& operator=(const TForcedExclusive&) = delete;

  private:
    TVexCursor* FCursor;
    bool FSaved;
};

// Runs a cleanup step whose own failure must not hide the one being reported.
template <typename F>
void Quietly(F&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// The table-pages cache manager's bracket of one piece of work on the table.
class TTableWork {
  public:
    TTableWork(TVexDiskPageManager& pageManager, bool multiUser, TVexSessionID sessionID,
               TVexTableID tableID)
        : FManager(multiUser ? &pageManager.TablePagesCacheManager() : nullptr),
          FSessionID(sessionID),
          FTableID(tableID) {
        if (FManager != nullptr) FManager->BeginWorkWithTable(sessionID, tableID);
    }
    ~TTableWork() {
        if (FManager != nullptr) FManager->EndWorkWithTable(FSessionID, FTableID);
    }
    TTableWork(const TTableWork&) = delete;
    TTableWork& operator=(const TTableWork&) = delete;

  private:
    TVexDiskTablePagesCacheManager* FManager;
    TVexSessionID FSessionID;
    TVexTableID FTableID;
};

// A record change outside a transaction and a batch that fails, or is refused once it has
// begun, leaves nothing behind: the session's changed pages are dropped and the table's counters
// read again, so the next apply commits only its own change. Kept() when the change is done.
class TChangeGuard {
  public:
    TChangeGuard(TVexDiskTableData& table, const TVexCursor* cursor, int32_t sessionID)
        : FTable(table),
          FSessionID(sessionID),
          FActive(!InTransaction(cursor) && !cursor->Table.FBatchUpdate) {}
    ~TChangeGuard() {
        if (!FActive) return;
        try {
            FTable.FPageManager->CancelChanges(FSessionID);
            FTable.LoadMostUpdated(FSessionID);
        } catch (...) {
            // The change's own failure is the one to report.
        }
    }
    TChangeGuard(const TChangeGuard&) = delete;
    TChangeGuard& operator=(const TChangeGuard&) = delete;
    void Kept() { FActive = false; }

  private:
    TVexDiskTableData& FTable;
    int32_t FSessionID;
    bool FActive;
};

}  // namespace

// The shared table lock of one read, and the reload of the table's counters under it. Reads
// nested in one operation of the session (the neighbour probe of a delete, a search that reads
// records) find the hold taken and do no lock or reload work of their own; so does a session
// that already holds ltS or ltRW on the table (taken through LockTable by its cursor) while the
// counters in memory are the view it loaded under that lock. A session whose ltXIRW, ltRW or ltX
// has been held since a read checked the counters and the header under it (an edit, post or
// delete, and every read of a transaction that changes the table) takes no shared lock either:
// that ltS would be covered and take no byte, and with every other writer of the table kept out
// since the check, the header's look, the counters' reload and the pages' checks could only find
// what the check found.
class TVexDiskTableData::TReadHold {
  public:
    TReadHold(TVexDiskTableData& table, int32_t sessionID)
        : FTable(table), FSessionID(sessionID), FMultiUser(table.MultiUser()) {}
    ~TReadHold() {
        if (!FEntered) return;
        int32_t& depth = FTable.FReadDepth[FSessionID];
        if (--depth > 0) return;
        FTable.FReadDepth.erase(FSessionID);
        if (FLocked) Quietly([&] { FTable.UnlockTable(FSessionID, ltS, false); });
        if (FCacheMarked)
            FTable.DiskPageManager().TablePagesCacheManager().TableIsSUnlocked(
                TVexSessionID(FSessionID), TVexTableID(FTable.FTableID));
    }
    TReadHold(const TReadHold&) = delete;
    TReadHold& operator=(const TReadHold&) = delete;

    // False when the shared lock could not be had (nothing held then). Single-user: True.
    bool Enter() {
        if (!FMultiUser) return true;
        int32_t& depth = FTable.FReadDepth[FSessionID];
        if (depth > 0) {
            ++depth;
            FEntered = true;
            return true;
        }
        const bool ownView = FTable.HoldsLoadedLock(FSessionID);
        if (!ownView && FTable.HoldsWriterView(FSessionID)) {
            // The cached pages stay checked under the counter of the checked read.
            TVexDiskTablePagesCacheManager& cache =
                FTable.DiskPageManager().TablePagesCacheManager();
            cache.TableIsSLocked(TVexSessionID(FSessionID), TVexTableID(FTable.FTableID));
            cache.SetIsMostUpdatedLoaded(TVexSessionID(FSessionID), TVexTableID(FTable.FTableID),
                                         FTable.FWriterView.TableState);
            FCacheMarked = true;
            depth = 1;
            FEntered = true;
            return true;
        }
        std::optional<int32_t> headerState;
        if (!ownView) {
            if (!FTable.LockTable(FSessionID, ltS, FTable.FReadLockTryCount,
                                  FTable.FReadLockDelayMS, true, headerState)) {
                FTable.FReadDepth.erase(FSessionID);
                return false;
            }
            FLocked = true;
        }
        depth = 1;
        FEntered = true;
        if (!ownView) {
            FTable.LoadMostUpdated(FSessionID, headerState);
            // Only a look that found the header whole: a flagged one was a dead writer's.
            if (headerState.has_value()) FTable.NoteWriterView(FSessionID);
        }
        return true;
    }

  private:
    TVexDiskTableData& FTable;
    int32_t FSessionID;
    bool FMultiUser;
    bool FEntered = false;
    bool FLocked = false;
    bool FCacheMarked = false;
};

TVexDiskTableData::TVexDiskTableData(TVexDiskDatabaseData* databaseData)
    : TVexViewTableData(databaseData) {
    FPageManager = databaseData->FPageManager;
}

TVexDiskTableLockCounts TVexDiskTableData::LockCounts() const {
    std::lock_guard<std::mutex> guard(FBookkeeping);
    return FLockCounts;
}

TVexDiskTableData::~TVexDiskTableData() {
    FCursorList.clear();
    FreeManagers();
    FreeInternalFiles();
}

TVexDiskDatabaseData& TVexDiskTableData::DiskData() const {
    return static_cast<TVexDiskDatabaseData&>(*FDatabaseData);
}

TVexDiskPageManager& TVexDiskTableData::DiskPageManager() const {
    return static_cast<TVexDiskPageManager&>(*FPageManager);
}

bool TVexDiskTableData::MultiUser() const {
    return FDatabaseData->FMultiUser;
}

bool TVexDiskTableData::HasBLOBFields() const {
    if (FFieldManager == nullptr) return false;
    const TVexFieldDefs& defs = FFieldManager->FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (defs.GetDef(i)->IsBlob()) return true;
    return false;
}

void TVexDiskTableData::FreeManagers() {
    FBlobManager.reset();
    FRecordManager.reset();
    FConstraintManager.reset();
    // The indexes keep temporary pages in the temporary page manager: they go first.
    FIndexManager.reset();
    FTemporaryPageManager.reset();
    FFieldManager.reset();
}

void TVexDiskTableData::OpenInternalFiles(int32_t metadataPageNo, int32_t mostUpdatedPageNo,
                                          int32_t locksPageNo) {
    FCountersCopy.Valid = false;
    ForgetCountersWrite();
    FTableLocksFile = std::make_unique<TVexTableLocksFile>(DiskPageManager());
    FTableMetadataFile =
        std::make_unique<TVexInternalDBTransactedAccessFile>(DiskPageManager(), ptTableMetaData);
    FTableMostUpdatedFile =
        std::make_unique<TVexInternalDBTransactedAccessFile>(DiskPageManager(), ptTableMostUpdated);
    if (locksPageNo >= 0) FTableLocksFile->OpenFile(locksPageNo);
    if (metadataPageNo >= 0) FTableMetadataFile->OpenFile(metadataPageNo);
    if (mostUpdatedPageNo >= 0) FTableMostUpdatedFile->OpenFile(mostUpdatedPageNo);
}

void TVexDiskTableData::FreeInternalFiles() {
    FCountersCopy.Valid = false;
    ForgetCountersWrite();
    FTableLocksFile.reset();
    FTableMetadataFile.reset();
    FTableMostUpdatedFile.reset();
}

// ---------------------------------------------------------------------------------------------
// Managers

void TVexDiskTableData::CreateRecordManager() {
    FRecordManager.reset();
    const int32_t recordSize = GetRecordSize();
    const int32_t diskRecordSize = FFieldManager->FFieldDefs.GetDiskRecordBufferSize();
    auto manager =
        std::make_unique<TVexDiskRecordManager>(DiskPageManager(), *FFieldManager, FTableID);
    manager->Init(recordSize, diskRecordSize, FFieldManager->FFieldDefs.GetCount());
    manager->SetDatabaseLock(DatabaseLock());
    FRecordManager = std::move(manager);
}

void TVexDiskTableData::CreateFieldManager(TVexFieldDefs& fieldDefs) {
    FFieldManager.reset();
    TVexTableData::CreateFieldManager(fieldDefs);
}

void TVexDiskTableData::CreateIndexManager(TVexIndexDefs& indexDefs) {
    FIndexManager.reset();
    FTemporaryPageManager = std::make_unique<TVexTemporaryPageManager>(FDisableTempFiles);
    FTemporaryPageManager->SetDatabaseLock(DatabaseLock());
    FIndexManager = std::make_unique<TVexBaseIndexManager>(this, FTemporaryPageManager.get(),
                                                           BTreeRecordIndexFactory());
    TVexTableData::CreateIndexManager(indexDefs);
}

void TVexDiskTableData::CreateConstraintManager(TVexConstraintDefs& constraintDefs) {
    FConstraintManager.reset();
    InitConstraintManager(constraintDefs, err::StoreForeignKeyNotImplemented);
}

void TVexDiskTableData::ApplyChanges(int32_t sessionID, bool inTransaction) {
    if (!inTransaction) FWriterView.SessionID = -1;
    const bool ownCopy = FCountersCopy.Valid && FCountersCopy.SessionID == sessionID &&
                         FCountersCopy.Generation == FPageManager->ChangeGeneration();
    TVexTableData::ApplyChanges(sessionID, inTransaction);
    // The session's own commit leaves the file in its view as it was.
    if (ownCopy) FCountersCopy.Generation = FPageManager->ChangeGeneration();
    if (FTemporaryPageManager != nullptr) FTemporaryPageManager->ApplyChanges(sessionID);
}

void TVexDiskTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
    FWriterView.SessionID = -1;
    TVexTableData::CancelChanges(sessionID, inTransaction);
    if (!inTransaction && FCountersSessionID == sessionID) FCountersSessionID = -1;
    if (FTemporaryPageManager != nullptr) FTemporaryPageManager->CancelChanges(sessionID);
}

// ---------------------------------------------------------------------------------------------
// Most-updated values and metadata

void TVexDiskTableData::SaveMostUpdated(int32_t sessionID, bool ofRowChange) {
    const int32_t capacity = (FFieldManager->FFieldDefs.GetCount() * 8 + 8) * 4;
    // The exact length first: nothing is written past the buffer, and nothing at all when the
    // counters do not fit.
    const int32_t length = FFieldManager->MostUpdatedSize() + 8;
    if (length > capacity) throw EVexException(err::InvalidTableHeaderData);
    // Written after every row change: a few bytes, kept on the stack unless there are many
    // autoincrement columns.
    TVexLocalBuffer<256> buffer(length);
    uint8_t* const bytes = buffer.Bytes();
    int32_t offset = 0;
    FFieldManager->SaveMostUpdated(bytes, offset);
    RecordManager()->SaveMostUpdated(bytes, offset);
    TCountersWrite& written = FCountersWrite;
    if (ofRowChange && !MultiUser() && written.SessionID == sessionID &&
        written.Generation == FPageManager->ChangeGeneration() && written.Length == offset) {
        written.Bytes.assign(bytes, bytes + offset);
        if (!written.Held) {
            FPageManager->AddHeldWrites(&written);
            written.Held = true;
        }
    } else {
        // Another session's held save goes to its page first: one is held at a time. This
        // session's own is older than this save and is dropped.
        if (written.Held && written.SessionID != sessionID) WriteHeldCounters();
        ForgetCountersWrite();
        FCountersCopy.Valid = false;
        FTableMostUpdatedFile->WriteFile(sessionID, bytes, offset, acaNone, 0);
        if (!MultiUser()) {
            written.SessionID = sessionID;
            written.Generation = FPageManager->ChangeGeneration();
            written.Length = offset;
        }
    }
    KeepCountersCopy(sessionID, bytes, offset);
    FLastUsedTableState = FRecordManager->FTableState;
    CountersAreViewOf(sessionID);
}

std::vector<uint8_t> TVexDiskTableData::MostUpdatedContent(int32_t sessionID,
                                                           bool synchronizeAllowed) {
    if (FCountersWrite.Held && FCountersWrite.SessionID == sessionID) return FCountersWrite.Bytes;
    return FTableMostUpdatedFile->ReadContent(sessionID, synchronizeAllowed);
}

void TVexDiskTableData::WriteHeldCounters() {
    TCountersWrite& written = FCountersWrite;
    if (!written.Held) return;
    FTableMostUpdatedFile->WriteFile(written.SessionID, written.Bytes.data(),
                                     static_cast<int32_t>(written.Bytes.size()), acaNone, 0);
    written.Held = false;
    FPageManager->RemoveHeldWrites(&written);
}

void TVexDiskTableData::ForgetCountersWrite() {
    TCountersWrite& written = FCountersWrite;
    if (written.Held) FPageManager->RemoveHeldWrites(&written);
    written.Held = false;
    written.SessionID = -1;
    written.Length = -1;
}

void TVexDiskTableData::TCountersWrite::WriteHeld(int32_t sessionID) {
    if (Held && sessionID == SessionID) FTable.WriteHeldCounters();
}

void TVexDiskTableData::TCountersWrite::DropHeld(int32_t sessionID) {
    if (Held && sessionID == SessionID) FTable.ForgetCountersWrite();
}

void TVexDiskTableData::KeepCountersCopy(int32_t sessionID, const uint8_t* bytes,
                                         int32_t length) {
    // Another process may write a shared file at any time: the copy is single-user's only.
    if (MultiUser()) return;
    FCountersCopy.Bytes.assign(bytes, bytes + length);
    FCountersCopy.SessionID = sessionID;
    FCountersCopy.Generation = FPageManager->ChangeGeneration();
    FCountersCopy.Valid = true;
}

void TVexDiskTableData::LoadMostUpdated(int32_t sessionID, std::optional<int32_t> headerState) {
    if (FTableMostUpdatedFile == nullptr) throw EVexException(err::MostUpdatedFileNil);
    {
        std::lock_guard<std::mutex> guard(FBookkeeping);
        ++FLockCounts.MostUpdatedLoads;
    }
    TVexDiskTablePagesCacheManager& cache = DiskPageManager().TablePagesCacheManager();
    bool synchronize = !(MultiUser() && cache.GetIsMostUpdatedLoaded(TVexSessionID(sessionID),
                                                                     TVexTableID(FTableID)));
    // No commit has ended or begun writing since the pages were last checked under this State:
    // the cached pages are the file's. A commit of this process moves the State on too.
    if (synchronize && MultiUser() && headerState.has_value() && FCountersCheckedAt == headerState)
        synchronize = false;
    else if (synchronize)
        FCountersCheckedAt.reset();
    // Read before every insert: the copy of the session's last save or load answers while
    // nothing has written the file since (see TCountersCopy).
    const bool fromCopy = !MultiUser() && FCountersCopy.Valid &&
                          FCountersCopy.SessionID == sessionID &&
                          FCountersCopy.Generation == FPageManager->ChangeGeneration();
    std::vector<uint8_t> read;
    if (!fromCopy) {
        // The file as the session would see it had every save been written.
        if (FCountersWrite.Held && FCountersWrite.SessionID == sessionID) WriteHeldCounters();
        FCountersCopy.Valid = false;
        int32_t size = 0, decompressedSize = 0;
        TVexCompressionAlgorithm algorithm = acaNone;
        bool fileWasChanged = false;
        FTableMostUpdatedFile->GetFileSize(sessionID, size, decompressedSize, algorithm,
                                           fileWasChanged, synchronize);
        // Sized by what the file holds, not by its header's claim.
        read = FTableMostUpdatedFile->ReadContent(sessionID, fileWasChanged);
    }
    const std::vector<uint8_t>& content = fromCopy ? FCountersCopy.Bytes : read;
    const auto length = static_cast<int32_t>(content.size());
    int32_t offset = 0;
    FFieldManager->LoadMostUpdated(content.data(), length, offset);
    if (offset + 8 > length) throw EVexException(err::InvalidTableHeaderData);
    const int32_t before = FRecordManager->FTableState;
    RecordManager()->LoadMostUpdated(content.data(), offset);
    if (!fromCopy) KeepCountersCopy(sessionID, content.data(), length);
    // Single-user, the state only names what readers of this process saw: it never goes back,
    // or a position remembered before a commit could pass for one taken after it.
    if (!MultiUser() && FRecordManager->FTableState <= before)
        FRecordManager->FTableState = before + 1;
    FLastUsedTableState = FRecordManager->FTableState;
    CountersAreViewOf(sessionID);
    if (MultiUser()) {
        if (synchronize && headerState.has_value()) FCountersCheckedAt = headerState;
        // Counters that hold the session's own uncommitted changes name no state of the file:
        // after a rollback another process's commit may reach the same count with other pages,
        // so no cached page is marked as checked under it.
        if (!FPageManager->HasChanges(sessionID))
            cache.SetIsMostUpdatedLoaded(TVexSessionID(sessionID), TVexTableID(FTableID),
                                         FLastUsedTableState);
    }
}

void TVexDiskTableData::SaveMetadata(int32_t sessionID) {
    TVexMemoryStream stream;
    FFieldManager->SaveMetadata(stream);
    FIndexManager->SaveMetadata(stream);
    FConstraintManager->SaveMetadata(stream);
    RecordManager()->SaveMetadata(stream);
    FBlobManager->SaveMetadata(stream);
    FTableMetadataFile->WriteFile(sessionID, stream.Buffer(), static_cast<int32_t>(stream.Size()),
                                  acaZLIB, 1);
}

void TVexDiskTableData::LoadMetadata(int32_t sessionID) {
    // Sized by what the file holds and decodes to, not by its header's claim.
    const std::vector<uint8_t> content = FTableMetadataFile->ReadContent(sessionID, true);
    TVexMemoryStream stream;
    stream.SetSize(static_cast<int64_t>(content.size()));
    if (!content.empty()) std::memcpy(stream.Buffer(), content.data(), content.size());
    stream.SetPosition(0);
    FFieldManager->LoadMetadata(stream);
    FIndexManager->LoadMetadata(stream);
    FConstraintManager->LoadMetadata(stream);
    RecordManager()->LoadMetadata(stream);
    FBlobManager->LoadMetadata(stream);
}

// ---------------------------------------------------------------------------------------------
// Creating, opening, closing

namespace {

// The table list keeps at most TableNameMaxBytes of a name: a longer one could not be found by
// the name it was given.
void CheckStoredTableName(const std::string& name) {
    if (name.size() > TableNameMaxBytes)
        throw EVexException(err::TableNameTooLong, name, static_cast<int64_t>(name.size()),
                            static_cast<int64_t>(TableNameMaxBytes));
}

}  // namespace

void TVexDiskTableData::CreateTable(TVexCursor* cursor, TVexFieldDefs& fieldDefs,
                                    TVexIndexDefs& indexDefs, TVexConstraintDefs& constraintDefs) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (fieldDefs.GetCount() == 0) throw EVexException(err::DiskNoFieldsSpecified);
    CheckStoredTableName(cursor->Table.FTableName);
    CheckDefinition(fieldDefs, indexDefs);
    FTableName = cursor->Table.FTableName;
    FDisableTempFiles = cursor->Table.FDisableTempFiles;
    FTableID = FDatabaseData->GetNewObjectId();
    DiskData().LockTables();
    try {
        try {
            OpenInternalFiles(-1, -1, -1);
            FTableLocksFile->CreateFile(DiskData().FMaxSessionCount);
            FTableMetadataFile->CreateFile(SystemSessionID);
            FTableMostUpdatedFile->CreateFile(SystemSessionID);
            CreateFieldManager(fieldDefs);
            CreateIndexManager(indexDefs);
            CreateConstraintManager(constraintDefs);
            CreateRecordManager();
            FBlobManager = std::make_unique<TVexDiskBlobManager>(DiskPageManager(), *FFieldManager,
                                                                 *FRecordManager, FTableID);
            SaveMostUpdated(SystemSessionID);
            RecordManager()->CreateRecordPageIndex();
            if (HasBLOBFields()) FBlobManager->CreateBlobPageIndex();
            FIndexManager->CreateIndexesByIndexDefs(nullptr);
            SaveMetadata(SystemSessionID);
            DiskData().AddTableToList(FTableName, FTableID, FTableMetadataFile->StartPageNo(),
                                      FTableMostUpdatedFile->StartPageNo(),
                                      FTableLocksFile->StartPageNo());
            FreeInternalFiles();
            FPageManager->ApplyChanges(SystemSessionID);
        } catch (...) {
            FreeInternalFiles();
            // The managers describe a table that was never made.
            FreeManagers();
            FCountersSessionID = -1;
            Quietly([&] { FPageManager->CancelChanges(SystemSessionID); });
            throw;
        }
    } catch (...) {
        Quietly([&] { DiskData().UnlockTables(); });
        throw;
    }
    DiskData().UnlockTables();
}

void TVexDiskTableData::LoadTable(TVexCursor* cursor) {
    const int32_t sessionID = SessionIDOf(cursor);
    FDisableTempFiles = cursor->Table.FDisableTempFiles;
    int32_t metadataPageNo = -1, mostUpdatedPageNo = -1, locksPageNo = -1;
    DiskData().GetTableFromList(FTableName, FTableID, metadataPageNo, mostUpdatedPageNo,
                                locksPageNo);
    try {
        FreeManagers();
        OpenInternalFiles(metadataPageNo, mostUpdatedPageNo, locksPageNo);
        FFieldManager = std::make_unique<TVexBaseFieldManager>(this);
        FTemporaryPageManager = std::make_unique<TVexTemporaryPageManager>(FDisableTempFiles);
        FTemporaryPageManager->SetDatabaseLock(DatabaseLock());
        FIndexManager = std::make_unique<TVexBaseIndexManager>(this, FTemporaryPageManager.get(),
                                                               BTreeRecordIndexFactory());
        FConstraintManager = std::make_unique<TVexBaseConstraintManager>(this);
        FRecordManager =
            std::make_unique<TVexDiskRecordManager>(DiskPageManager(), *FFieldManager, FTableID);
        FBlobManager = std::make_unique<TVexDiskBlobManager>(DiskPageManager(), *FFieldManager,
                                                             *FRecordManager, FTableID);
        LoadMetadata(sessionID);
        if (FFieldManager->FFieldDefs.GetCount() == 0)
            throw EVexException(err::DiskRecordSizeNoFields);
        RecordManager()->Init(GetRecordSize(), FFieldManager->FFieldDefs.GetDiskRecordBufferSize(),
                              FFieldManager->FFieldDefs.GetCount());
        if (FIsRepairing || cursor->Table.FIsRepairing)
            RepairTable(sessionID);
        else
            LoadMostUpdated(sessionID);
        FExclusive = cursor->Table.FExclusive;
    } catch (...) {
        FreeManagers();
        FreeInternalFiles();
        FCountersSessionID = -1;
        throw;
    }
}

void TVexDiskTableData::RepairTable(int32_t sessionID) {
    // In a file cut in a commit the record page index, the row count and the record pages can
    // each be old or new, and agree with each other while a page holds rows they do not count
    // (a page the commit took rows from, written before the index or after it): only the pages
    // themselves, read slot by slot, say which rows are there.
    // A table of rows larger than a page cannot be rebuilt: its index is used when it checks out.
    const bool cutInCommit = DiskPageManager().DBHeader().WriteChangesState != WriteChangesDone;
    const bool large = RecordManager()->DiskRecordBufferSize() >= FPageManager->PageDataSize();
    RecordManager()->SetSkipUnreadablePages(true);
    try {
        LoadMostUpdated(sessionID);
        if (!cutInCommit || large) {
            RecordManager()->ValidateRecordPageIndex(sessionID);
            return;
        }
    } catch (const std::exception&) {
        // Damage found: the index is rebuilt from the record pages below.
    }
    if (large) throw EVexException(err::CannotRepairLargeTable, FTableName);
    RecordManager()->RebuildRecordPageIndex(sessionID);
    SaveMetadata(sessionID);
    FTableMostUpdatedFile->InitFileHeader(sessionID);
    SaveMostUpdated(sessionID);
    // A file cut in a commit refuses every commit, so that its torn state stays for the repair
    // to read: the rebuilt index stays with the session for the repair's reads instead, and is
    // dropped when the table closes.
    if (cutInCommit) {
        FRebuiltUnsavedSessionID = sessionID;
        return;
    }
    ApplyChanges(sessionID, false);
}

void TVexDiskTableData::OpenTable(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    FTableName = FTableName.empty() ? cursor->Table.FTableName : FTableName;
    const bool listLock = !FIsChangingTableList;
    if (listLock) DiskData().LockTables();
    try {
        if (!FCursorList.empty() && cursor->Table.FExclusive && !FExclusive)
            throw EVexException(err::TableOpenByCursors, FTableName);
        if (FCursorList.empty()) LoadTable(cursor);
        TVexTableData::OpenTable(cursor);
        const int32_t sessionID = SessionIDOf(cursor);
        if (cursor->Table.FExclusive) {
            if (!LockTable(sessionID, ltX, FOpenLockTryCount, FOpenLockDelayMS, true))
                throw EVexException(err::TableOpenByUser, FTableName);
        } else if (!LockTable(sessionID, ltIS, FOpenLockTryCount, FOpenLockDelayMS, true)) {
            throw EVexException(err::TableLockedOnOpen, FTableName);
        }
        cursor->Table.FTableLockedByCursor = true;
    } catch (...) {
        if (listLock) Quietly([&] { DiskData().UnlockTables(); });
        throw;
    }
    if (listLock) DiskData().UnlockTables();
}

void TVexDiskTableData::CloseTable(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (FCursorList.empty() && FRecordManager == nullptr) return;
    const bool listed =
        std::find(FCursorList.begin(), FCursorList.end(), cursor) != FCursorList.end();
    std::exception_ptr failure;
    if (listed && FTableLocksFile != nullptr && cursor->Table.FTableLockedByCursor) {
        try {
            UnlockTable(SessionIDOf(cursor), cursor->Table.FExclusive ? ltX : ltIS, false);
        } catch (...) {
            failure = std::current_exception();
        }
        cursor->Table.FTableLockedByCursor = false;
    }
    TVexTableData::CloseTable(cursor);
    if (FCursorList.empty()) {
        // The session's transaction goes on without the table: its pages get the held save.
        try {
            WriteHeldCounters();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        // A BLOB value written to a buffer and never stored is reported, then let go.
        if (FBlobManager != nullptr && !failure) {
            try {
                FBlobManager->CheckCachesReleased();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (FRebuiltUnsavedSessionID >= 0) {
            try {
                CancelChanges(std::exchange(FRebuiltUnsavedSessionID, -1), false);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        FreeManagers();
        FreeInternalFiles();
        FReadDepth.clear();
        FWriterView.SessionID = -1;
        std::lock_guard<std::mutex> guard(FBookkeeping);
        FHeldLocks.clear();
        FCountersSessionID = -1;
    }
    if (failure) std::rethrow_exception(failure);
}

bool TVexDiskTableData::FreeIfNoCursorsConnected() {
    if (!FCursorList.empty()) return false;
    return FDatabaseData->FreeTableData(this);
}

// ---------------------------------------------------------------------------------------------
// Deleting, emptying, renaming

void TVexDiskTableData::DeleteTable(TVexCursor* cursor, bool designMode) {
    TVexDatabaseLock lock(*FDatabaseData);
    TVexTableData::DeleteTable(cursor, designMode);
    DiskData().LockTables();
    FIsChangingTableList = true;
    std::exception_ptr failure;
    {
        TForcedExclusive exclusive(cursor);
        try {
            OpenTable(cursor);
        } catch (...) {
            // Not ours alone (another cursor or process has it): nothing is removed.
            Quietly([&] { CloseTable(cursor); });
            FIsChangingTableList = false;
            Quietly([&] { DiskData().UnlockTables(); });
            throw;
        }
        try {
            DeleteAllIndexes(nullptr);
            FBlobManager->Delete(SystemSessionID);
            RecordManager()->Delete(SystemSessionID);
            UnlockTable(SessionIDOf(cursor), ltX, false);
            cursor->Table.FTableLockedByCursor = false;
            FTableLocksFile->DeleteFile();
            FTableMetadataFile->DeleteFile(SystemSessionID, -1);
            FTableMostUpdatedFile->DeleteFile(SystemSessionID, -1);
            FreeInternalFiles();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            CloseTable(cursor);
            DiskData().RemoveTableFromList(FTableName);
            FPageManager->ApplyChanges(SystemSessionID);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    FIsChangingTableList = false;
    Quietly([&] { DiskData().UnlockTables(); });
    // The table is gone from the list either way: so is its object.
    if (FCursorList.empty()) FDatabaseData->FreeTableData(this);  // destroys this object
    if (failure) std::rethrow_exception(failure);
}

void TVexDiskTableData::EmptyTable(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    std::exception_ptr failure;
    {
        TForcedExclusive exclusive(cursor);
        try {
            OpenTable(cursor);
            const int32_t sessionID = SessionIDOf(cursor);
            TVexTableData::EmptyTable(cursor);
            FBlobManager->Empty(sessionID);
            RecordManager()->Empty(sessionID);
            ForgetIndexPositions(*this);
            SaveMostUpdated(sessionID);
            ApplyChanges(sessionID, InTransaction(cursor));
        } catch (...) {
            failure = std::current_exception();
        }
        // Also after a refused open, which leaves the cursor listed.
        try {
            CloseTable(cursor);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void TVexDiskTableData::RenameTable(const std::string& newTableName, TVexCursor* cursor) {
    CheckStoredTableName(newTableName);
    FTableName = FTableName.empty() ? cursor->Table.FTableName : FTableName;
    DiskData().LockTables();
    try {
        TForcedExclusive exclusive(cursor);
        FIsChangingTableList = true;
        try {
            OpenTable(cursor);
        } catch (...) {
            // A refused open leaves the cursor listed; this close takes it out again.
            Quietly([&] { CloseTable(cursor); });
            FIsChangingTableList = false;
            throw;
        }
        CloseTable(cursor);
        FIsChangingTableList = false;
        DiskData().RenameTableInList(FTableName, newTableName);
        FPageManager->ApplyChanges(SystemSessionID);
    } catch (...) {
        FIsChangingTableList = false;
        Quietly([&] { DiskData().UnlockTables(); });
        throw;
    }
    DiskData().UnlockTables();
}

void TVexDiskTableData::RenameField(const std::string& fieldName, const std::string& newFieldName) {
    TVexDatabaseLock lock(*FDatabaseData);
    TVexTableData::RenameField(fieldName, newFieldName);
    SaveMetadata(SystemSessionID);
    FPageManager->ApplyChanges(SystemSessionID);
}

void TVexDiskTableData::AddIndex(TVexIndexDef* indexDef, TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    const int32_t sessionID = SessionIDOf(cursor);
    TVexTableData::AddIndex(indexDef, cursor);
    SaveMetadata(sessionID);
    ApplyChanges(sessionID, InTransaction(cursor));
}

void TVexDiskTableData::DeleteIndex(int32_t indexID, TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    const TVexIndexDef* def = FIndexManager->FIndexDefs.GetIndexDefByObjectId(indexID);
    const bool temporary = def != nullptr && def->FTemporary;
    TVexTableData::DeleteIndex(indexID, cursor);
    if (cursor == nullptr) return;
    const int32_t sessionID = SessionIDOf(cursor);
    if (!temporary) SaveMetadata(sessionID);
    ApplyChanges(sessionID, InTransaction(cursor));
}

// ---------------------------------------------------------------------------------------------
// Row numbers

int64_t TVexDiskTableData::GetMaxRowNo(int32_t sessionID) {
    TVexDatabaseLock lock(*FDatabaseData);
    int32_t pageNo = 0;
    if (!RecordManager()->RecordPageIndex().GetLastRecordPage(sessionID, pageNo)) return 1;
    return (int64_t{pageNo} + 1) * RecordManager()->MaxRecordsOnPage();
}

int64_t TVexDiskTableData::RecordIDToRowNo(TVexPageItemID recordID) {
    return int64_t{recordID.PageNo} * RecordManager()->MaxRecordsOnPage() + recordID.ItemNo;
}

void TVexDiskTableData::RowNoToRecordID(TVexPageItemID& recordID, int64_t rowNo) {
    const int64_t perPage = RecordManager()->MaxRecordsOnPage();
    recordID.PageNo = static_cast<int32_t>(rowNo / perPage);
    recordID.ItemNo = static_cast<uint16_t>(rowNo % perPage);
}

// ---------------------------------------------------------------------------------------------
// Table and record locks

bool TVexDiskTableData::LockTable(int32_t sessionID, TVexLockType lockType, int32_t tryCount,
                                  int32_t delay, bool allowXIRWAfterSIRW) {
    std::optional<int32_t> headerState;
    return LockTable(sessionID, lockType, tryCount, delay, allowXIRWAfterSIRW, headerState);
}

bool TVexDiskTableData::LockTable(int32_t sessionID, TVexLockType lockType, int32_t tryCount,
                                  int32_t delay, bool allowXIRWAfterSIRW,
                                  std::optional<int32_t>& headerState) {
    headerState.reset();
    if (!MultiUser()) return true;
    TVexDatabaseLock lock(*FDatabaseData);
    {
        std::lock_guard<std::mutex> guard(FBookkeeping);
        ++FLockCounts.TableLocks;
    }
    if (!DiskData().TableLockManager()->LockTable(sessionID, lockType, *FTableLocksFile, tryCount,
                                                  delay, false, allowXIRWAfterSIRW))
        return false;
    // A commit another process left unfinished is undone before this table is read.
    if (lockType == ltS || lockType == ltRW)
        headerState = DiskPageManager().RestoreIfCommitInterrupted();
    TVexDiskTablePagesCacheManager& cache = DiskPageManager().TablePagesCacheManager();
    if (lockType == ltS) cache.TableIsSLocked(TVexSessionID(sessionID), TVexTableID(FTableID));
    if (lockType == ltRW) cache.TableIsRWLocked(TVexSessionID(sessionID), TVexTableID(FTableID));
    if (lockType == ltS || lockType == ltRW) {
        std::lock_guard<std::mutex> guard(FBookkeeping);
        THeldLock& held = FHeldLocks[sessionID];
        if (held.Count++ == 0) held.Loaded = false;
    }
    return true;
}

bool TVexDiskTableData::UnlockTable(int32_t sessionID, TVexLockType lockType, bool ignoreIfNoLock) {
    if (!MultiUser()) return true;
    TVexDatabaseLock lock(*FDatabaseData);
    {
        std::lock_guard<std::mutex> guard(FBookkeeping);
        ++FLockCounts.TableUnlocks;
    }
    if (!DiskData().TableLockManager()->UnlockTable(sessionID, lockType, *FTableLocksFile,
                                                    ignoreIfNoLock, false))
        return false;
    TVexDiskTablePagesCacheManager& cache = DiskPageManager().TablePagesCacheManager();
    if (lockType == ltS) cache.TableIsSUnlocked(TVexSessionID(sessionID), TVexTableID(FTableID));
    if (lockType == ltRW) cache.TableIsRWUnlocked(TVexSessionID(sessionID), TVexTableID(FTableID));
    if (lockType == ltS || lockType == ltRW) {
        std::lock_guard<std::mutex> guard(FBookkeeping);
        auto held = FHeldLocks.find(sessionID);
        if (held != FHeldLocks.end() && --held->second.Count <= 0) FHeldLocks.erase(held);
    }
    return true;
}

bool TVexDiskTableData::LockRecord(int32_t sessionID, TVexPageItemID recordID, int32_t tryCount,
                                   int32_t delay) {
    if (!MultiUser()) return true;
    TVexDatabaseLock lock(*FDatabaseData);
    return DiskData().TableLockManager()->LockRecord(sessionID, *FTableLocksFile, recordID,
                                                     tryCount, delay);
}

bool TVexDiskTableData::UnlockRecord(int32_t sessionID, TVexPageItemID recordID) {
    if (!MultiUser()) return true;
    TVexDatabaseLock lock(*FDatabaseData);
    return DiskData().TableLockManager()->UnlockRecord(sessionID, *FTableLocksFile, recordID);
}

bool TVexDiskTableData::IsRecordLocked(int32_t sessionID, TVexPageItemID recordID) {
    if (!MultiUser()) return false;
    TVexDatabaseLock lock(*FDatabaseData);
    return DiskData().TableLockManager()->IsRecordLocked(sessionID, *FTableLocksFile, recordID);
}

bool TVexDiskTableData::HoldsLoadedLock(int32_t sessionID) const {
    if (FCountersSessionID != sessionID) return false;
    std::lock_guard<std::mutex> guard(FBookkeeping);
    const auto held = FHeldLocks.find(sessionID);
    return held != FHeldLocks.end() && held->second.Count > 0 && held->second.Loaded;
}

bool TVexDiskTableData::HoldsWriterView(int32_t sessionID) {
    if (FWriterView.SessionID != sessionID || FCountersSessionID != sessionID ||
        FTableLocksFile == nullptr || DiskData().TableLockManager() == nullptr)
        return false;
    const TVexTableLockList& locks = DiskData().TableLockManager()->SessionLocks(sessionID);
    return locks.WriteLockReleases() == FWriterView.Releases &&
           DiskPageManager().DatabaseFile().ReopenCount() == FWriterView.Reopens &&
           locks.HoldsWriteLock(FTableLocksFile->StartPageNo());
}

void TVexDiskTableData::NoteWriterView(int32_t sessionID) {
    FWriterView.SessionID = -1;
    if (FTableLocksFile == nullptr || DiskData().TableLockManager() == nullptr) return;
    const TVexTableLockList& locks = DiskData().TableLockManager()->SessionLocks(sessionID);
    int32_t state = 0;
    if (!locks.HoldsWriteLock(FTableLocksFile->StartPageNo()) ||
        !DiskPageManager().TablePagesCacheManager().GetLoadedTableState(
            TVexSessionID(sessionID), TVexTableID(FTableID), state))
        return;
    FWriterView = {sessionID, locks.WriteLockReleases(),
                   DiskPageManager().DatabaseFile().ReopenCount(), state};
}

void TVexDiskTableData::CountersAreViewOf(int32_t sessionID) {
    FCountersSessionID = sessionID;
    std::lock_guard<std::mutex> guard(FBookkeeping);
    const auto held = FHeldLocks.find(sessionID);
    if (held != FHeldLocks.end()) held->second.Loaded = true;
}

// ---------------------------------------------------------------------------------------------
// Reads

// The base operation between the table-pages bracket, after the session's temporary indexes
// caught up with the table.
template <typename F>
auto TVexDiskTableData::UnderReadLock(TVexCursor* cursor, const TVexError& lockedError, F&& read) {
    TVexDatabaseLock lock(*FDatabaseData);
    const int32_t sessionID = SessionIDOf(cursor);
    TReadHold hold(*this, sessionID);
    if (!hold.Enter()) throw EVexException(lockedError);
    TTableWork work(DiskPageManager(), MultiUser(), TVexSessionID(sessionID),
                    TVexTableID(FTableID));
    if (MultiUser() && FIndexManager != nullptr) {
        bool changed = false;
        FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
        if (changed) FTemporaryPageManager->ApplyChanges(sessionID);
    }
    return read();
}

bool TVexDiskTableData::Locate(TVexCursor* cursor, TVexExpression* searchExpression) {
    return UnderReadLock(cursor, err::LocateTableLocked,
                         [&] { return TVexViewTableData::Locate(cursor, searchExpression); });
}

bool TVexDiskTableData::FindKey(TVexCursor* cursor, TVexSearchCondition searchCondition) {
    return UnderReadLock(cursor, err::FindKeyTableLocked,
                         [&] { return TVexViewTableData::FindKey(cursor, searchCondition); });
}

void TVexDiskTableData::SetRecNo(TVexCursor* cursor, int64_t recNo) {
    UnderReadLock(cursor, err::SetRecNoTableLocked,
                  [&] { TVexViewTableData::SetRecNo(cursor, recNo); });
}

int64_t TVexDiskTableData::GetRecNo(TVexCursor* cursor) {
    return UnderReadLock(cursor, err::GetRecNoTableLocked,
                         [&] { return TVexViewTableData::GetRecNo(cursor); });
}

TVexGetRecordResult TVexDiskTableData::GetRecordBuffer(TVexCursor* cursor,
                                                       TVexGetRecordMode getRecordMode) {
    return UnderReadLock(cursor, err::ReadRecordTableLocked,
                         [&] { return TVexViewTableData::GetRecordBuffer(cursor, getRecordMode); });
}

void TVexDiskTableData::InternalSetRecNo(TVexCursor* cursor, int64_t recNo) {
    TVexDatabaseLock lock(*FDatabaseData);
    const int32_t sessionID = SessionIDOf(cursor);
    TReadHold hold(*this, sessionID);
    if (!hold.Enter()) throw EVexException(err::InternalSetRecNoTableLocked);
    TTableWork work(DiskPageManager(), MultiUser(), TVexSessionID(sessionID),
                    TVexTableID(FTableID));
    RecordManager()->SetRecNo(sessionID, recNo, cursor->Position.CurrentRecordID);
}

int64_t TVexDiskTableData::InternalGetRecNo(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    const int32_t sessionID = SessionIDOf(cursor);
    TReadHold hold(*this, sessionID);
    if (!hold.Enter()) throw EVexException(err::InternalGetRecNoTableLocked);
    TTableWork work(DiskPageManager(), MultiUser(), TVexSessionID(sessionID),
                    TVexTableID(FTableID));
    int64_t recNo = 0;
    RecordManager()->GetRecNo(sessionID, cursor->Position.CurrentRecordID, recNo);
    return recNo;
}

int64_t TVexDiskTableData::InternalGetRecordCount(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    TReadHold hold(*this, SessionIDOf(cursor));
    if (!hold.Enter()) throw EVexException(err::RecordCountTableLocked);
    return FRecordManager->FRecordCount;
}

int64_t TVexDiskTableData::LastAutoincValue(int32_t fieldNo, TVexBaseSession* session) {
    return FFieldManager->GetLastAutoinc(session, fieldNo);
}

void TVexDiskTableData::Rollback(int32_t sessionID) {
    TVexDatabaseLock lock(*FDatabaseData);
    FWriterView.SessionID = -1;
    if (FTableMostUpdatedFile == nullptr || FRecordManager == nullptr) return;
    if (FCountersSessionID == sessionID) FCountersSessionID = -1;
    FCountersCopy.Valid = false;
    // Gone with the session's pages (the page manager has dropped them before).
    if (FCountersWrite.SessionID == sessionID) ForgetCountersWrite();
    LoadMostUpdated(sessionID);
    FTemporaryPageManager->CancelChanges(sessionID);
    TVexTableData::Rollback(sessionID);
    FTemporaryPageManager->ApplyChanges(sessionID);
}

// ---------------------------------------------------------------------------------------------
// Record changes

bool TVexDiskTableData::RecordExists(int32_t sessionID, TVexPageItemID recordID, uint8_t* into) {
    TVexNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = recordID;
    info.RecordBuffer = into;
    FRecordManager->GetRecordBuffer(sessionID, info);
    return info.GetRecordResult == grrOK && info.RecordID == recordID;
}

std::optional<TVexDiskTableData::TDeleteProbe> TVexDiskTableData::ProbeBesideDeleted(
    TVexCursor* cursor, int32_t sessionID, TVexPageItemID recordID) {
    // A restricted view decides by the records' values.
    if (cursor->IsViewRestricted()) return std::nullopt;
    // The view's read answers the end at once when the count says the table is empty.
    if (FRecordManager->FRecordCount == 0) return TDeleteProbe{false, recordID};
    const int32_t indexID = cursor->View.FIndexID;
    if (indexID != -1) {
        // A step from the cached position, which a probe takes too, ends or not by the path
        // alone; one that ends leaves the record where it was, and so does the one that moves,
        // as the probes run under a position guard.
        const TVexIndex* index = FIndexManager->OpenIndex(indexID);
        const TVexIndexPositionCache* cache = cursor->Position.FIndexPositionCache;
        const int32_t state = FRecordManager->FTableState;
        const std::optional<bool> next = index->EntryBesideCached(cache, recordID, state, true);
        if (!next) return std::nullopt;
        if (!*next) return TDeleteProbe{false, recordID};
        return TDeleteProbe{index->EntryBesideCached(cache, recordID, state, false).value_or(false),
                            recordID};
    }
    // Record order: the record manager's own steps, with no buffer to convert into.
    TTableWork work(DiskPageManager(), MultiUser(), TVexSessionID(sessionID),
                    TVexTableID(FTableID));
    for (const TVexGetRecordMode mode : {grmNext, grmPrior}) {
        TVexNavigationInfo nav;
        nav.GetRecordMode = mode;
        nav.RecordID = recordID;
        FRecordManager->GetRecordBuffer(sessionID, nav);
        if (nav.GetRecordResult != grrOK) return TDeleteProbe{false, nav.RecordID};
    }
    return TDeleteProbe{true, recordID};
}

void TVexDiskTableData::ApplyIfNoBatch(TVexCursor* cursor, int32_t sessionID) {
    if (!cursor->Table.FBatchUpdate) ApplyChanges(sessionID, InTransaction(cursor));
}

bool TVexDiskTableData::InsertRecord(TVexCursor*& cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (FRecordManager == nullptr) throw EVexException(err::DiskInsertNoRecordManager);
    uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    if (buffer == nullptr) throw EVexException(err::DiskInsertNoRecordBuffer);
    const int32_t sessionID = SessionIDOf(cursor);
    if (MultiUser()) {
        bool changed = false;
        FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
    }
    TChangeGuard guard(*this, cursor, sessionID);
    FBlobManager->WriteBlobs(sessionID, buffer);
    TVexPageItemID recordID;
    if (!FRecordManager->AddRecord(sessionID, buffer, recordID)) return false;
    cursor->Position.CurrentRecordID = recordID;
    ShowChangedRecordInBitmap(*this, *cursor);
    FIndexManager->InsertRecord(cursor);
    cursor->Position.FirstPosition = false;
    cursor->Position.LastPosition = false;
    SaveMostUpdated(sessionID, true);
    ApplyIfNoBatch(cursor, sessionID);
    guard.Kept();
    return true;
}

bool TVexDiskTableData::UpdateRecord(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (FRecordManager == nullptr) throw EVexException(err::DiskUpdateNoRecordManager);
    uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    if (buffer == nullptr) throw EVexException(err::DiskUpdateNoRecordBuffer);
    const int32_t sessionID = SessionIDOf(cursor);
    if (MultiUser()) {
        // The writer's own locks guard the change; the counters must be this session's view.
        if (!HoldsLoadedLock(sessionID)) LoadMostUpdated(sessionID);
        bool changed = false;
        FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
    }
    if (!RecordExists(sessionID, cursor->Position.CurrentRecordID)) return false;
    TChangeGuard guard(*this, cursor, sessionID);
    FIndexManager->UpdateRecord(cursor, true);
    FBlobManager->WriteBlobs(sessionID, buffer);
    const bool result =
        FRecordManager->UpdateRecord(sessionID, buffer, cursor->Position.CurrentRecordID);
    FIndexManager->UpdateRecord(cursor, false);
    if (!result) return false;
    ShowChangedRecordInBitmap(*this, *cursor);
    SaveMostUpdated(sessionID, true);
    ApplyIfNoBatch(cursor, sessionID);
    guard.Kept();
    return true;
}

bool TVexDiskTableData::DeleteRecord(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (FRecordManager == nullptr) throw EVexException(err::DiskDeleteNoRecordManager);
    const int32_t sessionID = SessionIDOf(cursor);
    // One shared lock and one reload for the delete and both probes.
    TReadHold hold(*this, sessionID);
    if (MultiUser()) {
        if (!hold.Enter()) throw EVexException(err::ReadRecordTableLocked);
        bool changed = false;
        FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
    }
    const TVexPageItemID recordID = cursor->Position.CurrentRecordID;
    uint8_t* const recordBuffer = cursor->Buffers.FCurrentRecordBuffer;
    // A row already gone must not take its old BLOB pages and index entries along: they may
    // belong to another row by now. The index deletes take their keys from the row as stored,
    // read into the caller's buffer. Single-user with no BLOB to clear from the buffer first,
    // this look is that read: nothing between the two changes the row or the buffer (one hold
    // of the database's lock, no other writer of the file, the probes read elsewhere).
    const bool readOnce = !MultiUser() && recordBuffer != nullptr && !HasBLOBFields();
    if (!RecordExists(sessionID, recordID, readOnce ? recordBuffer : nullptr)) return false;

    // Where the cursor goes after the delete: a probe each way in a scratch buffer.
    bool between = false;
    TVexPageItemID newPosition = recordID;
    const std::optional<TDeleteProbe> beside =
        cursor->Table.FChangesByBookmark ? std::nullopt
                                         : ProbeBesideDeleted(cursor, sessionID, recordID);
    if (beside) {
        between = beside->Between;
        newPosition = beside->Position;
    } else if (!cursor->Table.FChangesByBookmark) {
        const int32_t scratchSize =
            std::max(cursor->Layout.FRecordBufferSize, FRecordManager->FRecordBufferSize);
        // A row of a few columns fits on the stack: no block per deleted row.
        TVexLocalBuffer<1024> scratch(scratchSize);
        uint8_t* const scratchBytes = scratch.Bytes();
        TVexPositionGuard position(cursor, gsPositionAndRecordBuffer);
        // The probes only read: an index position cached for the record before the first still
        // holds for the second, which then needs no descent either.
        TVexIndexPositionCache* const cache = cursor->Position.FIndexPositionCache;
        std::optional<TVexIndexPositionCache> kept;
        if (cache != nullptr && cache->RecordID == recordID) kept.emplace(*cache);
        cursor->Buffers.FCurrentRecordBuffer = scratchBytes;
        cursor->Position.FirstPosition = cursor->Position.LastPosition = false;
        if (GetRecordBuffer(cursor, grmNext) != grrOK) {
            newPosition = cursor->Position.CurrentRecordID;
        } else {
            position.RestorePosition();
            cursor->Position.FirstPosition = cursor->Position.LastPosition = false;
            if (kept) *cache = *kept;
            if (GetRecordBuffer(cursor, grmPrior) == grrOK)
                between = true;
            else
                newPosition = cursor->Position.CurrentRecordID;
        }
    }

    TChangeGuard guard(*this, cursor, sessionID);
    if (recordBuffer != nullptr) {
        ClearBLOBFieldsInRecordBuffer(recordBuffer);
        FBlobManager->DeleteBlobs(sessionID, recordBuffer);
    }
    int32_t oldState = 0;
    bool deleted = false;
    {
        // The pages the delete changes are taken from the cache as the reads' are: under the
        // hold's checked counter.
        TTableWork work(DiskPageManager(), MultiUser(), TVexSessionID(sessionID),
                        TVexTableID(FTableID));
        if (readOnce)
            FIndexManager->DeleteReadRecord(cursor);
        else
            FIndexManager->DeleteRecord(cursor);
        oldState = FRecordManager->FTableState;
        TVexPageItemID recordToDelete = cursor->Position.CurrentRecordID;
        deleted = FRecordManager->DeleteRecord(sessionID, recordToDelete);
    }
    if (!deleted) return false;
    SaveMostUpdated(sessionID, true);
    ApplyIfNoBatch(cursor, sessionID);
    guard.Kept();
    HideDeletedRecordInBitmap(*this, *cursor, recordID, oldState);
    if (between) {
        cursor->Position.FirstPosition = true;
        cursor->Position.LastPosition = false;
    } else {
        cursor->Position.FirstPosition = cursor->Position.LastPosition = false;
        cursor->Position.CurrentRecordID = newPosition;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// BLOB fields

void TVexDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* buffer) {
    TVexDatabaseLock lock(*FDatabaseData);
    ClearBLOBFieldsInRecordBuffer(buffer);
}

void TVexDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (FBlobManager != nullptr)
        FBlobManager->ClearBlobInRecordBuffer(recordBuffer, fieldNo,
                                              TVexBlobCacheClear::KeepModified);
}

void TVexDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* recordBuffer) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (!HasBLOBFields() || FBlobManager == nullptr) return;
    const TVexFieldDefs& defs = FFieldManager->FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (defs.GetDef(i)->IsBlob())
            FBlobManager->ClearBlobInRecordBuffer(recordBuffer, i, TVexBlobCacheClear::Force);
}

void TVexDiskTableData::WriteBLOBFieldToRecordBuffer(TVexCursor* cursor, int32_t fieldNo,
                                                     TVexStream* blobStream) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (blobStream == nullptr) return;
    FBlobManager->CopyBlobFromStreamToRecordBuffer(cursor->Buffers.FCurrentRecordBuffer, fieldNo,
                                                   *blobStream);
}

std::unique_ptr<TVexStream> TVexDiskTableData::InternalCreateBlobStream(TVexCursor* cursor, bool,
                                                                        int32_t fieldNo,
                                                                        TVexBLOBOpenMode openMode) {
    TVexDatabaseLock lock(*FDatabaseData);
    const TVexFieldDef* def = FFieldManager->FFieldDefs.GetDef(fieldNo);
    TVexBLOBDescriptor descriptor;
    descriptor.CompressionAlgorithm = def->FBLOBCompressionAlgorithm;
    descriptor.CompressionMode = def->FBLOBCompressionMode;
    descriptor.BlockSize = def->FBLOBBlockSize;
    descriptor.StartPosition = 0;
    if (descriptor.BlockSize == 0) throw EVexException(err::DiskBlobBlockSizeZero);
    auto bytes = std::make_unique<TVexTemporaryStream>(FDisableTempFiles);
    uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    if (openMode == bomWrite || buffer == nullptr || IsFieldNull(buffer, fieldNo)) {
        descriptor.NumBlocks = 0;
        descriptor.UncompressedSize = 0;
        return std::make_unique<TVexBLOBValueStream>(std::move(bytes), TVexBLOBStreamOpen::New,
                                                     descriptor);
    }
    try {
        FBlobManager->CopyBlobFromRecordBufferToStream(SessionIDOf(cursor), buffer, fieldNo,
                                                       descriptor, *bytes);
        bytes->SetPosition(0);
        if (descriptor.UncompressedSize < 0) throw EVexException(err::InvalidBlobFieldSize);
        return std::make_unique<TVexBLOBValueStream>(std::move(bytes), TVexBLOBStreamOpen::Existing,
                                                     descriptor);
    } catch (...) {
        Quietly([&] { FBlobManager->FreeBlobCache(buffer, fieldNo, TVexBlobCacheClear::Force); });
        throw;
    }
}

void TVexDiskTableData::GetDirectBlobData(TVexCursor* cursor, int32_t fieldNo,
                                          uint8_t* recordBuffer,
                                          TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                          uint8_t*& pBlobData) {
    TVexDatabaseLock lock(*FDatabaseData);
    FBlobManager->GetDirectBlobInfoFromRecordBuffer(SessionIDOf(cursor), recordBuffer, fieldNo,
                                                    blobDescriptor, pBlobData);
}

void TVexDiskTableData::SetDirectBlobData(TVexCursor* cursor, int32_t fieldNo,
                                          uint8_t* recordBuffer,
                                          TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                          uint8_t*& pBlobData) {
    TVexDatabaseLock lock(*FDatabaseData);
    FBlobManager->SetDirectBlobInfoFromRecordBuffer(SessionIDOf(cursor), recordBuffer, fieldNo,
                                                    blobDescriptor, pBlobData);
}

void TVexDiskTableData::FreeDirectBlobData(TVexCursor*, int32_t fieldNo, uint8_t* recordBuffer,
                                           TVexPartialTemporaryBLOBDescriptor&, uint8_t*&) {
    TVexDatabaseLock lock(*FDatabaseData);
    FBlobManager->FreeBlobCache(recordBuffer, fieldNo, TVexBlobCacheClear::KeepModified);
}

}  // namespace vex
