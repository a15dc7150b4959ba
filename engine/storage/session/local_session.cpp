// The in-process session: connecting through the database registry, transactions, and the
// registry's matching of sessions with database data.
#include "engine/storage/session/local_session.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "engine/foundation/core/exception.h"
#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/memory/memory_database_data.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/table/meta_object_defs.h"
#include "engine/storage/temp/temporary_database_data.h"

namespace vex {

namespace {

// Holds the registry's lock for a scope.
class TRegistryLock {
  public:
    // The registry's lock has to be re-entrant: SetConnected holds it while
    // FindOrCreateDatabaseData, FindDatabaseData and IsDatabaseDataOfSession take it again on the
    // same thread.
    TRegistryLock() { DatabaseDataList().Lock(); }
    ~TRegistryLock() { DatabaseDataList().Unlock(); }
    TRegistryLock(const TRegistryLock&) = delete;
    TRegistryLock& operator=(const TRegistryLock&) = delete;
};

// Which file a name stands for: the canonical path, and device and inode where the file exists.
struct TFileIdentity {
    std::string Path;
    // Empty when the file could not be examined, for instance before it is created; SameFile then
    // falls back to the paths.
    std::optional<std::pair<dev_t, ino_t>> Inode;

    bool SameFile(const TFileIdentity& other) const {
        // Inodes outrank paths: two hard links /a.db and /b.db match although their paths differ,
        // and a new file put at an old path does not match the one still open.
        if (Inode && other.Inode) return *Inode == *other.Inode;
        return Path == other.Path;
    }
};

// Gives an absolute path with links resolved as far as the path exists, so a file still to be
// created gets one too. With /data as working directory, "x/../a.db" becomes "/data/a.db" if x
// does not exist. A name that cannot be made absolute comes back unchanged.
std::string CanonicalPath(const std::string& fileName) {
    if (fileName.empty()) return fileName;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(fileName, ec);
    if (ec) return fileName;
    std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.lexically_normal().string() : c.string();
}

TFileIdentity IdentityOfName(const std::string& fileName) {
    TFileIdentity id{CanonicalPath(fileName), std::nullopt};
    struct stat st {};
    if (!fileName.empty() && ::stat(fileName.c_str(), &st) == 0)
        id.Inode = std::make_pair(st.st_dev, st.st_ino);
    return id;
}

// An open file is known by its descriptor, which still names it after a rename or unlink.
TFileIdentity IdentityOfData(TVexDiskDatabaseData& data) {
    // Lock order is registry first, then database: IsDatabaseDataOfSession already holds the
    // registry when it comes here, and SetConnected nests them the same way. Taking them in
    // reverse elsewhere could deadlock.
    TVexDatabaseLock lock(data);
    TFileIdentity id{CanonicalPath(data.FDatabaseName), std::nullopt};
    struct stat st {};
    TVexDiskPageManager* pm = data.DiskPageManager();
    const int fd = pm != nullptr ? pm->DatabaseFile().Handle() : -1;
    // The name is looked up only when there is no open descriptor; a failing fstat leaves Inode
    // empty instead of trying the name, which may by now belong to another file.
    if (fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(data.FDatabaseName.c_str(), &st) == 0)
        id.Inode = std::make_pair(st.st_dev, st.st_ino);
    return id;
}

bool IsProcessDatabase(const std::string& name, const char* wanted) {
    return name == wanted;
}

std::unique_ptr<TVexDiskDatabaseData> NewDiskDatabaseData(const TVexLocalSession& session) {
    auto data = std::make_unique<TVexDiskDatabaseData>();
    data->FDatabaseName = CanonicalPath(session.FDatabaseFileName);
    data->FReadOnly = session.FReadOnly;
    data->FMaxSessionCount = session.FMaxSessionCount;
    data->FPassword = session.FPassword;
    data->FPageSize = session.FPageSize;
    data->FPageCountInExtent = session.FPageCountInExtent;
    data->FSessionName = session.FSessionName;
    return data;
}

// Frees a file's data that no session uses any more; the registry's lock is held.
void FreeIfUnused(TVexDatabaseData* data) {
    // Memory and temporary data stay in place without sessions. For a disk file the pointer may
    // dangle after this call, so callers must not use it again.
    if (dynamic_cast<TVexDiskDatabaseData*>(data) != nullptr) data->FreeIfNoSessionsConnected();
}

}  // namespace

bool IsDatabaseDataOfSession(const TVexBaseSession& session, TVexDatabaseData& databaseData) {
    TRegistryLock registry;
    // A session on one of the two in-process databases is decided here and never reaches the file
    // comparison below.
    for (const char* name : {MemoryDatabaseName, TemporaryDatabaseName})
        if (IsProcessDatabase(session.FDatabaseName, name))
            return dynamic_cast<TVexDiskDatabaseData*>(&databaseData) == nullptr &&
                   SameName(databaseData.FDatabaseName, name);
    auto* disk = dynamic_cast<TVexDiskDatabaseData*>(&databaseData);
    // The session name is part of the match: two sessions with different FSessionName values get
    // separate data objects even for one file.
    if (disk == nullptr || !SameName(disk->FSessionName, session.FSessionName)) return false;
    return IdentityOfData(*disk).SameFile(IdentityOfName(session.FDatabaseFileName));
}

TVexDatabaseData* FindDatabaseData(const TVexBaseSession& session) {
    TRegistryLock registry;
    TVexDatabaseDataList& list = DatabaseDataList();
    for (size_t i = 0; i < list.Count(); ++i) {
        TVexDatabaseData* data = list.Get(i);
        if (IsDatabaseDataOfSession(session, *data)) return data;
    }
    return nullptr;
}

// Registers without looking for an existing entry, so the caller must have ruled one out;
// FindOrCreateDatabaseData does that.
TVexDiskDatabaseData* CreateDiskDatabaseData(const TVexLocalSession& session) {
    TRegistryLock registry;
    return static_cast<TVexDiskDatabaseData*>(DatabaseDataList().Add(NewDiskDatabaseData(session)));
}

TVexDatabaseData* FindOrCreateDatabaseData(const TVexLocalSession& session) {
    // Held across both the search and the creation, or two threads could both find nothing and
    // register the same file twice.
    TRegistryLock registry;
    TVexDatabaseData* data = FindDatabaseData(session);
    return data != nullptr ? data : CreateDiskDatabaseData(session);
}

TVexLocalSession::~TVexLocalSession() {
    try {
        SetConnected(false);
    } catch (const std::exception&) {
        // A destructor cannot report; the registry has let go of the session either way.
    }
}

void TVexLocalSession::SetConnected(bool value) {
    if (GetConnected() == value) return;
    TRegistryLock registry;
    if (!value) {
        // The session lets go of the data in every case: the data may be freed below, and a
        // session must never keep pointing at it.
        TVexDatabaseData* data = FDatabaseData;
        FDatabaseData = nullptr;
        std::exception_ptr failure;
        try {
            data->DisconnectSession(this);
        } catch (...) {
            // Kept rather than thrown at once, so that the session ID is reset and unused data
            // freed before the caller sees the error.
            failure = std::current_exception();
            // This lock ends with the catch block, before FreeIfUnused can destroy the data it
            // belongs to.
            TVexDatabaseLock lock(*data);
            std::erase(data->FSessionList, this);
        }
        FSessionID = -1;
        FreeIfUnused(data);
        if (failure) std::rethrow_exception(failure);
        return;
    }
    TVexDatabaseData* data = FindOrCreateDatabaseData(*this);
    bool connected = false;
    const bool askedReadOnly = FReadOnly;
    try {
        data->ConnectSession(this);
        connected = true;
        // The stricter side wins: a session that asked for writing but joins read-only data
        // becomes read-only.
        FReadOnly = askedReadOnly || data->FReadOnly;
        if (auto* disk = dynamic_cast<TVexDiskDatabaseData*>(data)) {
            TVexDatabaseLock lock(*disk);
            // Data created for this session carries its password already, so the test matters for
            // a session joining data that is open. The throw lands in the catch below, which
            // undoes the connection just made.
            if (disk->IsEncrypted() && !disk->FPassword.Password.empty() &&
                FPassword.Password != disk->FPassword.Password)
                throw EVexException(err::InvalidDatabasePassword);
            // The session takes over the settings in force: if it asked for a page size of 4096
            // and the data has 8192, it ends with 8192.
            FPassword = disk->FPassword;
            FPageSize = disk->FPageSize;
            FPageCountInExtent = disk->FPageCountInExtent;
            FMaxSessionCount = disk->FMaxSessionCount;
        }
    } catch (...) {
        FReadOnly = askedReadOnly;
        try {
            if (connected) data->DisconnectSession(this);
        } catch (const std::exception&) {
            // The refusal is the error to report.
        }
        FSessionID = -1;
        // Data registered just for this attempt would otherwise stay in the registry with no
        // session using it.
        FreeIfUnused(data);
        throw;
    }
    // Set last, so a failed connection leaves the pointer null.
    FDatabaseData = data;
}

TVexDiskDatabaseData* TVexLocalSession::DiskData() const {
    // Null both for a session without data and for one on memory or temporary data; the callers
    // treat the two alike.
    return dynamic_cast<TVexDiskDatabaseData*>(FDatabaseData);
}

bool TVexLocalSession::GetSuppressDBHeaderErrors() {
    TVexDiskDatabaseData* disk = DiskData();
    return disk != nullptr && disk->GetSuppressDBHeaderErrors();
}

void TVexLocalSession::SetSuppressDBHeaderErrors(bool value) {
    if (TVexDiskDatabaseData* disk = DiskData()) disk->SetSuppressDBHeaderErrors(value);
}

void TVexLocalSession::CreateDatabase() {
    // Held until the file is made, so no other session can register the same file between the
    // check and the creation.
    TRegistryLock registry;
    if (FindDatabaseData(*this) != nullptr) throw EVexException(err::DatabaseAlreadyOpen);
    // Never registered: nobody can find the file's data while it is being made.
    NewDiskDatabaseData(*this)->CreateDatabase();
}

// Runs f on the session's own data, else on registered data that matches, else on a private object
// that lives for this call. The result is returned by value and must not point into the data.
template <class F>
auto TVexLocalSession::WithDatabaseData(F&& f) {
    if (FDatabaseData != nullptr) return f(*FDatabaseData);
    TRegistryLock registry;
    if (TVexDatabaseData* data = FindDatabaseData(*this)) return f(*data);
    // The file is not open in this process: open it for this call through a session of its
    // own, so this session stays as it is.
    std::unique_ptr<TVexDiskDatabaseData> data = NewDiskDatabaseData(*this);
    TVexLocalSession reader;
    reader.FDatabaseFileName = FDatabaseFileName;
    reader.FReadOnly = FReadOnly;
    reader.FExclusive = FExclusive;
    reader.FMultiUser = FMultiUser;
    reader.FSessionName = FSessionName;
    reader.FPassword = FPassword;
    // The guard below is built after this succeeds, so a failed connection is not disconnected.
    // Destruction runs in reverse order: guard, reader, then data.
    data->ConnectSession(&reader);
    struct TDisconnect {
        TVexDiskDatabaseData& Data;
        TVexLocalSession& Reader;
        ~TDisconnect() {
            try {
                Data.DisconnectSession(&Reader);
            } catch (const std::exception&) {
                // Reading is done; the file is closed with the object below.
            }
        }
    } disconnect{*data, reader};
    return f(static_cast<TVexDatabaseData&>(*data));
}

void TVexLocalSession::GetTablesList(TVexStrings& list) {
    WithDatabaseData([&](TVexDatabaseData& data) { data.GetTablesList(list); });
}

bool TVexLocalSession::TableExists(const std::string& tableName) {
    return WithDatabaseData([&](TVexDatabaseData& data) { return data.TableExists(tableName); });
}

void TVexLocalSession::Commit(bool doFlushBuffers) {
    if (!FInTransaction) throw EVexException(err::NotInTransaction);
    DatabaseData().CommitSession(*this, doFlushBuffers);
    // Cleared after the commit has returned: if it throws, the transaction still counts as open
    // and Rollback remains possible.
    FInTransaction = false;
}

void TVexLocalSession::Rollback() {
    if (!FInTransaction) throw EVexException(err::NotInTransaction);
    DatabaseData().RollbackSession(*this);
    FInTransaction = false;
}

void TVexLocalSession::FlushBuffers() {
    // Raises SessionNotConnected without data, whereas TruncateDatabase then does nothing.
    DatabaseData().FlushBuffers();
}

void TVexLocalSession::TruncateDatabase() {
    if (TVexDiskDatabaseData* disk = DiskData()) disk->TruncateDatabase();
}

int32_t TVexLocalSession::GetDBFileConnectionsCount() {
    TVexDiskDatabaseData* disk = DiskData();
    return disk != nullptr ? disk->GetDBFileConnectionsCount() : 0;
}

TVexDatabaseData& TVexLocalSession::DatabaseData() {
    if (FDatabaseData == nullptr) throw EVexException(err::SessionNotConnected);
    return *FDatabaseData;
}

void TVexLocalSession::CheckWritable() const {
    // Tests the flag as SetConnected left it, which can be true although the session asked for
    // writing.
    if (FReadOnly) throw EVexException(err::SessionReadOnly);
}

}  // namespace vex
