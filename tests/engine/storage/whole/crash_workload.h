// The workload of the crash tests, known to the writer child and to the checking parent alike:
// a table of rows (ID, VER, NAME), NAME a pure function of ID and VER so that a row mixed from
// two versions shows, and a fixed list of transactions made from a seed. Engine-free: the parent
// computes what the file must hold without the code under test.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vex::test {

// NAME of a row: its ID and version, repeated to the column's width.
inline constexpr int32_t RowNameSize = 40;
inline std::string RowName(int32_t id, int32_t version) {
    const std::string unit = "r" + std::to_string(id) + "v" + std::to_string(version) + ".";
    std::string name;
    while (name.size() < RowNameSize) name += unit;
    name.resize(RowNameSize);
    return name;
}

// DATA of a row (the cursor-level table): empty, a few bytes, or (every fourth ID) a BLOB of
// several pages, its bytes a function of ID and version so that a mix of versions shows.
inline std::vector<uint8_t> RowBlob(int32_t id, int32_t version) {
    const auto u = static_cast<uint32_t>(id) * 2654435761u + static_cast<uint32_t>(version);
    size_t size = u % 60;
    if (id % 4 == 0) size = 2000 + u % 5000;
    if (id % 50 == 0) size = 20000 + u % 4000;
    std::vector<uint8_t> bytes(size);
    uint32_t x = u | 1u;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

enum class RowOp : uint8_t { Insert, Update, Delete };
struct RowChange {
    RowOp Op;
    int32_t ID;
    int32_t Version;  // the new version; unused for Delete
};

// ID -> version: the content of the table.
using RowState = std::map<int32_t, int32_t>;

// A small deterministic generator (the same numbers in every build).
class Mix {
  public:
    explicit Mix(uint64_t seed) : FState(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }

  private:
    uint64_t FState;
};

// The changes of transaction number txn (from 1) of size changed rows, made against state; the
// state is advanced. Inserts take new IDs from nextID. Mostly inserts, a fair share of updates
// and deletes, some of them on rows of the same transaction.
inline std::vector<RowChange> MakeTransaction(int32_t txn, int32_t size, RowState& state,
                                              int32_t& nextID) {
    Mix mix(static_cast<uint64_t>(txn));
    std::vector<RowChange> changes;
    for (int32_t i = 0; i < size; ++i) {
        const uint32_t r = mix.Below(10);
        if (!state.empty() && r < 5) {
            auto it = state.begin();
            std::advance(it, mix.Below(static_cast<uint32_t>(state.size())));
            if (r < 3) {
                changes.push_back({RowOp::Update, it->first, it->second + 1});
                ++it->second;
            } else {
                changes.push_back({RowOp::Delete, it->first, 0});
                state.erase(it);
            }
            continue;
        }
        const int32_t id = nextID++;
        changes.push_back({RowOp::Insert, id, 1});
        state[id] = 1;
    }
    return changes;
}

// The transactions of a run: the base (committed before any kill), then the ones the child
// commits under the kill points, from 1 changed row to 500.
inline constexpr int32_t BaseRowCount = 60;
inline const std::vector<int32_t>& TransactionSizes() {
    static const std::vector<int32_t> sizes{1, 7, 500, 3};
    return sizes;
}

// Every transaction of the run, the base first; states[i] is the table after transaction i.
struct RunPlan {
    std::vector<std::vector<RowChange>> Transactions;
    std::vector<RowState> States;
};
inline RunPlan MakeRunPlan() {
    RunPlan plan;
    RowState state;
    int32_t nextID = 1;
    std::vector<RowChange> base;
    for (int32_t i = 0; i < BaseRowCount; ++i) {
        base.push_back({RowOp::Insert, nextID, 1});
        state[nextID++] = 1;
    }
    plan.Transactions.push_back(base);
    plan.States.push_back(state);
    int32_t txn = 1;
    for (const int32_t size : TransactionSizes()) {
        plan.Transactions.push_back(MakeTransaction(txn++, size, state, nextID));
        plan.States.push_back(state);
    }
    return plan;
}

}  // namespace vex::test
