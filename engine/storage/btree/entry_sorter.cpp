// Entry sorter: the entries held and the sorted runs in one temporary file.
#include "engine/storage/btree/entry_sorter.h"

#include <cstring>

#include "engine/storage/errors.h"

namespace vex {

namespace {

// Runs are written through a buffer of this size, so a run costs few writes.
constexpr int32_t kWriteChunk = 64 * 1024;

}  // namespace

TVexEntryRuns::TVexEntryRuns(int32_t entrySize, bool useFiles, int64_t workingBytes)
    : FEntrySize(std::max(entrySize, 1)),
      FUseFiles(useFiles),
      FWorkingBytes(std::max<int64_t>(workingBytes, 1)),
      // Each entry in memory also takes a pointer while it is sorted.
      FRunCapacity(std::max<int64_t>(
          FWorkingBytes / (FEntrySize + static_cast<int64_t>(sizeof(const uint8_t*))), 1)) {}

TVexEntryRuns::~TVexEntryRuns() = default;

void TVexEntryRuns::Reserve(int64_t entries) {
    const int64_t n = FUseFiles ? std::min(entries, FRunCapacity) : entries;
    if (n > 0) FEntries.reserve(static_cast<size_t>(n * FEntrySize));
}

void TVexEntryRuns::Append(const uint8_t* entry) {
    // Grown by doubling, but never past a run: the working memory is the limit, not twice it.
    if (FUseFiles && FEntries.size() == FEntries.capacity())
        FEntries.reserve(static_cast<size_t>(
            std::min(std::max<int64_t>(Held() * 2, 64), FRunCapacity) * FEntrySize));
    FEntries.insert(FEntries.end(), entry, entry + FEntrySize);
}

std::vector<const uint8_t*> TVexEntryRuns::Pointers() const {
    const auto count = static_cast<size_t>(Held());
    std::vector<const uint8_t*> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = FEntries.data() + i * FEntrySize;
    return order;
}

void TVexEntryRuns::WriteRun(const std::vector<const uint8_t*>& order) {
    if (FFile == nullptr) FFile = TVexFileStream::CreateTemporary();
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

void TVexEntryRuns::Fill(TReader& r, int64_t perRun) {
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
}

void TVexEntryRuns::Clear() {
    FEntries.clear();
    FRuns.clear();
    FFile.reset();
    FFileSize = 0;
}

}  // namespace vex
