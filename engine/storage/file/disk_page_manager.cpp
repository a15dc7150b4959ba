// The disk page manager: opening with the password check, page reads and writes with checksum and
// encryption (in a scratch copy, so cached pages stay plain), lock bytes and the commit protocol.
#include "engine/storage/file/disk_page_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/compression/crc32.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"

namespace vex {

namespace {

// The factory sits in a function-local static, so it is built on first use, whatever order other
// static objects start in. It is handed out by reference because SetDefaultFreeSpaceManagerFactory
// assigns to it. Until then it is empty, and CreateFreeSpaceManager makes no manager from it.
TVexFreeSpaceManagerFactory& DefaultFactory() {
    static TVexFreeSpaceManagerFactory factory;
    return factory;
}

// Holds one of the manager's locks for a scope once it was taken.
template <bool (TVexDiskPageManager::*Unlock)()>
class TLockGuard {
  public:
    // Takes no lock itself. It is built only after RetryWithDelay reported success; built after a
    // failed attempt, its destructor would give up a lock the scope never got.
    explicit TLockGuard(TVexDiskPageManager& manager) : FManager(manager) {}
    // Runs on a return and on an exception alike, so a throw in the middle of a commit or a header
    // read still gives the lock back. The result of the unlock is dropped.
    ~TLockGuard() { (FManager.*Unlock)(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

  private:
    TVexDiskPageManager& FManager;
};
using THeaderLockGuard = TLockGuard<&TVexDiskPageManager::UnlockDBHeader>;
using TObjectIDLockGuard = TLockGuard<&TVexDiskPageManager::UnlockLastObjectID>;

// Taken over the plain bytes, before enciphering on a write and after deciphering on a read. A
// wrong password or a damaged page therefore shows up as a mismatch.
uint32_t DataCRC(const uint8_t* data, int32_t size) {
    return UpdateCRC32(0, data, static_cast<uint32_t>(size));
}

// One generator per thread, so that callers need no lock around it.
std::mt19937& RandomGenerator() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return gen;
}

}  // namespace

// Sleeps after each failed attempt, the last one included: 3 tries with 100 ms take about 300 ms
// before false comes back. With a tryCount of 0 or less the function is never called and the
// result is false. A negative delay counts as 0.
bool RetryWithDelay(int32_t tryCount, int32_t delayMS, const std::function<bool()>& lockFunction) {
    for (int32_t i = 0; i < tryCount; ++i) {
        if (lockFunction()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(delayMS, 0)));
    }
    return false;
}

// Reaches only databases created or opened afterwards, since the factory is consulted in
// CreateFreeSpaceManager. A page manager with a factory of its own ignores this one.
void TVexDiskPageManager::SetDefaultFreeSpaceManagerFactory(TVexFreeSpaceManagerFactory factory) {
    DefaultFactory() = std::move(factory);
}

TVexDiskPageManager::TVexDiskPageManager() {
    FRecycleBuffers = true;
    SetPageSizes(0, DiskPageHeaderSize);
    InitDBHeader();
    SetOffsets(0, LockedBytesSize);
}

TVexDiskPageManager::~TVexDiskPageManager() {
    try {
        CloseDatabase();
    } catch (...) {
        // Nothing to report to from a destructor; the descriptor is released either way.
    }
    FreeScratch();
}

// Lays out the prefix: database header, crypto header, locked bytes, the 4-byte last object id,
// then page 0. A larger lockedByteSize moves only the last two. The page count seen and the kept
// header were measured against the old offsets, so both are forgotten here.
void TVexDiskPageManager::SetOffsets(int64_t dbHeaderOffset, int16_t lockedByteSize) {
    FOffsetToDBHeader = dbHeaderOffset;
    FOffsetToCryptoHeader = dbHeaderOffset + DBHeaderSize;
    FOffsetToLockedBytes = FOffsetToCryptoHeader + CryptoHeaderSize;
    FOffsetToLastObjectID = FOffsetToLockedBytes + lockedByteSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + 4;
    FFilePagesSeen = 0;
    FHeaderAtLockKept = false;
}

void TVexDiskPageManager::InitDBHeader() {
    FDBHeader = TVexDBHeader::Initial();
    FCryptoHeader = TVexCryptoHeader::Initial();
    FLockedBytes = TVexLockedBytes::Initial();
}

// The buffer is kept between writes. It is replaced only when too small, as after opening a
// database with larger pages; a larger one is used as it is.
uint8_t* TVexDiskPageManager::Scratch() {
    if (FScratch != nullptr && MemoryManager->GetMemoryBufferSize(FScratch) < PageSize())
        FreeScratch();
    if (FScratch == nullptr) FScratch = MemoryManager->GetMemAs<uint8_t>(PageSize());
    return FScratch;
}

void TVexDiskPageManager::FreeScratch() {
    if (FScratch != nullptr && MemoryManager != nullptr) MemoryManager->FreeAndNil(FScratch);
}

// The manager's own factory goes before the default one. With neither set the pointer stays null:
// no page then counts as a system page, and adding or removing pages throws NoFreeSpaceManager.
void TVexDiskPageManager::CreateFreeSpaceManager() {
    const auto& factory = FFreeSpaceManagerFactory ? FFreeSpaceManagerFactory : DefaultFactory();
    FDatabaseFreeSpaceManager = factory ? factory(*this) : nullptr;
}

bool TVexDiskPageManager::IsSystemPage(int32_t pageNo) const {
    return FDatabaseFreeSpaceManager != nullptr && FDatabaseFreeSpaceManager->IsSystemPage(pageNo);
}

// The type can be tested before deciphering because encryption starts after DiskPageHeaderSize, so
// a page's header is plain in the file as well. Reads and writes must both ask here, or a page
// would be enciphered one way and not the other.
bool TVexDiskPageManager::IsPlainPage(int32_t pageNo, const uint8_t* header) const {
    if (IsSystemPage(pageNo)) return true;
    // Session slots and table locks are read raw by other processes.
    const uint16_t type = GetLE16(header + page_header::PageType);
    return type == ptActiveSessionList || type == ptTableLocks;
}

// ---------------------------------------------------------------------------------------------
// Creation and opening

void TVexDiskPageManager::CreateAndOpenDatabase(const std::string& databaseFileName,
                                                const TVexPassword& password, int32_t pageSize,
                                                int32_t extentPageCount) {
    if (IsOpened()) throw EVexException(err::DatabaseFileInUseOnCreate, databaseFileName);
    // Both numbers go into 16-bit header fields, hence the limit of 65535. A page must also be
    // larger than its own header, or no room for data would be left.
    if (pageSize <= DiskPageHeaderSize || pageSize > 65535 || extentPageCount <= 0 ||
        extentPageCount > 65535)
        throw EVexException(err::InvalidDatabaseFormatPageSize, pageSize, extentPageCount);
    const bool encrypted = !password.Password.empty();
    if (encrypted && !IsValidCryptoAlgorithm(password.CryptoAlgorithm))
        throw EVexException(err::InvalidDatabaseFormatCryptoAlgorithm,
                            static_cast<int32_t>(password.CryptoAlgorithm));
    SetPageSizes(pageSize, DiskPageHeaderSize);
    FPassword = password;
    FDatabaseFile.CreateAndOpenFile(databaseFileName);
    // A journal of the file this one replaces must never be applied to it.
    TVexRollbackJournal::RemoveStale(databaseFileName);
    // From here on the file is open, so any failure has to close it again before the exception
    // goes on to the caller.
    try {
        InitDBHeader();
        FDBHeader.Encrypted = encrypted ? 255 : 0;
        FDBHeader.PageSize = static_cast<uint16_t>(pageSize);
        FDBHeader.PageCountInExtent = static_cast<uint16_t>(extentPageCount);
        FExclusive = false;
        SetOffsets(0, LockedBytesSize);
        WriteDBHeader();
        // The control block makes the password testable without storing it. Random bytes are
        // chosen, the CRC of their plain form is kept, and WriteCryptoHeader stores them
        // enciphered. OpenDatabase deciphers them and compares the CRC, which matches only with
        // the right key, chance aside.
        if (encrypted) {
            FCryptoHeader.CryptoAlgorithm = password.CryptoAlgorithm;
            std::uniform_int_distribution<int> byte(0, 254);
            for (auto& b : FCryptoHeader.ControlBlock)
                b = static_cast<uint8_t>(byte(RandomGenerator()));
            FCryptoHeader.ControlBlockCRC =
                DataCRC(FCryptoHeader.ControlBlock.data(), ControlBlockSize);
        }
        WriteCryptoHeader();
        WriteLockedBytes();
        FLastObjectIDGiven = 0;
        InitObjectID(LockTryCount, LockDelayMS);
        // Comes last because the factory receives this manager and may use it at once: the prefix
        // is written and the page offsets are valid by now.
        CreateFreeSpaceManager();
    } catch (...) {
        CloseDatabase();
        throw;
    }
}

// Asks in three steps: the permission bits, a real open for writing, and then the share mode with
// a trial write. Only the first step clears aMultiUser, since a file without any write permission
// is taken as single-user.
bool TVexDiskPageManager::IsFileReadOnly(const std::string& fileName, bool& aMultiUser) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        aMultiUser = false;
        return true;
    }
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    // The open does not create, so a file that does not exist is reported as read-only too.
    // OpenDatabase calls this only after stat has found the file.
    if (fd < 0) return true;
    int error = 0;
    bool readOnly = !rtl::AcquireShareMode(
        fd, true, aMultiUser ? rtl::ShareMode::DenyNone : rtl::ShareMode::DenyWrite, &error);
    // The byte just read is written back over itself, which leaves the content as it was but shows
    // a medium that refuses writes. An empty file yields no byte, and the trial is left out.
    uint8_t first = 0;
    if (!readOnly && ::pread(fd, &first, 1, 0) == 1) readOnly = ::pwrite(fd, &first, 1, 0) != 1;
    ::close(fd);
    return readOnly;
}

