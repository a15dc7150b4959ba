// Entry sorter: in-memory sort, sorted runs in one temporary file, a heap merge of the runs.
#include "engine/storage/btree/entry_sorter.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include "engine/storage/errors.h"

namespace vex {

namespace {

// Runs are written through a buffer of this size, so a run costs few writes.
constexpr int32_t kWriteChunk = 64 * 1024;

}  // namespace

TVexEntrySorter::TVexEntrySorter(int32_t entrySize, TCompare compare, bool useFiles,
                                 int64_t workingBytes)
    : FEntrySize(std::max(entrySize, 1)),
      FCompare(std::move(compare)),
      FUseFiles(useFiles),
      FWorkingBytes(std::max<int64_t>(workingBytes, 1)),
      // Each entry in memory also takes a pointer while it is sorted.
      FRunCapacity(std::max<int64_t>(
          FWorkingBytes / (FEntrySize + static_cast<int64_t>(sizeof(const uint8_t*))), 1)) {}

void TVexEntrySorter::Reserve(int64_t entries) {
    const int64_t n = FUseFiles ? std::min(entries, FRunCapacity) : entries;
    if (n > 0) FEntries.reserve(static_cast<size_t>(n * FEntrySize));
}

void TVexEntrySorter::Add(const uint8_t* entry) {
    const auto held = static_cast<int64_t>(FEntries.size()) / FEntrySize;
    if (FUseFiles && held >= FRunCapacity) SpillRun();
    // Grown by doubling, but never past a run: the working memory is the limit, not twice it.
    if (FUseFiles && FEntries.size() == FEntries.capacity())
        FEntries.reserve(static_cast<size_t>(
            std::min(std::max<int64_t>(held * 2, 64), FRunCapacity) * FEntrySize));
    FEntries.insert(FEntries.end(), entry, entry + FEntrySize);
}

std::vector<const uint8_t*> TVexEntrySorter::SortedEntries() {
    const size_t count = FEntries.size() / static_cast<size_t>(FEntrySize);
    std::vector<const uint8_t*> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = FEntries.data() + i * FEntrySize;
    // Equal entries keep their order of arrival, as in the merge.
    std::stable_sort(order.begin(), order.end(), [this](const uint8_t* a, const uint8_t* b) {
        return FCompare(a, b) < 0;
    });
    return order;
}

void TVexEntrySorter::SpillRun() {
    if (FEntries.empty()) return;
    if (FFile == nullptr) FFile = TVexFileStream::CreateTemporary();
    const std::vector<const uint8_t*> order = SortedEntries();
    const int32_t perChunk = std::max(kWriteChunk / FEntrySize, 1);
    std::vector<uint8_t> chunk(static_cast<size_t>(perChunk) * FEntrySize);
    const TRun run{FFileSize, static_cast<int64_t>(order.size())};
    if (FFile->Seek(FFileSize, soBeginning) != FFileSize)
        throw EVexException(err::IndexBuildRunWrite);
    for (size_t done = 0; done < order.size();) {
        const size_t n = std::min(order.size() - done, static_cast<size_t>(perChunk));
        for (size_t i = 0; i < n; ++i)
            std::memcpy(chunk.data() + i * FEntrySize, order[done + i], FEntrySize);
        const auto bytes = static_cast<int32_t>(n * FEntrySize);
        if (FFile->Write(chunk.data(), bytes) != bytes) throw EVexException(err::IndexBuildRunWrite);
        FFileSize += bytes;
        done += n;
    }
    FRuns.push_back(run);
    FEntries.clear();
}

void TVexEntrySorter::Drain(const std::function<void(const uint8_t*)>& take) {
    if (FRuns.empty()) {
        for (const uint8_t* entry : SortedEntries()) take(entry);
    } else {
        SpillRun();
        FEntries.shrink_to_fit();
        Merge(take);
    }
    FEntries.clear();
    FRuns.clear();
    FFile.reset();
    FFileSize = 0;
}

void TVexEntrySorter::Merge(const std::function<void(const uint8_t*)>& take) {
    // The working memory is shared among the runs' read buffers.
    const int64_t perRun =
        std::max<int64_t>(FWorkingBytes / static_cast<int64_t>(FRuns.size()) / FEntrySize, 1);
    struct TReader {
        TRun Left;  // what is still in the file
        std::vector<uint8_t> Buffer;
        int64_t Count = 0;  // entries in the buffer
        int64_t At = 0;     // bytes into the buffer of the current entry
        const uint8_t* Current() const { return Buffer.data() + At; }
    };
    std::vector<TReader> readers(FRuns.size());
    const auto fill = [&](TReader& r) {
        const int64_t n = std::min(r.Left.Count, perRun);
        const auto bytes = static_cast<int32_t>(n * FEntrySize);
        r.Buffer.resize(static_cast<size_t>(bytes));
        if (FFile->Seek(r.Left.Offset, soBeginning) != r.Left.Offset ||
            FFile->Read(r.Buffer.data(), bytes) != bytes)
            throw EVexException(err::IndexBuildRunRead);
        r.Left.Offset += bytes;
        r.Left.Count -= n;
        r.Count = n;
        r.At = 0;
    };
    // The heap's top is the least current entry; of equal ones the earlier run's.
    const auto later = [&](size_t a, size_t b) {
        const int32_t c = FCompare(readers[a].Current(), readers[b].Current());
        return c != 0 ? c > 0 : a > b;
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
    for (size_t i = 0; i < readers.size(); ++i) {
        readers[i].Left = FRuns[i];
        fill(readers[i]);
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
            fill(r);
        }
        heap.push(i);
    }
}

}  // namespace vex
