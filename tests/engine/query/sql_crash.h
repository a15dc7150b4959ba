// The script of the SQL crash test: statements outside a transaction, transactions of several
// statements (one of them large), a rolled-back one; each step with the change it makes to an
// engine-free model of the two tables, so the test knows what the file must hold after each
// step without the code under test. RunScript runs it in the worker (sql_worker crash), saying
// each step before and after it on the report descriptor: "<step> <n> <writes since the start>".
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/query/query.h"
#include "engine/storage/file/crash_point.h"

namespace vex::test::sqlcrash {

// ITEM rows by ID, and STOCK's one TOTAL.
struct Item {
    int32_t Qty = 0;
    std::string Name;
    bool operator==(const Item&) const = default;
};
struct State {
    std::map<int32_t, Item> Items;
    int64_t Total = 0;
    bool operator==(const State&) const = default;
};

inline const std::vector<std::string>& Schema() {
    static const std::vector<std::string> statements{
        "CREATE TABLE ITEM (ID INTEGER NOT NULL PRIMARY KEY, QTY INTEGER, NAME VARCHAR(40))",
        "CREATE INDEX BY_QTY ON ITEM (QTY)",
        "CREATE INDEX BY_NAME ON ITEM (NAME DESC)",
        "CREATE TABLE STOCK (K INTEGER NOT NULL PRIMARY KEY, TOTAL INTEGER)",
        "INSERT INTO STOCK VALUES (1, 0)",
    };
    return statements;
}
inline constexpr int32_t BaseRows = 40;
// The base rows, committed before any kill: ID 1..40, QTY 3 * ID, NAME 'n' || ID.
inline std::string BaseInsert() {
    std::string sql = "INSERT INTO ITEM (ID, QTY, NAME) VALUES ";
    for (int32_t id = 1; id <= BaseRows; ++id)
        sql += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(3 * id) +
               ", 'n" + std::to_string(id) + "')";
    return sql;
}
inline State BaseState() {
    State s;
    for (int32_t id = 1; id <= BaseRows; ++id) s.Items[id] = {3 * id, "n" + std::to_string(id)};
    return s;
}

enum class Kind { Statement, Transaction, RolledBack };
struct Step {
    Kind How;
    std::vector<std::string> Sql;
    std::function<void(State&)> Apply;
};

inline void Copied(State& s, int32_t offset) {
    std::map<int32_t, Item> added;
    for (const auto& [id, item] : s.Items) added[id + offset] = {item.Qty + 1, "c" + item.Name};
    s.Items.insert(added.begin(), added.end());
}

inline const std::vector<Step>& Script() {
    static const std::vector<Step> steps{
        {Kind::Statement,
         {"INSERT INTO ITEM (ID, QTY, NAME) VALUES (41, 5, 'n41'), (42, 6, 'n42'), "
          "(43, 7, 'n43')"},
         [](State& s) {
             for (int32_t id = 41; id <= 43; ++id) s.Items[id] = {id - 36, "n" + std::to_string(id)};
         }},
        {Kind::Transaction,
         {"UPDATE ITEM SET QTY = QTY * 2 + 1 WHERE ID <= 10",
          "DELETE FROM ITEM WHERE ID > 38 AND ID < 42",
          "UPDATE STOCK SET TOTAL = TOTAL + 10 WHERE K = 1"},
         [](State& s) {
             for (auto& [id, item] : s.Items)
                 if (id <= 10) item.Qty = item.Qty * 2 + 1;
             for (int32_t id = 39; id < 42; ++id) s.Items.erase(id);
             s.Total += 10;
         }},
        {Kind::Statement,
         {"UPDATE ITEM SET NAME = NAME || '+', QTY = QTY - 1 WHERE QTY > 60"},
         [](State& s) {
             for (auto& [id, item] : s.Items)
                 if (item.Qty > 60) item = {item.Qty - 1, item.Name + "+"};
         }},
        {Kind::Statement,
         {"DELETE FROM ITEM WHERE ID BETWEEN 11 AND 15"},
         [](State& s) {
             for (int32_t id = 11; id <= 15; ++id) s.Items.erase(id);
         }},
        // Large: the rows copied thrice over, so pages split and the file grows.
        {Kind::Transaction,
         {"INSERT INTO ITEM (ID, QTY, NAME) SELECT ID + 1000, QTY + 1, 'c' || NAME FROM ITEM",
          "INSERT INTO ITEM (ID, QTY, NAME) SELECT ID + 2000, QTY + 1, 'c' || NAME FROM ITEM",
          "INSERT INTO ITEM (ID, QTY, NAME) SELECT ID + 4000, QTY + 1, 'c' || NAME FROM ITEM",
          "UPDATE STOCK SET TOTAL = (SELECT COUNT(*) FROM ITEM) WHERE K = 1"},
         [](State& s) {
             Copied(s, 1000);
             Copied(s, 2000);
             Copied(s, 4000);
             s.Total = static_cast<int64_t>(s.Items.size());
         }},
        {Kind::Statement,
         {"UPDATE ITEM SET QTY = QTY + ID WHERE ID > 2000"},
         [](State& s) {
             for (auto& [id, item] : s.Items)
                 if (id > 2000) item.Qty += id;
         }},
        {Kind::Transaction,
         {"DELETE FROM ITEM WHERE ID > 4000", "UPDATE STOCK SET TOTAL = TOTAL - 1 WHERE K = 1"},
         [](State& s) {
             s.Items.erase(s.Items.upper_bound(4000), s.Items.end());
             s.Total -= 1;
         }},
        {Kind::RolledBack,
         {"DELETE FROM ITEM", "UPDATE STOCK SET TOTAL = 0"},
         [](State&) {}},
        {Kind::Statement,
         {"DELETE FROM ITEM WHERE QTY < 50 AND ID > 1000"},
         [](State& s) {
             std::erase_if(s.Items, [](const auto& row) {
                 return row.second.Qty < 50 && row.first > 1000;
             });
         }},
        {Kind::Transaction,
         {"UPDATE ITEM SET NAME = UPPER(NAME) WHERE ID < 1000",
          "INSERT INTO ITEM (ID, QTY, NAME) VALUES (9999, 1, 'last')"},
         [](State& s) {
             for (auto& [id, item] : s.Items)
                 if (id < 1000)
                     std::transform(item.Name.begin(), item.Name.end(), item.Name.begin(),
                                    [](unsigned char c) { return std::toupper(c); });
             s.Items[9999] = {1, "last"};
         }},
    };
    return steps;
}

// States()[n] is what the tables hold after step n (0: the base).
inline std::vector<State> States() {
    std::vector<State> states{BaseState()};
    for (const Step& step : Script()) {
        states.push_back(states.back());
        step.Apply(states.back());
    }
    return states;
}

inline constexpr const char* DatabaseName = "CRASH";

// Runs the steps from to to (0: the last) of the script on file, which must hold the state
// after step from - 1; a transaction starts and commits by SQL in odd steps and by the database
// component in even ones. Returns 0 when it ran to the end.
inline int RunScript(const std::string& file, int64_t killAt, bool multiUser, int fd,
                     int32_t from = 1, int32_t to = 0) {
    const int64_t start = DatabaseFileWriteCount();
    auto say = [&](const char* what, size_t step) {
        const std::string line = std::string(what) + " " + std::to_string(step) + " " +
                                 std::to_string(DatabaseFileWriteCount() - start) + "\n";
        (void)!::write(fd, line.data(), line.size());
    };
    TVexDatabase db;
    db.SetDatabaseName(DatabaseName);
    db.SetDatabaseFileName(file);
    db.SetMultiUser(multiUser);
    db.Open();
    SetCrashAtWrite(killAt);
    auto run = [&](const std::string& sql) {
        auto q = std::make_unique<TVexQuery>();
        q->SetDatabaseName(DatabaseName);
        q->SetSQL(sql);
        q->ExecSQL();
    };
    const std::vector<Step>& script = Script();
    const auto first = static_cast<size_t>(std::max(from, 1));
    const size_t last = to > 0 ? std::min(static_cast<size_t>(to), script.size()) : script.size();
    say("open", first - 1);
    for (size_t n = first; n <= last; ++n) {
        const Step& step = script[n - 1];
        const bool bySql = n % 2 == 1;
        if (step.How == Kind::Statement) {
            say("commit", n);
            run(step.Sql.front());
            say("done", n);
            continue;
        }
        say("begin", n);
        if (bySql)
            run("START TRANSACTION");
        else
            db.StartTransaction();
        for (const std::string& sql : step.Sql) run(sql);
        if (step.How == Kind::RolledBack) {
            say("rollback", n);
            if (bySql)
                run("ROLLBACK");
            else
                db.Rollback();
        } else {
            say("commit", n);
            if (bySql)
                run("COMMIT");
            else
                db.Commit(false);
        }
        say("done", n);
    }
    SetCrashAtWrite(0);
    db.Close();
    return 0;
}

}  // namespace vex::test::sqlcrash
