// The rollback journal: a header (signature, the file's size before the commit, the number of
// records of the first batch, a checksum), then records (offset, count, the stored bytes, a
// checksum). Every integer little-endian. A journal is whole when its header and every record
// of its first batch check out; records after the batch count up to the first one that does not
// (the kill came before its region was touched).
#include "engine/storage/file/rollback_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/foundation/compression/crc32.h"
#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/crash_point.h"
#include "engine/storage/file/database_file_format.h"
#include "platform/rtl/file.h"

namespace vex {

namespace {

constexpr char JournalSignature[] = "VEXOR0JOURNAL000";
constexpr int32_t JournalSignatureSize = 16;
constexpr int32_t JournalHeaderSize = JournalSignatureSize + 8 + 4 + 4 + 4;  // 36
constexpr int32_t RecordPrefixSize = 8 + 4;
// The most the batch's buffer holds before it is written out.
constexpr size_t ChunkSize = size_t{1} << 20;
// The most one read of neighbouring regions takes.
constexpr size_t RunSize = size_t{256} << 10;

uint32_t CRC(const uint8_t* data, size_t size) {
    return UpdateCRC32(0, data, static_cast<uint32_t>(size));
}

void SyncFolderOf(const std::string& fileName) {
    std::string folder = std::filesystem::path(fileName).parent_path().string();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems refuse to flush a folder; the journal's data is flushed either way.
    (void)::fsync(fd);
    ::close(fd);
}

struct TRecord {
    int64_t Offset;
    int32_t Count;
    const uint8_t* Bytes;
};

}  // namespace

std::string JournalFileName(const std::string& databaseFileName) {
    return databaseFileName + "-journal";
}

TVexRollbackJournal::~TVexRollbackJournal() {
    Abandon();
}

void TVexRollbackJournal::Begin(TVexDatabaseFile& file, int64_t fileSize, int64_t headerOffset,
                                int32_t headerSize) {
    Abandon();
    FFile = &file;
    FName = JournalFileName(file.FileName());
    FOriginalSize = fileSize;
    // The header's place stays a hole until the batch is out: a journal cut short there is
    // never taken for a whole one.
    FEnd = JournalHeaderSize;
    FBatchCount = 0;
    FFlushed = false;
    FPending.clear();
    FSaved.clear();
    // Never through a link someone put in the journal's place.
    const int fd = ::open(FName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        throw EVexException(err::CannotCreateJournal, FName, error, std::strerror(error));
    }
    ::fchmod(fd, 0600);
    FHandle = fd;
    Save(headerOffset, headerSize);
}

void TVexRollbackJournal::Save(int64_t offset, int32_t count) {
    if (!Active() || offset >= FOriginalSize || !FSaved.insert(offset).second) return;
    count = static_cast<int32_t>(std::min<int64_t>(count, FOriginalSize - offset));
    uint8_t* record = NewRecord(offset, count);
    FFile->ReadBuffer(record + RecordPrefixSize, count, offset, err::CannotReadForJournal);
    EndRecord(record, count);
}

void TVexRollbackJournal::SaveAll(std::vector<int64_t> offsets, int32_t count) {
    if (!Active()) return;
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // Neighbouring regions are read with one call; each still gets a record of its own.
    const auto regionSize = static_cast<size_t>(count);
    const size_t most = std::max<size_t>(1, RunSize / regionSize);
    for (size_t i = 0; i < offsets.size();) {
        const int64_t first = offsets[i];
        if (first + count > FOriginalSize || FSaved.count(first) != 0) {
            Save(first, count);
            ++i;
            continue;
        }
        size_t n = 1;
        while (i + n < offsets.size() && n < most && offsets[i + n] == first + int64_t(n) * count &&
               offsets[i + n] + count <= FOriginalSize && FSaved.count(offsets[i + n]) == 0)
            ++n;
        FRun.resize(n * regionSize);
        FFile->ReadBuffer(FRun.data(), static_cast<int32_t>(FRun.size()), first,
                          err::CannotReadForJournal);
        for (size_t k = 0; k < n; ++k) {
            FSaved.insert(offsets[i + k]);
            uint8_t* record = NewRecord(offsets[i + k], count);
            std::memcpy(record + RecordPrefixSize, FRun.data() + k * regionSize, regionSize);
            EndRecord(record, count);
        }
        i += n;
    }
}

uint8_t* TVexRollbackJournal::NewRecord(int64_t offset, int32_t count) {
    const size_t size = static_cast<size_t>(RecordPrefixSize + count + 4);
    // The batch goes out chunk by chunk through the one buffer, never gathered whole.
    if (!FPending.empty() && FPending.size() + size > ChunkSize) WritePending();
    const size_t at = FPending.size();
    FPending.resize(at + size);
    uint8_t* record = FPending.data() + at;
    PutLE64(record, static_cast<uint64_t>(offset));
    PutLEInt32(record + 8, count);
    return record;
}

void TVexRollbackJournal::EndRecord(uint8_t* record, int32_t count) {
    const size_t size = static_cast<size_t>(RecordPrefixSize + count + 4);
    PutLEInt32(record + size - 4, static_cast<int32_t>(CRC(record, size - 4)));
    if (!FFlushed) {
        ++FBatchCount;
        return;
    }
    WritePending();
    Sync();
}

void TVexRollbackJournal::WritePending() {
    Write(FPending.data(), FPending.size(), FEnd);
    FEnd += static_cast<int64_t>(FPending.size());
    FPending.clear();
}

void TVexRollbackJournal::Write(const uint8_t* bytes, size_t count, int64_t position) {
    CrashPoint();
    const int error = rtl::PWriteAll(FHandle, bytes, count, position);
    if (error != 0)
        throw EVexException(err::CannotWriteJournal, FName, error, std::strerror(error));
}

void TVexRollbackJournal::Sync() {
    CrashPoint();
    if (::fdatasync(FHandle) != 0) {
        const int error = errno;
        throw EVexException(err::CannotWriteJournal, FName, error, std::strerror(error));
    }
}

void TVexRollbackJournal::Flush() {
    if (!Active() || FFlushed) return;
    if (!FPending.empty()) WritePending();
    // The header last: until it is there the journal reads as unusable, whatever of the batch
    // reached it. One flush covers both, before the file is flagged.
    uint8_t h[JournalHeaderSize];
    std::memcpy(h, JournalSignature, JournalSignatureSize);
    PutLE64(h + JournalSignatureSize, static_cast<uint64_t>(FOriginalSize));
    PutLEInt32(h + JournalSignatureSize + 8, FBatchCount);
    PutLEInt32(h + JournalSignatureSize + 12, 0);
    PutLEInt32(h + JournalHeaderSize - 4, static_cast<int32_t>(CRC(h, JournalHeaderSize - 4)));
    Write(h, JournalHeaderSize, 0);
    Sync();
    SyncFolderOf(FName);
    FFlushed = true;
}

void TVexRollbackJournal::End() {
    if (!Active()) return;
    ::close(FHandle);
    FHandle = -1;
    CrashPoint();
    // A journal that stays is harmless: its header no longer matches the file's.
    (void)::unlink(FName.c_str());
    FSaved.clear();
}

void TVexRollbackJournal::Abandon() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    // The buffer keeps its room (a chunk at most) for the next commit.
    FPending.clear();
    FSaved.clear();
}

