// The statement corpus: each *.test file beside this runner holds SQL records (statement ok,
// statement count N, statement error N [text], query with typed columns and expected rows) that
// run in order through TVexQuery alone, on a fresh database file, again on "MEMORY", and on a
// file once more with no statement memory, so that every temporary table and group spills.
// The record format is described in README.md of this folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/foundation/core/exception.h"
#include "engine/query/query.h"
#include "engine/storage/temp/temporary_memory.h"
#include "platform/db/field.h"
#include "platform/rtl/date_time.h"

namespace vex::test {
namespace {

// Runs files of SQL records against the engine and compares errors, row counts, column types and
// rows with what each record expects. ReadRecords turns a file into Record values, and the
// fixture's Run executes one of them and returns a text that is empty on success. Each file is run
// as three cases, each with its own database directory. Within a case the records share one
// database and run in file order, so a later record may depend on tables an earlier one made.
// Result rows are compared as text, so Format and the expected lines in the files must agree on
// the notation.
struct Record {
    // One-based line of the record's header, used to point at it in failure messages.
    int Line = 0;
    bool IsQuery = false;
    enum class Expect { Ok, Count, Error } Expected = Expect::Ok;
    int64_t Number = 0;           // the count
    std::vector<int32_t> Errors;  // native errors, any of which passes
    std::string ErrorText;        // text the error message must hold
    std::string Types;            // one letter per column: I, R, T, D
    // Compares the rows without regard to their order.
    bool RowSort = false;
    std::string Sql;
    std::vector<std::string> Rows;
    std::string Skip;    // reason; empty runs the record
    std::string OnlyIf;  // "disk" or "memory"; empty runs on both
};

// The carriage return counts as blank, so files with Windows line ends read the same.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    // Without this, a text of blanks alone would pass npos to substr, which throws.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Reads the records of a file; a malformed header fails the test with its line.
std::vector<Record> ReadRecords(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<Record> records;
    // Both apply to the next record header only: they wait here until that record takes them over.
    std::string skip, onlyIf;
    size_t i = 0;
    while (i < lines.size()) {
        const std::string line = Trim(lines[i]);
        const auto w = Words(line);
        // Stepping on before the header is handled makes i the one-based number of the line just
        // read, which r.Line uses.
        ++i;
        // The test for no words comes first because the others look at w[0].
        if (w.empty() || w[0][0] == '#' || w[0] == "portable") continue;
        if (w[0] == "skip") {
            skip = Trim(line.substr(4));
            // An empty reason would mean that the record runs, so a bare skip gets a text.
            if (skip.empty()) skip = "(no reason)";
            continue;
        }
        if (w[0] == "onlyif" && w.size() == 2) {
            onlyIf = w[1];
            continue;
        }
        Record r;
        r.Line = static_cast<int>(i);
        r.Skip = skip;
        r.OnlyIf = onlyIf;
        skip.clear();
        onlyIf.clear();
        // Nothing to set: a new Record already expects Ok.
        if (w[0] == "statement" && w.size() >= 2 && w[1] == "ok") {
        } else if (w[0] == "statement" && w.size() == 3 && w[1] == "count") {
            r.Expected = Record::Expect::Count;
            r.Number = std::stoll(w[2]);
        } else if (w[0] == "statement" && w.size() >= 3 && w[1] == "error") {
            r.Expected = Record::Expect::Error;
            std::istringstream numbers(w[2]);
            // A header such as "statement error 11|13 no such" gives the errors 11 and 13, either
            // of which passes.
            for (std::string n; std::getline(numbers, n, '|');) r.Errors.push_back(std::stoi(n));
            // The number is searched for after the word error, and whatever follows it on the
            // line, spaces included, is the required text. It stays empty when nothing follows.
            const auto at = line.find(w[2], line.find("error") + 5) + w[2].size();
            r.ErrorText = Trim(line.substr(at));
        } else if (w[0] == "query" && w.size() >= 2 && w.size() <= 3) {
            r.IsQuery = true;
            r.Types = w[1];
            if (w.size() == 3) {
                EXPECT_TRUE(w[2] == "rowsort" || w[2] == "nosort") << path << ":" << r.Line;
                r.RowSort = w[2] == "rowsort";
            }
        } else {
            ADD_FAILURE() << path << ":" << r.Line << ": unknown record header: " << line;
            // Reading stops here because the lines after an unknown header cannot be assigned to
            // anything. The records before it are still returned and run.
            break;
        }
        // The SQL ends at a blank line or at ----, so a statement cannot hold a blank line. Lines
        // are joined untrimmed, with their breaks kept.
        for (; i < lines.size() && !Trim(lines[i]).empty() && Trim(lines[i]) != "----"; ++i)
            r.Sql += (r.Sql.empty() ? "" : "\n") + lines[i];
        if (r.IsQuery) {
            EXPECT_TRUE(i < lines.size() && Trim(lines[i]) == "----")
                << path << ":" << r.Line << ": a query needs ----";
            // The first step skips the ---- line. A blank line ends the rows, which is why Format
            // never leaves an empty text empty.
            for (++i; i < lines.size() && !Trim(lines[i]).empty(); ++i)
                r.Rows.push_back(Trim(lines[i]));
        }
        records.push_back(r);
    }
    return records;
}

// Groups field types into the letters used in query headers. Booleans count as integers, and a
// type not listed here is treated as text.
char KindOf(db::TFieldType t) {
    switch (t) {
        case db::ftSmallint:
        case db::ftInteger:
        case db::ftWord:
        case db::ftBoolean:
        case db::ftAutoInc:
        case db::ftLargeint:
        case db::ftLongWord:
        case db::ftShortint:
        case db::ftByte:
            return 'I';
        case db::ftFloat:
        case db::ftCurrency:
        case db::ftBCD:
        case db::ftFMTBcd:
        case db::ftExtended:
        case db::ftSingle:
            return 'R';
        case db::ftDate:
        case db::ftTime:
        case db::ftDateTime:
        case db::ftTimeStamp:
            return 'D';
        default:
            return 'T';
    }
}

std::string Format(db::TField& f) {
    if (f.IsNull()) return "NULL";
    char buf[64];
    // Types that need their own notation are handled here; the others go on to the second switch,
    // which needs only their kind.
    switch (f.DataType()) {
        case db::ftBoolean:
            return f.AsBoolean() ? "1" : "0";
        case db::ftDate:
        case db::ftTime:
        case db::ftDateTime:
        case db::ftTimeStamp: {
            int32_t y, m, d, h, n, s, ms;
            rtl::DecodeDateTime(f.AsDateTime(), y, m, d, h, n, s, ms);
            std::string out;
            // A date field prints the date, a time field the time, and the other two print both
            // with a space between.
            if (f.DataType() != db::ftTime) {
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
                out = buf;
            }
            if (f.DataType() != db::ftDate) {
                std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
                out += (out.empty() ? "" : " ") + std::string(buf);
                // Milliseconds appear only when there are some: 12:00:00, but 12:00:00.007.
                if (ms != 0) {
                    std::snprintf(buf, sizeof buf, ".%03d", ms);
                    out += buf;
                }
            }
            return out;
        }
        default:
            break;
    }
    switch (KindOf(f.DataType())) {
        case 'I':
            return std::to_string(f.AsLargeInt());
        case 'R':
            // Ten significant digits hide the noise of binary fractions: 0.1 + 0.2 prints as 0.3.
            std::snprintf(buf, sizeof buf, "%.10g", f.AsFloat());
            return buf;
        default: {
            const std::string s = f.AsString();
            // An empty string gets a visible mark, which sets it apart from NULL and keeps a
            // one-column row from looking like the blank line that ends the rows.
            return s.empty() ? "(empty)" : s;
        }
    }
}

std::string Show(const std::vector<std::string>& rows) {
    std::string s;
    for (const auto& r : rows) s += "    " + r + "\n";
    return s.empty() ? "    (no rows)\n" : s;
}

// The files the build knows; the folder must hold exactly these, so none is left out unseen.
std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    // The macro holds a comma-separated list of paths, of which only the file names are kept.
    std::istringstream in(VEXOR_SQL_CORPUS_FILES);
    for (std::string f; std::getline(in, f, ',');)
        if (!f.empty()) files.push_back(std::filesystem::path(f).filename().string());
    // Sorted, because the list is compared with a directory listing that comes in no fixed order.
    std::sort(files.begin(), files.end());
    return files;
}

struct CorpusCase {
    std::string File;
    bool Memory;
    bool Spilled = false;  // with no statement memory: every temporary table and group in files
};

// Gives each case a directory and an open database of its own, and clears up the state that
// outlives a case: the memory setting, the "MEMORY" tables and the session's connections.
class SqlCorpus : public ::testing::TestWithParam<CorpusCase> {
  protected:
    void SetUp() override {
        // A writable array is needed because mkdtemp replaces the X characters in place with the
        // name it chose.
        char pattern[] = "/tmp/vexcorpus_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        Db = std::make_unique<TVexDatabase>();
        Db->SetDatabaseName("CORPUS");
        Db->SetDatabaseFileName(Dir + "/corpus.vdb");
        Db->CreateDatabase();
        Db->Open();
        if (GetParam().Spilled) SetStatementTempMemory(0);
    }
    void TearDown() override {
        // Set back in each case, spilled or not, so that a limit of 0 does not reach the cases
        // that run later in the same process.
        SetStatementTempMemory(DefaultStatementTempMemory);
        // A record may have left a transaction open, for example when the one meant to end it
        // failed.
        if (Db->InTransaction()) Db->Rollback();
        // A fresh "MEMORY" for the next file.
        TVexDatabase* memory = DefaultSession->OpenDatabase("MEMORY");
        // The names are collected first and the database handle is closed again; the tables are
        // then deleted one by one through table objects of their own.
        TVexStrings tables;
        memory->GetTablesList(tables);
        DefaultSession->CloseDatabase(memory);
        for (const auto& name : tables) {
            TVexTable t;
            t.SetDatabaseName("MEMORY");
            t.SetTableName(name);
            t.DeleteTable();
        }
        // The database object goes first, then the session's connections, and only then the
        // directory that holds the database file.
        Db.reset();
        DefaultSession->DropConnections();
        std::filesystem::remove_all(Dir);
    }

