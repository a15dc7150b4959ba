// The record manager of in-memory tables: memory record buffers in one growing block of slots,
// with a deletion bitmap. A record ID is (slot, 0). Slots are appended after the last live one
// and reused only when the table becomes empty.
#pragma once

#include <array>
#include <cstdint>

#include "engine/storage/table/record_manager.h"

namespace vex {

class TVexMemoryRecordManager : public TVexBaseRecordManager {
  public:
    // A record size of 0 raises 10011.
    TVexMemoryRecordManager(int32_t recordBufferSize, int32_t allocRecordsBy);
    ~TVexMemoryRecordManager() override;

    void Empty(int32_t sessionID) override;
    // A full block grows by half its size (at least FAllocRecordsBy slots) first; a refused
    // allocation stores nothing.
    bool AddRecord(int32_t sessionID, const uint8_t* recordBuffer,
                   TVexPageItemID& recordID) override;
    // False for a slot outside the live range or deleted.
    bool UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer,
                      TVexPageItemID recordID) override;
    // A deleted last record moves recordID to the new last one.
    bool DeleteRecord(int32_t sessionID, TVexPageItemID& recordID) override;
    // Puts a deleted record back into its slot (a rollback); false when the slot is live or was
    // given up by Empty.
    bool RestoreRecord(int64_t slot, const uint8_t* recordBuffer);
    void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo) override;
    int32_t CompareRecordID(TVexPageItemID recordID1, TVexPageItemID recordID2) override;
    int64_t GetApproximateRecNo(int32_t sessionID, TVexPageItemID recordID) override;

    // Record number (from 1) to slot, -1 when out of range; FRecordCount + 1 gives the slot
    // after the last.
    int64_t RecNoToSlot(int64_t recNo) const;
    // Slot to record number (from 1); -1 for a slot never allocated.
    int64_t SlotToRecNo(int64_t slot) const;
    bool IsSlotLive(int64_t slot) const;
    // The stored bytes of a live slot; nullptr otherwise.
    const uint8_t* SlotBuffer(int64_t slot) const;

    uint8_t* FRecordBuffer = nullptr;
    uint8_t* FDeleteFlagBuffer = nullptr;
    int32_t FAllocatedRecordCount = 0;
    int32_t FAllocRecordsBy;
    int32_t FFirstRecordID = 0;
    int32_t FLastRecordID = 0;
    std::array<uint8_t, 256> FBitsTable{};
    bool FNoRecordsDeleted = true;

  private:
    bool IsDeleted(int64_t slot) const { return (FDeleteFlagBuffer[slot >> 3] >> (slot & 7)) & 1; }
    void SetDeleted(int64_t slot, bool value) {
        if (value)
            FDeleteFlagBuffer[slot >> 3] |= static_cast<uint8_t>(1u << (slot & 7));
        else
            FDeleteFlagBuffer[slot >> 3] &= static_cast<uint8_t>(~(1u << (slot & 7)));
    }
    void FreeBuffers() noexcept;
    // Grows the slot block and the bitmap to count slots; raises on a refused allocation.
    void GrowSlots(int64_t count);
};

}  // namespace vex