// readOnly goes both ways: true from the caller skips the probing, false may come back as true.
// The header is read and, if needed, restored under its lock before its values are checked. Page
// size, offsets, password and locked bytes follow in that order, each step relying on the ones
// before. Any failure after the file was opened closes it.
void TVexDiskPageManager::OpenDatabase(const std::string& databaseFileName,
                                       const TVexPassword& password, bool& readOnly,
                                       bool& repairNeeded, TVexFileSharing sharing,
                                       bool& aMultiUser) {
    const bool exclusive = sharing == TVexFileSharing::Exclusive;
    if (IsOpened()) throw EVexException(err::DatabaseFileInUseOnOpen, databaseFileName);
    FPassword = password;
    struct stat st {};
    if (!readOnly && ::stat(databaseFileName.c_str(), &st) == 0)
        readOnly = IsFileReadOnly(databaseFileName, aMultiUser);
    FMultiUser = aMultiUser;
    FExclusive = exclusive;
    if (readOnly) {
        FDatabaseFile.OpenFile(databaseFileName, amReadOnly, smShareDenyNone);
    } else if (exclusive) {
        // Exclusive use means no other process can change the file, so page reads may use the
        // read-ahead and cached pages need no state comparison.
        FMultiUser = false;
        FDatabaseFile.OpenFile(databaseFileName, amReadWrite, smExclusive);
    } else {
        FDatabaseFile.OpenFile(databaseFileName, amReadWrite, smShareDenyNone);
    }
    try {
        InitDBHeader();
        SetOffsets(0, LockedBytesSize);
        FLockDBHeaderCount = 0;
        // D is not known yet: this locks file byte 360.
        if (!RetryWithDelay(LockTryCount, LockDelayMS, [this] { return LockDBHeader(); }))
            throw EVexException(err::DatabaseLockedOnOpen);
        int64_t offset = 0;
        {
            THeaderLockGuard lock(*this);
            // The database may begin further into the file than byte 0. When no signature is found
            // the offset stays 0, and the signature check below reports the bytes that stand
            // there.
            if (!FDatabaseFile.FindSignature(offset)) offset = 0;
            // Only this one offset moves while the lock is held. Calling SetOffsets here would
            // also move FOffsetToLockedBytes, and the guard would then unlock a different byte
            // from the one LockDBHeader took. The full layout is set once the guard is gone.
            FOffsetToDBHeader = offset;
            ReadDBHeader();
            // Restoring writes to the file, so a read-only open leaves an unfinished commit as it
            // is and reports it through repairNeeded.
            if (!readOnly) {
                // An interrupted commit is undone from its journal; an old journal goes.
                if (FDBHeader.WriteChangesState == WriteChangesDone)
                    TVexRollbackJournal::RemoveStale(databaseFileName);
                else if (RestoreInterruptedCommit())
                    ReadDBHeader();
            }
            repairNeeded = FDBHeader.WriteChangesState != WriteChangesDone ||
                           FDBHeader.Version < DBMinimumVersion;
        }
        if (!FDBHeader.SignatureMatches())
            throw EVexException(err::InvalidFileSignature,
                                std::string(FDBHeader.Signature.data(), DBSignatureSize),
                                DBSignature);
        if (FDBHeader.HeaderSize != DBHeaderSize) throw EVexException(err::InvalidDatabaseFormat);
        // A damaged header must not reach the page arithmetic.
        if (FDBHeader.PageSize <= DiskPageHeaderSize || FDBHeader.PageCountInExtent == 0)
            throw EVexException(err::InvalidDatabaseFormatPageSize, int32_t{FDBHeader.PageSize},
                                int32_t{FDBHeader.PageCountInExtent});
        SetPageSizes(FDBHeader.PageSize, DiskPageHeaderSize);
        // Preliminary: the crypto header and the start of the locked bytes do not depend on how
        // many locked bytes there are, so both can be read now. The size found there then fixes
        // the last object id and page 0 in a second call.
        SetOffsets(offset, LockedBytesSize);
        ReadCryptoHeader();
        if (FCryptoHeader.CryptoHeaderSize != CryptoHeaderSize)
            throw EVexException(err::InvalidDatabaseFormat);
        if (FDBHeader.IsEncrypted()) {
            if (FCryptoHeader.CryptoAlgorithm >= CryptoAlgorithmCount)
                throw EVexException(err::InvalidDatabaseFormatCryptoAlgorithm,
                                    int32_t{FCryptoHeader.CryptoAlgorithm});
            // The algorithm the file was made with replaces whatever the caller passed, because
            // pages written later take theirs from FPassword.
            FPassword.CryptoAlgorithm =
                static_cast<TVexCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
            // Deciphered in a copy, so FCryptoHeader changes only once the password has proved
            // right. From then on it holds the plain block, which is what WriteCryptoHeader
            // expects, since that enciphers it again.
            auto block = FCryptoHeader.ControlBlock;
            DecryptBuffer(FPassword.CryptoAlgorithm, block.data(), ControlBlockSize,
                          FPassword.Password);
            if (DataCRC(block.data(), ControlBlockSize) != FCryptoHeader.ControlBlockCRC)
                throw EVexException(err::IncorrectPassword);
            FCryptoHeader.ControlBlock = block;
        }
        ReadLockedBytesSize();
        // The size is read as a signed 16-bit number, so a stored 0xFFFF arrives as -1 and is
        // refused here together with sizes that are merely too small.
        if (FLockedBytes.LockedByteSize < LockedBytesSize)
            throw EVexException(err::InvalidDatabaseFormat);
        SetOffsets(offset, FLockedBytes.LockedByteSize);
        FLastObjectIDGiven = 0;
        CreateFreeSpaceManager();
        // Set last, so that LockDBHeader does not attempt a restore while the layout is still
        // unknown; the open has done that itself. A read-only handle may not write, and an
        // exclusive one has no other process whose commit could break off.
        FRestoreOnLock = !readOnly && !exclusive;
    } catch (...) {
        CloseDatabase();
        throw;
    }
}

