// The BLOB values of one in-memory table. A record buffer holds a 32-bit handle of its value in
// the first 4 bytes of the field (little-endian; 0 for none). A value is counted once per stored
// record that holds its handle; an unreferenced value is freed only by Collect, which the table
// calls when no open cursor can still hold a copy of an old record. Used under the table's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/table/handle_table.h"

namespace vex {

// One value: Int32 NumBlocks, Int64 UncompressedSize, then the compressed bytes.
struct TVexMemoryBLOB {
    static constexpr int32_t HeaderSize = 12;

    explicit TVexMemoryBLOB(uint8_t* block) : Block(block) {}
    ~TVexMemoryBLOB();
    TVexMemoryBLOB(const TVexMemoryBLOB&) = delete;
    TVexMemoryBLOB& operator=(const TVexMemoryBLOB&) = delete;

    int32_t NumBlocks() const;
    int64_t UncompressedSize() const;
    int64_t CompressedSize() const;
    const uint8_t* Data() const { return Block + HeaderSize; }
    uint8_t* Data() { return Block + HeaderSize; }

    uint8_t* Block;  // a MemoryManager block of HeaderSize + compressed size bytes; owned
    int32_t StoredRefs = 0;
};

class TVexMemoryBLOBTable {
  public:
    // A new value of compressedSize bytes (contents to be filled by the caller), not yet held by
    // any stored record. A full table raises 20311 with tableName.
    uint32_t Create(int32_t numBlocks, int64_t uncompressedSize, int64_t compressedSize,
                    const std::string& tableName);
    // nullptr for 0, a stale or a foreign handle.
    TVexMemoryBLOB* Get(uint32_t handle) const { return FHandles.Get(handle); }
    void AddStoredRef(uint32_t handle);
    void ReleaseStoredRef(uint32_t handle);
    // Frees a value no stored record holds yet (one that could not be filled).
    void Discard(uint32_t handle);
    // Frees every value no stored record holds.
    void Collect();
    void Clear();
    size_t Count() const { return FHandles.Count(); }

  private:
    TVexHandleTable<TVexMemoryBLOB> FHandles;
    std::vector<uint32_t> FUnreferenced;  // candidates for Collect
};

// The handle in a BLOB field of a memory record buffer.
uint32_t ReadBLOBHandle(const uint8_t* recordBuffer, int32_t memoryOffset);
void WriteBLOBHandle(uint8_t* recordBuffer, int32_t memoryOffset, uint32_t handle);

}  // namespace vex
