// Fuzzes opening a small database file through a local session and reading every table of it the
// way the components do: each table opened by a local cursor from its stored metadata and
// counters, its rows walked forwards and backwards in stored order and in each index's order,
// every field read and every BLOB read through a cursor stream. Damage must end in the engine's
// error, never in a fault, a hang or an allocation without bound. Seeds: small databases, plain
// and encrypted, written to VEXOR_FUZZ_SEED when that is set.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/session/local_blob_stream.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"
#include "fuzz/fuzz_support.h"
#include "tests/engine/storage/session/user_blob_stream.h"

namespace {

using namespace vex;

// The limit for one direction of one walk. Damaged links can lead back to a row already seen, and
// such a loop is reported as a failure once the limit is reached.
constexpr int32_t MaxSteps = 20000;
// Rows read by all walks since the last reset: the seeds must read whole.
int64_t RowsRead = 0;

// Drives the local cursor directly, without a dataset above it. A seed table goes through Create,
// Open and Insert; reading needs Open and then Walk. The session is held by pointer and must
// outlive the cursor.
class TCursor : public TVexLocalCursor {
  public:
    TCursor(TVexLocalSession& session, const std::string& tableName) {
        Table.FSession = &session;
        Table.FTableName = tableName;
    }
    // An exception leaving a destructor would end the process, and closing a damaged table can
    // raise one, so it is swallowed here.
    ~TCursor() override {
        Free();
        try {
            CloseTable();
        } catch (const std::exception&) {
        }
    }

    // ID INTEGER, NAME VARCHAR(40) NOT NULL, DATA BLOB (zlib), with indexes on ID and NAME.
    void Create(bool indexed) {
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        // The order of the calls fixes the field numbers 0, 1 and 2 that Insert writes to.
        auto add = [&](const char* name, TVexAdvancedFieldType type, int32_t size) {
            TVexFieldDef* d = fields.AddCreated();
            d->SetName(name);
            d->SetFieldDefDataType(type, size);
            return d;
        };
        add("ID", aftInteger, 0);
        add("NAME", aftString, 40);
        TVexFieldDef* data = add("DATA", aftBlob, 0);
        data->FBLOBCompressionAlgorithm = acaZLIB;
        data->FBLOBCompressionMode = 1;
        constraints.AddNotNull()->SetNames("NAME", "", "");
        if (indexed) {
            int n = 0;
            for (const char* field : {"ID", "NAME"}) {
                TVexIndexDef* index = indexes.AddCreated();
                index->SetName(std::string("BY_") + field);
                // True for the first pass only, so BY_ID is unique and BY_NAME is not.
                index->FUnique = n++ == 0;
                index->SetColumnCount(1);
                index->GetIndexColumn(0)->FFieldName = field;
            }
        }
        CreateTable(fields, indexes, constraints);
    }
    void Open() {
        // The definitions are passed in empty: the table's structure comes from what the file
        // stores, which is the part damage can reach.
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        OpenTableByFieldDefs(fields, indexes, constraints);
        InternalInitFieldDefs();
        // The buffer of an earlier opening goes first. The new one is allocated after the table is
        // open, when the record layout is known.
        Free();
        FBuffer = AllocateRecordBuffer();
        Buffers.FCurrentRecordBuffer = FBuffer;
    }
    // The order matters: the record is initialised, put into insert state, filled, given its BLOB
    // and only then posted.
    void Insert(int32_t id, const std::string& name, const std::vector<uint8_t>& data) {
        InternalInitRecord(Buffers.FCurrentRecordBuffer, true);
        InternalInsert();
        SetFieldData(0, &id, Buffers.FCurrentRecordBuffer);
        // Forty characters and a terminating zero. A longer name is cut, a shorter one is padded
        // with zeros.
        char text[41] = {};
        std::memcpy(text, name.data(), std::min<size_t>(name.size(), 40));
        SetFieldData(1, text, Buffers.FCurrentRecordBuffer);
        auto* s = static_cast<TVexLocalBLOBStream*>(
            InternalCreateBlobStream(true, false, 2, bomWrite, false));
        if (s == nullptr) fuzz::Fail("seed: no BLOB stream");
        // The owner guards the stream only while writing may throw; after that it gives the stream
        // up to the cursor.
        auto user = std::make_unique<test::TUserBLOBStream>(*this, s, 2);
        user->Write(data.data(), static_cast<int32_t>(data.size()));
        s->SetModified(true);
        user.release();  // the post closes it
        InternalPost(true);
        // A refused row shows in the error code, so a missing exception does not prove the insert.
        if (Buffers.FErrorCode != 0) fuzz::Fail("seed: insert refused");
    }

    // Every row in the current order, both ways, with all its fields.
    void Walk() {
        for (const bool forward : {true, false}) {
            // The walk starts at the end it moves away from: first for next, last for prior.
            forward ? InternalFirst() : InternalLast();
            for (int32_t steps = 0;; ++steps) {
                if (steps == MaxSteps) fuzz::Fail("a walk over the rows did not end");
                if (GetRecordBuffer(forward ? grmNext : grmPrior) != grrOK) break;
                Position.CurrentRecordID.StoreTo(Buffers.FCurrentRecordBuffer +
                                                 Layout.FBookmarkOffset);
                ++RowsRead;
                ReadFields();
            }
        }
    }

