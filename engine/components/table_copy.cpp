// The table component's transfers: importing another dataset into a new table, exporting the
// table into another dataset, copying it into this database, "MEMORY" or another database file,
// and the progress routines of these and of the batch move (the caller's events, else the wait
// form of the installed dialogs).
#include <filesystem>
#include <memory>

#include "engine/components/database.h"
#include "engine/components/dialogs.h"
#include "engine/components/errors.h"
#include "engine/components/table.h"
#include "engine/foundation/core/containers.h"
#include "engine/storage/table/cursor.h"
#include "platform/db/field.h"
#include "platform/db/field_defs.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/format.h"

namespace vex {

namespace {

// The in-process database reached by name.
constexpr std::string_view MemoryDatabaseName = "MEMORY";

// Compares the files themselves, so two spellings such as "a.db" and "./a.db" count as one when
// the file exists. If the file system cannot answer, the strings are compared exactly, and
// different spellings then count as different files.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return ec ? a == b : same;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Progress

void TVexTable::WaitBefore(const TVexDataSetNotifyEvent& event, db::TComponent* sender,
                           const char* text) {
    // A handler replaces the wait form altogether, also for a silent database or a temporary
    // table.
    if (event) {
        event(sender);
        return;
    }
    if ((FDatabase != nullptr && FDatabase->SilentMode()) || FTemporary) return;
    if (TVexDialogs* dialogs = Dialogs(); dialogs != nullptr) {
        dialogs->ShowWait(text);
        dialogs->WaitProgress(0);
        // Remembers that this table opened the form; the two routines below touch the form only
        // then, so they leave one shown by something else alone.
        FWaitShown = true;
    }
}

void TVexTable::WaitProgress(const TVexProgressEvent& event, db::TComponent* sender,
                             int32_t percentDone, bool& Continue) {
    // The handler gets Continue by reference and may set it to false to stop. With neither a
    // handler nor a form, Continue keeps the caller's value.
    if (event) {
        event(sender, percentDone, Continue);
        return;
    }
    if (FWaitShown && Dialogs() != nullptr) Continue = Dialogs()->WaitProgress(percentDone);
}

void TVexTable::WaitAfter(const TVexDataSetNotifyEvent& event, db::TComponent* sender) {
    if (event) {
        event(sender);
        return;
    }
    // The flag is cleared even when the dialogs have been removed in the meantime, so the next
    // operation does not take over a stale one.
    if (FWaitShown && Dialogs() != nullptr) Dialogs()->CloseWait();
    FWaitShown = false;
}

// This and the routines that follow tie each operation to its event and wait text. An After call
// belongs to every Before call, also when the operation fails, because it is what closes the form.
void TVexTable::InternalBeforeCopy(db::TComponent* sender) {
    WaitBefore(BeforeCopy, sender, msg::CopyWaitText);
}
void TVexTable::InternalOnCopyProgress(db::TComponent* sender, int32_t percentDone,
                                       bool& Continue) {
    WaitProgress(OnCopyProgress, sender, percentDone, Continue);
}
void TVexTable::InternalAfterCopy(db::TComponent* sender) {
    WaitAfter(AfterCopy, sender);
}
void TVexTable::InternalBeforeImport(db::TComponent* sender) {
    WaitBefore(BeforeImport, sender, msg::ImportWaitText);
}
void TVexTable::InternalOnImportProgress(db::TComponent* sender, int32_t percentDone,
                                         bool& Continue) {
    WaitProgress(OnImportProgress, sender, percentDone, Continue);
}
void TVexTable::InternalAfterImport(db::TComponent* sender) {
    WaitAfter(AfterImport, sender);
}
void TVexTable::InternalBeforeExport(db::TComponent* sender) {
    WaitBefore(BeforeExport, sender, msg::ExportWaitText);
}
void TVexTable::InternalOnExportProgress(db::TComponent* sender, int32_t percentDone,
                                         bool& Continue) {
    WaitProgress(OnExportProgress, sender, percentDone, Continue);
}
void TVexTable::InternalAfterExport(db::TComponent* sender) {
    WaitAfter(AfterExport, sender);
}
void TVexTable::InternalBeforeBatchMove(db::TComponent* sender) {
    WaitBefore(BeforeBatchMove, sender, msg::BatchMoveWaitText);
}
void TVexTable::InternalOnBatchMoveProgress(db::TComponent* sender, int32_t percentDone,
                                            bool& Continue) {
    WaitProgress(OnBatchMoveProgress, sender, percentDone, Continue);
}
void TVexTable::InternalAfterBatchMove(db::TComponent* sender) {
    WaitAfter(AfterBatchMove, sender);
}

// ---------------------------------------------------------------------------------------------
// Import

bool TVexTable::ImportTable(db::TDataSet& sourceTable) {
    // The messages are dropped and only the result remains. Passing no index definitions matters
    // only for a foreign source; a source of this engine still brings its own indexes.
    std::string log;
    return ImportTable(sourceTable, log, nullptr);
}

bool TVexTable::ImportTable(db::TDataSet& sourceTable, std::string& log,
                            const db::TIndexDefs* indexDefs) {
    SetFiltered(false);
    // Success is judged by whether the log has grown, so entries the caller already had in it do
    // not count as failures of this import.
    const std::string log0 = log;
    CheckInactive();
    // All four lists are emptied because only some are filled below; leftovers from an earlier
    // table would otherwise become part of the new one.
    FIndexDefs.Clear();
    FAdvIndexDefs.Clear();
    FieldDefs().Clear();
    FAdvFieldDefs.Clear();
    if (auto* source = dynamic_cast<TVexDataSet*>(&sourceTable)) {
        // A source of this engine hands over its advanced definitions, which carry more than the
        // general ones, and indexDefs is not looked at. For other datasets the general field
        // definitions and the given indexes are used.
        FAdvFieldDefs.Assign(source->AdvFieldDefs());
        FAdvIndexDefs.Assign(source->AdvIndexDefs(), true);
    } else {
        FieldDefs().Assign(sourceTable.FieldDefs());
        if (indexDefs != nullptr) {
            for (int32_t i = 0; i < indexDefs->Count(); ++i) {
                const db::TIndexDef& def = *indexDefs->Items(i);
                // An index without a field list cannot be rebuilt here. It is skipped with a log
                // entry, so the import returns false even if every row arrives.
                if (def.Fields().empty()) {
                    log += rtl::Format(msg::ImportIndexSkipped, def.Name());
                    continue;
                }
                db::TIndexDef* copy = FIndexDefs.Add(def.Name(), def.Fields(), def.Options());
                // Add takes no descending fields, so they are set separately; without this such
                // columns would become ascending.
                copy->SetDescFields(def.DescFields());
            }
        }
        for (int32_t i = 0; i < FIndexDefs.Count(); ++i)
            if (FIndexDefs[i]->Name().empty()) {
                // Only the first nameless index gets this name, and the break keeps a second one
                // from receiving the same.
                FIndexDefs[i]->SetName("idxPrimaryKey");
                break;
            }
    }
    try {
        CreateTable();
    } catch (const std::exception& e) {
        // A failure to create is answered through the log and false, not raised, and no row has
        // been touched. Failures from the opening onwards do raise.
        log += rtl::Format(msg::ImportCannotCreate, std::string(e.what()));
        return false;
    }
    Open();
    if (FHandle == nullptr) throw EVexException(err::ImportNoCursor);
    // The lock covers the whole copy and is released on the normal and the failing path, before
    // the table is closed.
    FHandle->LockTableData();
    bool result = false;
    try {
        InternalBeforeImport(this);
        bool Continue = true;
        std::string inner;
        // The bounds go in as maximum 100, then minimum 0. Columns are matched by name, and with
        // ignoreErrors true a failing row is noted in inner while the copy goes on. The separate
        // string lets all row problems appear under one heading in log.
        CopyRecords(
            this, sourceTable, *this, 100, 0,
            [this](db::TComponent* s, int32_t p, bool& c) { InternalOnImportProgress(s, p, c); },
            false, true, Continue, inner);
        if (!inner.empty()) log += rtl::Format(msg::ImportCannotCopy, inner);
        result = log == log0;
    } catch (...) {
        // Errors raised while cleaning up are swallowed, so the caller sees the one that ended the
        // copy.
        try {
            InternalAfterImport(this);
            FHandle->UnlockTableData();
            Close();
        } catch (const std::exception&) {
        }
        throw;
    }
    InternalAfterImport(this);
    FHandle->UnlockTableData();
    Close();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Export

bool TVexTable::ExportTable(db::TDataSet& destinationTable,
                            const std::function<void()>& createTable) {
    std::string log;
    return ExportTable(destinationTable, createTable, log);
}

bool TVexTable::ExportTable(db::TDataSet& destinationTable,
                            const std::function<void()>& createTable, std::string& log) {
    const std::string log0 = log;
    const bool wasActive = Active();
    db::TBookmark bookmark;
    // The position must be taken before the table is closed below; it is restored at the end if
    // the bookmark is still valid.
    if (wasActive) bookmark = GetBookmark();
    // The destination is closed so that its definitions can be replaced. This table is closed and
    // opened again, which gives the export a new cursor whether or not the table was open before.
    destinationTable.Close();
    Close();
    Open();
    if (FHandle == nullptr) throw EVexException(err::ExportNoCursor);
    // A destination of this engine receives the advanced definitions, others only the general
    // ones, which createTable can then use to make the table.
    if (auto* dest = dynamic_cast<TVexDataSet*>(&destinationTable))
        dest->AdvFieldDefs().Assign(FAdvFieldDefs);
    else
        destinationTable.FieldDefs().Assign(FieldDefs());
    try {
        // The callback may be empty; the destination must then exist already, or the opening below
        // fails and is logged.
        if (createTable) createTable();
    } catch (const std::exception& e) {
        log += rtl::Format(msg::ExportCannotCreate, std::string(e.what()));
        return false;
    }
    try {
        destinationTable.Open();
        // NULLs pass the destination's own checks; the engine still checks what it stores.
        for (int32_t i = 0; i < destinationTable.FieldDefs().Count(); ++i)
            destinationTable.FieldDefs()[i]->SetRequired(false);
        for (int32_t i = 0; i < destinationTable.FieldCount(); ++i)
            destinationTable.Fields()[i]->SetRequired(false);
    } catch (const std::exception& e) {
        log += rtl::Format(msg::ExportCannotOpen, std::string(e.what()));
        return false;
    }
    // Taken only after the destination is open, so the early returns above have no lock to
    // release.
    FHandle->LockTableData();
    bool result = false;
    try {
        InternalBeforeExport(this);
        bool Continue = true;
        std::string inner;
        CopyRecords(
            this, *this, destinationTable, 100, 0,
            [this](db::TComponent* s, int32_t p, bool& c) { InternalOnExportProgress(s, p, c); },
            false, true, Continue, inner);
        if (!inner.empty()) log += rtl::Format(msg::ExportCannotCopy, inner);
        // Compared with the log at entry: one skipped row or failed field is enough for false,
        // although the other rows have been written.
        result = log == log0;
    } catch (...) {
        try {
            InternalAfterExport(this);
            FHandle->UnlockTableData();
        } catch (const std::exception&) {
        }
        throw;
    }
    InternalAfterExport(this);
    FHandle->UnlockTableData();
    if (wasActive) {
        // A table that was open stays open on its former row. If that row can no longer be found,
        // the position is left where the copy ended.
        if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
    } else {
        Close();
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Copy

void TVexTable::CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName,
                          const std::string& destDatabasePassword) {
    std::string log;
    bool Continue = true;
    // Errors are not ignored, so they come out as exceptions; an existing table is not
    // overwritten, the indexes are copied, and progress runs from 0 to 100. The log and the result
    // are not passed on.
    CopyTable(newTableName, log, Continue, destDatabaseFileName, destDatabasePassword, false, false,
              true, 0, 100);
}

bool TVexTable::CopyTable(const std::string& newTableName, std::string& log, bool& Continue,
                          const std::string& destDatabaseFileName,
                          const std::string& destDatabasePassword, bool ignoreErrors,
                          bool overwriteExistingTable, bool copyIndexes, int32_t minProgress,
                          int32_t maxProgress) {
    const std::string log0 = log;
    const bool wasActive = Active();
    db::TBookmark bookmark;
    if (wasActive) {
        // The bookmark is taken before closing. The table is then opened afresh in either case,
        // and wasActive decides at the end whether it stays open.
        bookmark = GetBookmark();
        Close();
    }
    Open();
    // Holds a database only when the destination is another file. It is declared outside the try
    // block so that finish can release it on every path.
    std::unique_ptr<TVexDatabase> ownDatabase;
    bool beforeCalled = false;
    bool result = false;
    // Puts this table back as it was and lets go of what the copy made, in every case.
    const auto finish = [&] {
        // The After event fires only if the Before event has run, which keeps the two paired when
        // the copy is refused early. Each path must call finish once, or After would be reported
        // twice.
        if (beforeCalled) InternalAfterCopy(this);
        if (wasActive) {
            if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
        } else {
            Close();
        }
        ownDatabase.reset();
    };
    try {
        // Three destinations: an empty name means this table's own database, "MEMORY" in exactly
        // this spelling the in-process one, for which dest stays null, and anything else is a file
        // opened here.
        const bool toMemory = destDatabaseFileName == MemoryDatabaseName;
        TVexDatabase* dest = nullptr;
        if (destDatabaseFileName.empty()) {
            dest = FDatabase;
        } else if (!toMemory) {
            ownDatabase = std::make_unique<TVexDatabase>();
            // The copy finds its database by name within the session, so the name has to be unique
            // there and the session the same as this table's.
            ownDatabase->SetDatabaseName(GenerateUniqueName("TempDb"));
            ownDatabase->SetSessionName(SessionName());
            ownDatabase->SetDatabaseFileName(destDatabaseFileName);
            ownDatabase->SetPassword(destDatabasePassword);
            ownDatabase->SetSilentMode(FDatabase != nullptr && FDatabase->SilentMode());
            try {
                ownDatabase->Open();
            } catch (const std::exception& e) {
                // The database that failed to open is dropped first. With ignoreErrors the failure
                // becomes a log entry and false, otherwise the exception goes on to the outer
                // handler, which calls finish.
                ownDatabase.reset();
                if (!ignoreErrors) throw;
                log += rtl::Format(msg::CopyCannotOpenDestination, FTableName, destDatabaseFileName,
                                   std::string(e.what()));
                finish();
                return false;
            }
            dest = ownDatabase.get();
        }
        const std::string destName =
            dest != nullptr ? dest->DatabaseFileName() : std::string(MemoryDatabaseName);
        // Same database file and the same table name: the copy would overwrite its source.
        if (dest != nullptr && FDatabase != nullptr &&
            (dest == FDatabase ||
             SameFile(dest->DatabaseFileName(), FDatabase->DatabaseFileName())) &&
            rtl::UpperCaseUtf8(newTableName) == rtl::UpperCaseUtf8(FTableName)) {
            if (!ignoreErrors)
                throw EVexException(err::CopyTableOntoItself, dest->DatabaseFileName(), FTableName);
            log += rtl::Format(std::string(err::CopyTableOntoItself.Text), dest->DatabaseFileName(),
                               FTableName);
            finish();
            return false;
        }
        // Rows are copied through field objects, so a column without one would be lost. This is
        // checked before the new table exists and raises even when errors are to be ignored.
        for (int32_t i = 0; i < FieldDefs().Count(); ++i)
            if (FindField(FieldDefs()[i]->Name()) == nullptr)
                throw EVexException(err::CopyTableNoFieldObject, FTableName,
                                    FieldDefs()[i]->Name());

        InternalBeforeCopy(this);
        // Set after the call, so a Before handler that throws is not followed by an After event.
        beforeCalled = true;
        auto copy = std::make_unique<TVexTable>();
        copy->SetSessionName(SessionName());
        if (destDatabaseFileName.empty()) {
            // Within the same database the copy is of the same kind as its source. SetTemporary
            // comes last because with true it sets the database name to "TEMP" itself.
            copy->SetDatabaseName(DatabaseName());
            copy->SetInMemory(InMemory());
            copy->SetTemporary(FTemporary);
        } else {
            copy->SetDatabaseName(dest != nullptr ? dest->DatabaseName()
                                                  : std::string(MemoryDatabaseName));
        }
        copy->SetTableName(newTableName);
        // The columns come from the restructure definitions, which InitFieldDefs fills from the
        // stored ones, and the indexes likewise if they are wanted.
        copy->FAdvFieldDefs.Assign(FRestructureFieldDefs);
        if (copyIndexes) copy->FAdvIndexDefs.Assign(FRestructureIndexDefs, true);

        // Exists raises when the database cannot be read, so an unreadable table is not mistaken
        // for a missing one.
        if (copy->Exists()) {
            if (overwriteExistingTable) {
                // The old table is gone from here on, also when creating or filling the new one
                // fails later.
                copy->DeleteTable();
            } else {
                const TVexError& exists =
                    toMemory ? err::CopyMemoryTableExists : err::CopyTableExists;
                if (!ignoreErrors) throw EVexException(exists, destName, newTableName);
                log += rtl::Format(std::string(exists.Text), destName, newTableName);
                // The copy must be destroyed before finish, which releases the database it is
                // attached to.
                copy.reset();
                finish();
                return false;
            }
        }
        try {
            copy->CreateTable();
        } catch (const std::exception& e) {
            if (!ignoreErrors)
                throw EVexException(err::CopyTableCannotCreate, destName, newTableName,
                                    std::string(e.what()));
            log += rtl::Format(std::string(err::CopyTableCannotCreate.Text), destName, newTableName,
                               std::string(e.what()));
            copy.reset();
            finish();
            return false;
        }
        copy->Open();
        // No one knows the new table yet: when the first error ends the copy anyway, its rows
        // are written as one batch instead of one commit per row.
        const bool batch = !ignoreErrors;
        if (batch) copy->Handle()->BeginBatchUpdate();
        try {
            // The maximum goes before the minimum here, the reverse of this method's own
            // parameters. Messages go straight to the caller's log, and Continue is the caller's
            // variable, so a stop is visible to it as well.
            CopyRecords(
                this, *this, *copy, maxProgress, minProgress,
                [this](db::TComponent* s, int32_t p, bool& c) { InternalOnCopyProgress(s, p, c); },
                false, ignoreErrors, Continue, log);
            // Stands inside the try block so that a failure while ending the batch is also
            // answered by cancelling it.
            if (batch) copy->Handle()->EndBatchUpdate();
        } catch (...) {
            try {
                if (batch) copy->Handle()->CancelBatchUpdate();
                copy->Close();
            } catch (const std::exception&) {
            }
            throw;
        }
        copy->Close();
        copy.reset();
        // Rows skipped or a stop by the user are written to the log: the copy is then no
        // success, whatever the copy of the other rows did.
        result = log == log0;
    } catch (...) {
        try {
            // By now unwinding has destroyed the copy, so its database can be released. A further
            // error in finish is swallowed in favour of the first one.
            finish();
        } catch (const std::exception&) {
        }
        throw;
    }
    // Outside the try block on purpose: an exception raised here reaches the caller directly and
    // does not lead to a second finish.
    finish();
    return result;
}

}  // namespace vex