// Also the cleanup after a failed create or open, so it must work on a half-built state and when
// no file is open. The header lock count is simply zeroed, as the descriptor that held the lock is
// closed. The free space manager goes before the file it was built on.
void TVexDiskPageManager::CloseDatabase() {
    FRestoreOnLock = false;
    FHeaderAtLockKept = false;
    FJournal.Abandon();
    FDatabaseFreeSpaceManager.reset();
    FLockDBHeaderCount = 0;
    DropReadAhead();
    if (FDatabaseFile.IsOpened()) FDatabaseFile.CloseFile();
}

// ---------------------------------------------------------------------------------------------
// Prefix

void TVexDiskPageManager::ReadDBHeader() {
    if (!IsOpened()) throw EVexException(err::DatabaseFileNotOpenedToReadDBHeader);
    // LockDBHeader has often read these bytes a moment ago, which saves a second read. They serve
    // once, and only while the lock is still held and the file has not been reopened since;
    // otherwise another process may have changed the header.
    const bool kept = std::exchange(FHeaderAtLockKept, false) && FLockDBHeaderCount > 0 &&
                      FHeaderAtLockReopenCount == FDatabaseFile.ReopenCount();
    // Cleared before reading, so a failed read does not leave the previous header's values in
    // place as if they were current.
    FDBHeader = TVexDBHeader{};
    if (kept) {
        FDBHeader.Load(FHeaderAtLock);
        return;
    }
    uint8_t bytes[DBHeaderSize];
    FDatabaseFile.ReadBuffer(bytes, DBHeaderSize, FOffsetToDBHeader, err::CannotReadDBHeader);
    FDBHeader.Load(bytes);
}

void TVexDiskPageManager::WriteDBHeader() {
    if (!IsOpened()) throw EVexException(err::DatabaseFileNotOpenedToWriteDBHeader);
    // The bytes kept at lock time are older than what is about to be written; a later ReadDBHeader
    // under the same lock must not bring them back.
    FHeaderAtLockKept = false;
    uint8_t bytes[DBHeaderSize];
    FDBHeader.Store(bytes);
    FDatabaseFile.WriteBuffer(bytes, DBHeaderSize, FOffsetToDBHeader, err::CannotWriteDBHeader);
}

void TVexDiskPageManager::ReadCryptoHeader() {
    if (!IsOpened()) throw EVexException(err::DatabaseFileNotOpenedToReadCryptoHeader);
    uint8_t bytes[CryptoHeaderSize];
    FDatabaseFile.ReadBuffer(bytes, CryptoHeaderSize, FOffsetToCryptoHeader,
                             err::CannotReadCryptoHeader);
    FCryptoHeader.Load(bytes);
}

void TVexDiskPageManager::WriteCryptoHeader() {
    if (!IsOpened()) throw EVexException(err::DatabaseFileNotOpenedToWriteCryptoHeader);
    // The block is enciphered in a copy and FCryptoHeader stays plain, so a second call does not
    // encipher it twice. FDBHeader and FPassword must be set before, as they decide whether and
    // how this is done.
    TVexCryptoHeader stored = FCryptoHeader;
    if (FDBHeader.IsEncrypted())
        EncryptBuffer(static_cast<TVexCryptoAlgorithm>(stored.CryptoAlgorithm),
                      stored.ControlBlock.data(), ControlBlockSize, FPassword.Password);
    uint8_t bytes[CryptoHeaderSize];
    stored.Store(bytes);
    FDatabaseFile.WriteBuffer(bytes, CryptoHeaderSize, FOffsetToCryptoHeader,
                              err::CannotWriteCryptoHeader);
}

void TVexDiskPageManager::ReadLockedBytesSize() {
    if (!IsOpened()) throw EVexException(err::DatabaseFileNotOpenedToReadLockedBytes);
    uint8_t bytes[2];
    FDatabaseFile.ReadBuffer(bytes, 2, FOffsetToLockedBytes, err::CannotReadLockedBytesSize);
    FLockedBytes.LockedByteSize = static_cast<int16_t>(GetLE16(bytes));
}

void TVexDiskPageManager::WriteLockedBytes() {
    if (!IsOpened()) throw EVexException(err::DatabaseFileNotOpenedToWriteLockedBytes);
    uint8_t bytes[LockedBytesSize];
    FLockedBytes.Store(bytes);
    FDatabaseFile.WriteBuffer(bytes, LockedBytesSize, FOffsetToLockedBytes,
                              err::CannotWriteLockedBytes);
}

int64_t TVexDiskPageManager::GetPageOffset(int32_t pageNo) const {
    // Any negative number (a broken chain link) would address the prefix, not a page.
    if (pageNo < 0) throw EVexException(err::InvalidPageNoForOffset, pageNo);
    // The page number is widened before multiplying: page 1,000,000 of 4096 bytes lies
    // 4,096,000,000 bytes past page 0, more than 32 signed bits hold.
    return FOffsetToFirstPage + int64_t{pageNo} * PageSize();
}

