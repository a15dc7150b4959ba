// The memory budget of one statement: the temporary store's record caches and memory pages, and
// the working memory of the SQL operators, draw from it while the statement runs, and past it
// their data go to temporary files. Each cache holds a share that binds to the budget current on
// its thread when it first takes memory, so a result table that outlives its statement keeps
// what it took from that statement's budget until it is freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace vex {

// A budget of this many bytes is made for every statement unless set otherwise.
constexpr int64_t DefaultStatementTempMemory = int64_t{16} << 20;

// The budget of the statements that start from now on (bytes; 0 spills everything).
int64_t StatementTempMemory();
void SetStatementTempMemory(int64_t bytes);

class TVexTempMemoryBudget {
  public:
    explicit TVexTempMemoryBudget(int64_t limit) : FLimit(limit) {}

    // Takes bytes when the budget, short of the part kept for operators' working memory
    // (keep), still holds them.
    bool Reserve(int64_t bytes, int64_t keep = 0);
    void Release(int64_t bytes) { FUsed.fetch_sub(bytes, std::memory_order_relaxed); }
    int64_t Used() const { return FUsed.load(std::memory_order_relaxed); }
    int64_t Limit() const { return FLimit; }
    // Empty again, with a new limit: only for a budget nothing else holds.
    void Renew(int64_t limit) {
        FUsed.store(0, std::memory_order_relaxed);
        FLimit = limit;
    }

  private:
    std::atomic<int64_t> FUsed{0};
    int64_t FLimit;
};

// The budget of the statement running on this thread, or none.
std::shared_ptr<TVexTempMemoryBudget> CurrentTempMemoryBudget();

// Makes a fresh budget current on this thread for its lifetime, unless one is current already
// (a subquery runs inside its statement's budget).
class TVexTempMemoryScope {
  public:
    TVexTempMemoryScope();
    ~TVexTempMemoryScope();
    TVexTempMemoryScope(const TVexTempMemoryScope&) = delete;
    TVexTempMemoryScope& operator=(const TVexTempMemoryScope&) = delete;

  private:
    bool FOwns = false;
};

// What one cache holds of a budget. Without a budget current when it first takes memory, it
// takes without limit (the cache's own limit applies alone).
class TVexTempMemoryShare {
  public:
    // The part of the budget the temporary store leaves to the operators' working memory.
    static constexpr int32_t StoreKeepsFree = 4;  // a quarter

    TVexTempMemoryShare() = default;
    ~TVexTempMemoryShare() { ReleaseAll(); }
    TVexTempMemoryShare(const TVexTempMemoryShare&) = delete;
    TVexTempMemoryShare& operator=(const TVexTempMemoryShare&) = delete;

    // forStore: a cache of the temporary store, which leaves a part of the budget free.
    bool Reserve(int64_t bytes, bool forStore = true);
    void Release(int64_t bytes);
    void ReleaseAll();
    int64_t Held() const { return FHeld; }
    bool Bound() const { return FBudget != nullptr; }

  private:
    std::shared_ptr<TVexTempMemoryBudget> FBudget;
    int64_t FHeld = 0;
};

}  // namespace vex
