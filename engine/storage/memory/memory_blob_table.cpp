// BLOB values of in-memory tables, reference counted by stored records.
#include "engine/storage/memory/memory_blob_table.h"

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"

namespace vex {

TVexMemoryBLOB::~TVexMemoryBLOB() {
    try {
        // A destructor must not let an exception out, so a failure while freeing the block is
        // swallowed here.
        if (Block != nullptr) MemoryManager->FreeAndNil(Block);
    } catch (...) {
    }
}

int32_t TVexMemoryBLOB::NumBlocks() const {
    return GetLEInt32(Block);
}
int64_t TVexMemoryBLOB::UncompressedSize() const {
    return static_cast<int64_t>(GetLE64(Block + 4));
}
int64_t TVexMemoryBLOB::CompressedSize() const {
    // The compressed size is not stored in the header; it is what the block holds beyond the 12
    // header bytes, so a 112-byte block gives 100.
    return MemoryManager->GetMemoryBufferSize(Block) - HeaderSize;
}

uint32_t TVexMemoryBLOBTable::Create(int32_t numBlocks, int64_t uncompressedSize,
                                     int64_t compressedSize, const std::string& tableName) {
    TVexBlockGuard block(MemoryManager->GetMem(TVexMemoryBLOB::HeaderSize + compressedSize));
    PutLEInt32(block.Bytes(), numBlocks);
    PutLE64(block.Bytes() + 4, static_cast<uint64_t>(uncompressedSize));
    // Room is made before the handle exists, so the push_back below cannot throw and leave a value
    // that Collect would not find.
    FUnreferenced.reserve(FUnreferenced.size() + 1);
    auto value = std::make_unique<TVexMemoryBLOB>(block.Bytes());
    // The value owns the block from here. Releasing the guard any earlier would leak the block if
    // make_unique threw.
    block.Release();
    const uint32_t handle = FHandles.Add(std::move(value));
    if (handle == FHandles.NullHandle) throw EVexException(err::MemoryBlobTableFull, tableName);
    FUnreferenced.push_back(handle);
    return handle;
}

void TVexMemoryBLOBTable::AddStoredRef(uint32_t handle) {
    if (TVexMemoryBLOB* b = Get(handle)) ++b->StoredRefs;
}

void TVexMemoryBLOBTable::ReleaseStoredRef(uint32_t handle) {
    TVexMemoryBLOB* b = Get(handle);
    if (b == nullptr || b->StoredRefs == 0) return;
    // Only the step from 1 to 0 queues the handle. A value created, stored and released is thus
    // listed twice, which Collect tolerates.
    if (--b->StoredRefs == 0) FUnreferenced.push_back(handle);
}

void TVexMemoryBLOBTable::Discard(uint32_t handle) {
    if (const TVexMemoryBLOB* b = Get(handle); b != nullptr && b->StoredRefs == 0)
        FHandles.Remove(handle);
}

void TVexMemoryBLOBTable::Collect() {
    // Being listed is only a hint: a value stored since then has a count above 0 and stays, and a
    // handle already removed gives nullptr.
    for (const uint32_t h : FUnreferenced)
        if (const TVexMemoryBLOB* b = Get(h); b != nullptr && b->StoredRefs == 0)
            FHandles.Remove(h);
    FUnreferenced.clear();
}

void TVexMemoryBLOBTable::Clear() {
    FHandles.Clear();
    FUnreferenced.clear();
}

uint32_t ReadBLOBHandle(const uint8_t* recordBuffer, int32_t memoryOffset) {
    return GetLE32(recordBuffer + memoryOffset);
}

void WriteBLOBHandle(uint8_t* recordBuffer, int32_t memoryOffset, uint32_t handle) {
    PutLE32(recordBuffer + memoryOffset, handle);
}

}  // namespace vex