// ---------------------------------------------------------------------------------------------
// Size

int32_t TVexDiskPageManager::GetPageCount() {
    // Another process holds the header only for the length of one commit or page allocation.
    if (!RetryWithDelay(LockTryCount, LockDelayMS, [this] { return LockDBHeader(); }))
        throw EVexException(err::DatabaseLockedOnPageCount);
    THeaderLockGuard lock(*this);
    // Read anew because another process may have added or cut pages. This replaces FDBHeader, so a
    // caller that changed it must have written it first.
    ReadDBHeader();
    return FDBHeader.TotalPageCount;
}

// Asks for the file's size only when the answer is beyond what was seen before. With 100 pages
// seen, 80 is answered at once, while 120 measures the file again. The figure seen never shrinks
// until SetOffsets clears it, so true means the pages may be there, not that they are.
bool TVexDiskPageManager::MayHoldPages(int64_t pageCount) {
    if (pageCount <= FFilePagesSeen) return true;
    FFilePagesSeen =
        std::max(FFilePagesSeen, (FDatabaseFile.Size() - FOffsetToFirstPage) / int64_t{PageSize()});
    return pageCount <= FFilePagesSeen;
}

void TVexDiskPageManager::ExtendFile(int32_t pageCount) {
    if (pageCount <= 0) return;
    // Added as unsigned numbers, where wrapping is defined. 2,147,483,647 pages plus 1 becomes
    // negative, GetPageOffset refuses that, and neither the file nor the header has changed.
    const auto total = static_cast<int32_t>(static_cast<uint32_t>(FDBHeader.TotalPageCount) +
                                            static_cast<uint32_t>(pageCount));
    // From the header's count, not the file's size: a growth or cut killed before its header
    // was written leaves the file longer than the header says, and that tail holds nothing.
    FDatabaseFile.SetSize(GetPageOffset(total));
    // Set only after the file has grown. The header is not written here; that is left to the
    // caller, who may have more to change in it.
    FDBHeader.TotalPageCount = total;
}

void TVexDiskPageManager::TruncateFile(int32_t pageCount) {
    if (pageCount <= 0 || pageCount > FDBHeader.TotalPageCount) return;
    // Inside a commit the pages about to be cut must be in the journal, or undoing the commit
    // could not bring them back. With 10 pages and pageCount 3 these are pages 7, 8 and 9.
    for (int32_t p = FDBHeader.TotalPageCount - pageCount; p < FDBHeader.TotalPageCount; ++p)
        JournalPage(p);
    FDBHeader.TotalPageCount -= pageCount;
    // The header first: cut between the two, the file is only longer than it says.
    WriteDBHeader();
    FDatabaseFile.SetSize(GetPageOffset(FDBHeader.TotalPageCount));
}

void TVexDiskPageManager::TruncateDatabase() {
    // Page numbers start at 0, so 10 pages with page 6 as the last used leave 10 - 1 - 6 = 3 to
    // cut. Worked in 64 bits, so damaged header values cannot overflow the subtraction.
    const int64_t unused = int64_t{FDBHeader.TotalPageCount} - 1 - FDBHeader.LastUsedPageNo;
    if (unused > 0) TruncateFile(static_cast<int32_t>(unused));
}

// ---------------------------------------------------------------------------------------------
// Pages

void TVexDiskPageManager::ReadPageRegion(void* buffer, int32_t pageNo, int32_t offset,
                                         int32_t count) {
    // Hands out the bytes as they stand in the file: nothing is deciphered and no checksum is
    // compared, unlike in InternalReadPage.
    FDatabaseFile.ReadBuffer(buffer, count, GetPageOffset(pageNo) + offset,
                             err::CannotReadPageRegion);
}

void TVexDiskPageManager::WritePageRegion(const void* buffer, int32_t pageNo, int32_t offset,
                                          int32_t count) {
    // The journal takes the whole page, even when only a few bytes of it are about to change.
    JournalPage(pageNo);
    FDatabaseFile.WriteBuffer(buffer, count, GetPageOffset(pageNo) + offset,
                              err::CannotWritePageRegion);
}

// Reads just the four state bytes, which are plain even in an encrypted database. A failed read is
// no error here but gives PageStateUnknown.
int32_t TVexDiskPageManager::InternalReadPageState(int32_t pageNo) {
    uint8_t bytes[4];
    if (!FDatabaseFile.ReadBuffer(bytes, 4, GetPageOffset(pageNo) + page_header::State))
        return PageStateUnknown;
    return GetLEInt32(bytes);
}

void TVexDiskPageManager::InternalWritePageState(int32_t pageNo, int32_t pageState) {
    JournalPage(pageNo);
    uint8_t bytes[4];
    PutLEInt32(bytes, pageState);
    FDatabaseFile.WriteBuffer(bytes, 4, GetPageOffset(pageNo) + page_header::State,
                              err::CannotWritePageState);
}

bool TVexDiskPageManager::InternalReadPage(TVexPage* page) {
    // A kept buffer is as good as a new one: the read below fills the whole page or fails, and
    // a failed page is dropped. Bytes past the page (a buffer enlarged for a split) are never
    // read before they are written.
    if (page->PageBuffer() == nullptr) {
        if (uint8_t* spare = TakeSpareBuffer()) {
            page->SetPageBuffer(spare);
            page->SetOwnBuffer(true);
        } else {
            page->AllocPageBuffer();
        }
    }
    uint8_t* buffer = page->PageBuffer();
    TVexDiskPageHeaderView header{buffer};
    // Only a whole page is a page: a short read (a file cut by another process) fails.
    if (!ReadStoredPage(page->PageNo(), buffer)) {
        // The buffer may hold part of a page or a former page's bytes by now, so its state is
        // marked unknown.
        header.SetState(PageStateUnknown);
        return false;
    }
    if (Encrypted() && !IsPlainPage(page->PageNo(), buffer)) {
        uint8_t* data = buffer + DiskPageHeaderSize;
        try {
            // The algorithm comes from the page's own header, where the write put it, and only the
            // part behind that header is deciphered.
            DecryptBuffer(static_cast<TVexCryptoAlgorithm>(header.Cipherype()), data,
                          PageDataSize(), FPassword.Password);
        } catch (const std::exception& e) {
            // Ignoring CRC errors covers a failed decryption too: the page then counts as read,
            // with whatever bytes are in the buffer. This lets damaged pages still be looked at.
            if (!IgnoreCRCErrors())
                throw EVexException(err::CannotDecryptPage, page->PageNo(), e.what());
        }
        if (!IgnoreCRCErrors() && DataCRC(data, PageDataSize()) != header.CRC32())
            throw EVexException(err::DecryptPageCRCFailed, page->PageNo());
    }
    page->SetReloaded(true);
    return true;
}

