// The table component's restructure: the table is renamed aside, a table of the pending
// definitions is made under its name, the rows are copied column by column (by object ID, else
// by name; values converted as the fields convert them), and the old table is dropped. A failure
// before the copy is finished puts the old table back under its name.
#include <cmath>

#include "engine/components/database.h"
#include "engine/components/dialogs.h"
#include "engine/components/errors.h"
#include "engine/components/field_copy.h"
#include "engine/components/table.h"
#include "engine/foundation/core/containers.h"
#include "platform/rtl/format.h"

namespace vex {

namespace {

constexpr int32_t MaxProgressInterval = 30;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Progress of a restructure

void TVexTable::InternalBeforeRestructure(db::TComponent* sender) {
    if (BeforeRestructure) {
        BeforeRestructure(sender);
        return;
    }
    if ((FDatabase != nullptr && FDatabase->SilentMode()) || FTemporary) return;
    if (TVexDialogs* dialogs = Dialogs(); dialogs != nullptr) {
        dialogs->ShowWait(msg::RestructureWaitText);
        dialogs->WaitProgress(0);
        FWaitShown = true;
    }
}

void TVexTable::InternalOnRestructureProgress(db::TComponent* sender, int32_t percentDone,
                                              bool& Continue) {
    if (OnRestructureProgress) {
        OnRestructureProgress(sender, percentDone, Continue);
        return;
    }
    if (FWaitShown && Dialogs() != nullptr) Continue = Dialogs()->WaitProgress(percentDone);
}

void TVexTable::InternalAfterRestructure(db::TComponent* sender) {
    if (AfterRestructure) {
        AfterRestructure(sender);
        return;
    }
    if (FWaitShown && Dialogs() != nullptr) Dialogs()->CloseWait();
    FWaitShown = false;
}

// ---------------------------------------------------------------------------------------------
// The row copy

bool CopyRecords(TVexDataSet* owner, db::TDataSet& source, db::TDataSet& dest, int32_t maxProgress,
                 int32_t minProgress, const TVexProgressEvent& onProgress, bool useRestructureMap,
                 bool ignoreErrors, bool& Continue, std::string& log) {
    bool result = true;
    auto* ownerTable = dynamic_cast<TVexTable*>(owner);
    auto* sourceTable = dynamic_cast<TVexTable*>(&source);
    auto* destTable = dynamic_cast<TVexTable*>(&dest);
    const std::string tableName = ownerTable != nullptr ? ownerTable->TableName() : "unknown";
    const std::string sourceName = sourceTable != nullptr ? sourceTable->TableName() : "unknown";

    source.CheckBrowseMode();
    const int64_t count = source.RecordCount();
    const int64_t step = maxProgress == minProgress ? 1 : count / (maxProgress - minProgress) + 1;
    try {
        source.Refresh();
    } catch (const std::exception&) {
        // A refresh that fails leaves the rows as they were read; the copy reads them anyway.
    }
    const db::TBookmark bookmark = source.GetBookmark();
    auto restore = [&] {
        try {
            if (!bookmark.empty()) source.GotoBookmark(bookmark);
        } catch (const std::exception&) {
        }
    };
    try {
        source.First();
        const db::TFieldDefs& defs = source.FieldDefs();
        const bool byPosition = source.FieldCount() == defs.Count();
        const int64_t interval = std::min<int64_t>(step, MaxProgressInterval);
        int64_t n = 1;
        while (!source.Eof()) {
            dest.Insert();
            for (int32_t i = 0; i < defs.Count(); ++i) {
                db::TField* from =
                    byPosition ? source.Fields().Fields(i) : source.FindField(defs[i]->Name());
                if (from == nullptr) {
                    log += rtl::Format(std::string(err::CopyFieldNotSupported.Text).c_str(),
                                       sourceName.c_str(), defs[i]->Name().c_str());
                    if (!ignoreErrors)
                        throw EVexException(err::CopyFieldNotSupported, sourceName,
                                            defs[i]->Name());
                    result = false;
                    continue;
                }
                db::TField* to = nullptr;
                if (useRestructureMap && sourceTable != nullptr && destTable != nullptr) {
                    const TVexAdvFieldDef* column =
                        sourceTable->AdvFieldDefs().Find(from->FieldName());
                    const TVexAdvFieldDefs& pending = sourceTable->RestructureFieldDefs();
                    if (column != nullptr && column->FObjectID != -1)
                        for (int32_t j = 0; j < pending.Count() && j < dest.FieldCount(); ++j)
                            if (pending.Defs(j)->FObjectID == column->FObjectID) {
                                to = dest.Fields().Fields(j);
                                break;
                            }
                }
                if (to == nullptr) to = dest.FindField(from->FieldName());
                if (to == nullptr) continue;
                try {
                    CopyFieldToField(from, to);
                } catch (const std::exception& e) {
                    log +=
                        rtl::Format(msg::CopyFieldNull, tableName.c_str(), static_cast<int32_t>(n),
                                    from->FieldName().c_str(), e.what());
                    try {
                        to->Clear();
                    } catch (const std::exception&) {
                    }
                    if (!ignoreErrors) throw;
                    result = false;
                }
            }
            try {
                dest.Post();
            } catch (const std::exception& e) {
                log += rtl::Format(msg::CopyRecordNotImported, tableName.c_str(),
                                   static_cast<int32_t>(n), e.what());
                log += "\r\n";
                try {
                    dest.Cancel();
                } catch (const std::exception&) {
                }
                if (!ignoreErrors) throw;
                result = false;
            }
            ++n;
            try {
                source.Next();
            } catch (const std::exception&) {
                // Damaged rows are stepped over by number.
                while (source.RecordCount() > n) {
                    try {
                        source.SetRecNo(n);
                        break;
                    } catch (const std::exception&) {
                        log += "Record #" + std::to_string(n) + " corrupted and skipped.\r\n";
                        ++n;
                    }
                }
            }
            if ((n - 2) % interval == 0 && count > 0) {
                const auto percent =
                    static_cast<int32_t>(minProgress + std::nearbyint(static_cast<double>(n - 1) *
                                                                      (maxProgress - minProgress) /
                                                                      static_cast<double>(count)));
                if (onProgress) onProgress(&source, percent, Continue);
                if (!Continue) {
                    log += msg::TerminatedByUser;
                    result = false;
                    break;
                }
            }
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return result;
}

// ---------------------------------------------------------------------------------------------
// The restructure

bool TVexTable::RestructureTable() {
    std::string log;
    return RestructureTable(log);
}

bool TVexTable::RestructureTable(std::string& log) {
    CheckInactive();
    bool result = true;
    const std::string name = FTableName;
    // Puts the old table back under its name, dropping a partly made new one.
    auto recover = [&] {
        if (FTableName == name) return;
        if (Active()) Close();
        const std::string aside = FTableName;
        SetTableName(name);
        if (Exists()) DeleteTable();
        SetTableName(aside);
        RenameTable(name);
    };
    RenameTable(GenerateUniqueName("OLD_" + name + "_"));
    auto fresh = std::make_unique<TVexTable>();
    try {
        fresh->SetDatabaseName(DatabaseName());
        fresh->SetSessionName(SessionName());
        fresh->SetInMemory(InMemory());
        fresh->FTemporary = FTemporary;
        fresh->SetDatabaseName(DatabaseName());
        fresh->SetTableName(name);
        fresh->FAdvFieldDefs.Assign(FRestructureFieldDefs);
        fresh->FAdvIndexDefs.Assign(FRestructureIndexDefs, false);
        fresh->FIgnoreDesignMode = FIgnoreDesignMode;
        try {
            fresh->CreateTable();
        } catch (const std::exception& e) {
            log += rtl::Format(msg::RestructureCannotCreate, e.what());
            fresh.reset();
            recover();
            return false;
        }
        fresh->Open();
        TVexAdvFieldDefs pending;
        pending.Assign(FRestructureFieldDefs);
        Open();
        FRestructureFieldDefs.Assign(pending);

        InternalBeforeRestructure(this);
        const bool wasFiltered = Filtered();
        SetFiltered(false);
        bool Continue = true;
        auto finish = [&] {
            SetFiltered(wasFiltered);
            InternalAfterRestructure(this);
            Close();
            fresh->Close();
        };
        try {
            result = CopyRecords(
                this, *this, *fresh, 99, 0,
                [this](db::TComponent* s, int32_t p, bool& c) {
                    InternalOnRestructureProgress(s, p, c);
                },
                true, false, Continue, log);
        } catch (...) {
            try {
                finish();
            } catch (const std::exception&) {
            }
            throw;
        }
        finish();

        if (result) {
            // The new table is whole from here on: a failure to drop the old one leaves it
            // behind under its temporary name, which the log names, but is no failure.
            const std::string aside = FTableName;
            try {
                DeleteTable();
            } catch (const std::exception& e) {
                log += rtl::Format(msg::RestructureCannotDelete, e.what());
                log += rtl::Format(msg::RestructureLeftover, aside.c_str());
            }
            SetTableName(name);
        } else {
            fresh->DeleteTable();
            RenameTable(name);
        }
    } catch (...) {
        fresh.reset();
        try {
            recover();
        } catch (const std::exception&) {
            // The old table keeps its temporary name; the first failure is the one reported.
        }
        throw;
    }
    return result;
}

}  // namespace vex
