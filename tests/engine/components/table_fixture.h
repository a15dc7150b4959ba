// Shared pieces of the table component tests: a database file opened through a database
// component "DB", and table P (ID INTEGER NOT NULL, NAME VARCHAR(40), CITY VARCHAR(20),
// DATA BLOB) with a primary index on ID, a case-insensitive one on NAME, one on CITY;NAME and a
// descending one on NAME, filled with rows whose BLOBs differ row by row.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/component_fixture.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/db/field.h"
#include "platform/db/stream.h"

namespace vex::test {

// The BLOB of row id: a few hundred bytes of every value, different for each row.
inline std::string BlobOf(int32_t id) {
    std::string b(static_cast<size_t>(100 + id % 400), '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((id * 31 + i * 7) & 0xFF);
    return b;
}

inline std::string ReadBlob(db::TDataSet& d, const std::string& field) {
    return d.FieldByName(field)->AsBytes();
}

class TableFileTest : public ComponentFileTest {
  protected:
    void SetUp() override {
        ComponentFileTest::SetUp();
        Db = Database("", "DB");
        Db->SetMultiUser(true);
        Db->CreateDatabase();
        Db->Open();
    }
    void TearDown() override {
        Db.reset();
        DefaultSession->DropConnections();
        ComponentFileTest::TearDown();
    }

    std::unique_ptr<TVexTable> Table(const std::string& name = "P") {
        auto t = std::make_unique<TVexTable>();
        t->SetDatabaseName("DB");
        t->SetTableName(name);
        return t;
    }
    // Creates P and fills it with rows 1..count (NAME "name<id>", CITY by id % 3).
    std::unique_ptr<TVexTable> MakePeople(int32_t count, const std::string& name = "P") {
        auto t = Table(name);
        auto& f = t->AdvFieldDefs();
        f.Add("ID", aftInteger, 0, true);
        f.Add("NAME", aftString, 40, false);
        f.Add("CITY", aftString, 20, false);
        f.Add("DATA", aftBlob, 0, false);
        auto& i = t->AdvIndexDefs();
        i.Add("PK_ID", "ID", db::ixPrimary | db::ixUnique);
        i.Add("BY_NAME", "NAME", db::ixCaseInsensitive);
        i.Add("BY_CITY_NAME", "CITY;NAME", 0);
        i.Add("BY_NAME_DESC", "NAME", db::ixDescending);
        t->CreateTable();
        t->Open();
        for (int32_t id = 1; id <= count; ++id)
            AddRow(*t, id, "name" + std::to_string(id), Cities[static_cast<size_t>(id % 3)]);
        t->Close();
        return t;
    }
    static void AddRow(db::TDataSet& t, int32_t id, const std::string& name,
                       const std::string& city) {
        t.Append();
        t.FieldByName("ID")->SetAsInteger(id);
        if (!name.empty()) t.FieldByName("NAME")->SetAsString(name);
        if (!city.empty()) t.FieldByName("CITY")->SetAsString(city);
        t.FieldByName("DATA")->SetAsBytes(BlobOf(id));
        t.Post();
    }
    static std::vector<int32_t> Ids(db::TDataSet& d) {
        std::vector<int32_t> ids;
        for (d.First(); !d.Eof(); d.Next()) ids.push_back(d.FieldByName("ID")->AsInteger());
        return ids;
    }
    static std::vector<std::string> Names(db::TDataSet& d) {
        std::vector<std::string> names;
        for (d.First(); !d.Eof(); d.Next()) names.push_back(d.FieldByName("NAME")->AsString());
        return names;
    }
    bool TableThere(const std::string& name) { return Db->TableExists(name); }
    TVexStrings TableList() {
        TVexStrings list;
        Db->GetTablesList(list);
        return list;
    }

    inline static const std::vector<std::string> Cities{"Oslo", "Lima", "Kyiv"};
    std::unique_ptr<TVexDatabase> Db;
};

}  // namespace vex::test