    // Runs one record; returns a description of the difference, empty when it passed.
    std::string Run(const Record& r) {
        // Each record gets a new query object, so what one record leaves for the next is in the
        // database, not in the query.
        TVexQuery q;
        q.SetDatabaseName(GetParam().Memory ? "MEMORY" : "CORPUS");
        q.SetParamCheck(false);
        q.SetSQL(r.Sql);
        std::vector<std::string> rows;
        std::string types;
        try {
            if (!r.IsQuery) {
                q.ExecSQL();
                // The count is checked only where the header asks for one; "statement ok" accepts
                // any number of rows.
                if (r.Expected == Record::Expect::Count && q.RowsAffected() != r.Number)
                    return "rows affected " + std::to_string(q.RowsAffected()) + ", expected " +
                           std::to_string(r.Number);
            } else {
                q.Open();
                for (int32_t c = 0; c < q.FieldCount(); ++c)
                    types += KindOf(q.Fields()[c]->DataType());
                for (q.First(); !q.Eof(); q.Next()) {
                    std::string row;
                    // Columns are joined with a bar, the same form as the expected lines:
                    // 1|abc|NULL.
                    for (int32_t c = 0; c < q.FieldCount(); ++c)
                        row += (c > 0 ? "|" : "") + Format(*q.Fields()[c]);
                    rows.push_back(row);
                }
                q.Close();
            }
        } catch (const EVexException& e) {
            // An exception from a statement or a query is judged in one place, which also turns an
            // error the record did not expect into a failure text.
            return CheckError(r, e.NativeError, e.what());
        } catch (const std::exception& e) {
            // The components' engine error carries the native error in its text; a platform
            // error (a conversion) carries none and counts as 0.
            return CheckError(r, NativeInText(e.what()), e.what());
        }
        // Reached only when nothing was thrown, so a record that wanted an error has failed.
        if (r.Expected == Record::Expect::Error) return "passed, expected error " + ErrorList(r);
        if (!r.IsQuery) return "";
        // Types are compared before rows because a wrong type can also change how values are
        // printed, and this message names the cause.
        if (types != r.Types) return "column types " + types + ", expected " + r.Types;
        std::vector<std::string> expected = r.Rows;
        if (r.RowSort) {
            // Both sides are sorted as text, so 10 comes before 9 in either list. Duplicate rows
            // still have to occur the same number of times.
            std::sort(rows.begin(), rows.end());
            std::sort(expected.begin(), expected.end());
        }
        if (rows != expected)
            return "rows differ; got\n" + Show(rows) + "  expected\n" + Show(expected);
        return "";
    }

