// The table component's restructure: a table of the pending definitions is made beside the old
// one, the rows are copied column by column (by object ID, else by name; values converted as the
// fields convert them), then the old table is renamed aside, the new one takes its name and the
// old one is dropped. A failure or a stop before the swap drops the new table and leaves the old
// one as it was.
#include <cmath>

#include "engine/components/database.h"
#include "engine/components/dialogs.h"
#include "engine/components/errors.h"
#include "engine/components/field_copy.h"
#include "engine/components/table.h"
#include "engine/components/table_transfer.h"
#include "engine/foundation/core/containers.h"
#include "engine/storage/table/cursor.h"
#include "platform/rtl/format.h"

namespace vex {

// ---------------------------------------------------------------------------------------------
// Progress of a restructure

void TVexTable::InternalBeforeRestructure(db::TComponent* sender) {
    WaitBefore(BeforeRestructure, sender, msg::RestructureWaitText);
}

void TVexTable::InternalOnRestructureProgress(db::TComponent* sender, int32_t percentDone,
                                              bool& Continue) {
    WaitProgress(OnRestructureProgress, sender, percentDone, Continue);
}

void TVexTable::InternalAfterRestructure(db::TComponent* sender) {
    WaitAfter(AfterRestructure, sender);
}

// ---------------------------------------------------------------------------------------------
// The row copy

bool CopyRecords(TVexDataSet* owner, db::TDataSet& source, db::TDataSet& dest, int32_t maxProgress,
                 int32_t minProgress, const TVexProgressEvent& onProgress, bool useRestructureMap,
                 bool ignoreErrors, bool& Continue, std::string& log) {
    auto* ownerTable = dynamic_cast<TVexTable*>(owner);
    auto* sourceTable = dynamic_cast<TVexTable*>(&source);
    TVexDestinationMap map;
    // Between two tables a column keeps its object ID across a restructure, whatever its name.
    if (useRestructureMap && sourceTable != nullptr && dynamic_cast<TVexTable*>(&dest) != nullptr)
        map = [sourceTable, &dest](int32_t, db::TField* from) -> int32_t {
            const TVexAdvFieldDef* column = sourceTable->AdvFieldDefs().Find(from->FieldName());
            if (column == nullptr || column->FObjectID == -1) return -1;
            const TVexAdvFieldDefs& pending = sourceTable->RestructureFieldDefs();
            for (int32_t j = 0; j < pending.Count() && j < dest.FieldCount(); ++j)
                if (pending.Defs(j)->FObjectID == column->FObjectID) return j;
            return -1;
        };
    const TVexCopyRecordsNames names{ownerTable != nullptr ? ownerTable->TableName() : "",
                                     sourceTable != nullptr ? sourceTable->TableName() : ""};
    return CopyRecords(names, source, dest, maxProgress, minProgress, onProgress, map, ignoreErrors,
                       Continue, log);
}

// ---------------------------------------------------------------------------------------------
// The restructure

bool TVexTable::RestructureTable() {
    std::string log;
    return RestructureTable(log);
}

bool TVexTable::RestructureTable(std::string& log) {
    CheckInactive();
    CheckTableName();
    // Refused inside a transaction before anything is made, as the rename that sets the old
    // table aside would be.
    SetDBFlag(dbfTableDefChange, true);
    const bool inTransaction = FDatabase != nullptr && FDatabase->InTransaction();
    SetDBFlag(dbfTableDefChange, false);
    if (inTransaction) throw EVexException(err::RenameTableInTransaction, "RenameTable");
    const std::string name = FTableName;
    // The new table is made and filled beside the old one, which keeps its name until the rows
    // are all copied: a process killed during the copy leaves the old table as it was.
    auto fresh = std::make_unique<TVexTable>();
    fresh->SetDatabaseName(DatabaseName());
    fresh->SetSessionName(SessionName());
    fresh->FTemporary = FTemporary;
    fresh->SetTableName(GenerateUniqueName("NEW_" + name + "_"));
    fresh->FAdvFieldDefs.Assign(FRestructureFieldDefs);
    fresh->FAdvIndexDefs.Assign(FRestructureIndexDefs, false);
    fresh->FIgnoreDesignMode = FIgnoreDesignMode;
    try {
        fresh->CreateTable();
    } catch (const std::exception& e) {
        log += rtl::Format(msg::RestructureCannotCreate, e.what());
        return false;
    }
    auto dropFresh = [&] {
        try {
            if (fresh->Active()) fresh->Close();
            fresh->DeleteTable();
        } catch (const std::exception&) {
            // A new table that cannot be dropped stays beside the old one under its own name.
        }
    };

    bool result = true;
    try {
        fresh->Open();
        TVexAdvFieldDefs pending;
        pending.Assign(FRestructureFieldDefs);
        Open();
        FRestructureFieldDefs.Assign(pending);
        InternalBeforeRestructure(this);
        const bool wasFiltered = Filtered();
        SetFiltered(false);
        bool Continue = true;
        // No one else sees the new table yet: its rows are written as one batch.
        fresh->Handle()->BeginBatchUpdate();
        try {
            result = CopyRecords(
                this, *this, *fresh, 99, 0,
                [this](db::TComponent* s, int32_t p, bool& c) {
                    InternalOnRestructureProgress(s, p, c);
                },
                true, false, Continue, log);
            fresh->Handle()->EndBatchUpdate();
        } catch (...) {
            try {
                fresh->Handle()->CancelBatchUpdate();
            } catch (const std::exception&) {
            }
            try {
                SetFiltered(wasFiltered);
                InternalAfterRestructure(this);
            } catch (const std::exception&) {
            }
            throw;
        }
        SetFiltered(wasFiltered);
        Close();
        fresh->Close();
    } catch (...) {
        try {
            if (Active()) Close();
        } catch (const std::exception&) {
        }
        dropFresh();
        throw;
    }
    if (!result) {
        InternalAfterRestructure(this);
        dropFresh();
        return false;
    }

    // The swap: the old table aside, the new one under the name, then the old one dropped.
    try {
        RenameTable(GenerateUniqueName("OLD_" + name + "_"));
    } catch (...) {
        InternalAfterRestructure(this);
        dropFresh();
        throw;
    }
    try {
        fresh->RenameTable(name);
    } catch (...) {
        try {
            RenameTable(name);
        } catch (const std::exception&) {
            // The old table keeps its temporary name; the first failure is the one reported.
        }
        InternalAfterRestructure(this);
        dropFresh();
        throw;
    }
    InternalAfterRestructure(this);
    // The new table is whole from here on: an old one that cannot be dropped is left behind
    // under its temporary name, which the log names, and the change has still succeeded.
    const std::string aside = FTableName;
    try {
        DeleteTable();
    } catch (const std::exception& e) {
        log += rtl::Format(msg::RestructureCannotDelete, e.what());
        log += rtl::Format(msg::RestructureLeftover, aside.c_str());
    }
    SetTableName(name);
    return true;
}

}  // namespace vex