  private:
    // Errors are caught field by field, so one damaged value does not keep the other fields of the
    // row from being read.
    void ReadFields() {
        for (int32_t i = 0; i < View.FVisibleFieldDefs->GetCount(); ++i) {
            try {
                TVexVariant value;
                GetFieldValue(value, i, false);
                if (!View.FVisibleFieldDefs->GetDef(i)->IsBlob()) continue;
                TVexStream* s = InternalCreateBlobStream(false, false, i, bomRead, true);
                if (s == nullptr) continue;
                std::vector<uint8_t> bytes(4096);
                // Stops at 4 MiB, which is 1024 full buffers, so a damaged length cannot keep the
                // loop going. A count of zero or less ends it earlier.
                for (int64_t done = 0; done < (int64_t{1} << 22);) {
                    const int32_t n = s->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
                    if (n <= 0) break;
                    done += n;
                }
                // The stream belongs to the cursor and is closed by field number, not deleted
                // here.
                InternalCloseBLOB(i);
            } catch (const EVexException&) {
            }
        }
    }
    void Free() {
        if (FBuffer != nullptr) FreeRecordBuffer(FBuffer);
        // Keeps the cursor from pointing at the freed buffer.
        Buffers.FCurrentRecordBuffer = nullptr;
    }

    uint8_t* FBuffer = nullptr;
};

std::string FileName() {
    // The process number keeps fuzzers running side by side from writing to the same file.
    static const std::string name = "/tmp/vexor_cursor_fuzz_" + std::to_string(getpid()) + ".vdb";
    return name;
}

// The session is only set up here; the caller connects it or creates the database. An empty
// password means a plain file, and the pages of 512 bytes let a small file have many of them.
std::unique_ptr<TVexLocalSession> Session(const std::string& name, const std::string& password) {
    auto s = std::make_unique<TVexLocalSession>();
    s->FDatabaseName = "FUZZ";
    s->FDatabaseFileName = name;
    s->FPassword = {password, craRijndael_128};
    s->FPageSize = 512;
    s->FPageCountInExtent = 2;
    s->FMaxSessionCount = 2;
    return s;
}

void ReadTables(TVexLocalSession& s) {
    TVexStrings names;
    // Stands outside the handlers below, so an error in the table list goes to the caller. Later
    // errors cost only one order or one table.
    s.GetTablesList(names);
    for (const std::string& name : names) {
        try {
            TCursor cursor(s, name);
            cursor.Open();
            cursor.GetRecordCount();
            // The empty name selects the stored order, so a table without indexes is still walked
            // once each way.
            std::vector<std::string> orders{""};
            for (int32_t i = 0; i < cursor.Layout.FIndexDefs->GetCount(); ++i)
                orders.push_back(cursor.Layout.FIndexDefs->GetDef(i)->FName);
            for (const std::string& order : orders) {
                try {
                    cursor.SetIndexName(order);
                    cursor.Walk();
                } catch (const EVexException&) {
                }
            }
        } catch (const EVexException&) {
        }
    }
}

void WriteSeeds(const std::string& dir) {
    int n = 0;
    for (const char* password : {"", "secret"}) {
        const std::string name = dir + "/seed" + std::to_string(n++) + ".vdb";
        // This temporary session is gone at the end of the statement, before the next one connects
        // to the file.
        Session(name, password)->CreateDatabase();
        auto s = Session(name, password);
        s->SetConnected(true);
        for (int32_t t = 0; t < 2; ++t) {
            TCursor cursor(*s, t == 0 ? "Cuentas" : "Notas");
            cursor.Create(t == 0);
            cursor.Open();
            s->StartTransaction();
            for (int32_t i = 0; i < 12; ++i) {
                // Sizes run from 10 to 87 bytes, except for one BLOB of 1400, which is larger than
                // a page before compression.
                std::vector<uint8_t> data(i == 5 ? 1400 : 10 + 7 * i);
                for (size_t b = 0; b < data.size(); ++b) data[b] = uint8_t(b * 7 + i);
                // Names count down while the IDs count up, so the two indexes give different
                // orders.
                cursor.Insert(i, "fila " + std::to_string(11 - i), data);
            }
            s->Commit(false);
        }
        s->SetConnected(false);
        // Both tables walked both ways, the first also in two index orders.
        auto check = Session(name, password);
        check->SetConnected(true);
        RowsRead = 0;
        ReadTables(*check);
        // The first table gives 12 rows in 2 directions and 3 orders, 72 in all, and the second 12
        // in 2 directions, 24, which makes 96. ReadTables swallows errors, so this count is what
        // shows that a seed is whole.
        if (RowsRead != 12 * 2 * 3 + 12 * 2) fuzz::Fail("seed: the rows do not read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartEngine();
    // Writing seeds needs the running engine, so it follows the start.
    if (const char* dir = std::getenv("VEXOR_FUZZ_SEED")) WriteSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks the password.
    const std::string password = size > 0 && (data[size - 1] & 1) ? "secret" : "";
    {
        // The inner block closes the file, and so flushes it, before the session opens it. The
        // byte that picks the password is written too.
        std::ofstream f(FileName(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    {
        // The session is destroyed at the end of this block, before the file is removed. An engine
        // error is the expected end for a damaged file, while an exception of an unrelated type
        // leaves the function and stops the fuzzer.
        auto s = Session(FileName(), password);
        try {
            s->SetConnected(true);
            ReadTables(*s);
            s->SetConnected(false);
        } catch (const EVexException&) {
        }
    }
    unlink(FileName().c_str());
    return 0;
}