    static int32_t NativeInText(const std::string& text) {
        const std::string mark = "Native error: ";
        // The last mark in the text wins, and atoi reads the digits after it up to the first other
        // character. A text without the mark gives 0.
        const auto at = text.rfind(mark);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + mark.size());
    }
    static std::string ErrorList(const Record& r) {
        std::string list;
        for (int32_t n : r.Errors) list += (list.empty() ? "" : "|") + std::to_string(n);
        return list;
    }
    static std::string CheckError(const Record& r, int32_t native, const std::string& text) {
        // The record wanted success or a row count, so any exception is a difference.
        if (r.Expected != Record::Expect::Error) return "raised " + text;
        if (std::find(r.Errors.begin(), r.Errors.end(), native) == r.Errors.end())
            return "raised " + text + ", expected error " + ErrorList(r);
        // An empty ErrorText is found in any message, so a record without a text is judged by its
        // number alone.
        if (text.find(r.ErrorText) == std::string::npos)
            return "raised " + text + ", expected a text holding '" + r.ErrorText + "'";
        return "";
    }

    std::string Dir;
    std::unique_ptr<TVexDatabase> Db;
};

void PrintTo(const CorpusCase& c, std::ostream* os) {
    *os << c.File << (c.Memory ? " on MEMORY" : " on a file") << (c.Spilled ? ", spilled" : "");
}