namespace {

// What one read-ahead call takes in: enough pages that the call's own cost is spread thin,
// few enough that the pages it reads in vain (other pages between a walk's pages, the pages
// past its end) cost little.
constexpr int32_t ReadAheadBytes = 64 * 1024;
constexpr int32_t ReadAheadMostPages = 16;
// A walk's next miss lies this many pages or fewer from the one before (the pages between
// belong to other trees or are cached).
constexpr int32_t ReadAheadGap = 8;
// Two such steps in a row before a read-ahead: lone neighbours (the index leaf and the record
// page of one lookup) read no more than before.
constexpr int32_t ReadAheadRun = 2;

}  // namespace

// Delivers a page as stored, still enciphered. In single-user mode it also watches the page
// numbers asked for. Misses at 10, 12 and 13 make two short steps forward, so the third reads
// ahead; with 4096-byte pages that brings in 14 to 28. Those come from memory, and a miss at 29
// continues the run with the next read-ahead.
bool TVexDiskPageManager::ReadStoredPage(int32_t pageNo, uint8_t* buffer) {
    const int64_t offset = GetPageOffset(pageNo);
    // Shared, another process may write any page at any time: each read goes to the file.
    if (FMultiUser) return FDatabaseFile.ReadBuffer(buffer, PageSize(), offset);
    const int32_t step = FLastMissPageNo < 0 ? 0 : pageNo - FLastMissPageNo;
    // Recorded for pages served from the read-ahead as well. Otherwise the next miss behind them
    // would look like a long jump and end the run.
    FLastMissPageNo = pageNo;
    // Single-user, only this process writes the file, and each of its writes moves the file's
    // change count on: under the same count the kept bytes are the file's bytes.
    if (FAheadCount > 0 && FAheadChanges == FDatabaseFile.ChangeCount() && pageNo >= FAheadFirst &&
        pageNo - FAheadFirst < FAheadCount) {
        const auto size = static_cast<size_t>(PageSize());
        std::memcpy(buffer, FAheadBytes.data() + static_cast<size_t>(pageNo - FAheadFirst) * size,
                    size);
        return true;
    }
    // The sign of FMissRun is the direction. A step the other way starts over: from -3, one step
    // forward gives 1. The same page again or a jump of more than ReadAheadGap pages sets it to 0.
    if (step > 0 && step <= ReadAheadGap)
        FMissRun = std::max(FMissRun, 0) + 1;
    else if (step < 0 && step >= -ReadAheadGap)
        FMissRun = std::min(FMissRun, 0) - 1;
    else
        FMissRun = 0;
    if (std::abs(FMissRun) >= ReadAheadRun && ReadPageAndAhead(pageNo, buffer, FMissRun > 0))
        return true;
    return FDatabaseFile.ReadBuffer(buffer, PageSize(), offset);
}

// Reads the asked page straight into the caller's buffer and its neighbours into FAheadBytes with
// one call. False means the asked page was not delivered whole, and the caller then reads it
// alone.
bool TVexDiskPageManager::ReadPageAndAhead(int32_t pageNo, uint8_t* buffer, bool forward) {
    const int32_t pageSize = PageSize();
    // 4096-byte pages give 16 and 8192-byte pages 8. Pages of 1024 bytes would give 64 and are
    // held to 16; the largest pages give 1 and are raised to 2, since below that nothing would be
    // read ahead.
    const int32_t most = std::clamp(ReadAheadBytes / std::max(pageSize, 1), 2, ReadAheadMostPages);
    // Emptied before the buffer is refilled, so that no failure further down leaves old page
    // numbers standing for new bytes.
    FAheadCount = 0;
    // A damaged link may name the largest page number: there is no page after it.
    if (forward && pageNo == INT32_MAX) return false;
    // With 16 pages in all, page 100 going forward keeps 101 to 115, and going backward 85 to 99.
    // Near the start there are fewer: page 3 backward keeps 0 to 2, and page 0 backward has
    // nothing to keep.
    const int32_t first = forward ? pageNo + 1 : std::max(pageNo - (most - 1), 0);
    const int32_t count = forward ? std::min(most - 1, INT32_MAX - pageNo) : pageNo - first;
    if (count <= 0) return false;
    const auto size = static_cast<size_t>(pageSize);
    FAheadBytes.resize(static_cast<size_t>(count) * size);
    struct iovec page = {buffer, size};
    struct iovec ahead = {FAheadBytes.data(), FAheadBytes.size()};
    // The parts must follow the order of the pages in the file: the asked page comes first when
    // walking forward and last when walking backward.
    const struct iovec parts[2] = {forward ? page : ahead, forward ? ahead : page};
    const int64_t done =
        FDatabaseFile.TryReadBuffers(parts, 2, GetPageOffset(forward ? pageNo : first));
    FAheadChanges = FDatabaseFile.ChangeCount();
    // Whole pages only; the asked page short or an error: the plain read decides.
    if (forward) {
        if (done < pageSize) return false;
        FAheadFirst = first;
        // Near the end of the file less may arrive. If five and a half pages follow the asked one,
        // five are kept and the half is dropped.
        FAheadCount = static_cast<int32_t>((done - pageSize) / pageSize);
    } else {
        // Walking backward the asked page is the last part, so any shortfall means it is
        // incomplete.
        if (done < int64_t{count + 1} * pageSize) return false;
        FAheadFirst = first;
        FAheadCount = count;
    }
    return true;
}

// Done on closing, so that neither the kept pages nor the last page number of one database affect
// reads from the next one opened through this object.
void TVexDiskPageManager::DropReadAhead() {
    FAheadBytes = {};
    FAheadCount = 0;
    FLastMissPageNo = -1;
    FMissRun = 0;
}

// The state is moved on in the cached page before the write and put back if enciphering or writing
// fails, so the cached state keeps matching the file. The journal receives the old page before
// anything is written.
void TVexDiskPageManager::InternalWritePage(TVexPage* page) {
    uint8_t* buffer = page->PageBuffer();
    TVexDiskPageHeaderView header{buffer};
    const int32_t oldState = header.State();
    const int64_t offset = GetPageOffset(page->PageNo());
    JournalPage(page->PageNo());
    header.SetState(NextPageState(oldState));
    uint8_t* stored = buffer;
    if (Encrypted() && page->EncryptionEnabled() && !IsPlainPage(page->PageNo(), buffer)) {
        // Enciphered in a copy, so the cached page stays plain whatever fails.
        stored = Scratch();
        std::memcpy(stored, buffer, static_cast<size_t>(PageSize()));
        TVexDiskPageHeaderView storedHeader{stored};
        storedHeader.SetCipherype(FPassword.CryptoAlgorithm);
        // Cipher and checksum are entered only in the copy, which already carries the new state.
        // The CRC is taken from the plain buffer, since the read compares it after deciphering.
        storedHeader.SetCRC32(DataCRC(buffer + DiskPageHeaderSize, PageDataSize()));
        try {
            EncryptBuffer(FPassword.CryptoAlgorithm, stored + DiskPageHeaderSize, PageDataSize(),
                          FPassword.Password);
        } catch (const std::exception& e) {
            header.SetState(oldState);
            throw EVexException(err::CannotEncryptPage, page->PageNo(), e.what());
        }
    }
    try {
        FDatabaseFile.WriteBuffer(stored, PageSize(), offset, err::CannotWritePage);
    } catch (...) {
        header.SetState(oldState);
        throw;
    }
    // Only the header goes back after a successful write, so the cached page shows the cipher and
    // checksum now in the file while its data stays plain.
    if (stored != buffer) std::memcpy(buffer, stored, DiskPageHeaderSize);
}

