// The rollback journal: a header (signature, the file's size before the commit, the number of
// records of the first batch, a checksum), then records (offset, count, the stored bytes, a
// checksum). Every integer little-endian. A journal is whole when its header and every record
// of its first batch check out; records after the batch count up to the first one that does not
// (the kill came before its region was touched).
#include "engine/storage/file/rollback_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    FEnd = 0;
    FBatchCount = 0;
    FFlushed = false;
    FBatch.assign(JournalHeaderSize, 0);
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
    std::vector<uint8_t> record(static_cast<size_t>(RecordPrefixSize + count + 4));
    PutLE64(record.data(), static_cast<uint64_t>(offset));
    PutLEInt32(record.data() + 8, count);
    FFile->ReadBuffer(record.data() + RecordPrefixSize, count, offset, err::CannotReadForJournal);
    PutLEInt32(record.data() + RecordPrefixSize + count,
               static_cast<int32_t>(CRC(record.data(), record.size() - 4)));
    if (!FFlushed) {
        FBatch.insert(FBatch.end(), record.begin(), record.end());
        ++FBatchCount;
        return;
    }
    Append(record);
    Sync();
}

void TVexRollbackJournal::Append(const std::vector<uint8_t>& bytes) {
    CrashPoint();
    const int error = rtl::PWriteAll(FHandle, bytes.data(), bytes.size(), FEnd);
    if (error != 0)
        throw EVexException(err::CannotWriteJournal, FName, error, std::strerror(error));
    FEnd += static_cast<int64_t>(bytes.size());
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
    uint8_t* h = FBatch.data();
    std::memcpy(h, JournalSignature, JournalSignatureSize);
    PutLE64(h + JournalSignatureSize, static_cast<uint64_t>(FOriginalSize));
    PutLEInt32(h + JournalSignatureSize + 8, FBatchCount);
    PutLEInt32(h + JournalSignatureSize + 12, 0);
    PutLEInt32(h + JournalHeaderSize - 4, static_cast<int32_t>(CRC(h, JournalHeaderSize - 4)));
    Append(FBatch);
    Sync();
    SyncFolderOf(FName);
    FBatch.clear();
    FBatch.shrink_to_fit();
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
    FBatch.clear();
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
