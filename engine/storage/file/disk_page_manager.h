// The page manager of a database file and the free-space interface it calls. Not thread-safe: the
// database's lock serialises its use within a process; between processes it takes the file's
// lock bytes, never a blocking wait (RetryWithDelay).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/crypto/security.h"
#include "engine/storage/file/database_file.h"
#include "engine/storage/file/database_file_format.h"
#include "engine/storage/file/page_manager.h"
#include "engine/storage/file/rollback_journal.h"

namespace vex {

class TVexDiskPageManager;

// What the disk page manager needs of its free-space manager: which page a new page gets, where
// freed pages go, and which pages are the manager's own (never encrypted, never handed out).
class TVexFreeSpaceManager {
  public:
    virtual ~TVexFreeSpaceManager() = default;
    virtual int32_t GetPage(int32_t desiredStartPageNo) = 0;
    virtual void FreePage(int32_t pageNo) = 0;
    virtual bool IsSystemPage(int32_t pageNo) = 0;
    // Raises err::CannotDeleteSystemPage for a system page.
    virtual void CheckPageNoForSystemPages(int32_t pageNo) = 0;
    // True while the file's header errors are to be ignored (repair reading).
    virtual bool SuppressDBHeaderErrors() const { return false; }
};

using TVexFreeSpaceManagerFactory =
    std::function<std::unique_ptr<TVexFreeSpaceManager>(TVexDiskPageManager&)>;

// Calls lockFunction up to tryCount times, sleeping delayMS after each refusal.
bool RetryWithDelay(int32_t tryCount, int32_t delayMS, const std::function<bool()>& lockFunction);

// The waits for the header and object-id locks between processes.
inline constexpr int32_t LockTryCount = 4500;
inline constexpr int32_t LockDelayMS = 20;

// The page manager of a database file: creation and opening with the password check, page
// reads and writes with checksums and encryption, the byte locks between processes, object ids,
// and a commit protocol with a rollback journal: an interrupted commit is undone by the next
// opener, or by any process that has the file open when it next takes the header lock.
class TVexDiskPageManager : public TVexPageManager {
  public:
    TVexDiskPageManager();
    ~TVexDiskPageManager() override;

    // The free-space manager made at create and open; a process-wide default can be installed.
    void SetFreeSpaceManagerFactory(TVexFreeSpaceManagerFactory factory) {
        FFreeSpaceManagerFactory = std::move(factory);
    }
    static void SetDefaultFreeSpaceManagerFactory(TVexFreeSpaceManagerFactory factory);

    // Whether other openers may use the file while it is open here.
    enum class TVexFileSharing : uint8_t { Shared, Exclusive };

    void CreateAndOpenDatabase(const std::string& databaseFileName, const TVexPassword& password,
                               int32_t pageSize, int32_t extentPageCount);
    void OpenDatabase(const std::string& databaseFileName, const TVexPassword& password,
                      bool& readOnly, bool& repairNeeded, TVexFileSharing sharing,
                      bool& aMultiUser);
    void CloseDatabase();
    void TruncateDatabase();
    void ExtendFile(int32_t pageCount);
    void TruncateFile(int32_t pageCount);

    void ReadPageRegion(void* buffer, int32_t pageNo, int32_t offset, int32_t count);
    void WritePageRegion(const void* buffer, int32_t pageNo, int32_t offset, int32_t count);
    void WriteEmptyPage(int32_t pageNo);
    int32_t InternalReadPageState(int32_t pageNo) override;
    void InternalWritePageState(int32_t pageNo, int32_t pageState);

    // For a reader of a shared file before it trusts what it reads: when the header says a
    // commit is under way, waits for the header lock, which undoes the commit if its process
    // died. Costs one header read when no commit runs, and then gives the header's State: every
    // commit moves it on and an undone commit puts it back with the pages it wrote, so a caller
    // that saw the same number earlier knows that no commit has changed a page since.
    std::optional<int32_t> RestoreIfCommitInterrupted();

