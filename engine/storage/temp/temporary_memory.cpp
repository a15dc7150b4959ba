// Statement memory budgets: the thread's current one and the shares the caches hold of it.
#include "engine/storage/temp/temporary_memory.h"

#include <algorithm>

namespace vex {

namespace {

std::atomic<int64_t> StatementLimit{DefaultStatementTempMemory};

thread_local std::shared_ptr<TVexTempMemoryBudget> Current;
// The last statement's budget when nothing held it at its end: nothing can take hold of it since,
// so the next statement renews it rather than making one (a prepared statement run again would
// otherwise pay an allocation per run).
thread_local std::shared_ptr<TVexTempMemoryBudget> Spare;

}  // namespace

int64_t StatementTempMemory() {
    return StatementLimit.load(std::memory_order_relaxed);
}

void SetStatementTempMemory(int64_t bytes) {
    StatementLimit.store(std::max<int64_t>(bytes, 0), std::memory_order_relaxed);
}

bool TVexTempMemoryBudget::Reserve(int64_t bytes, int64_t keep) {
    int64_t used = FUsed.load(std::memory_order_relaxed);
    do {
        if (used + bytes > FLimit - keep) return false;
    } while (!FUsed.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

std::shared_ptr<TVexTempMemoryBudget> CurrentTempMemoryBudget() {
    return Current;
}

TVexTempMemoryScope::TVexTempMemoryScope() {
    if (Current != nullptr) return;
    if (Spare != nullptr) {
        Spare->Renew(StatementTempMemory());
        Current = std::move(Spare);
    } else {
        Current = std::make_shared<TVexTempMemoryBudget>(StatementTempMemory());
    }
    FOwns = true;
}

TVexTempMemoryScope::~TVexTempMemoryScope() {
    if (!FOwns) return;
    // A share bound to it (a result that outlives the statement) keeps it as it is.
    if (Current.use_count() == 1)
        Spare = std::move(Current);
    else
        Current.reset();
}

bool TVexTempMemoryShare::Reserve(int64_t bytes, bool forStore) {
    if (FBudget == nullptr) {
        if (FHeld == 0) FBudget = Current;
        if (FBudget == nullptr) {
            FHeld += bytes;
            return true;
        }
    }
    const int64_t keep = forStore ? FBudget->Limit() / StoreKeepsFree : 0;
    if (!FBudget->Reserve(bytes, keep)) return false;
    FHeld += bytes;
    return true;
}

void TVexTempMemoryShare::Release(int64_t bytes) {
    bytes = std::min(bytes, FHeld);
    FHeld -= bytes;
    if (FBudget != nullptr) {
        FBudget->Release(bytes);
        // Holding nothing, the next memory taken counts against the budget current then.
        if (FHeld == 0) FBudget.reset();
    }
}

void TVexTempMemoryShare::ReleaseAll() {
    Release(FHeld);
}

}  // namespace vex