TEST_P(SqlCorpus, Records) {
    const std::string path = std::string(VEXOR_SQL_CORPUS_DIR) + "/" + GetParam().File;
    const auto records = ReadRecords(path);
    // A file that yields no records would otherwise pass without testing anything.
    ASSERT_FALSE(records.empty()) << path;
    int ran = 0, skipped = 0;
    for (const auto& r : records) {
        // Skipped records are counted, while records meant for the other kind of database are
        // passed over without a count.
        if (!r.Skip.empty()) {
            ++skipped;
            continue;
        }
        if (!r.OnlyIf.empty() && r.OnlyIf != (GetParam().Memory ? "memory" : "disk")) continue;
        ++ran;
        const std::string diff = Run(r);
        // The check does not stop the test, so the records after a failed one still run. Their
        // failures may follow from the first one if they use what it should have created.
        EXPECT_EQ(diff, "") << GetParam().File << ":" << r.Line << "\n" << r.Sql;
    }
    RecordProperty("records", ran);
    RecordProperty("skipped", skipped);
    std::printf("%s on %s: %d records run, %d skipped\n", GetParam().File.c_str(),
                GetParam().Memory ? "MEMORY" : "a file", ran, skipped);
}

TEST(SqlCorpusFiles, FolderHoldsTheKnownFiles) {
    std::vector<std::string> there;
    for (const auto& e : std::filesystem::directory_iterator(VEXOR_SQL_CORPUS_DIR))
        if (e.path().extension() == ".test") there.push_back(e.path().filename().string());
    std::sort(there.begin(), there.end());
    // A file added or removed since the last configuration makes the two sorted lists differ, in
    // either direction.
    EXPECT_EQ(there, CorpusFiles()) << "run cmake again to pick up new files";
}

std::vector<CorpusCase> Cases() {
    std::vector<CorpusCase> cases;
    for (const auto& f : CorpusFiles()) {
        // Each file gives three cases: on disk, on MEMORY, and on disk with no statement memory.
        // There is no spilled case on MEMORY.
        for (bool memory : {false, true}) cases.push_back({f, memory});
        cases.push_back({f, false, true});
    }
    return cases;
}

// Test names may hold only letters, digits and underscores, so other characters are replaced:
// a-b.test becomes a_b_FileSpilled in its spilled case. The suffix keeps the three cases of a file
// apart, since names within a suite must be unique.
std::string CaseName(const ::testing::TestParamInfo<CorpusCase>& info) {
    std::string name = info.param.File.substr(0, info.param.File.find('.'));
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name + (info.param.Memory ? "_Memory" : "_File") + (info.param.Spilled ? "Spilled" : "");
}

INSTANTIATE_TEST_SUITE_P(Files, SqlCorpus, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace vex::test
