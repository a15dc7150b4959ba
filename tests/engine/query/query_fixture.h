// Shared pieces of the query tests: a database file "DB" with table R (K INTEGER key, V INTEGER
// without index, S VARCHAR(20) with an index, F DOUBLE, B BOOLEAN, D DATE, L LARGEINT, C
// CURRENCY), row k holding V = k % 10, S = "s<k % 7>", and queries on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/table_fixture.h"
#include "engine/query/query.h"

namespace vex::test {

class QueryFileTest : public TableFileTest {
  protected:
    void MakeR(int32_t count) {
        auto t = Table("R");
        auto& f = t->AdvFieldDefs();
        f.Add("K", aftInteger, 0, true);
        f.Add("V", aftInteger, 0, false);
        f.Add("S", aftString, 20, false);
        f.Add("F", aftDouble, 0, false);
        f.Add("B", aftBoolean, 0, false);
        f.Add("D", aftDate, 0, false);
        f.Add("L", aftLargeint, 0, false);
        f.Add("C", aftCurrency, 0, false);
        auto& i = t->AdvIndexDefs();
        i.Add("PK_K", "K", db::ixPrimary | db::ixUnique);
        i.Add("BY_S", "S", 0);
        t->CreateTable();
        t->Open();
        for (int32_t k = 1; k <= count; ++k) {
            t->Append();
            t->FieldByName("K")->SetAsInteger(k);
            t->FieldByName("V")->SetAsInteger(k % 10);
            t->FieldByName("S")->SetAsString("s" + std::to_string(k % 7));
            t->FieldByName("F")->SetAsFloat(k + 0.5);
            t->FieldByName("B")->SetAsBoolean(k % 2 == 0);
            t->FieldByName("D")->SetAsDateTime(45000 + k);
            t->FieldByName("L")->SetAsLargeInt(int64_t{1} << 40 | k);
            t->FieldByName("C")->SetAsFloat(k * 1.25);
            t->Post();
        }
        t->Close();
    }

    std::unique_ptr<TVexQuery> Query(const std::string& sql, bool live = false) {
        auto q = std::make_unique<TVexQuery>();
        q->SetDatabaseName("DB");
        q->SetRequestLive(live);
        q->SetSQL(sql);
        return q;
    }
    static std::vector<std::string> Column(db::TDataSet& d, const std::string& field) {
        std::vector<std::string> values;
        for (d.First(); !d.Eof(); d.Next())
            values.push_back(d.FieldByName(field)->IsNull() ? "NULL"
                                                            : d.FieldByName(field)->AsString());
        return values;
    }
    static std::vector<std::string> FieldNames(db::TDataSet& d) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < d.FieldCount(); ++i) names.push_back(d.Fields()[i]->FieldName());
        return names;
    }
    // The native error and message of what f raises; 0 and "" when it passes.
    static std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const EVexException& e) {
            return {e.NativeError, e.what()};
        } catch (const std::exception& e) {
            return {-1, e.what()};
        }
        return {0, ""};
    }
};

}  // namespace vex::test