int32_t TVexDiskPageManager::PagesPerWrite() const {
    constexpr int32_t RunBytes = 1 << 20;
    // Aims at 1 MiB per write: 256 pages of 4096 bytes or 128 of 8192. Smaller pages would give
    // more and are held to 256. The inner max avoids a division by zero while no page size is set.
    return std::clamp(RunBytes / std::max<int32_t>(PageSize(), 1), 1, 256);
}

// Writes several pages with one call at the first page's offset, so their numbers must follow one
// another without a gap, in ascending order. Otherwise pages would land in each other's places.
// States and enciphering are handled as in InternalWritePage, but for the run as a whole.
void TVexDiskPageManager::InternalWritePages(TVexPage* const* pages, int32_t count) {
    if (count <= 1) {
        if (count == 1) InternalWritePage(pages[0]);
        return;
    }
    // Every image is in the journal before the one write touches any of them.
    for (int32_t k = 0; k < count; ++k) JournalPage(pages[k]->PageNo());
    const auto pageSize = static_cast<size_t>(PageSize());
    FRunParts.resize(static_cast<size_t>(count));
    FRunOldStates.resize(static_cast<size_t>(count));
    // Sized in full before the loop, because FRunParts keeps pointers into it and growing it later
    // would leave them dangling.
    if (Encrypted()) FRunCopies.resize(static_cast<size_t>(count) * pageSize);
    auto putBack = [&](int32_t upTo) {
        for (int32_t k = 0; k < upTo; ++k)
            TVexDiskPageHeaderView{pages[k]->PageBuffer()}.SetState(
                FRunOldStates[static_cast<size_t>(k)]);
    };
    for (int32_t k = 0; k < count; ++k) {
        TVexPage* page = pages[k];
        uint8_t* buffer = page->PageBuffer();
        TVexDiskPageHeaderView header{buffer};
        FRunOldStates[static_cast<size_t>(k)] = header.State();
        header.SetState(NextPageState(FRunOldStates[static_cast<size_t>(k)]));
        uint8_t* stored = buffer;
        if (Encrypted() && page->EncryptionEnabled() && !IsPlainPage(page->PageNo(), buffer)) {
            // Enciphered in a copy, so the cached page stays plain whatever fails.
            stored = FRunCopies.data() + static_cast<size_t>(k) * pageSize;
            std::memcpy(stored, buffer, pageSize);
            TVexDiskPageHeaderView storedHeader{stored};
            storedHeader.SetCipherype(FPassword.CryptoAlgorithm);
            storedHeader.SetCRC32(DataCRC(buffer + DiskPageHeaderSize, PageDataSize()));
            try {
                EncryptBuffer(FPassword.CryptoAlgorithm, stored + DiskPageHeaderSize,
                              PageDataSize(), FPassword.Password);
            } catch (const std::exception& e) {
                // The state of page k has already been moved on, so it must be put back with those
                // before it; the pages after it are still untouched.
                putBack(k + 1);
                throw EVexException(err::CannotEncryptPage, page->PageNo(), e.what());
            }
        }
        FRunParts[static_cast<size_t>(k)] = {stored, pageSize};
    }
    try {
        FDatabaseFile.WriteBuffers(FRunParts.data(), count, GetPageOffset(pages[0]->PageNo()),
                                   err::CannotWritePage);
    } catch (...) {
        // The write counts as one: on failure all pages get their old states back, even if part of
        // the run reached the file. Inside a commit the journal has the old content.
        putBack(count);
        throw;
    }
    for (int32_t k = 0; k < count; ++k) {
        uint8_t* buffer = pages[k]->PageBuffer();
        // A part that points elsewhere than the page's buffer was enciphered, and its header
        // carries the cipher and checksum the cached page still lacks.
        if (FRunParts[static_cast<size_t>(k)].iov_base != buffer)
            std::memcpy(buffer, FRunParts[static_cast<size_t>(k)].iov_base, DiskPageHeaderSize);
    }
}

void TVexDiskPageManager::WriteEmptyPage(int32_t pageNo) {
    TVexPage page(this);
    page.SetPageNo(pageNo);
    page.SetPageBuffer(MemoryManager->AllocMemAs<uint8_t>(PageSize()));
    TVexDiskPageHeaderView header{page.PageBuffer()};
    header.SetSignature(EmptyPageSignature);
    header.SetPageType(ptEmpty);
    // A starting value only: InternalWritePage moves the state on before storing, so the file
    // receives NextPageState(0).
    header.SetState(0);
    header.SetNextPageNo(-1);
    header.SetObjectID(-1);
    InternalWritePage(&page);
}

// Takes a page number and an empty buffer, nothing more. The content is not written here.
void TVexDiskPageManager::InternalAddPage(TVexPage* page) {
    if (FDatabaseFreeSpaceManager == nullptr) throw EVexException(err::NoFreeSpaceManager);
    page->SetPageNo(FDatabaseFreeSpaceManager->GetPage(-1));
    page->AllocPageBuffer();
}

void TVexDiskPageManager::InternalRemovePage(int32_t pageNo) {
    if (FDatabaseFreeSpaceManager == nullptr) throw EVexException(err::NoFreeSpaceManager);
    // Done before the page is freed, because once it is free the number may be given out again and
    // the state would belong to another page.
    InternalWritePageState(pageNo, PageStateUnknown);
    FDatabaseFreeSpaceManager->FreePage(pageNo);
}

TVexPage* TVexDiskPageManager::GetPage(TVexSessionID sessionID, TVexPageNo pageNo, int32_t pageType,
                                       bool synchronizeAllowed) {
    if (FDatabaseFreeSpaceManager != nullptr)
        FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(pageNo.Value);
    return TVexPageManager::GetPage(sessionID, pageNo, pageType, synchronizeAllowed);
}

void TVexDiskPageManager::RemovePage(TVexSessionID sessionID, TVexPageNo pageNo) {
    // Refused here, so that no commit starts that could not free the page.
    if (FDatabaseFreeSpaceManager == nullptr) throw EVexException(err::NoFreeSpaceManager);
    FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(pageNo.Value);
    TVexPageManager::RemovePage(sessionID, pageNo);
}

