// Memory record manager: slot block, deletion bitmap and record-number mapping.
#include "engine/storage/memory/memory_record_manager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"

namespace vex {

namespace {

// Grows an engine block, allocating it the first time.
void Grow(uint8_t*& block, int64_t size) {
    // The pointer is passed by reference because a reallocation may move the block. Bytes gained
    // by growing are not initialised here, so each slot's deletion bit has to be set before it is
    // read.
    if (block == nullptr)
        block = MemoryManager->GetMemAs<uint8_t>(size);
    else
        MemoryManager->ReallocMemAs(block, size);
}

}  // namespace

// The step is at least 1: with 0, the first AddRecord would grow to no slots and then write a
// record outside the block.
TVexMemoryRecordManager::TVexMemoryRecordManager(int32_t recordBufferSize, int32_t allocRecordsBy)
    : TVexBaseRecordManager(recordBufferSize), FAllocRecordsBy(std::max(allocRecordsBy, 1)) {
    if (recordBufferSize <= 0) throw EVexException(err::MemoryInvalidRecordSize);
    // The table gives the number of clear bits in a byte, that is, the live slots among eight. A
    // byte with bits 0 and 2 set gives 6.
    for (int b = 0; b < 256; ++b)
        FBitsTable[b] = static_cast<uint8_t>(8 - std::popcount(unsigned(b)));
}

TVexMemoryRecordManager::~TVexMemoryRecordManager() {
    FreeBuffers();
}

void TVexMemoryRecordManager::FreeBuffers() noexcept {
    try {
        if (FRecordBuffer != nullptr) MemoryManager->FreeAndNil(FRecordBuffer);
        if (FDeleteFlagBuffer != nullptr) MemoryManager->FreeAndNil(FDeleteFlagBuffer);
    } catch (...) {
    }
}

void TVexMemoryRecordManager::Empty(int32_t) {
    AssertDatabaseLocked();
    // FreeAndNil leaves both pointers null, which is how Grow knows to allocate anew for the next
    // record.
    FreeBuffers();
    FAllocatedRecordCount = 0;
    FRecordCount = 0;
    FFirstRecordID = FLastRecordID = 0;
}

bool TVexMemoryRecordManager::IsSlotLive(int64_t slot) const {
    // The count is tested first: an empty table has first and last both 0, so the range alone
    // would accept slot 0, and there may be no bitmap to look at.
    return FRecordCount > 0 && slot >= FFirstRecordID && slot <= FLastRecordID && !IsDeleted(slot);
}

const uint8_t* TVexMemoryRecordManager::SlotBuffer(int64_t slot) const {
    // The pointer goes straight into the slot block and holds only until the block is next grown
    // or freed, so it must not be kept across AddRecord or Empty.
    return IsSlotLive(slot) ? FRecordBuffer + slot * FRecordBufferSize : nullptr;
}

void TVexMemoryRecordManager::GrowSlots(int64_t count) {
    // Both blocks are grown before anything is recorded, so a refused allocation (the memory
    // limit) leaves the table as it was.
    Grow(FRecordBuffer, count * FRecordBufferSize);
    // The bitmap size is rounded up to whole bytes: 9 slots need 2.
    Grow(FDeleteFlagBuffer, (count + 7) / 8);
    FAllocatedRecordCount = static_cast<int32_t>(count);
}

bool TVexMemoryRecordManager::AddRecord(int32_t, const uint8_t* recordBuffer,
                                        TVexPageItemID& recordID) {
    AssertDatabaseLocked();
    // DeleteRecord moves FLastRecordID back past deleted slots, so slots freed at the end are used
    // again: after slot 9 is deleted and 8 is live, the next record goes to 9. An empty table
    // starts over at 0.
    const int64_t slot = FRecordCount > 0 ? int64_t{FLastRecordID} + 1 : 0;
    if (slot >= INT32_MAX) return false;
    if (slot >= FAllocatedRecordCount) {
        // Growing by half the block keeps the copies of a growing table linear in its size; a
        // fixed step would copy the whole block every few rows. Near the memory limit the
        // smallest step is tried before giving up.
        const int64_t step = int64_t{FAllocRecordsBy};
        // With a step of 1000, a table of 1000 slots grows to 2000 and one of 10000 grows to
        // 15000.
        const int64_t wide = std::max(step, int64_t{FAllocatedRecordCount} / 2);
        try {
            GrowSlots(std::min<int64_t>(int64_t{FAllocatedRecordCount} + wide, INT32_MAX));
        } catch (const EVexException&) {
            // When the wide step was already the smallest, a second try would ask for the same
            // size again.
            if (wide == step) throw;
            GrowSlots(std::min<int64_t>(int64_t{FAllocatedRecordCount} + step, INT32_MAX));
        }
    }
    std::memcpy(FRecordBuffer + slot * FRecordBufferSize, recordBuffer, FRecordBufferSize);
    // The bit of a new slot is uninitialised and that of a reused slot says deleted, so it is
    // cleared explicitly.
    SetDeleted(slot, false);
    recordID = {static_cast<int32_t>(slot), 0};
    if (FRecordCount == 0) FFirstRecordID = static_cast<int32_t>(slot);
    FLastRecordID = static_cast<int32_t>(slot);
    ++FRecordCount;
    ++FTableState;
    return true;
}

bool TVexMemoryRecordManager::UpdateRecord(int32_t, const uint8_t* recordBuffer,
                                           TVexPageItemID recordID) {
    AssertDatabaseLocked();
    // A deleted slot is not a record: writing it would report a change that no reader sees.
    if (!IsSlotLive(recordID.PageNo)) return false;
    // The slot is widened before multiplying, since the byte offset can pass 32 bits: slot 3000000
    // with 1000-byte records lies at 3000000000.
    std::memcpy(FRecordBuffer + int64_t{recordID.PageNo} * FRecordBufferSize, recordBuffer,
                FRecordBufferSize);
    ++FTableState;
    return true;
}

bool TVexMemoryRecordManager::DeleteRecord(int32_t, TVexPageItemID& recordID) {
    AssertDatabaseLocked();
    recordID.ItemNo = 0;
    const int32_t slot = recordID.PageNo;
    if (!IsSlotLive(slot)) return false;
    SetDeleted(slot, true);
    --FRecordCount;
    if (FRecordCount > 0) {
        // At least one live record remains, so both searches end at it. With slot 1 already
        // deleted, deleting slot 0 moves the first record to slot 2 if that is live. Both ends
        // must be live slots, because GetRecordBuffer stops its own searches there.
        if (slot == FFirstRecordID)
            while (IsDeleted(FFirstRecordID)) ++FFirstRecordID;
        if (slot == FLastRecordID) {
            while (IsDeleted(FLastRecordID)) --FLastRecordID;
            recordID.PageNo = FLastRecordID;
        }
    } else {
        FFirstRecordID = FLastRecordID = 0;
    }
    // This is set even when the last record went and left no gap. The number conversions then
    // count through the bitmap, and RestoreRecord works the flag out again.
    FNoRecordsDeleted = false;
    ++FTableState;
    return true;
}

bool TVexMemoryRecordManager::RestoreRecord(int64_t slot, const uint8_t* recordBuffer) {
    AssertDatabaseLocked();
    // Empty sets the allocated count to 0, so a slot from before it is refused until the table has
    // grown over that slot again.
    if (slot < 0 || slot >= FAllocatedRecordCount || IsSlotLive(slot)) return false;
    // Slots between the live range and the restored one are deleted records; bits outside the
    // live range mean nothing until they are set here.
    auto markDeleted = [&](int64_t from, int64_t to) {
        for (int64_t s = from; s < to; ++s) SetDeleted(s, true);
    };
    if (FRecordCount == 0) {
        markDeleted(0, slot);
        FFirstRecordID = FLastRecordID = static_cast<int32_t>(slot);
    } else if (slot > FLastRecordID) {
        // With live slots up to 3, restoring slot 6 marks 4 and 5 as deleted; otherwise leftover
        // bits could make them appear as records.
        markDeleted(int64_t{FLastRecordID} + 1, slot);
        FLastRecordID = static_cast<int32_t>(slot);
    } else if (slot < FFirstRecordID) {
        // Nothing needs marking here: the first record moves up only past deleted slots, and a
        // restore into an empty table marks everything below its slot.
        FFirstRecordID = static_cast<int32_t>(slot);
    }
    std::memcpy(FRecordBuffer + slot * FRecordBufferSize, recordBuffer, FRecordBufferSize);
    SetDeleted(slot, false);
    ++FRecordCount;
    ++FTableState;
    // There are no gaps exactly when the records fill the slots from 0 to the last: last slot 4
    // with 5 records is gapless, last slot 5 with 5 records is not.
    FNoRecordsDeleted = FFirstRecordID == 0 && int64_t{FLastRecordID} + 1 == FRecordCount;
    return true;
}

void TVexMemoryRecordManager::GetRecordBuffer(int32_t, TVexNavigationInfo& info) {
    AssertDatabaseLocked();
    if (FRecordCount == 0) {
        info.GetRecordResult = grrEOF;
        return;
    }
    int64_t s = info.RecordID.PageNo;
    TVexGetRecordResult result = grrOK;
    // FirstPosition means before the first record, so there is no current or prior one. The flag
    // is cleared only when the move succeeds; LastPosition mirrors this at the other end.
    if (info.FirstPosition) {
        if (info.GetRecordMode == grmCurrent)
            result = grrError;
        else if (info.GetRecordMode == grmPrior)
            result = grrBOF;
        else {
            s = FFirstRecordID;
            info.FirstPosition = false;
        }
    } else if (info.LastPosition) {
        if (info.GetRecordMode == grmCurrent)
            result = grrError;
        else if (info.GetRecordMode == grmNext)
            result = grrEOF;
        else {
            s = FLastRecordID;
            info.LastPosition = false;
        }
    } else if (info.GetRecordMode == grmCurrent) {
        result = IsSlotLive(s) ? grrOK : grrError;
    } else if (info.GetRecordMode == grmNext) {
        if (s >= FLastRecordID) {
            result = grrEOF;
        } else {
            // The position may be a slot deleted since, even one below the first live record. From
            // slot 1 with the first record now at 4, the search starts at 4.
            s = std::max<int64_t>(s + 1, FFirstRecordID);
            while (IsDeleted(s)) ++s;  // FLastRecordID is live, so this stops there at the latest
        }
    } else {
        if (s <= FFirstRecordID) {
            result = grrBOF;
        } else {
            // Starting no higher than the last record matters because bits beyond it may be
            // uninitialised: from slot 9 with the last record at 6, the result is 6.
            s = std::min<int64_t>(s - 1, FLastRecordID);
            while (IsDeleted(s)) --s;  // stops at FFirstRecordID at the latest
        }
    }
    info.GetRecordResult = result;
    // On any other result the caller's record ID and buffer stay as they were.
    if (result == grrOK) {
        info.RecordID = {static_cast<int32_t>(s), 0};
        if (info.RecordBuffer != nullptr)
            std::memcpy(info.RecordBuffer, FRecordBuffer + s * FRecordBufferSize,
                        FRecordBufferSize);
    }
}

int32_t TVexMemoryRecordManager::CompareRecordID(TVexPageItemID recordID1,
                                                 TVexPageItemID recordID2) {
    return recordID1.PageNo > recordID2.PageNo ? 1 : recordID1.PageNo < recordID2.PageNo ? -1 : 0;
}

int64_t TVexMemoryRecordManager::GetApproximateRecNo(int32_t, TVexPageItemID recordID) {
    AssertDatabaseLocked();
    const int64_t s = recordID.PageNo;
    if (FRecordCount == 0 || s < FFirstRecordID || s > FLastRecordID) return -1;
    if (FRecordCount == 1) return 1;
    const double r =
        double(s - FFirstRecordID) / double(FRecordCount) * double(FLastRecordID - FFirstRecordID);
    return static_cast<int64_t>(std::nearbyint(r)) + 1;
}

int64_t TVexMemoryRecordManager::RecNoToSlot(int64_t recNo) const {
    // r counts from 0. A value equal to FRecordCount is let through as the position after the last
    // record.
    const int64_t r = recNo - 1;
    if (r < 0 || r > FRecordCount) return -1;
    if (FNoRecordsDeleted) return r;
    if (r == FRecordCount) return int64_t{FLastRecordID} + 1;
    // Live records before each bitmap byte, eight slots a step, until the byte holding record r.
    int64_t seen = 0;
    // This is the number of bytes up to the one holding the last record: 1 for last slot 7, 2 for
    // last slot 8.
    const int64_t bytes = (int64_t{FLastRecordID} + 8) / 8;
    for (int64_t i = 0; i < bytes; ++i) {
        const uint8_t flags = FDeleteFlagBuffer[i];
        int64_t live = FBitsTable[flags];
        // Slots past the last record hold no live records, whatever their bits say.
        if (i == bytes - 1)
            for (int64_t b = 0; b < 8; ++b)
                if (i * 8 + b > FLastRecordID && !((flags >> b) & 1)) --live;
        // With slots 0 to 9 and slot 2 deleted, record 9 has r = 8. Byte 0 holds 7 live slots and
        // is skipped; in byte 1, slot 8 brings seen to 8, so slot 9 is the answer.
        if (seen + live > r) {
            for (int64_t b = 0; b < 8; ++b) {
                if ((flags >> b) & 1) continue;
                if (seen == r) return i * 8 + b;
                ++seen;
            }
        }
        seen += live;
    }
    return -1;
}

int64_t TVexMemoryRecordManager::SlotToRecNo(int64_t slot) const {
    if (slot < 0 || slot >= FAllocatedRecordCount) return -1;
    if (FNoRecordsDeleted) return slot + 1;
    if (FRecordCount == 0) return 0;
    const int64_t last = std::min<int64_t>(slot, FLastRecordID);
    int64_t count = 0;
    // Whole bytes before the slot's own are counted by table, the rest bit by bit. In the same
    // example slot 9 gives 7 + 2 = 9, the inverse of RecNoToSlot. Once the bitmap is in use, a
    // deleted slot gets the number of the live record before it, so slot 2 gives 2.
    for (int64_t i = 0; i < last / 8; ++i) count += FBitsTable[FDeleteFlagBuffer[i]];
    for (int64_t s = (last / 8) * 8; s <= last; ++s) count += IsDeleted(s) ? 0 : 1;
    return count;
}

}  // namespace vex
