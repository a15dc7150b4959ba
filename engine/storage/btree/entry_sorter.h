// Fixed-size index entries put in order for the build of a large index: sorted in memory up to a
// working size, past it as sorted runs in a temporary file that are merged on the way out, so
// the tree is filled in key order whatever order the records come in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/core/streams.h"

namespace vex {

class TVexEntrySorter {
  public:
    // The order of two entries: -1, 0 or 1.
    using TCompare = std::function<int32_t(const uint8_t*, const uint8_t*)>;
    // Memory of the sort: the entries in memory with their pointers, or the merge's read buffers.
    static constexpr int64_t DefaultWorkingBytes = int64_t{2} << 20;

    // Without files (useFiles false) every entry stays in memory.
    TVexEntrySorter(int32_t entrySize, TCompare compare, bool useFiles,
                    int64_t workingBytes = DefaultWorkingBytes);
    TVexEntrySorter(const TVexEntrySorter&) = delete;
    TVexEntrySorter& operator=(const TVexEntrySorter&) = delete;

    // Room for about this many entries (never more than a run holds), so that the entries are
    // not copied again and again as they come.
    void Reserve(int64_t entries);
    void Add(const uint8_t* entry);
    // Hands every entry to take, in order; once.
    void Drain(const std::function<void(const uint8_t*)>& take);
    int32_t RunCount() const { return static_cast<int32_t>(FRuns.size()); }

  private:
    struct TRun {
        int64_t Offset;  // bytes into the file
        int64_t Count;   // entries
    };
    // The entries in memory, in order.
    std::vector<const uint8_t*> SortedEntries();
    void SpillRun();
    void Merge(const std::function<void(const uint8_t*)>& take);

    const int32_t FEntrySize;
    TCompare FCompare;
    const bool FUseFiles;
    const int64_t FWorkingBytes;
    const int64_t FRunCapacity;  // entries held in memory before a run is spilled
    std::vector<uint8_t> FEntries;
    std::vector<TRun> FRuns;
    std::unique_ptr<TVexFileStream> FFile;
    int64_t FFileSize = 0;
};

}  // namespace vex