    bool LockFreeSpaceManager();
    bool UnlockFreeSpaceManager();
    bool LockTables();
    bool UnlockTables();
    bool LockDBHeader();
    bool UnlockDBHeader();
    bool LockLastObjectID();
    bool UnlockLastObjectID();
    bool LockPageByte(int32_t pageNo, int32_t offset);
    bool UnlockPageByte(int32_t pageNo, int32_t offset);
    bool IsPageByteLocked(int32_t pageNo, int32_t offset);
    bool IsPageRegionLocked(int32_t pageNo, int32_t offset, int32_t count);

    // The file's object-id counter plus one, taken under its lock byte with tryCount attempts
    // delayMS apart (LockTryCount, LockDelayMS is the engine's usual wait); stored back unless
    // the file is read-only, where a random step keeps this handle from repeating itself.
    // Raises NextObjectIDLocked when the lock cannot be had.
    int32_t GetNextObjectID(int32_t tryCount, int32_t delayMS);
    // Writes 0 as the counter of a read-write file, under the same lock; nothing without it.
    void InitObjectID(int32_t tryCount, int32_t delayMS);

    TVexDBHeader* GetDBHeader() { return &FDBHeader; }
    void InitDBHeader();
    void ReadDBHeader();
    void WriteDBHeader();
    void ReadCryptoHeader();
    void WriteCryptoHeader();
    void ReadLockedBytesSize();
    void WriteLockedBytes();
    int64_t GetPageOffset(int32_t pageNo) const;
    static bool IsFileReadOnly(const std::string& fileName, bool& aMultiUser);

    int32_t GetPageCount() override;
    // Bounded by the pages the file really holds, not by its header's count (which may be damaged
    // too): checked against the largest size seen, and the file asked again only past it, since
    // another process may have grown it.
    bool MayHoldPages(int64_t pageCount) override;
    bool IsCachedPageValid(int32_t sessionID, TVexPage* page) override;
    void UpdatePageTableState(int32_t sessionID, TVexPage* page) override;
    void InternalAddPage(TVexPage* page) override;
    void InternalRemovePage(int32_t pageNo) override;
    bool InternalReadPage(TVexPage* page) override;
    void InternalWritePage(TVexPage* page) override;
    // Neighbouring pages in one write call: each page's bytes, checksum and state as
    // InternalWritePage stores them, each journalled before the call.
    void InternalWritePages(TVexPage* const* pages, int32_t count) override;
    // As many pages as fit a megabyte, at least one.
    int32_t PagesPerWrite() const override;
    void RemovePage(TVexSessionID sessionID, TVexPageNo pageNo) override;
    TVexPage* GetPage(TVexSessionID sessionID, TVexPageNo pageNo, int32_t pageType,
                      bool synchronizeAllowed) override;
    void ApplyChanges(int32_t sessionID) override;

    TVexDatabaseFile& DatabaseFile() { return FDatabaseFile; }
    const TVexDBHeader& DBHeader() const { return FDBHeader; }
    const TVexCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
    const TVexLockedBytes& LockedBytes() const { return FLockedBytes; }
    TVexPassword* Password() { return &FPassword; }
    bool IsOpened() const { return FDatabaseFile.IsOpened(); }
    int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
    int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
    int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
    int64_t OffsetToLastObjectID() const { return FOffsetToLastObjectID; }
    TVexFreeSpaceManager* FreeSpaceManager() const { return FDatabaseFreeSpaceManager.get(); }
    TVexDiskTablePagesCacheManager& TablePagesCacheManager() { return FTablePagesCacheManager; }
    bool Exclusive() const { return FExclusive; }
    bool Encrypted() const { return FDBHeader.IsEncrypted(); }
    int32_t LockDBHeaderCount() const { return FLockDBHeaderCount; }