// In multi-user mode a cached page is good only if the table state it was stamped with equals the
// session's current one. If either is unknown the answer is false, which costs a read but does not
// serve an old page.
bool TVexDiskPageManager::IsCachedPageValid(int32_t sessionID, TVexPage* page) {
    if (!FMultiUser) return true;
    int32_t workState = 0;
    int32_t pageState = 0;
    return FTablePagesCacheManager.GetWorkTableState(TVexSessionID(sessionID), workState) &&
           page->GetTableState(sessionID, pageState) && workState == pageState;
}

// Stamps the page with the state that IsCachedPageValid later compares. Without a known state
// nothing is stamped.
void TVexDiskPageManager::UpdatePageTableState(int32_t sessionID, TVexPage* page) {
    int32_t workState = 0;
    if (FMultiUser &&
        FTablePagesCacheManager.GetWorkTableState(TVexSessionID(sessionID), workState))
        page->SetTableState(sessionID, workState);
}

// ---------------------------------------------------------------------------------------------
// Commit

void TVexDiskPageManager::JournalPage(int32_t pageNo) {
    // Does nothing outside a commit. The page-writing methods call it before they write, so a page
    // that BeginJournal did not foresee, such as one the free space manager changes, is saved as
    // well.
    if (FJournal.Active()) FJournal.Save(GetPageOffset(pageNo), PageSize());
}

// Saves all that is known beforehand in one go, so that a single flush covers it. A session
// without page information gets a journal with just the file size and the database header.
void TVexDiskPageManager::BeginJournal(int32_t sessionID) {
    FJournal.Begin(FDatabaseFile, FDatabaseFile.Size(), FOffsetToDBHeader, DBHeaderSize);
    try {
        // The added pages are skipped before the dirty ones are collected, as a page added by this
        // session can be among its dirty pages too.
        if (const TVexSessionPageInfo* session = FindSession(sessionID)) {
            // Pages this transaction took were free before it: their old bytes mean nothing.
            for (const int32_t pageNo : session->AddedPageNumbers)
                FJournal.Skip(GetPageOffset(pageNo));
            std::vector<int64_t> offsets;
            offsets.reserve(session->RemovedPageNumbers.size() +
                            static_cast<size_t>(session->DirtyPages->Count()));
            for (const int32_t pageNo : session->RemovedPageNumbers)
                offsets.push_back(GetPageOffset(pageNo));
            for (int32_t i = 0; i < session->DirtyPages->Count(); ++i)
                offsets.push_back(GetPageOffset(session->DirtyPages->PageAt(i)->PageNo()));
            FJournal.SaveAll(std::move(offsets), PageSize());
        }
        // The images must be on disk before ApplyChanges marks the header as in progress, or a
        // crash could leave a marked file with nothing to restore it from.
        FJournal.Flush();
    } catch (...) {
        // Nothing of the file was touched yet.
        FJournal.End();
        throw;
    }
}

// Order is what makes a commit recoverable: journal flushed, header marked and flushed, pages
// written and flushed, header marked done, journal ended. If it breaks off in between, the
// in-progress mark tells the next holder of the header lock to restore.
void TVexDiskPageManager::ApplyChanges(int32_t sessionID) {
    WriteHeldWrites(sessionID);
    ++FChangeGeneration;
    if (!HasChanges(sessionID)) return;
    // Before the lock and the journal, so a rejected change leaves the file untouched and needs no
    // undoing.
    ValidateChanges(sessionID);
    if (!RetryWithDelay(LockTryCount, LockDelayMS, [this] { return LockDBHeader(); }))
        throw EVexException(err::DatabaseLockedOnCommit);
    THeaderLockGuard lock(*this);
    // The header in memory may be older than another process's last commit; its page counts and
    // state must be current before this commit builds on them.
    ReadDBHeader();
    // A torn commit stays visible to repair: nothing is written over it.
    if (FDBHeader.WriteChangesState != WriteChangesDone)
        throw EVexException(err::DatabaseNeedsRepair);
    // Every image the commit overwrites is in the flushed journal before the header is marked.
    BeginJournal(sessionID);
    try {
        FDBHeader.WriteChangesState = WriteChangesInProgress;
        WriteDBHeader();
        // The mark has to reach the disk before the first changed page does. Without this flush
        // the system could write pages first, and a crash would leave mixed pages under a header
        // that says done.
        FDatabaseFile.FlushFileBuffers();
        TVexPageManager::ApplyChanges(sessionID);
        // The pages reach the disk before the header says they are complete.
        FDatabaseFile.FlushFileBuffers();
        FDBHeader.State = NextPageState(FDBHeader.State);
        FDBHeader.WriteChangesState = WriteChangesDone;
        WriteDBHeader();
    } catch (...) {
        UndoFailedCommit();
        throw;
    }
    FJournal.End();
}

// Runs inside the handler of the failed commit with the header lock still held, and lets no
// exception out, so the caller receives the original error.
void TVexDiskPageManager::UndoFailedCommit() {
    FHeaderAtLockKept = false;
    FJournal.Abandon();
    try {
        if (TVexRollbackJournal::RestoreFrom(FDatabaseFile, FOffsetToDBHeader) ==
            TVexRollbackJournal::TVexRestore::Restored) {
            // The cache may hold pages of the commit that is gone.
            DropSharedPages();
        }
        // FDBHeader still carries the failed commit's mark and perhaps its page counts. What the
        // file says now decides whether the journal can go.
        ReadDBHeader();
        if (FDBHeader.WriteChangesState == WriteChangesDone)
            TVexRollbackJournal::RemoveStale(FDatabaseFile.FileName());
    } catch (...) {
        // The file stays flagged with its journal; the next opener tries again.
    }
}

// The caller must hold the header lock, or the restore could run into a live commit. After true
// the header in memory is out of date and has to be read again, as OpenDatabase does.
bool TVexDiskPageManager::RestoreInterruptedCommit() {
    FHeaderAtLockKept = false;
    const auto result = TVexRollbackJournal::RestoreFrom(FDatabaseFile, FOffsetToDBHeader);
    if (result != TVexRollbackJournal::TVexRestore::Restored) return false;
    DropSharedPages();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Locks

bool TVexDiskPageManager::LockFreeSpaceManager() {
    // A lock between processes on one byte of the prefix, tried once; waiting is up to the caller,
    // for example through RetryWithDelay. No count of nested holds is kept here, unlike for the
    // database header.
    return FDatabaseFile.LockByte(FOffsetToLockedBytes + LockedByteFSM, 1);
}
bool TVexDiskPageManager::UnlockFreeSpaceManager() {
    return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + LockedByteFSM, 1);
}
bool TVexDiskPageManager::LockTables() {
    return FDatabaseFile.LockByte(FOffsetToLockedBytes + LockedByteTables, 1);
}
bool TVexDiskPageManager::UnlockTables() {
    return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + LockedByteTables, 1);
}

