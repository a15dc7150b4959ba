// Fuzzes whole statements through the query component on "MEMORY": the input's bytes are the
// choices of a small statement generator (SELECT with joins, grouping, set operations and
// subqueries, INSERT, UPDATE, DELETE, indexes, columns, transactions) over three small tables
// made anew for each input. Every statement ends in a result or an engine error, within a time
// bound; a WHERE condition splits a table's rows into true, false and neither, with no row lost
// or counted twice, and a result has as many rows as COUNT(*) says.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_error.h"
#include "engine/components/session.h"
#include "engine/foundation/core/exception.h"
#include "engine/query/query.h"
#include "fuzz/fuzz_support.h"
#include "platform/db/field.h"

namespace {

using vex::fuzz::Check;
using vex::fuzz::TInput;

// The order is part of the contract: AnyKind casts a number from 0 to 6 to this type, and
// Definition uses the value as an index into its list of type words. A new kind needs a change in
// both places and in Literal.
enum class TKind { Int, Text, Real, Date, Big, Bool, Memo };

// The kind steers which literals are put beside the column. It is the generator's idea of the type
// and does not follow an ALTER TABLE ... MODIFY.
struct TColumn {
    std::string Name;
    TKind Kind;
};

struct TTable {
    std::string Name;
    std::vector<TColumn> Columns;
};

// A table visible to an expression, by its alias.
struct TScope {
    std::string Alias;
    // Points into TGen::Tables, which is filled before the first statement and does not grow
    // afterwards. Only the column lists inside its elements change, so the pointer stays valid.
    const TTable* Table;
};

// Holds the limits of signed 32-bit and 64-bit integers beside small values, so that sums,
// negations and narrowing casts reach overflow.
const char* const Ints[] = {
    "0",    "1", "-1", "2", "7", "100", "2147483647", "-2147483648", "9223372036854775807",
    "NULL", "3", "-7"};
// These serve as plain values and as LIKE patterns: 'a!%' together with ESCAPE '!' asks for a
// literal percent sign. '7', '1.5' and '2024-02-29' are texts that can be read as a number or a
// date, the others test a failing conversion.
const char* const Texts[] = {"''",    "'a'",    "'B'",          "'ab'",  "'a%'",  "'Zoë'",
                             "'x_y'", "' a  '", "'abcdefghij'", "NULL",  "'b'",   "'7'",
                             "'A'",   "'%'",    "'2024-02-29'", "'1.5'", "'ZOË'", "'a!%'"};
// Squaring 1e300 goes past the range of a double, and squaring 1e-300 falls to zero.
const char* const Reals[] = {"0.5", "-1.25", "1e300", "3.0", "NULL", "2.5", "-0.0", "1e-300"};
const char* const Dates[] = {
    "DATE '2024-02-29'", "DATE '1899-12-30'", "DATE '0001-01-01'", "DATE '9999-12-31'", "NULL",
    "DATE '2024-03-01'"};
const char* const Bools[] = {"TRUE", "FALSE", "NULL"};
const char* const Compare[] = {"=", "<>", "<", ">", "<=", ">="};
const char* const Types[] = {"INTEGER",  "VARCHAR(3)",    "VARCHAR(20)", "DOUBLE", "DATE",
                             "LARGEINT", "BOOLEAN",       "SMALLINT",    "FLOAT",  "TIMESTAMP",
                             "TIME",     "WIDESTRING(4)", "BYTE",        "WORD",   "CURRENCY"};
// Functions of one argument. Several have a limited domain, so values such as SQRT(-1), LOG(0) and
// ACOS(7) come up and have to end in a result or an engine error.
const char* const Math[] = {"ABS", "CEIL", "FLOOR", "SIGN", "SQRT", "SQR", "EXP",
                            "LOG", "SIN",  "COS",   "ATAN", "ACOS", "ASIN"};
const char* const Strs[] = {"UPPER", "LOWER", "TRIM", "LTRIM", "RTRIM"};
const char* const Parts[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

// Turns input bytes into SQL text. Value, Condition and Select call one another with a smaller
// depth each time, which is what ends the recursion; From supplies the scopes whose columns they
// may name. The texts are only roughly well typed and may be refused by the engine, which counts
// as a normal outcome.
class TGen {
  public:
    explicit TGen(TInput& in) : In(in) {}

    // Shared with the caller, which looks at the same input to decide whether to go on; it must
    // outlive the generator.
    TInput& In;
    // The generator's picture of the schema. Definition changes it while building the text, before
    // the engine has accepted the statement, so it is a guide for choosing names and not a record
    // of what exists.
    std::vector<TTable> Tables;
    int Made = 0;  // names of indexes and tables made by statements

    // With one choice or none the result is 0 and no byte is used, which also avoids a division by
    // zero for an empty list. Otherwise a byte of 23 with n = 10 gives 3.
    uint32_t Pick(uint32_t n) { return n <= 1 ? 0 : In.Byte() % n; }
    bool Flip() { return (In.Byte() & 1) != 0; }
    // The array's length is deduced, so a list can gain or lose entries without a change at the
    // places that pick from it.
    template <size_t N>
    const char* One(const char* const (&a)[N]) {
        return a[Pick(N)];
    }

    std::string Literal(TKind k) {
        switch (k) {
            case TKind::Int:
                return One(Ints);
            case TKind::Text:
            case TKind::Memo:
                return One(Texts);
            case TKind::Real:
                return One(Reals);
            case TKind::Date:
                return One(Dates);
            case TKind::Big:
                // 5000000000 does not fit in 32 bits, so half of the picks are sure to need the
                // wide type.
                return Pick(2) ? One(Ints) : "5000000000";
            case TKind::Bool:
                return One(Bools);
        }
        return "NULL";
    }
    // The 7 is the number of enumerators in TKind.
    TKind AnyKind() { return static_cast<TKind>(Pick(7)); }

    const TTable& AnyTable() { return Tables[Pick(static_cast<uint32_t>(Tables.size()))]; }

    // A column of one of the scopes, qualified by its alias when there is more than one.
    std::string Column(const std::vector<TScope>& scopes, TKind* kind = nullptr) {
        // In a VALUES list there is no row to name, so an integer literal stands in. The caller's
        // kind is left alone, which is why Condition starts it as Int.
        if (scopes.empty()) return Literal(TKind::Int);
        const TScope& s = scopes[Pick(static_cast<uint32_t>(scopes.size()))];
        // Definition can drop columns until none is left.
        if (s.Table->Columns.empty()) return "NULL";
        const TColumn& c = s.Table->Columns[Pick(static_cast<uint32_t>(s.Table->Columns.size()))];
        if (kind != nullptr) *kind = c.Kind;
        // A bare A would be ambiguous between T1 and T2, hence the alias as soon as two scopes are
        // visible. With a single scope about one name in four is qualified anyway, to try both
        // forms.
        if (scopes.size() > 1 || Pick(4) == 0) return s.Alias + "." + c.Name;
        return c.Name;
    }

    // At depth 0 only the first two cases remain, a column or a literal, and neither recurses. The
    // aggregate flag widens the draw from 18 to 20, so the numbers 18 and 19 reach the default
    // case; without it no aggregate is put at this level.
    std::string Value(const std::vector<TScope>& scopes, int depth, bool aggregate = false) {
        const uint32_t choice = depth <= 0 ? Pick(2) : Pick(aggregate ? 20 : 18);
        switch (choice) {
            case 0:
                return Column(scopes);
            case 1:
                return Literal(AnyKind());
            case 2: {
                static const char* const Ops[] = {"+", "-", "*", "/", "||"};
                // No parentheses are added, so nested operators are grouped by the engine's own
                // precedence.
                return Value(scopes, depth - 1, aggregate) + " " + One(Ops) + " " +
                       Value(scopes, depth - 1, aggregate);
            }
            case 3:
                // The parentheses keep a negative operand from joining the sign: -1 would
                // otherwise give --1, which starts a comment.
                return "-(" + Value(scopes, depth - 1, aggregate) + ")";
            case 4:
                return std::string(One(Math)) + "(" + Value(scopes, depth - 1, aggregate) + ")";
            case 5:
                return std::string(One(Strs)) + "(" + Value(scopes, depth - 1, aggregate) + ")";
            case 6:
                return "SUBSTRING(" + Value(scopes, depth - 1, aggregate) + " FROM " +
                       Literal(TKind::Int) + (Flip() ? " FOR " + Literal(TKind::Int) : "") + ")";
            case 7:
                return "LENGTH(" + Value(scopes, depth - 1, aggregate) + ")";
            case 8:
                return "POS(" + Value(scopes, depth - 1, aggregate) + ", " +
                       Value(scopes, depth - 1, aggregate) + ")";
            case 9:
                return "CAST(" + Value(scopes, depth - 1, aggregate) + " AS " + One(Types) + ")";
            case 10:
                return "COALESCE(" + Value(scopes, depth - 1, aggregate) + ", " +
                       Value(scopes, depth - 1, aggregate) + ")";
            case 11:
                return "CASE WHEN " + Condition(scopes, depth - 1, aggregate) + " THEN " +
                       Value(scopes, depth - 1, aggregate) + " ELSE " +
                       Value(scopes, depth - 1, aggregate) + " END";
            case 12:
                // There is no ELSE, so an operand that matches nothing yields NULL.
                return "CASE " + Value(scopes, depth - 1, aggregate) + " WHEN " +
                       Literal(AnyKind()) + " THEN " + Value(scopes, depth - 1, aggregate) + " END";
            case 13:
                return "ROUND(" + Value(scopes, depth - 1, aggregate) + ", " +
                       std::to_string(Pick(5)) + ")";
            case 14:
                return "EXTRACT(" + std::string(One(Parts)) + " FROM " +
                       Value(scopes, depth - 1, aggregate) + ")";
            case 15:
                return "TOSTRING(" + Value(scopes, depth - 1, aggregate) + ", " +
                       (Pick(2) ? "'YYYY-MM-DD HH24:NN'" : "'DD MONTH YY AMPM'") + ")";
            case 16:
                // The current scopes become the subquery's outer scopes, which lets it refer to
                // columns of the row around it.
                return "(" + Select(scopes, depth - 1, true) + ")";
            case 17:
                return "POWER(" + Value(scopes, depth - 1, aggregate) + ", " + Literal(TKind::Int) +
                       ")";
            // Reached only when aggregates are allowed. The argument is built with the flag off,
            // so SUM(SUM(A)) is not produced directly, though a subquery inside the argument may
            // have aggregates of its own.
            default: {
                static const char* const Aggs[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
                if (Pick(4) == 0) return "COUNT(*)";
                return std::string(One(Aggs)) + "(" + (Flip() ? "DISTINCT " : "") +
                       Value(scopes, depth - 1, false) + ")";
            }
        }
    }

    // Follows the same depth rule as Value: at 0 only a comparison with a literal or an IS NULL
    // test is left.
    std::string Condition(const std::vector<TScope>& scopes, int depth, bool aggregate = false) {
        const uint32_t choice = depth <= 0 ? Pick(2) : Pick(13);
        // Drawn before the case is known to matter, so it uses a byte even where the chosen form
        // has no place for NOT.
        const std::string no = Pick(3) == 0 ? "NOT " : "";
        switch (choice) {
            case 0: {
                TKind k = TKind::Int;
                // This has to run before the literal is chosen, because it fills in the column's
                // kind. Three times in four the literal is of that kind; the rest of the time any
                // kind is taken, to exercise comparisons across types.
                const std::string c = Column(scopes, &k);
                return c + " " + One(Compare) + " " + Literal(Pick(4) ? k : AnyKind());
            }
            case 1:
                return Column(scopes) + " IS " + no + "NULL";
            case 2:
                return Value(scopes, depth - 1, aggregate) + " " + One(Compare) + " " +
                       Value(scopes, depth - 1, aggregate);
            case 3:
                return Value(scopes, depth - 1, aggregate) + " " + no + "LIKE " +
                       Literal(TKind::Text) + (Pick(4) == 0 ? " ESCAPE '!'" : "");
            case 4:
                return Value(scopes, depth - 1, aggregate) + " " + no + "BETWEEN " +
                       Value(scopes, depth - 1, aggregate) + " AND " +
                       Value(scopes, depth - 1, aggregate);
            case 5: {
                // The first value is unconditional because a list needs at least one; up to three
                // more follow. A NULL among them can leave the test neither true nor false.
                std::string list = Literal(AnyKind());
                for (uint32_t n = Pick(4); n > 0; --n) list += ", " + Literal(AnyKind());
                return Value(scopes, depth - 1, aggregate) + " " + no + "IN (" + list + ")";
            }
            case 6:
                return Value(scopes, depth - 1, aggregate) + " " + no + "IN (" +
                       Select(scopes, depth - 1, true) + ")";
            case 7:
                return no + "EXISTS (" + Select(scopes, depth - 1, false) + ")";
            case 8:
                // ALL is taken about half the time, ANY and SOME about a quarter each.
                return Value(scopes, depth - 1, aggregate) + " " + One(Compare) + " " +
                       (Pick(2)   ? "ALL"
                        : Pick(2) ? "ANY"
                                  : "SOME") +
                       " (" + Select(scopes, depth - 1, true) + ")";
            case 9:
                return "NOT (" + Condition(scopes, depth - 1, aggregate) + ")";
            case 10:
                return "(" + Condition(scopes, depth - 1, aggregate) + " AND " +
                       Condition(scopes, depth - 1, aggregate) + ")";
            case 11:
                return "(" + Condition(scopes, depth - 1, aggregate) + " OR " +
                       Condition(scopes, depth - 1, aggregate) + ")";
            default:
                // The nested picks give TRUE, FALSE and UNKNOWN about a third each. This form
                // turns a condition that is neither true nor false into a definite answer.
                return "(" + Condition(scopes, depth - 1, aggregate) + ") IS " + no +
                       (Pick(3) == 0 ? "TRUE"
                        : Pick(2)    ? "FALSE"
                                     : "UNKNOWN");
        }
    }

    // FROM with its scopes: one table, a join of two or three, a comma list or a derived table.
    std::string From(std::vector<TScope>& scopes, int depth, const std::vector<TScope>& outer) {
        static const char* const Aliases[] = {"a", "b", "c"};
        // The letter and the number both come from how many outer scopes there are, so a subquery
        // does not hide an outer alias. A top query starts with a0; a subquery inside it sees one
        // outer scope and starts with b1.
        const char* alias = Aliases[outer.size() % 3];
        const TTable& first = AnyTable();
        // Joins only at the top, so that a correlated subquery stays small.
        const uint32_t choice = depth <= 0 || !outer.empty() ? Pick(2) * 5 : Pick(6);
        std::string from = first.Name + " " + alias + std::to_string(outer.size());
        scopes.push_back({alias + std::to_string(outer.size()), &first});
        if (choice == 0 || choice == 1) return from;
        if (choice == 5) {
            // A derived table over the first: its columns are the first table's.
            scopes.clear();
            // The inner scope leaves the outer ones out, so the derived table's condition does not
            // refer to the query around it.
            std::vector<TScope> inner{{"i" + std::to_string(outer.size()), &first}};
            std::string where = Flip() ? " WHERE " + Condition(inner, depth - 1) : "";
            const std::string d = "d" + std::to_string(outer.size());
            // SELECT * passes the column names on unchanged, so the table's own description serves
            // for the derived table too.
            scopes.push_back({d, &first});
            return "(SELECT * FROM " + first.Name + " " + inner[0].Alias + where + ") " + d;
        }
        for (uint32_t n = 1 + Pick(2), k = 1; k <= n; ++k) {
            const TTable& next = AnyTable();
            // The position k is added to the number of outer scopes: a top-level join of three
            // tables uses a0, b01 and c02.
            const std::string a = std::string(Aliases[(outer.size() + k) % 3]) +
                                  std::to_string(outer.size()) + std::to_string(k);
            const TScope right{a, &next};
            if (choice == 2) {
                // A comma list has no ON, so only the WHERE clause can relate its tables.
                from += ", " + next.Name + " " + a;
                scopes.push_back(right);
                continue;
            }
            static const char* const Joins[] = {"JOIN",       "INNER JOIN", "LEFT JOIN",
                                                "RIGHT JOIN", "FULL JOIN",  "LEFT OUTER JOIN",
                                                "CROSS JOIN"};
            const char* join = One(Joins);
            from += std::string(" ") + join + " " + next.Name + " " + a;
            scopes.push_back(right);
            // CROSS JOIN takes no ON clause. The comparison is by text, since join is a plain
            // pointer.
            if (std::string(join) == "CROSS JOIN") continue;
            // A key pair most of the time, so that the merge join runs; sometimes only a condition.
            std::vector<TScope> left(scopes.begin(), scopes.end() - 1);
            // A copy taken after the new table was added, so the condition may use the tables
            // joined so far and the new one, but none that comes later in the FROM clause.
            std::vector<TScope> both(scopes);
            std::string on =
                Pick(4) == 0 ? Condition(both, depth - 1) : Column(left) + " = " + Column({right});
            if (Pick(3) == 0) on += " AND " + Condition(both, depth - 1);
            from += " ON " + on;
        }
        return from;
    }

    // A SELECT; one column when scalar. Correlated through the outer scopes.
    std::string Select(const std::vector<TScope>& outer, int depth, bool scalar) {
        std::vector<TScope> scopes;
        // Must come first, because it fills the scopes that the rest of the statement draws its
        // columns from, though its text is placed later.
        std::string from = From(scopes, depth, outer);
        // Two views are kept: the query's own scopes for GROUP BY and ORDER BY, and these with the
        // outer ones added for the selected values, WHERE and HAVING. The second is what makes a
        // subquery correlated.
        std::vector<TScope> all(scopes);
        all.insert(all.end(), outer.begin(), outer.end());
        const bool grouped = Pick(4) == 0;
        std::string s = "SELECT ";
        if (Pick(5) == 0) s += "DISTINCT ";
        // The limit runs from 0 to 4, so a request for no rows is included.
        if (Pick(6) == 0) s += "TOP " + std::to_string(Pick(5)) + " ";
        std::vector<std::string> groups;
        if (grouped)
            for (uint32_t n = 1 + Pick(2); n > 0; --n) groups.push_back(Column(scopes));
        const uint32_t columns = scalar ? 1 : 1 + Pick(3);
        // The star is ruled out for a scalar query, which must have exactly one column, and for a
        // grouped one, where it would name columns outside the groups.
        if (!scalar && !grouped && Pick(6) == 0) {
            s += "*";
        } else {
            for (uint32_t i = 0; i < columns; ++i) {
                if (i) s += ", ";
                // In a grouped query about half of the columns repeat a group expression and the
                // others may hold aggregates. Without grouping, one value in eight may still hold
                // an aggregate, which covers a total over the whole table.
                if (grouped && !groups.empty() && Pick(2))
                    s += groups[Pick(static_cast<uint32_t>(groups.size()))];
                else
                    s += Value(all, depth - 1, grouped || Pick(8) == 0);
                if (Pick(3) == 0) s += " AS X" + std::to_string(i);
            }
        }
        s += " FROM " + from;
        if (Pick(2)) s += " WHERE " + Condition(all, depth - 1);
        if (grouped) {
            s += " GROUP BY ";
            for (size_t i = 0; i < groups.size(); ++i) s += (i ? ", " : "") + groups[i];
            // Unlike WHERE, this condition is built with aggregates allowed.
            if (Pick(3) == 0) s += " HAVING " + Condition(all, depth - 1, true);
        }
        // A scalar query is excluded because the right side draws its own number of columns. ORDER
        // BY sits in the other branch so that it does not land before the set operator; the right
        // side may carry one, which then ends the whole text.
        if (!scalar && depth > 0 && Pick(3) == 0) {
            static const char* const Ops[] = {"UNION",  "UNION ALL",  "INTERSECT", "INTERSECT ALL",
                                              "EXCEPT", "EXCEPT ALL", "MINUS"};
            s += std::string(" ") + One(Ops) + " " + Select(outer, depth - 1, false);
        } else if (Pick(2)) {
            // An ordinal stays within the drawn column count: with three columns, 1 + Pick(3)
            // gives 1 to 3.
            s += " ORDER BY " +
                 (Pick(3) == 0 ? std::to_string(1 + Pick(columns)) : Column(scopes)) +
                 (Pick(2) ? " DESC" : "");
        }
        return s;
    }

    std::string Insert() {
        TTable& t = Tables[Pick(static_cast<uint32_t>(Tables.size()))];
        std::string s = "INSERT INTO " + t.Name + " ";
        if (Pick(4) == 0) {
            // TOP keeps the rows from doubling without end.
            const TTable& from = AnyTable();
            // The table gets no alias here, so its own name serves as the qualifier.
            std::vector<TScope> scopes{{from.Name, &from}};
            s += "SELECT TOP " + std::to_string(Pick(6)) + " ";
            // One expression for each target column keeps the counts equal, while the types are
            // left to chance.
            for (size_t i = 0; i < t.Columns.size(); ++i)
                s += (i ? ", " : "") + (Pick(3) ? Column(scopes) : Value(scopes, 1));
            s += " FROM " + from.Name;
            if (Flip()) s += " WHERE " + Condition(scopes, 1);
            return s;
        }
        std::vector<const TColumn*> cols;
        const bool named = Pick(3) == 0;
        // With a column list each column is kept or left out by a coin flip, in table order. None
        // may be kept, and the empty list is then the engine's to judge.
        for (const auto& c : t.Columns)
            if (!named || Flip()) cols.push_back(&c);
        if (named) {
            s += "(";
            for (size_t i = 0; i < cols.size(); ++i) s += (i ? ", " : "") + cols[i]->Name;
            s += ") ";
        }
        s += "VALUES ";
        for (uint32_t r = 0, n = 1 + Pick(3); r < n; ++r) {
            s += r ? ", (" : "(";
            for (size_t i = 0; i < cols.size(); ++i) {
                // The scopes are empty because VALUES has no source row.
                std::vector<TScope> none;
                s += (i ? ", " : "") +
                     (Pick(5) == 0 ? Value(none, 1) : Literal(Pick(6) ? cols[i]->Kind : AnyKind()));
            }
            s += ")";
        }
        return s;
    }

    std::string Update() {
        const TTable& t = AnyTable();
        std::vector<TScope> scopes{{t.Name, &t}};
        std::string s = "UPDATE " + t.Name + " SET ";
        // One or two assignments, possibly to the same column twice. If the model has no columns,
        // the text ends after SET.
        for (uint32_t n = 1 + Pick(2), i = 0; i < n && !t.Columns.empty(); ++i) {
            const TColumn& c = t.Columns[Pick(static_cast<uint32_t>(t.Columns.size()))];
            s += (i ? ", " : "") + c.Name + " = " + (Pick(3) ? Value(scopes, 2) : Literal(c.Kind));
        }
        if (Pick(3)) s += " WHERE " + Condition(scopes, 2);
        return s;
    }

    std::string Delete() {
        const TTable& t = AnyTable();
        std::vector<TScope> scopes{{t.Name, &t}};
        return "DELETE FROM " + t.Name + (Pick(4) ? " WHERE " + Condition(scopes, 2) : "");
    }

    std::string Definition() {
        TTable& t = Tables[Pick(static_cast<uint32_t>(Tables.size()))];
        // Without a column the forms below would have nothing to name.
        if (t.Columns.empty()) return "DROP TABLE " + t.Name;
        // A reference into the column list, which no longer holds once a column is added or
        // erased.
        const TColumn& c = t.Columns[Pick(static_cast<uint32_t>(t.Columns.size()))];
        switch (Pick(7)) {
            case 0:
                return std::string("CREATE ") + (Pick(3) == 0 ? "UNIQUE " : "") + "INDEX IX" +
                       std::to_string(Made++) + " ON " + t.Name + " (" + c.Name +
                       (Flip() ? " DESC" : "") + (Pick(3) == 0 ? " NOCASE" : "") + ")";
            case 1:
                // The number is guessed from 0 to 3 and may name an index that was not made, or
                // was made on another table.
                return "DROP INDEX " + t.Name + ".IX" + std::to_string(Pick(4));
            case 2: {
                const TKind k = AnyKind();
                static const char* const Words[] = {"INTEGER",  "VARCHAR(6)", "DOUBLE", "DATE",
                                                    "LARGEINT", "BOOLEAN",    "MEMO"};
                // The counter is shared with indexes and new tables: after IX0 the next added
                // column is N1.
                const std::string name = "N" + std::to_string(Made++);
                std::string s = "ALTER TABLE " + t.Name + " ADD (" + name + " " +
                                Words[static_cast<int>(k)] +
                                (Pick(3) == 0 ? " DEFAULT " + Literal(k) : "") + ")";
                t.Columns.push_back({name, k});
                return s;
            }
            case 3: {
                // The text has to be finished before the erase, because the name is read through
                // the reference. The column's position is the distance of its address from the
                // start of the list.
                std::string s = "ALTER TABLE " + t.Name + " DROP (" + c.Name + ")";
                t.Columns.erase(t.Columns.begin() + (&c - t.Columns.data()));
                return s;
            }
            case 4:
                // The kind in the model stays as it was, so later literals may need a conversion
                // to the new type.
                return "ALTER TABLE " + t.Name + " MODIFY (" + c.Name + " " + One(Types) + ")";
            case 5:
                return "TRUNCATE " + t.Name;
            default:
                // The new table is not added to the model, so later statements do not pick it.
                // DropAll still finds it, as it asks the engine for the names.
                return "SELECT * INTO N" + std::to_string(Made++) + " FROM " + t.Name +
                       (Flip() ? " WHERE " + Condition({{t.Name, &t}}, 1) : "");
        }
    }

    std::string Statement() {
        // Of twelve numbers three give INSERT, two UPDATE, one each DELETE, a definition and a
        // transaction step, and the remaining four SELECT.
        switch (Pick(12)) {
            case 0:
            case 1:
            case 2:
                return Insert();
            case 3:
            case 4:
                return Update();
            case 5:
                return Delete();
            case 6:
                return Definition();
            case 7:
                // Whether a transaction is open is not tracked, so COMMIT or ROLLBACK may come
                // without one.
                return Pick(3) == 0 ? "ROLLBACK" : Pick(2) ? "START TRANSACTION" : "COMMIT";
            default: {
                std::vector<TScope> none;
                return Select(none, 3, false);
            }
        }
    }
};

// Opened once and kept for the whole process, so tables outlast an input unless DropAll removes
// them.
vex::TVexDatabase* Memory = nullptr;

// The table names of "MEMORY" now.
std::vector<std::string> MemoryTables() {
    vex::TVexStrings names;
    vex::DefaultSession->GetTableNames("MEMORY", names);
    // Returns a copy, which lets DropAll go through the names while it drops the tables.
    return {names.begin(), names.end()};
}

// Runs one statement: the error it raised (0 for none), the rows of a SELECT read to the end.
// Only the engine's own errors may come out.
bool Show = false;

// The outputs count only when the result is 0: rows is set after the last row was read, and first
// is left untouched when there is no row.
int32_t RunQuery(const std::string& sql, int64_t* rows, std::string* first) {
    try {
        vex::TVexQuery q;
        q.SetDatabaseName("MEMORY");
        q.SetParamCheck(false);
        q.SetSQL(sql);
        // The first test is for a prefix. SELECT ... INTO makes a table and gives no rows to walk,
        // so it goes to ExecSQL.
        if (sql.rfind("SELECT", 0) == 0 && sql.find(" INTO ") == std::string::npos) {
            q.Open();
            int64_t n = 0;
            for (q.First(); !q.Eof(); q.Next()) {
                for (int32_t i = 0; i < q.FieldCount(); ++i) {
                    db::TField* f = q.Fields()[i];
                    // Turning each field into text forces its value to be computed and converted,
                    // so errors in these steps surface too.
                    const std::string v = f->IsNull() ? "NULL" : f->AsString();
                    if (first != nullptr && n == 0 && i == 0) *first = v;
                }
                ++n;
            }
            if (rows != nullptr) *rows = n;
            q.Close();
        } else {
            q.ExecSQL();
        }
        return 0;
    } catch (const vex::EVexException& e) {
        if (Show) std::fprintf(stderr, "  %s\n", e.what());
        // An exception without a native code becomes -1, because 0 is kept for success.
        return e.NativeError == 0 ? -1 : e.NativeError;
    } catch (const vex::EVexEngineError& e) {
        if (Show) std::fprintf(stderr, "  %s\n", e.what());
        return e.FErrorCode;
    } catch (const rtl::Exception& e) {
        if (Show) std::fprintf(stderr, "  %s\n", e.what());
        return -100;
    }
}

int32_t Run(const std::string& sql, int64_t* rows = nullptr, std::string* first = nullptr) {
    if (Show) std::fprintf(stderr, "%s;\n", sql.c_str());
    const int32_t error = RunQuery(sql, rows, first);
    if (Show)
        std::fprintf(stderr, "  -- %d%s%s\n", error, first != nullptr ? " " : "",
                     first != nullptr ? first->c_str() : "");
    return error;
}

// The rows where the condition holds, where its negation holds and where neither does, add up
// to the table's rows; a result has the rows COUNT(*) counts.
void CheckPartition(TGen& g) {
    const TTable& t = g.AnyTable();
    std::vector<TScope> scopes{{t.Name, &t}};
    const std::string p = g.Condition(scopes, 2);
    // The condition is evaluated anew in several statements, and a random value would differ
    // between them.
    if (p.find("RAND") != std::string::npos) return;
    int64_t all = -1, yes = -1, no = -1, neither = -1, listed = -1;
    std::string counted;
    const std::string from = "SELECT COUNT(*) FROM " + t.Name;
    // An error is a permitted outcome, for instance when the table was dropped earlier, and leaves
    // nothing to compare.
    if (Run(from, nullptr, &counted) != 0) return;
    all = std::stoll(counted);
    if (Run(from + " WHERE " + p, nullptr, &counted) != 0) return;
    yes = std::stoll(counted);
    // Runs the same condition without COUNT, so that the rows actually delivered are compared with
    // the number counted. An error here only skips this comparison.
    if (Run("SELECT * FROM " + t.Name + " WHERE " + p, &listed) == 0)
        Check(listed == yes, "a result has other rows than COUNT(*) counts");
    if (Run(from + " WHERE NOT (" + p + ")", nullptr, &counted) != 0) return;
    no = std::stoll(counted);
    // When the condition is neither true nor false, neither is its negation, so both WHEN arms
    // fail and ELSE gives 1. For the values 5, -1 and NULL with A > 0, the three counts are 1, 1
    // and 1, which add up to 3.
    if (Run(from + " WHERE CASE WHEN " + p + " THEN 0 WHEN NOT (" + p + ") THEN 0 ELSE 1 END = 1",
            nullptr, &counted) != 0)
        return;
    neither = std::stoll(counted);
    Check(yes + no + neither == all, "a condition, its negation and neither miss or repeat rows");
}

void DropAll() {
    // An input may end after START TRANSACTION, so an open transaction is closed before the tables
    // go.
    if (Memory->InTransaction()) Memory->Rollback();
    for (const std::string& name : MemoryTables())
        Check(Run("DROP TABLE [" + name + "]") == 0, "a table of MEMORY cannot be dropped");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vex::fuzz::StartEngine();
    Memory = vex::DefaultSession->OpenDatabase("MEMORY");
    // Prints each statement with its error, for reading a finding.
    Show = std::getenv("VEXOR_FUZZ_SHOW") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Longer inputs are passed over, which keeps the work for one input small.
    if (size > 2048) return 0;
    const auto start = std::chrono::steady_clock::now();
    TInput in(data, size);
    TGen g(in);
    // Runs before the tables are made as well as at the end, so the CREATE statements below do not
    // meet old names.
    DropAll();
    Check(MemoryTables().empty(), "MEMORY keeps a table");
    // Must match the CREATE TABLE statements below in column order and kind: the first rows are
    // inserted without a column list, by position.
    g.Tables = {
        {"T1", {{"A", TKind::Int}, {"B", TKind::Text}, {"C", TKind::Real}, {"D", TKind::Date}}},
        {"T2", {{"A", TKind::Int}, {"B", TKind::Text}, {"E", TKind::Big}, {"F", TKind::Bool}}},
        {"T3", {{"X", TKind::Int}, {"Y", TKind::Text}, {"M", TKind::Memo}}}};
    // One flip governs both T2's B column and the index on T1's B, so an input uses the NOCASE
    // form in both places or in neither.
    const bool ci = g.Flip();
    Check(Run("CREATE TABLE T1 (A INTEGER, B VARCHAR(8), C DOUBLE, D DATE)") == 0, "T1");
    Check(Run(std::string("CREATE TABLE T2 (A INTEGER PRIMARY KEY, B VARCHAR(8)") +
              (ci ? " NOCASE" : "") + ", E LARGEINT, F BOOLEAN)") == 0,
          "T2");
    Check(Run("CREATE TABLE T3 (X INTEGER, Y WIDESTRING(8), M MEMO)") == 0, "T3");
    Check(Run("CREATE INDEX I1A ON T1 (A)") == 0, "I1A");
    // The second key runs downwards while the first runs upwards, which gives the planner an index
    // of mixed direction.
    Check(Run(std::string("CREATE INDEX I1B ON T1 (B") + (ci ? " NOCASE" : "") + ", A DESC)") == 0,
          "I1B");
    for (int t = 0; t < 3; ++t) {
        const uint32_t rows = g.Pick(7);
        for (uint32_t r = 0; r < rows; ++r) {
            std::string s = "INSERT INTO " + g.Tables[t].Name + " VALUES (";
            for (size_t c = 0; c < g.Tables[t].Columns.size(); ++c)
                s += (c ? ", " : "") + g.Literal(g.Tables[t].Columns[c].Kind);
            // The result is ignored because a row may be refused, for example when a second row
            // repeats a primary key of T2. The tables may therefore hold fewer rows than were
            // drawn.
            Run(s + ")");
        }
    }
    // At most ten steps, fewer when the input runs out.
    for (int n = 0; n < 10 && in.Size() > 0; ++n) {
        if (g.Pick(5) == 0) {
            CheckPartition(g);
            continue;
        }
        const std::string sql = g.Statement();
        Run(sql);
    }
    DropAll();
    // The time covers creating, filling and dropping the tables as well as the generated
    // statements.
    Check(std::chrono::steady_clock::now() - start < std::chrono::seconds(10),
          "an input took more than ten seconds");
    return 0;
}
