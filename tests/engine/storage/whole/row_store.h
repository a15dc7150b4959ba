// The table the crash and damage tests drive, at the level that commits transactions of rows:
// one table (ID, VER, NAME) of a database file, its rows in record pages found through the
// record page index. The writer child and the checking parent both use it; a test keeps its
// own expectations (crash_workload.h), never this code's answers.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/disk/disk_record_manager.h"
#include "engine/storage/disk/small_record_page.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/table/field_manager.h"
#include "engine/storage/whole/crash_workload.h"

namespace vex::test {

inline constexpr int32_t RowTableID = 77;
inline constexpr int32_t RowSession = 0;

// What a full scan of the table found.
struct RowScan {
    RowState Rows;
    int32_t MixedRows = 0;      // NAME not that of its ID and version
    int32_t DuplicateRows = 0;  // an ID seen twice
};

class RowStore {
  public:
    struct Options {
        int32_t PageSize = 1024;
        std::string Password;
    };

    // Creates the file with an empty table; returns the root page of its record page index,
    // which an opener passes back.
    static int32_t Create(const std::string& fileName, const Options& options) {
        TVexDiskPageManager pages;
        pages.CreateAndOpenDatabase(fileName, {options.Password, craRijndael_128}, options.PageSize,
                                    8);
        return CreateIn(pages);
    }
    // Creates the table in a file open in pages; returns the root as Create does.
    static int32_t CreateIn(TVexDiskPageManager& pages) {
        RowStore store(pages, -1);
        store.FRecords->CreateRecordPageIndex();
        pages.ApplyChanges(SystemSessionID);
        return store.FRecords->RecordPageIndex().RootPageNo();
    }

    // Opens the table of a file made by Create. ignoreCRCErrors reads pages whose checksum
    // fails (repair reading).
    RowStore(const std::string& fileName, int32_t rootPageNo, const std::string& password = "",
             bool ignoreCRCErrors = false) {
        FOwnPages = std::make_unique<TVexDiskPageManager>();
        FPages = FOwnPages.get();
        FPages->SetIgnoreCRCErrors(ignoreCRCErrors);
        bool readOnly = false, multiUser = false;
        FPages->OpenDatabase(fileName, {password, craRijndael_128}, readOnly, FRepairNeeded,
                             TVexDiskPageManager::TVexFileSharing::Exclusive, multiUser);
        MakeRecords(rootPageNo);
    }
    // The table in a file another owner has open.
    RowStore(TVexDiskPageManager& pages, int32_t rootPageNo) : FPages(&pages) {
        MakeRecords(rootPageNo);
    }
    ~RowStore() {
        if (FOwnPages != nullptr) FOwnPages->CancelChanges(RowSession);
    }
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    bool RepairNeeded() const { return FRepairNeeded; }
    TVexDiskPageManager& Pages() { return *FPages; }
    TVexDiskRecordManager& Records() { return *FRecords; }
    // Where each row of the last Scan was found.
    const std::map<int32_t, TVexPageItemID>& Where() const { return FWhere; }

    // Every row in the table's physical order; remembers where each is for changes. Counts the
    // records first, so a Scan comes before the first change.
    RowScan Scan() {
        CountRecords();
        RowScan scan;
        FWhere.clear();
        std::vector<uint8_t> buf(static_cast<size_t>(FMemSize));
        TVexNavigationInfo info;
        info.RecordBuffer = buf.data();
        info.FirstPosition = true;
        for (;;) {
            info.GetRecordMode = grmNext;
            FRecords->GetRecordBuffer(RowSession, info);
            if (info.GetRecordResult != grrOK) break;
            int32_t id = 0, version = 0;
            std::memcpy(&id, buf.data() + Offset(0), 4);
            std::memcpy(&version, buf.data() + Offset(1), 4);
            const std::string name(reinterpret_cast<const char*>(buf.data() + Offset(2)),
                                   RowNameSize);
            if (name != RowName(id, version)) ++scan.MixedRows;
            if (!scan.Rows.emplace(id, version).second) ++scan.DuplicateRows;
            FWhere[id] = info.RecordID;
        }
        return scan;
    }