// Looks at the header without locking it and returns its state when no commit is marked. Nothing
// comes back when this handle holds the lock, the read fails or a commit is marked, even if that
// commit was just undone; the caller then has no state to rely on.
std::optional<int32_t> TVexDiskPageManager::RestoreIfCommitInterrupted() {
    if (!FRestoreOnLock || FLockDBHeaderCount > 0) return std::nullopt;
    uint8_t bytes[DBHeaderSize];
    if (!FDatabaseFile.ReadBuffer(bytes, DBHeaderSize, FOffsetToDBHeader)) return std::nullopt;
    TVexDBHeader header;
    header.Load(bytes);
    if (header.WriteChangesState == WriteChangesDone) return header.State;
    // The lock becomes free when the running commit ends or its process dies. In the second case
    // LockDBHeader does the restoring itself, so taking the lock and giving it back is all that is
    // needed.
    if (header.WriteChangesState == WriteChangesInProgress &&
        RetryWithDelay(LockTryCount, LockDelayMS, [this] { return LockDBHeader(); }))
        UnlockDBHeader();
    return std::nullopt;
}

// Nested calls only count, and the outermost one takes the byte. Once that is taken the result is
// true even if the header cannot be read or restored: the lock is held and must be released, and
// the caller meets the trouble in its own ReadDBHeader.
bool TVexDiskPageManager::LockDBHeader() {
    if (FLockDBHeaderCount > 0) {
        ++FLockDBHeaderCount;
        return true;
    }
    if (!FDatabaseFile.LockByte(FOffsetToLockedBytes + LockedByteDBHeader, 1)) return false;
    FLockDBHeaderCount = 1;
    FHeaderAtLockKept = false;
    if (!FRestoreOnLock) return true;
    // The header lock is free only when no commit runs: a flag now is a dead committer's.
    if (!FDatabaseFile.ReadBuffer(FHeaderAtLock, DBHeaderSize, FOffsetToDBHeader)) return true;
    TVexDBHeader header;
    header.Load(FHeaderAtLock);
    if (header.WriteChangesState != WriteChangesInProgress) {
        // The bytes stay valid while the lock is held, since writers of the header take it too.
        // The reopen count lets ReadDBHeader notice that the file was opened anew in between.
        FHeaderAtLockKept = true;
        FHeaderAtLockReopenCount = FDatabaseFile.ReopenCount();
        return true;
    }
    try {
        RestoreInterruptedCommit();
    } catch (...) {
        // The flag stays: the caller meets it as a file that needs repair.
    }
    return true;
}

// Each successful LockDBHeader needs one call here. Without a hold the answer is false and nothing
// is unlocked, so a surplus call cannot drive the count below zero.
bool TVexDiskPageManager::UnlockDBHeader() {
    if (FLockDBHeaderCount <= 0) return false;
    if (--FLockDBHeaderCount > 0) return true;
    // Once the byte is free another process may commit, so the header kept at lock time is no
    // longer current.
    FHeaderAtLockKept = false;
    return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + LockedByteDBHeader, 1);
}

// The byte locked is the first of the four that hold the number itself.
bool TVexDiskPageManager::LockLastObjectID() {
    return FDatabaseFile.LockByte(FOffsetToLastObjectID, 1);
}
bool TVexDiskPageManager::UnlockLastObjectID() {
    return FDatabaseFile.UnlockByte(FOffsetToLastObjectID, 1);
}

// The offset counts from the start of the page in the file, its header included. A negative page
// number throws in GetPageOffset before any lock is tried.
bool TVexDiskPageManager::LockPageByte(int32_t pageNo, int32_t offset) {
    return FDatabaseFile.LockByte(GetPageOffset(pageNo) + offset, 1);
}
bool TVexDiskPageManager::UnlockPageByte(int32_t pageNo, int32_t offset) {
    return FDatabaseFile.UnlockByte(GetPageOffset(pageNo) + offset, 1);
}
bool TVexDiskPageManager::IsPageByteLocked(int32_t pageNo, int32_t offset) {
    return FDatabaseFile.IsByteLocked(GetPageOffset(pageNo) + offset);
}
bool TVexDiskPageManager::IsPageRegionLocked(int32_t pageNo, int32_t offset, int32_t count) {
    return FDatabaseFile.IsRegionLocked(GetPageOffset(pageNo) + offset, count);
}

// ---------------------------------------------------------------------------------------------
// Object ids

int32_t TVexDiskPageManager::GetNextObjectID(int32_t tryCount, int32_t delayMS) {
    if (!IsOpened()) throw EVexException(err::DatabaseFileNotOpenedForNextObjectID);
    if (!RetryWithDelay(tryCount, delayMS, [this] { return LockLastObjectID(); }))
        throw EVexException(err::NextObjectIDLocked);
    TObjectIDLockGuard lock(*this);
    uint8_t bytes[4];
    FDatabaseFile.ReadBuffer(bytes, 4, FOffsetToLastObjectID, err::CannotReadLastObjectID);
    // The file holds the last id given out: 41 stored means 42 is next. Added unsigned, so the
    // step past the largest number wraps instead of being undefined.
    auto id = static_cast<int32_t>(static_cast<uint32_t>(GetLEInt32(bytes)) + 1u);
    if (FDatabaseFile.AccessMode() == amReadWrite) {
        PutLEInt32(bytes, id);
        FDatabaseFile.WriteBuffer(bytes, 4, FOffsetToLastObjectID, err::CannotWriteLastObjectID);
    } else {
        // A read-only handle cannot record what it gave out, so others would get the same number.
        // A random distance makes that less likely: with 41 stored the result lies between 42 and
        // 10041. If that is not above the last id given here, say 500 after 9000, the answer is
        // 9001.
        id = static_cast<int32_t>(
            static_cast<uint32_t>(id) +
            std::uniform_int_distribution<uint32_t>(0, 9999)(RandomGenerator()));
        // Nothing is stored: this handle at least never repeats itself.
        if (id <= FLastObjectIDGiven)
            id = static_cast<int32_t>(static_cast<uint32_t>(FLastObjectIDGiven) + 1u);
    }
    // Keeps the highest id so far, which is what the read-only case compares against.
    FLastObjectIDGiven = std::max(FLastObjectIDGiven, id);
    return id;
}

void TVexDiskPageManager::InitObjectID(int32_t tryCount, int32_t delayMS) {
    if (!RetryWithDelay(tryCount, delayMS, [this] { return LockLastObjectID(); })) return;
    TObjectIDLockGuard lock(*this);
    if (FDatabaseFile.AccessMode() != amReadWrite) return;
    // Zero stands for no id given yet, so the first call of GetNextObjectID on a new database
    // returns 1.
    uint8_t bytes[4] = {0, 0, 0, 0};
    FDatabaseFile.WriteBuffer(bytes, 4, FOffsetToLastObjectID, err::CannotInitLastObjectID);
}

}  // namespace vex
