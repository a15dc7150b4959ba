// Small tables for the join and set-operation tests, made through the table component: each
// column by name and type, each row as texts ("NULL" leaves the value NULL), and the result of
// a query as rows of "a|b|c" texts.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/query/query_fixture.h"

namespace vex::test {

class SqlTablesTest : public QueryFileTest {
  protected:
    struct Column {
        std::string Name;
        TVexAdvancedFieldType Type = aftInteger;
        int32_t Size = 0;
    };
    using Row = std::vector<std::string>;

    void Make(const std::string& name, const std::vector<Column>& columns,
              const std::vector<Row>& rows, const std::vector<std::string>& indexes = {}) {
        auto t = Table(name);
        for (const auto& c : columns) t->AdvFieldDefs().Add(c.Name, c.Type, c.Size, false);
        for (const auto& fields : indexes) t->AdvIndexDefs().Add("I_" + fields, fields, 0);
        t->CreateTable();
        t->Open();
        for (const auto& row : rows) {
            t->Append();
            for (size_t i = 0; i < columns.size(); ++i)
                if (row[i] != "NULL") t->FieldByName(columns[i].Name)->SetAsString(row[i]);
            t->Post();
        }
        t->Close();
    }

    // The rows of the query's result in their order (a live result when asked).
    std::vector<std::string> Rows(const std::string& sql, bool live = false) {
        auto q = Query(sql, live);
        q->Open();
        std::vector<std::string> rows;
        for (q->First(); !q->Eof(); q->Next()) {
            std::string row;
            for (int32_t i = 0; i < q->FieldCount(); ++i) {
                db::TField* f = q->Fields()[i];
                row += (i == 0 ? "" : "|") + (f->IsNull() ? std::string("NULL") : f->AsString());
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The same rows in sorted order, for results whose order is not defined.
    std::vector<std::string> Sorted(const std::string& sql) {
        std::vector<std::string> rows = Rows(sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static std::vector<std::string> Sort(std::vector<std::string> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

}  // namespace vex::test