    // One change of the current transaction; Scan must have run since the store was opened.
    void Apply(const RowChange& change) {
        switch (change.Op) {
            case RowOp::Insert: {
                TVexPageItemID rid;
                if (!FRecords->AddRecord(RowSession, Row(change.ID, change.Version).data(), rid))
                    throw std::runtime_error("insert refused");
                FWhere[change.ID] = rid;
                break;
            }
            case RowOp::Update:
                if (!FRecords->UpdateRecord(RowSession, Row(change.ID, change.Version).data(),
                                            FWhere.at(change.ID)))
                    throw std::runtime_error("update refused");
                break;
            case RowOp::Delete: {
                TVexPageItemID rid = FWhere.at(change.ID);
                if (!FRecords->DeleteRecord(RowSession, rid))
                    throw std::runtime_error("delete refused");
                FWhere.erase(change.ID);
                break;
            }
        }
    }
    void Commit() { FPages->ApplyChanges(RowSession); }
    void Rollback() { FPages->CancelChanges(RowSession); }

  private:
    void MakeRecords(int32_t rootPageNo) {
        FFields = std::make_unique<TVexBaseFieldManager>(nullptr);
        AddField("ID", aftInteger, 0);
        AddField("VER", aftInteger, 0);
        AddField("NAME", aftString, RowNameSize);
        FFields->RecalcFieldOffsets();
        FMemSize = FFields->FFieldDefs.GetMemoryRecordBufferSize();
        FRecords = std::make_unique<TVexDiskRecordManager>(*FPages, *FFields, RowTableID);
        FRecords->Init(FMemSize, FFields->FFieldDefs.GetDiskRecordBufferSize(),
                       FFields->FFieldDefs.GetCount());
        if (rootPageNo < 0) return;
        FRecords->RecordPageIndex().OpenIndex(rootPageNo);
    }
    // The record count lives with the table's definitions, which this level does not keep: it
    // is summed from the record pages the page index names (a walk bounded by the file).
    void CountRecords() {
        FRecords->FRecordCount = 0;
        auto& index = FRecords->RecordPageIndex();
        const int32_t pageCount = FPages->GetPageCount();
        int32_t pageNo = -1, steps = 0;
        for (bool more = index.GetFirstRecordPage(RowSession, pageNo); more;
             more = index.GetNextRecordPage(RowSession, pageNo, pageNo)) {
            if (++steps > pageCount)
                throw EVexException(err::RecordPageIndexInvalid, steps,
                                    static_cast<int32_t>(FRecords->FRecordCount));
            TVexPinnedPage page(*FPages, FPages->GetPage(TVexSessionID(RowSession),
                                                         TVexPageNo(pageNo), ptTableRecord, false));
            FRecords->FRecordCount +=
                TVexSmallRecordPage(page.get(), FRecords->DiskRecordBufferSize(),
                                    FRecords->MaxRecordsOnPage())
                    .GetRecordCount();
        }
    }
    void AddField(const std::string& name, TVexAdvancedFieldType type, int32_t size) {
        TVexFieldDef* def = FFields->FFieldDefs.AddCreated();
        def->SetName(name);
        def->SetFieldDefDataType(type, size);
    }
    int32_t Offset(int32_t field) const { return FFields->FFieldDefs.GetDef(field)->FMemoryOffset; }
    std::vector<uint8_t> Row(int32_t id, int32_t version) const {
        std::vector<uint8_t> row(static_cast<size_t>(FMemSize), 0);
        std::memcpy(row.data() + Offset(0), &id, 4);
        std::memcpy(row.data() + Offset(1), &version, 4);
        const std::string name = RowName(id, version);
        std::memcpy(row.data() + Offset(2), name.c_str(), name.size() + 1);
        return row;
    }

    std::unique_ptr<TVexDiskPageManager> FOwnPages;
    TVexDiskPageManager* FPages = nullptr;
    std::unique_ptr<TVexBaseFieldManager> FFields;
    std::unique_ptr<TVexDiskRecordManager> FRecords;
    std::map<int32_t, TVexPageItemID> FWhere;
    int32_t FMemSize = 0;
    bool FRepairNeeded = false;
};

}  // namespace vex::test
