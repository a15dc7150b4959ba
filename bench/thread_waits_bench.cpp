// How long sessions of one process stall each other on one multi-user database file: a session
// that waits for another's record lock or for readers' shared table locks, while the holder
// finishes (its post or its release) and a third session reads. Each case reports, in ms:
// holder_ms (how long the holder's own step took while the other waited), reader_ms (a read of a
// third session meanwhile) and resumed_ms (from the release to the waiter's answer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"

namespace {

using namespace vex;
using vex::bench::Engine;
using vex::bench::TempDir;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class WaitCursor : public TVexLocalCursor {
  public:
    WaitCursor(TVexLocalSession& session) {
        Table.FSession = &session;
        Table.FTableName = "ROWS";
    }
    ~WaitCursor() override {
        for (uint8_t* b : {FBuffer, FEdit})
            if (b != nullptr) FreeRecordBuffer(b);
        try {
            CloseTable();
        } catch (const std::exception&) {
        }
    }
    void Create() {
        TVexFieldDefs f;
        TVexIndexDefs i;
        TVexConstraintDefs c;
        TVexFieldDef* id = f.AddCreated();
        id->SetName("ID");
        id->SetFieldDefDataType(aftInteger, 0);
        TVexFieldDef* name = f.AddCreated();
        name->SetName("NAME");
        name->SetFieldDefDataType(aftString, 40);
        TVexIndexDef* byId = i.AddCreated();
        byId->SetName("BY_ID");
        byId->FUnique = true;
        byId->SetColumnCount(1);
        byId->GetIndexColumn(0)->FFieldName = "ID";
        CreateTable(f, i, c);
    }
    void Open() {
        TVexFieldDefs f;
        TVexIndexDefs i;
        TVexConstraintDefs c;
        OpenTableByFieldDefs(f, i, c);
        InternalInitFieldDefs();
        FBuffer = AllocateRecordBuffer();
        FEdit = AllocateRecordBuffer();
        Buffers.FCurrentRecordBuffer = FBuffer;
    }
    int32_t Insert(int32_t id) {
        InternalInitRecord(Buffers.FCurrentRecordBuffer, true);
        InternalInsert();
        SetFieldData(0, &id, Buffers.FCurrentRecordBuffer);
        SetName("row");
        InternalPost(true);
        return Buffers.FErrorCode;
    }
    void SetName(const char* name) {
        char text[41] = {};
        std::strncpy(text, name, 40);
        SetFieldData(1, text, Buffers.FCurrentRecordBuffer);
    }
    // Reads the first row (ID order) into the buffer, as the dataset does.
    bool First() {
        SetIndexName("BY_ID");
        InternalFirst();
        if (GetRecordBuffer(grmNext) != grrOK) return false;
        Position.CurrentRecordID.StoreTo(Buffers.FCurrentRecordBuffer + Layout.FBookmarkOffset);
        return true;
    }
    int32_t Count() {
        int32_t n = 0;
        SetIndexName("BY_ID");
        InternalFirst();
        while (GetRecordBuffer(grmNext) == grrOK) ++n;
        return n;
    }
    int32_t Edit() {
        std::memcpy(FEdit, Buffers.FCurrentRecordBuffer, size_t(Layout.FRecordBufferSize));
        Buffers.FEditRecordBuffer = FEdit;
        InternalEdit();
        return Buffers.FErrorCode;
    }

  private:
    uint8_t* FBuffer = nullptr;
    uint8_t* FEdit = nullptr;
};

std::unique_ptr<TVexLocalSession> Session(const std::string& file) {
    auto s = std::make_unique<TVexLocalSession>();
    s->FDatabaseName = "DB";
    s->FDatabaseFileName = file;
    s->FPageSize = 4096;
    s->FPageCountInExtent = 8;
    s->FMaxSessionCount = 8;
    s->FMultiUser = true;
    return s;
}

struct Setup {
    Setup() {
        Session(file)->CreateDatabase();
        for (auto* s : {&a, &b, &c}) {
            *s = Session(file);
            (*s)->SetConnected(true);
        }
        WaitCursor make(*a);
        make.Create();
    }
    TempDir dir;
    std::string file = dir.Path + "/waits.vdb";
    std::unique_ptr<TVexLocalSession> a, b, c;
};

// Lets the waiter reach its wait.
void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A holds a record lock (an edit); B edits the same row and waits; C reads; A posts.
void BM_RecordLockConflict(benchmark::State& state) {
    Engine engine;
    double holder = 0, reader = 0, resumed = 0;
    for (auto _ : state) {
        Setup s;
        WaitCursor ca(*s.a), cb(*s.b), cc(*s.c);
        ca.Open();
        cb.Open();
        cc.Open();
        if (ca.Insert(1) != 0 || !ca.First() || !cb.First()) std::abort();
        if (ca.Edit() != 0) std::abort();
        Clock::time_point answered;
        auto waiter = std::async(std::launch::async, [&] {
            cb.Edit();
            answered = Clock::now();
        });
        Pause();
        const auto r0 = Clock::now();
        cc.Count();
        reader += Ms(Clock::now() - r0);
        ca.SetName("changed");
        const auto p0 = Clock::now();
        ca.InternalPost(false);
        const auto posted = Clock::now();
        holder += Ms(posted - p0);
        waiter.get();
        resumed += Ms(answered - posted);
    }
    state.counters["holder_ms"] = holder / double(state.iterations());
    state.counters["reader_ms"] = reader / double(state.iterations());
    state.counters["resumed_ms"] = resumed / double(state.iterations());
}

// C holds ltS; A commits a transaction and waits for it; C reads, then releases.
void BM_CommitAgainstSharedLock(benchmark::State& state) {
    Engine engine;
    double reader = 0, resumed = 0;
    for (auto _ : state) {
        Setup s;
        WaitCursor ca(*s.a), cc(*s.c);
        ca.Open();
        cc.Open();
        if (!cc.LockTable(ltS, 10, 10, false)) std::abort();
        s.a->StartTransaction();
        if (ca.Insert(1) != 0) std::abort();
        Clock::time_point committed;
        auto commit = std::async(std::launch::async, [&] {
            try {
                s.a->Commit(false);
            } catch (const std::exception&) {
                s.a->Rollback();
            }
            committed = Clock::now();
        });
        Pause();
        const auto r0 = Clock::now();
        cc.Count();
        reader += Ms(Clock::now() - r0);
        const auto released = Clock::now();
        cc.UnlockTable(ltS, false);
        commit.get();
        resumed += Ms(committed - released);
    }
    state.counters["reader_ms"] = reader / double(state.iterations());
    state.counters["resumed_ms"] = resumed / double(state.iterations());
}

BENCHMARK(BM_RecordLockConflict)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommitAgainstSharedLock)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
