// Fixed-size index entries put in order for the build of a large index: sorted in memory up to a
// working size, past it as sorted runs in a temporary file that are merged on the way out, so
// the tree is filled in key order whatever order the records come in. Entries that come in order
// already (or in strictly reverse order) are neither sorted nor merged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <queue>
#include <vector>

#include "engine/foundation/core/streams.h"

namespace vex {

// What does not depend on the order: the entries held, the runs and their file.
class TVexEntryRuns {
  public:
    // Memory of the sort: the entries in memory with their pointers, or the merge's read buffers.
    static constexpr int64_t DefaultWorkingBytes = int64_t{2} << 20;

    TVexEntryRuns(const TVexEntryRuns&) = delete;
    TVexEntryRuns& operator=(const TVexEntryRuns&) = delete;

    // Room for about this many entries (never more than a run holds), so that the entries are
    // not copied again and again as they come.
    void Reserve(int64_t entries);
    int32_t RunCount() const { return static_cast<int32_t>(FRuns.size()); }

  protected:
    struct TRun {
        int64_t Offset;  // bytes into the file
        int64_t Count;   // entries
    };
    // A run's entries read back a buffer at a time.
    struct TReader {
        TRun Left;  // what is still in the file
        std::vector<uint8_t> Buffer;
        int64_t Count = 0;  // entries in the buffer
        int64_t At = 0;     // bytes into the buffer of the current entry
        const uint8_t* Current() const { return Buffer.data() + At; }
    };

    TVexEntryRuns(int32_t entrySize, bool useFiles, int64_t workingBytes);
    ~TVexEntryRuns();

    int64_t Held() const { return static_cast<int64_t>(FEntries.size()) / FEntrySize; }
    const uint8_t* Last() const { return FEntries.data() + FEntries.size() - FEntrySize; }
    void Append(const uint8_t* entry);
    // The entries held, in arrival order.
    std::vector<const uint8_t*> Pointers() const;
    // Writes the held entries in this order as a run and lets them go.
    void WriteRun(const std::vector<const uint8_t*>& order);
    void Fill(TReader& r, int64_t perRun);
    void Clear();

    const int32_t FEntrySize;
    const bool FUseFiles;
    const int64_t FWorkingBytes;
    const int64_t FRunCapacity;  // entries held in memory before a run is spilled
    std::vector<uint8_t> FEntries;
    std::vector<TRun> FRuns;
    std::unique_ptr<TVexFileStream> FFile;
    int64_t FFileSize = 0;
};

// Compare(a, b) gives the order of two entries: below, equal to or above 0.
template <class Compare>
class TVexEntrySorter : public TVexEntryRuns {
  public:
    // Without files (useFiles false) every entry stays in memory.
    TVexEntrySorter(int32_t entrySize, Compare compare, bool useFiles,
                    int64_t workingBytes = DefaultWorkingBytes)
        : TVexEntryRuns(entrySize, useFiles, workingBytes), FCompare(std::move(compare)) {}

    void Add(const uint8_t* entry) {
        if (FUseFiles && Held() >= FRunCapacity) SpillRun();
        // One comparison per entry while the entries still come in an order: a build over a
        // table read in the index's order (or its reverse) then sorts nothing.
        if (FRunAscending || FRunDescending) {
            const uint8_t* previous =
                !FEntries.empty() ? Last() : FHasPrevious ? FPrevious.data() : nullptr;
            if (previous != nullptr) {
                const auto c = FCompare(entry, previous);
                const bool ascending = c >= 0, descending = c < 0;
                if (!ascending) FAscending = false;
                if (!descending) FDescending = false;
                // The run's own order: a run that begins after the previous one's last entry
                // compares with it too, for the merge.
                if (!FEntries.empty()) {
                    FRunAscending = FRunAscending && ascending;
                    FRunDescending = FRunDescending && descending;
                }
            }
        }
        Append(entry);
    }

    // Hands every entry to take, in order (equal ones in their order of arrival); once.
    template <class Take>
    void Drain(Take&& take) {
        if (FRuns.empty()) {
            for (const uint8_t* entry : SortedEntries()) take(entry);
        } else {
            SpillRun();
            FEntries.shrink_to_fit();
            if (FAscending)
                Concatenate(take, false);
            else if (FDescending)
                Concatenate(take, true);
            else
                Merge(take);
        }
        Clear();
        ResetOrder();
    }

  private:
    void ResetOrder() {
        FAscending = FDescending = FRunAscending = FRunDescending = true;
        FHasPrevious = false;
    }

    // The entries in memory, in order.
    std::vector<const uint8_t*> SortedEntries() {
        std::vector<const uint8_t*> order = Pointers();
        if (FRunAscending) return order;
        // Strictly descending: no two are equal, so the reverse is the only order.
        if (FRunDescending) {
            std::reverse(order.begin(), order.end());
            return order;
        }
        std::stable_sort(order.begin(), order.end(), [this](const uint8_t* a, const uint8_t* b) {
            return FCompare(a, b) < 0;
        });
        return order;
    }

    void SpillRun() {
        if (FEntries.empty()) return;
        FPrevious.assign(Last(), Last() + FEntrySize);
        FHasPrevious = true;
        WriteRun(SortedEntries());
        FRunAscending = FRunDescending = true;
    }

    // Every run follows the one before it (or, descending, precedes it): read one after another.
    template <class Take>
    void Concatenate(Take& take, bool backwards) {
        const int64_t perRun = std::max<int64_t>(FWorkingBytes / FEntrySize, 1);
        for (size_t k = 0; k < FRuns.size(); ++k) {
            TReader r;
            r.Left = FRuns[backwards ? FRuns.size() - 1 - k : k];
            while (r.Left.Count > 0) {
                Fill(r, perRun);
                for (; r.At < r.Count * FEntrySize; r.At += FEntrySize) take(r.Current());
            }
        }
    }

    template <class Take>
    void Merge(Take& take) {
        // The working memory is shared among the runs' read buffers.
        const int64_t perRun =
            std::max<int64_t>(FWorkingBytes / static_cast<int64_t>(FRuns.size()) / FEntrySize, 1);
        std::vector<TReader> readers(FRuns.size());
        // The heap's top is the least current entry; of equal ones the earlier run's.
        const auto later = [&](size_t a, size_t b) {
            const auto c = FCompare(readers[a].Current(), readers[b].Current());
            return c != 0 ? c > 0 : a > b;
        };
        std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
        for (size_t i = 0; i < readers.size(); ++i) {
            readers[i].Left = FRuns[i];
            Fill(readers[i], perRun);
            if (readers[i].Count > 0) heap.push(i);
        }
        while (!heap.empty()) {
            const size_t i = heap.top();
            heap.pop();
            TReader& r = readers[i];
            take(r.Current());
            r.At += FEntrySize;
            if (r.At == r.Count * FEntrySize) {
                if (r.Left.Count == 0) continue;
                Fill(r, perRun);
            }
            heap.push(i);
        }
    }

    Compare FCompare;
    // Every entry so far came at or after the one before it (ascending), or strictly before it
    // (descending); the same for the entries held now.
    bool FAscending = true, FDescending = true;
    bool FRunAscending = true, FRunDescending = true;
    // The last entry of the runs written, which the next entry compares with.
    std::vector<uint8_t> FPrevious;
    bool FHasPrevious = false;
};

}  // namespace vex