  private:
    void SetOffsets(int64_t dbHeaderOffset, int16_t lockedByteSize);
    // Saves the stored image of a page the running commit is about to change.
    void JournalPage(int32_t pageNo);
    // The journal of a commit: the header and every page the session will overwrite, flushed.
    void BeginJournal(int32_t sessionID);
    // A commit that raised after the header was marked: its journal is put back at once.
    void UndoFailedCommit();
    // Under the header lock: puts back the journal of a commit another process left unfinished.
    // True when the file was restored.
    bool RestoreInterruptedCommit();
    void CreateFreeSpaceManager();
    bool IsSystemPage(int32_t pageNo) const;
    // Pages stored plain even in an encrypted file.
    bool IsPlainPage(int32_t pageNo, const uint8_t* header) const;
    uint8_t* Scratch();
    void FreeScratch();
    // The stored bytes of a page into buffer, as one read of the file would give them; False
    // when the file holds no whole page there.
    bool ReadStoredPage(int32_t pageNo, uint8_t* buffer);
    // Reads the page together with the pages after it (forward) or before it in one call and
    // keeps those in the read-ahead; False when the page itself was not read whole.
    bool ReadPageAndAhead(int32_t pageNo, uint8_t* buffer, bool forward);
    void DropReadAhead();

    std::unique_ptr<TVexFreeSpaceManager> FDatabaseFreeSpaceManager;
    TVexDatabaseFile FDatabaseFile;
    TVexDBHeader FDBHeader;
    TVexCryptoHeader FCryptoHeader;
    TVexPassword FPassword;
    TVexLockedBytes FLockedBytes;
    int32_t FLockDBHeaderCount = 0;
    bool FExclusive = false;
    TVexDiskTablePagesCacheManager FTablePagesCacheManager;
    int64_t FOffsetToDBHeader = 0;
    int64_t FOffsetToCryptoHeader = 0;
    int64_t FOffsetToLockedBytes = 0;
    int64_t FOffsetToLastObjectID = 0;
    int64_t FOffsetToFirstPage = 0;
    int64_t FFilePagesSeen = 0;  // the most pages the file was seen to hold
    // Highest object id this handle gave out: a read-only file cannot store it.
    int32_t FLastObjectIDGiven = 0;
    TVexFreeSpaceManagerFactory FFreeSpaceManagerFactory;
    uint8_t* FScratch = nullptr;
    // InternalWritePages: the enciphered copies of a run, what each page is stored from, and
    // the states to put back when the write fails.
    std::vector<uint8_t> FRunCopies;
    std::vector<struct iovec> FRunParts;
    std::vector<int32_t> FRunOldStates;
    TVexRollbackJournal FJournal;
    // Read-ahead of a walk in page order, single-user only: pages FAheadFirst onwards
    // (FAheadCount of them) as the file held them at its change count FAheadChanges. Only a
    // miss takes them; no page enters the cache by it. FMissRun counts the misses in a row
    // that each came a few pages after (positive) or before (negative) the one before.
    std::vector<uint8_t> FAheadBytes;
    int32_t FAheadFirst = 0;
    int32_t FAheadCount = 0;
    uint64_t FAheadChanges = 0;
    int32_t FLastMissPageNo = -1;
    int32_t FMissRun = 0;
    // Set while the file is open for writing and shared: every first take of the header lock
    // looks for a commit another process left unfinished.
    bool FRestoreOnLock = false;
    // The header as that look read it, for the first ReadDBHeader under the same hold: nobody
    // else writes the header while this handle holds its lock, so reading it again gives the
    // same bytes. Dropped by every write or restore of the header here, by the release and by
    // a reopen of the file (which loses the lock).
    uint8_t FHeaderAtLock[DBHeaderSize] = {};
    bool FHeaderAtLockKept = false;
    int64_t FHeaderAtLockReopenCount = 0;
};

}  // namespace vex
