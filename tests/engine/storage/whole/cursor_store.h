// The crash tests' table driven the way the components drive one: a local session on the
// database file and a local cursor on table FILAS (ID INTEGER with a unique index, NAME
// VARCHAR(40) holding RowName(ID, version), DATA BLOB holding RowBlob(ID, version)), changes
// posted inside a transaction; single- or multi-user.
// Same operations as RowStore, so the writer and the checks run over either.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/session/local_cursor_fixture.h"
#include "engine/storage/whole/crash_workload.h"
#include "engine/storage/whole/row_store.h"

namespace vex::test {

class CursorStore {
  public:
    static std::unique_ptr<TVexLocalSession> Session(const std::string& fileName,
                                                     const std::string& password,
                                                     bool multiUser = false) {
        auto s = std::make_unique<TVexLocalSession>();
        s->FDatabaseName = "CRASH";
        s->FDatabaseFileName = fileName;
        s->FPassword = {password, craRijndael_128};
        s->FPageSize = 1024;
        s->FPageCountInExtent = 8;
        s->FMaxSessionCount = 4;
        s->FMultiUser = multiUser;
        return s;
    }
    // A new file with the empty table.
    static void Create(const std::string& fileName, const std::string& password) {
        Session(fileName, password)->CreateDatabase();
        CursorStore store(fileName, password);
        store.FCursor.reset();
        TTestCursor make(*store.FSession, "FILAS");
        make.Create(true);
        make.Close();
    }

    CursorStore(const std::string& fileName, const std::string& password, bool multiUser = false) {
        FSession = Session(fileName, password, multiUser);
        FSession->SetConnected(true);
        FCursor = std::make_unique<TTestCursor>(*FSession, "FILAS");
    }
    ~CursorStore() {
        FCursor.reset();
        if (FSession != nullptr && FSession->FInTransaction) FSession->Rollback();
    }
    CursorStore(const CursorStore&) = delete;
    CursorStore& operator=(const CursorStore&) = delete;

    bool RepairNeeded() const { return FSession->FRepairNeeded; }

    // Every row in physical order; the index on ID must name exactly the same rows.
    RowScan Scan() {
        if (!FOpen) {
            FCursor->Open();
            FOpen = true;
        }
        RowScan scan = ScanIn("");
        const RowScan byID = ScanIn("BY_ID");
        if (byID.Rows != scan.Rows) ++scan.MixedRows;
        return scan;
    }
    void Apply(const RowChange& change) {
        if (!FSession->FInTransaction) FSession->StartTransaction();
        int32_t code = 0;
        switch (change.Op) {
            case RowOp::Insert:
                FCursor->InternalInitRecord(FCursor->Buffers.FCurrentRecordBuffer, true);
                FCursor->InternalInsert();
                FCursor->SetId(change.ID);
                FCursor->SetName(RowName(change.ID, change.Version));
                FCursor->WriteData(RowBlob(change.ID, change.Version), true);
                FCursor->InternalPost(true);
                code = FCursor->Buffers.FErrorCode;
                break;
            case RowOp::Update:
                if (!FCursor->Seek(change.ID)) throw std::runtime_error("row to update not found");
                code = FCursor->Edit();
                FCursor->SetName(RowName(change.ID, change.Version));
                if (code == 0) FCursor->WriteData(RowBlob(change.ID, change.Version), false);
                if (code == 0) code = FCursor->Post();
                break;
            case RowOp::Delete:
                if (!FCursor->Seek(change.ID)) throw std::runtime_error("row to delete not found");
                code = FCursor->Delete();
                break;
        }
        if (code != 0) throw std::runtime_error("change refused: " + std::to_string(code));
    }
    void Commit() { FSession->Commit(false); }

  private:
    RowScan ScanIn(const std::string& indexName) {
        FCursor->SetIndexName(indexName);
        RowScan scan;
        FCursor->InternalFirst();
        while (FCursor->Read(grmNext) == grrOK) {
            const int32_t id = FCursor->Id();
            const std::string name = FCursor->Name();
            const size_t v = name.find('v');
            const int32_t version = v == std::string::npos ? -1 : std::atoi(name.c_str() + v + 1);
            if (name != RowName(id, version) || FCursor->ReadData() != RowBlob(id, version))
                ++scan.MixedRows;
            if (!scan.Rows.emplace(id, version).second) ++scan.DuplicateRows;
        }
        return scan;
    }

    std::unique_ptr<TVexLocalSession> FSession;
    std::unique_ptr<TTestCursor> FCursor;
    bool FOpen = false;
};

}  // namespace vex::test