void TVexRollbackJournal::RemoveStale(const std::string& databaseFileName) {
    (void)::unlink(JournalFileName(databaseFileName).c_str());
}

TVexRollbackJournal::TVexRestore TVexRollbackJournal::RestoreFrom(TVexDatabaseFile& file,
                                                                  int64_t headerOffset) {
    const std::string name = JournalFileName(file.FileName());
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? TVexRestore::NoJournal : TVexRestore::Unusable;
    struct stat st {};
    std::vector<uint8_t> journal;
    size_t done = 0;
    const bool read = ::fstat(fd, &st) == 0 && st.st_size >= JournalHeaderSize &&
                      (journal.resize(static_cast<size_t>(st.st_size)),
                       rtl::PReadAll(fd, journal.data(), journal.size(), 0, &done) == 0) &&
                      done == journal.size();
    ::close(fd);
    if (!read) return TVexRestore::Unusable;

    const uint8_t* h = journal.data();
    if (std::memcmp(h, JournalSignature, JournalSignatureSize) != 0 ||
        static_cast<uint32_t>(GetLEInt32(h + JournalHeaderSize - 4)) !=
            CRC(h, JournalHeaderSize - 4))
        return TVexRestore::Unusable;
    const auto originalSize = static_cast<int64_t>(GetLE64(h + JournalSignatureSize));
    const int32_t batchCount = GetLEInt32(h + JournalSignatureSize + 8);
    std::vector<TRecord> records;
    for (size_t at = JournalHeaderSize; at + RecordPrefixSize + 4 <= journal.size();) {
        const uint8_t* r = journal.data() + at;
        const auto offset = static_cast<int64_t>(GetLE64(r));
        const int32_t count = GetLEInt32(r + 8);
        if (count < 0 || offset < 0 ||
            at + RecordPrefixSize + static_cast<size_t>(count) + 4 > journal.size())
            break;
        const size_t size = RecordPrefixSize + static_cast<size_t>(count);
        if (static_cast<uint32_t>(GetLEInt32(r + size)) != CRC(r, size)) break;
        records.push_back({offset, count, r + RecordPrefixSize});
        at += size + 4;
    }
    if (batchCount < 1 || static_cast<int32_t>(records.size()) < batchCount)
        return TVexRestore::Unusable;

    // The first record is the header before the commit; the file's must be its flagged form.
    const TRecord& first = records.front();
    if (first.Offset != headerOffset || first.Count != DBHeaderSize) return TVexRestore::Unusable;
    TVexDBHeader before, now;
    before.Load(first.Bytes);
    uint8_t current[DBHeaderSize];
    if (!file.ReadBuffer(current, DBHeaderSize, headerOffset)) return TVexRestore::Unusable;
    now.Load(current);
    if (!before.SignatureMatches() || before.WriteChangesState != WriteChangesDone ||
        now.WriteChangesState != WriteChangesInProgress || before.State != now.State)
        return TVexRestore::Unusable;

    // Pages first, the header last: until it is back the file still says what happened, and a
    // second kill here leaves the same journal to do the same again.
    if (file.Size() != originalSize) file.SetSize(originalSize);
    for (size_t i = records.size(); i-- > 1;)
        file.WriteBuffer(records[i].Bytes, records[i].Count, records[i].Offset,
                         err::CannotRestoreFromJournal);
    file.FlushFileBuffers();
    file.WriteBuffer(first.Bytes, first.Count, first.Offset, err::CannotRestoreFromJournal);
    file.FlushFileBuffers();
    CrashPoint();
    (void)::unlink(name.c_str());
    return TVexRestore::Restored;
}

}  // namespace vex
