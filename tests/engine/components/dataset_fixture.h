// Shared pieces of the dataset tests: a dataset over one table of a database (what the table
// component will do when it makes its cursor), and tables of ID INTEGER, NAME VARCHAR(40) NOT
// NULL, DATA BLOB (unique index BY_ID) in "MEMORY", "TEMP", a disk file and a multi-user disk
// file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/components/session.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_cursor_fixture.h"
#include "engine/storage/session/local_session.h"
#include "engine/storage/table/component_services.h"
#include "fixtures/db_file_test.h"

namespace vex::test {

// A dataset on table TableName of its database, in the order of IndexName (none: stored order).
class TTestDataSet : public TVexDataSet {
  public:
    TTestDataSet(const std::string& databaseName, const std::string& tableName,
                 const std::string& indexName = "")
        : FTableName(tableName), FIndexName(indexName) {
        SetDatabaseName(databaseName);
    }
    ~TTestDataSet() override { Close(); }

    void SetIndexName(const std::string& name) {
        FIndexName = name;
        if (Active()) SwitchIndex(name);
    }

  protected:
    TVexCursor* CreateHandle() override {
        auto cursor = std::make_unique<TVexLocalCursor>();
        cursor->Table.FSession = Database()->Handle();
        cursor->Table.FTableName = FTableName;
        cursor->Table.FReadOnly = ReadOnly();
        cursor->Table.FInMemory = InMemory();
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        cursor->OpenTableByFieldDefs(fields, indexes, constraints);
        if (!FIndexName.empty()) cursor->SetIndexName(FIndexName);
        return cursor.release();
    }

  private:
    std::string FTableName;
    std::string FIndexName;
};

enum class Store { Memory, Temp, Disk, MultiUserDisk };

inline const char* StoreName(Store s) {
    switch (s) {
        case Store::Memory:
            return "Memory";
        case Store::Temp:
            return "Temp";
        case Store::Disk:
            return "Disk";
        default:
            return "MultiUserDisk";
    }
}

// A database component for each kind of store, and table T (ID, NAME, DATA; BY_ID) in it.
class StoreTest : public DBFileTest, public ::testing::WithParamInterface<Store> {
  protected:
    void SetUp() override {
        DBFileTest::SetUp();
        static int made = 0;
        DatabaseName = "STORE" + std::to_string(++made);
        if (GetParam() == Store::Memory || GetParam() == Store::Temp) {
            // The process-wide databases are reached by name through a temporary database.
            DatabaseName = GetParam() == Store::Memory ? "MEMORY" : "TEMP";
            Table = "T" + std::to_string(made);
        } else {
            Db = std::make_unique<TVexDatabase>();
            Db->SetDatabaseName(DatabaseName);
            Db->SetDatabaseFileName(Name);
            Db->SetMultiUser(GetParam() == Store::MultiUserDisk);
            Db->SetPageSize(4096);
            Db->CreateDatabase();
            Table = "T";
        }
        Holder = DefaultSession->OpenDatabase(DatabaseName);
        // The unique index also as its constraint, as the table component creates it.
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        MakeTestDefs(fields, indexes, constraints, true);
        AddIndexConstraintDef(indexes.GetIndexDef(0), &constraints);
        TTestCursor c(Local(), Table);
        c.CreateTable(fields, indexes, constraints);
    }
    void TearDown() override {
        {
            TTestCursor c(Local(), Table);
            try {
                c.DeleteTable();
            } catch (const std::exception&) {
            }
        }
        DefaultSession->CloseDatabase(Holder);
        Db.reset();
        DefaultSession->DropConnections();
        DBFileTest::TearDown();
    }
    TVexLocalSession& Local() { return *static_cast<TVexLocalSession*>(Holder->Handle()); }
    std::unique_ptr<TTestDataSet> Open(const std::string& index = "") {
        auto d = std::make_unique<TTestDataSet>(DatabaseName, Table, index);
        d->Open();
        return d;
    }
    // Appends rows id..id+count-1 named "name<id>".
    static void Fill(TVexDataSet& d, int32_t first, int32_t count) {
        for (int32_t id = first; id < first + count; ++id) {
            d.Append();
            d.FieldByName("ID")->SetAsInteger(id);
            d.FieldByName("NAME")->SetAsString("name" + std::to_string(id));
            d.Post();
        }
    }
    static std::vector<int32_t> Ids(TVexDataSet& d, bool backwards = false) {
        std::vector<int32_t> ids;
        if (backwards) {
            for (d.Last(); !d.Bof(); d.Prior()) ids.push_back(d.FieldByName("ID")->AsInteger());
        } else {
            for (d.First(); !d.Eof(); d.Next()) ids.push_back(d.FieldByName("ID")->AsInteger());
        }
        return ids;
    }

    std::unique_ptr<TVexDatabase> Db;
    TVexDatabase* Holder = nullptr;
    std::string DatabaseName;
    std::string Table;
};

}  // namespace vex::test
