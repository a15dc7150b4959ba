// The database component's work on the file as a whole: transactions, delete and rename, and the
// operations that copy the database table by table into a new file (compact, repair, password
// and settings changes) and swap it in for the old one, with their progress events.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/components/database.h"
#include "engine/components/dialogs.h"
#include "engine/components/errors.h"
#include "engine/components/session.h"
#include "engine/foundation/core/containers.h"
#include "engine/foundation/core/streams.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/rollback_journal.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"
#include "platform/db/db_error.h"
#include "platform/rtl/format.h"

namespace vex {

// The texts and events of one copy, so that compact, repair, password and settings changes can
// share CopyDatabase. The three events are references to members of the database, so an instance
// must not outlive the database; each caller builds one on its stack for a single call.
struct TVexDatabase::TCopyEvents {
    std::string_view Operation;
    const char* WaitText;
    const TVexNotifyEvent& Before;
    const TVexProgressEvent& Progress;
    const TVexNotifyEvent& After;
};

namespace {

// Takes the error number by value, so the caller reads errno at once and the string building here
// cannot change what is reported.
[[noreturn]] void RaiseOsError(std::string_view action, const std::string& fileName, int error) {
    throw EVexException(err::DatabaseFileOperationFailed, std::string(action), fileName,
                        std::string(std::strerror(error)));
}

// Writes the file's data to the disk; false with errno on failure.
bool SyncPath(const std::string& path, bool directory) {
    // Syncing a directory is what makes a created, renamed or removed name in it durable; syncing
    // a file covers its contents. O_DIRECTORY makes the open fail when the path is something else.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    // close() may overwrite errno, so the result of fsync is kept across it for the caller's
    // message.
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

// For "/data/a.db" the folder is "/data"; for a bare "a.db" the parent path is empty and "."
// stands for the current folder, since an empty path cannot be opened.
std::string FolderOf(const std::string& fileName) {
    std::string folder = std::filesystem::path(fileName).parent_path().string();
    return folder.empty() ? "." : folder;
}

void SyncFolderOf(const std::string& fileName) {
    if (!SyncPath(FolderOf(fileName), true)) RaiseOsError("flush the folder of", fileName, errno);
}

// Removes a database file of ours with its journal (a stale journal must never meet a new file
// of that name); a file that is not there is no failure.
void RemoveQuietly(const std::string& fileName) {
    ::unlink(fileName.c_str());
    ::unlink(JournalFileName(fileName).c_str());
}

// A cursor of the copy with its own record buffer.
class TCopyCursor : public TVexLocalCursor {
  public:
    TCopyCursor(TVexBaseSession* session, const std::string& tableName) {
        Table.FSession = session;
        Table.FTableName = tableName;
    }
    // The buffer is released and the cursor's pointer to it cleared before the table closes, so
    // closing cannot meet a freed buffer. Exceptions stop here because one leaving a destructor
    // would end the process.
    ~TCopyCursor() override {
        if (FBuffer != nullptr) FreeRecordBuffer(FBuffer);
        Buffers.FCurrentRecordBuffer = nullptr;
        try {
            CloseTable();
        } catch (const std::exception&) {
            // The copy's own failure is the one reported.
        }
    }
    // Opens the table with the definitions stored in it, then allocates the one record buffer that
    // every row of the copy passes through. If opening throws, FBuffer is still null and the
    // destructor skips it.
    void Open() {
        TVexFieldDefs f;
        TVexIndexDefs i;
        TVexConstraintDefs c;
        OpenTableByFieldDefs(f, i, c);
        InternalInitFieldDefs();
        FBuffer = AllocateRecordBuffer();
        Buffers.FCurrentRecordBuffer = FBuffer;
    }
    uint8_t* FBuffer = nullptr;
};

struct TTableCopyResult {
    int64_t CopiedRows = 0;
    int64_t DroppedRows = 0;
    int64_t DroppedBlobs = 0;
};

// Rows reach the new file in batches of about this many bytes: one commit each instead of one
// per row, with the pages of one batch held in memory until it is written.
constexpr int64_t CopyBatchBytes = 16 << 20;

// Copies table name of source into dest (created there with the same definitions). Unreadable
// rows and BLOB values are dropped and counted when ignoreErrors, else the first error raises.
TTableCopyResult CopyTableRows(TVexBaseSession& source, TVexBaseSession& dest,
                               const std::string& name, bool ignoreErrors,
                               const std::function<bool(int64_t done, int64_t total)>& progress) {
    TTableCopyResult result;
    TCopyCursor src(&source, name);
    src.Table.FIsRepairing = ignoreErrors;
    src.Table.FReadOnly = true;
    src.Open();
    {
        // A separate cursor creates the table and goes out of scope before dst opens it. The
        // definitions are copied from the open source cursor, so field f has the same index on
        // both sides, which the field loop below relies on.
        TVexLocalCursor maker;
        maker.Table.FSession = &dest;
        maker.Table.FTableName = name;
        TVexFieldDefs fields;
        fields.Assign(*src.Layout.FFieldDefs);
        TVexIndexDefs indexes;
        indexes.Assign(*src.Layout.FIndexDefs);
        TVexConstraintDefs constraints;
        constraints.Assign(*src.Layout.FConstraintDefs);
        maker.CreateTable(fields, indexes, constraints);
    }
    TCopyCursor dst(&dest, name);
    dst.Open();
    const int32_t fieldCount = src.Layout.FFieldDefs->GetCount();
    const int64_t total = src.GetRecordCount();
    src.InternalFirst();

    // Nobody else sees the new file before the swap, so its rows go in batches. A row the new
    // file refuses in a batch would take the batch's other rows with it: the batch is dropped and
    // its rows are copied again with a commit each, up to the refused one, which is then dropped
    // alone, and batches go on after it.
    struct TBatchStart {
        void* Position = nullptr;
        int64_t Step = 0;
        TTableCopyResult Result;
    } batchStart;
    const auto freeStart = [&] {
        if (batchStart.Position != nullptr) src.FreePosition(batchStart.Position);
    };
    int64_t batchBytes = 0;
    // At -1 the test "step >= singleRowsUntil" holds for any step, so batches are used until a row
    // is refused.
    int64_t singleRowsUntil = -1;  // steps before this one commit each
    // The position is saved before the row of this step is read, so restoring it and reading the
    // next record gives that same row again.
    const auto beginBatch = [&](int64_t step) {
        freeStart();
        batchStart.Position = src.SavePosition();
        batchStart.Step = step;
        batchStart.Result = result;
        batchBytes = 0;
        dst.BeginBatchUpdate();
    };
    try {
        beginBatch(0);
        // Each step reads one row or fails on one, so the loop ends even when reads keep failing.
        for (int64_t step = 0; step <= total; ++step) {
            const bool batched = dst.Table.FBatchUpdate;
            if (!batched && step >= singleRowsUntil) beginBatch(step);
            // Starts as an error so that a read that throws, and is tolerated, is counted below
            // like one that returns a failure.
            TVexGetRecordResult read = grrError;
            try {
                read = src.GetRecordBuffer(grmNext);
            } catch (const std::exception&) {
                if (!ignoreErrors) throw;
            }
            // Example with errors ignored: of 100 counted rows 90 were copied and 4 reads failed,
            // so DroppedRows rises from 4 to 10. The larger value is taken so failed reads already
            // counted are not lost.
            if (read == grrEOF || read == grrBOF) {
                // The rows of pages the walk stepped over, as counted before the damage.
                if (ignoreErrors)
                    result.DroppedRows =
                        std::max(result.DroppedRows, total - result.CopiedRows);
                break;
            }
            if (read != grrOK) {
                if (!ignoreErrors) throw EVexException(err::CannotRetrieveRecord);
                // A failed read uses up its step and counts as one row. The batch stays open,
                // since nothing was written for it.
                ++result.DroppedRows;
                continue;
            }
            src.Position.CurrentRecordID.StoreTo(src.Buffers.FCurrentRecordBuffer + src.Layout.FBookmarkOffset);
            // The same destination buffer serves each row, so it is initialised again before the
            // insert; otherwise values of the previous row could remain.
            dst.InternalInitRecord(dst.Buffers.FCurrentRecordBuffer, true);
            dst.InternalInsert();
            // Kept apart from the result until the row is posted, so a row that is refused counts
            // as a dropped row and not also as dropped BLOBs.
            int64_t droppedBlobs = 0;
            for (int32_t f = 0; f < fieldCount; ++f) {
                try {
                    src.CopyFieldValue(f, true, f, &dst);
                } catch (const std::exception&) {
                    // Just a BLOB value may be lost while its row is kept: the field becomes null
                    // below. A failure in any other field raises even when errors are ignored, and
                    // ends the copy of this table.
                    if (!ignoreErrors ||
                        !IsBlobBaseFieldType(src.Layout.FFieldDefs->GetDef(f)->FBaseFieldType))
                        throw;
                    ++droppedBlobs;
                    dst.SetFieldData(f, nullptr, dst.Buffers.FCurrentRecordBuffer);
                }
            }
            // The weight of the row for the batch limit: a record of 200 bytes with two BLOBs of
            // 1000 bytes counts as 2200.
            int64_t rowBytes = dst.Layout.FRecordSize;
            for (TVexStream* blob : dst.Table.FBLOBStreams)
                if (blob != nullptr) rowBytes += blob->Size();
            try {
                dst.InternalPost(true);
                // A post can also report failure through the error code without throwing; raising
                // here sends both kinds down the same path.
                if (dst.Buffers.FErrorCode != ceOK) throw EVexException(err::CannotRetrieveRecord);
                ++result.CopiedRows;
                result.DroppedBlobs += droppedBlobs;
            } catch (const std::exception&) {
                // The BLOB streams of the refused row are cleared first, so they do not carry over
                // into the next row.
                dst.ClearBLOBStreams(false);
                if (!ignoreErrors) throw;
                // Example: a batch began at step 100 and the row of step 140 is refused. The batch
                // is cancelled, the source and counters go back, singleRowsUntil becomes 141 and
                // step 99, which the loop raises to 100. Steps 100 to 139 then commit one by one,
                // step 140 fails again without a batch and is dropped, and step 141 opens a new
                // batch.
                if (dst.Table.FBatchUpdate) {
                    dst.CancelBatchUpdate();
                    src.RestorePosition(batchStart.Position);
                    result = batchStart.Result;
                    singleRowsUntil = step + 1;
                    step = batchStart.Step - 1;
                    continue;
                }
                ++result.DroppedRows;
            }
            batchBytes += rowBytes;
            // Rows weighing 65536 bytes fill a batch after 256 of them. The next batch starts at
            // step + 1 because the row of this step is already committed. A failing commit here is
            // outside the row's own try, so it raises for the whole table.
            if (dst.Table.FBatchUpdate && batchBytes >= CopyBatchBytes) {
                dst.EndBatchUpdate();
                beginBatch(step + 1);
            }
            // An abort leaves the loop without raising; the batch so far is still closed below,
            // and CopyDatabase learns of the abort from its own keepGoing flag.
            if (progress && !progress(step + 1, total)) break;
        }
        dst.EndBatchUpdate();
    } catch (...) {
        // The saved position and the open batch are given up before the exception goes on, while
        // both cursors still exist.
        freeStart();
        try {
            dst.CancelBatchUpdate();
        } catch (const std::exception&) {
            // The copy's own failure is the one reported.
        }
        throw;
    }
    freeStart();
    return result;
}

}  // namespace

// --- transactions ---

void TVexDatabase::StartTransaction() {
    CheckActive();
    // One transaction at a time: a second start raises here and leaves the running one as it was.
    if (FHandle->FInTransaction) db::DatabaseError(msg::InTransaction);
    FHandle->StartTransaction();
}

void TVexDatabase::Commit(bool doFlushBuffers) {
    CheckActive();
    FHandle->Commit(doFlushBuffers);
}

void TVexDatabase::Rollback() {
    CheckActive();
    FHandle->Rollback();
}

void TVexDatabase::FlushBuffers() {
    CheckActive();
    FHandle->FlushBuffers();
}

int32_t TVexDatabase::GetDBFileConnectionsCount() {
    CheckActive();
    // The count exists just for a local session; a handle of another kind gives 0.
    auto* local = dynamic_cast<TVexLocalSession*>(FHandle);
    return local != nullptr ? local->GetDBFileConnectionsCount() : 0;
}

// --- the file as a whole ---

void TVexDatabase::DeleteDatabase() {
    // The same order opens each operation on the whole file: the name, then the session, then that
    // the database is closed. No file is touched until all three have passed.
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    if (::unlink(FDatabaseFileName.c_str()) != 0) RaiseOsError("delete", FDatabaseFileName, errno);
}

void TVexDatabase::RenameDatabase(const std::string& newDatabaseFileName) {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    // rename() replaces an existing file of the new name and cannot move between file systems. The
    // member below takes the new name after it succeeds, so a refusal leaves the component
    // pointing at the old file.
    if (::rename(FDatabaseFileName.c_str(), newDatabaseFileName.c_str()) != 0)
        RaiseOsError("rename", FDatabaseFileName, errno);
    FDatabaseFileName = newDatabaseFileName;
}

void TVexDatabase::TruncateDatabase() {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    // Opened just for this call: the database is closed again whether the truncation succeeds or
    // throws.
    Open();
    try {
        if (auto* local = dynamic_cast<TVexLocalSession*>(FHandle)) local->TruncateDatabase();
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

void TVexDatabase::MakeExecutableDatabase(const std::string& exeStubFileName,
                                          const std::string& exeDbFileName) {
    namespace fs = std::filesystem;
    // The result is built under a temporary name and renamed at the end, so exeDbFileName never
    // shows a half-written file. The layout is the stub followed by the database: a stub of 1000
    // bytes and a database of 8192 give 9192 bytes, with the database starting at offset 1000.
    const std::string tmp = exeDbFileName + ".tmp";
    try {
        fs::copy_file(exeStubFileName, tmp, fs::copy_options::overwrite_existing);
        std::FILE* out = std::fopen(tmp.c_str(), "ab");
        // The input is opened after the output, so a non-null input means that both are open.
        std::FILE* in = out != nullptr ? std::fopen(FDatabaseFileName.c_str(), "rb") : nullptr;
        bool ok = in != nullptr;
        std::vector<char> chunk(1 << 16);
        while (ok) {
            const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
            // fread returns 0 both at the end of the file and on an error; ferror tells them
            // apart.
            if (n == 0) {
                ok = std::ferror(in) == 0;
                break;
            }
            ok = std::fwrite(chunk.data(), 1, n, out) == n;
        }
        // Saved before the files are closed, since closing may change errno.
        const int error = errno;
        if (in != nullptr) std::fclose(in);
        // Buffered data may reach the file as late as fclose, so its failure counts as a failed
        // write.
        if (out != nullptr && std::fclose(out) != 0) ok = false;
        if (!ok) RaiseOsError("append", FDatabaseFileName, error != 0 ? error : EIO);
        if (!SyncPath(tmp, false)) RaiseOsError("flush", tmp, errno);
        if (::rename(tmp.c_str(), exeDbFileName.c_str()) != 0) RaiseOsError("rename", tmp, errno);
    } catch (const fs::filesystem_error& e) {
        RemoveQuietly(tmp);
        RaiseOsError("copy", exeStubFileName, e.code().value());
    } catch (...) {
        RemoveQuietly(tmp);
        throw;
    }
    SyncFolderOf(exeDbFileName);
}

// --- copies of the database ---

bool TVexDatabase::CopyDatabase(const std::string& newFileName, std::string& log, bool ignoreErrors,
                                const std::string& newPassword,
                                TVexCryptoAlgorithm newCryptoAlgorithm, int32_t newPageSize,
                                int32_t newPageCountInExtent, int32_t newMaxConnections,
                                const TCopyEvents& events) {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    bool result = false;
    // Both settings are changed for the time of the copy and put back on success and on failure
    // alike.
    const bool exclusive = FExclusive;
    const bool silent = FSilentMode;
    log.clear();
    FDroppedRows = 0;
    FDroppedBlobs = 0;
    // Without events the wait form of the installed dialogs shows the operation, unless silent.
    bool waitShown = false;
    if (events.Before) {
        events.Before(this);
    } else if (!silent && Dialogs() != nullptr) {
        Dialogs()->ShowWait(events.WaitText);
        Dialogs()->WaitProgress(0);
        waitShown = true;
    }
    // The counterpart of the start above: the After event, or closing the wait form if this call
    // showed it. It runs once, on the normal path or in the handler below.
    const auto after = [&] {
        if (events.After) {
            events.After(this);
        } else if (waitShown && Dialogs() != nullptr) {
            Dialogs()->CloseWait();
        }
    };
    bool keepGoing = true;
    // The answer is stored in keepGoing outside the lambda, so an abort given in the middle of a
    // table also stops the loop over tables. With neither an event nor a wait form the copy runs
    // on.
    auto progress = [&](int32_t percent) {
        if (events.Progress)
            events.Progress(this, percent, keepGoing);
        else if (waitShown && Dialogs() != nullptr)
            keepGoing = Dialogs()->WaitProgress(percent);
        return keepGoing;
    };
    std::unique_ptr<TVexLocalSession> dest;
    try {
        struct stat st {};
        if (::stat(FDatabaseFileName.c_str(), &st) != 0)
            RaiseOsError("read", FDatabaseFileName, errno);
        struct statvfs fs {};
        // The size of the old file serves as the estimate for the new one. With 100000 available
        // blocks of 4096 bytes, a file above 409600000 bytes is refused before anything is
        // created. If statvfs itself fails, the check is skipped.
        if (::statvfs(FolderOf(newFileName).c_str(), &fs) == 0 &&
            static_cast<uint64_t>(st.st_size) >
                static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize))
            throw EVexException(err::NotEnoughFreeSpace);

        dest = std::make_unique<TVexLocalSession>();
        dest->FDatabaseName = GenerateUniqueName("TempDatabase");
        dest->FDatabaseFileName = newFileName;
        // Password, page sizes and connection limit must be in place before CreateDatabase, which
        // writes the file with them.
        dest->GetPassword() = {newPassword, newCryptoAlgorithm};
        dest->FPageSize = newPageSize;
        dest->FPageCountInExtent = newPageCountInExtent;
        dest->FMaxSessionCount = newMaxConnections;
        dest->FExclusive = true;
        dest->CreateDatabase();
        dest->SetConnected(true);

        // The source is opened exclusively, so nobody changes it between one table and the next.
        // Silent mode covers just the open and is restored right after it.
        FExclusive = true;
        FSilentMode = true;
        Open();
        FSilentMode = silent;
        FHandle->SetSuppressDBHeaderErrors(true);
        TVexStrings tables;
        FHandle->GetTablesList(tables);
        const auto count = static_cast<int64_t>(tables.size());
        for (int64_t i = 0; i < count && keepGoing; ++i) {
            const std::string& name = tables[static_cast<size_t>(i)];
            // Each table gets an equal share of the percentage. With 3 tables the second covers 33
            // to 66, and at row 512 of 1024 it reports 33 + 33 * 512 / 1024 = 49. An empty list
            // never enters the loop, so count is not 0 here.
            const int64_t lo = i * 100 / count, hi = (i + 1) * 100 / count;
            try {
                const TTableCopyResult r = CopyTableRows(
                    *FHandle, *dest, name, ignoreErrors, [&](int64_t done, int64_t total) {
                        // Just every 256th row calls the handler, which keeps its cost low; the
                        // test on total guards the division below.
                        if (total <= 0 || done % 256 != 0) return true;
                        return progress(static_cast<int32_t>(lo + (hi - lo) * done / total));
                    });
                FDroppedRows += r.DroppedRows;
                FDroppedBlobs += r.DroppedBlobs;
                if (r.DroppedRows > 0 || r.DroppedBlobs > 0)
                    log += rtl::Format("Table '%s': %d damaged rows and %d damaged BLOBs dropped\n",
                                       name, r.DroppedRows, r.DroppedBlobs);
            } catch (const std::exception& e) {
                // With errors ignored the next table follows; otherwise the loop ends and the
                // non-empty log makes the result false below.
                log += rtl::Format("Table '%s': %s\n", name, std::string(e.what()));
                if (!ignoreErrors) break;
            }
            // Tables with fewer than 256 rows report nothing while they are copied, so this is
            // where they move the progress on and offer the abort.
            if (keepGoing) progress(static_cast<int32_t>(hi));
        }
        FHandle->SetSuppressDBHeaderErrors(false);
        Close();
        // With errors ignored the log is just a report and does not prevent success; otherwise any
        // text in it means failure.
        if (keepGoing && (ignoreErrors || log.empty())) {
            progress(100);
            dest->TruncateDatabase();
            dest->FlushBuffers();
            // The handler may still abort at 100 percent, and then the finished file counts as a
            // failed copy too.
            result = keepGoing;
        }
        if (!keepGoing && log.empty()) log = "Aborted";
        // The new file is closed before returning, so the caller can sync, rename or remove it.
        dest->SetConnected(false);
        dest.reset();
    } catch (...) {
        // The settings go back first, because closing may throw as well. That second exception is
        // swallowed so the first one reaches the caller, after the wait form or the After event
        // has been dealt with.
        FSilentMode = silent;
        FExclusive = exclusive;
        try {
            Close();
            if (dest) dest->SetConnected(false);
        } catch (const std::exception&) {
        }
        dest.reset();
        after();
        throw;
    }
    FExclusive = exclusive;
    FSilentMode = silent;
    after();
    return result;
}

bool TVexDatabase::CopyInPlace(std::string& log, bool ignoreErrors, const std::string& newPassword,
                               TVexCryptoAlgorithm newCryptoAlgorithm, int32_t newPageSize,
                               int32_t newPageCountInExtent, int32_t newMaxConnections,
                               const TCopyEvents& events, bool keepBackup) {
    // For "a.db" the names are "a.db.tmp" and "a.db.bak". Both lie in the folder of the database,
    // because rename and link work within one file system.
    const std::string tmp = FDatabaseFileName + ".tmp";
    const std::string backup = FDatabaseFileName + ".bak";
    // A leftover of an earlier interrupted run is ours to replace; the database file is never it.
    RemoveQuietly(tmp);
    try {
        if (!CopyDatabase(tmp, log, ignoreErrors, newPassword, newCryptoAlgorithm, newPageSize,
                          newPageCountInExtent, newMaxConnections, events)) {
            RemoveQuietly(tmp);
            return false;
        }
        // The contents must be on the disk before the rename: otherwise a power failure could
        // leave the database's name on a file whose data was never written.
        if (!SyncPath(tmp, false)) RaiseOsError("flush", tmp, errno);
        if (keepBackup) {
            // link() fails when the name exists, so an older backup goes first. The hard link
            // gives the old file a second name without copying its data, and that name still
            // reaches it after the rename below.
            RemoveQuietly(backup);
            if (::link(FDatabaseFileName.c_str(), backup.c_str()) != 0)
                RaiseOsError("keep a backup of", FDatabaseFileName, errno);
            SyncFolderOf(backup);
        }
        // The one step that replaces the old file: before it the old file is whole at its name,
        // after it the new one.
        if (::rename(tmp.c_str(), FDatabaseFileName.c_str()) != 0)
            RaiseOsError("replace", FDatabaseFileName, errno);
    } catch (...) {
        // Reached before the swap has happened, so the database file is still the old one and
        // neither helper file is needed.
        RemoveQuietly(tmp);
        if (keepBackup) RemoveQuietly(backup);
        throw;
    }
    // Outside the try because the swap is done: a failure here raises but does not remove the
    // backup.
    SyncFolderOf(FDatabaseFileName);
    if (keepBackup) {
        // What the repair dropped may still be read from the old file: it is kept then.
        if (FDroppedRows > 0 || FDroppedBlobs > 0) {
            log += rtl::Format("The file before the repair is kept as '%s'\n", backup);
        } else {
            RemoveQuietly(backup);
            SyncFolderOf(FDatabaseFileName);
        }
    }
    return true;
}

bool TVexDatabase::CompactDatabase(const std::string& newDatabaseFileName) {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    // Opening once up front settles a wrong password with the user before the copy, which opens
    // silently. A password typed there becomes FPassword, which is read afterwards and so protects
    // the new file too.
    Open();
    Close();
    std::string log;
    const TCopyEvents events{"CompactDatabase", msg::CompactWaitText, BeforeCompact,
                             OnCompactProgress, AfterCompact};
    bool ok = false;
    try {
        ok = CopyDatabase(newDatabaseFileName, log, false, FPassword, FCryptoAlgorithm, FPageSize,
                          FPageCountInExtent, FMaxConnections, events);
        if (ok && !SyncPath(newDatabaseFileName, false))
            RaiseOsError("flush", newDatabaseFileName, errno);
    } catch (...) {
        RemoveQuietly(newDatabaseFileName);
        throw;
    }
    // An aborted or failed copy leaves an incomplete file, which is removed; the log, or
    // "Aborted", becomes the detail of the error.
    if (!ok) {
        RemoveQuietly(newDatabaseFileName);
        throw EVexException(err::OperationFailed, std::string("CompactDatabase"), log);
    }
    SyncFolderOf(newDatabaseFileName);
    return true;
}

bool TVexDatabase::CompactDatabase() {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    Open();
    Close();
    std::string log;
    const TCopyEvents events{"CompactDatabase", msg::CompactWaitText, BeforeCompact,
                             OnCompactProgress, AfterCompact};
    // No backup is kept: errors are not ignored here, so a copy that would lose a row fails and
    // the old file stays.
    if (!CopyInPlace(log, false, FPassword, FCryptoAlgorithm, FPageSize, FPageCountInExtent,
                     FMaxConnections, events, false))
        throw EVexException(err::OperationFailed, std::string("CompactDatabase"), log);
    return true;
}

bool TVexDatabase::RepairDatabase(const std::string& newDatabaseFileName, std::string& log) {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    Open();
    Close();
    const TCopyEvents events{"RepairDatabase", msg::RepairWaitText, BeforeRepair, OnRepairProgress,
                             AfterRepair};
    // Damage is tolerated, so true may come with a non-empty log that lists what was dropped per
    // table. The database goes on naming the old file.
    return CopyDatabase(newDatabaseFileName, log, true, FPassword, FCryptoAlgorithm, FPageSize,
                        FPageCountInExtent, FMaxConnections, events);
}

std::string TVexDatabase::RepairDatabase() {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    std::string log;
    const TCopyEvents events{"RepairDatabase", msg::RepairWaitText, BeforeRepair, OnRepairProgress,
                             AfterRepair};
    // The one caller that asks for a backup, because this copy may drop rows and BLOBs that the
    // old file still holds.
    if (!CopyInPlace(log, true, FPassword, FCryptoAlgorithm, FPageSize, FPageCountInExtent,
                     FMaxConnections, events, true))
        throw EVexException(err::OperationFailed, std::string("RepairDatabase"),
                            log.empty() ? std::string("Unknown error") : log);
    return log;
}

bool TVexDatabase::ChangeDatabaseSettings(std::string& log, bool ignoreErrors,
                                          const std::string& newPassword,
                                          TVexCryptoAlgorithm newCryptoAlgorithm,
                                          int32_t newPageSize, int32_t newPageCountInExtent,
                                          int32_t newMaxConnections) {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    Open();
    Close();
    // 1 is the smallest limit accepted; 0 or less raises before a copy is started.
    if (newMaxConnections < 1) throw EVexException(err::MaxConnectionsNotPositive);
    const TCopyEvents events{"ChangeDatabaseSettings", msg::ChangeSettingsWaitText,
                             BeforeChangeDatabaseSettings, OnChangeDatabaseSettingsProgress,
                             AfterChangeDatabaseSettings};
    if (!CopyInPlace(log, ignoreErrors, newPassword, newCryptoAlgorithm, newPageSize,
                     newPageCountInExtent, newMaxConnections, events, false))
        return false;
    // Set after the swap, so an aborted or failed change, which returned false above, leaves the
    // password and algorithm that still open the old file.
    FPassword = newPassword;
    FCryptoAlgorithm = newCryptoAlgorithm;
    return true;
}

std::string TVexDatabase::ChangePassword(const std::string& newPassword) {
    // Keeps the current algorithm and changes just the password.
    return ChangePassword(newPassword, FCryptoAlgorithm);
}

std::string TVexDatabase::ChangePassword(const std::string& newPassword,
                                         TVexCryptoAlgorithm newCryptoAlgorithm) {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    std::string log;
    const TCopyEvents events{"ChangePassword", msg::ChangePasswordWaitText, BeforeChangePassword,
                             OnChangePasswordProgress, AfterChangePassword};
    // Errors are not ignored: a row that cannot be read fails the change, and the file stays under
    // its old password.
    if (!CopyInPlace(log, false, newPassword, newCryptoAlgorithm, FPageSize, FPageCountInExtent,
                     FMaxConnections, events, false))
        throw EVexException(err::OperationFailed, std::string("ChangePassword"),
                            log.empty() ? std::string("Unknown error") : log);
    // Only now: the file on disk has the new key.
    FPassword = newPassword;
    // Password and algorithm change together, because the new file was created with this pair and
    // the next open needs both.
    FCryptoAlgorithm = newCryptoAlgorithm;
    return log;
}

}  // namespace vex
