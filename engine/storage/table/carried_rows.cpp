// Carried rows: slots of (record ID, stored record) in memory, then in a temporary file read back
// a window at a time.
#include "engine/storage/table/carried_rows.h"

#include <algorithm>
#include <cstring>

namespace vex {

namespace {

// Writes and reads of the file go this many bytes at a time.
constexpr int64_t kChunkBytes = 64 * 1024;

}  // namespace

// A negative storedSize counts as 0, so a slot has room for at least the record ID.
TVexCarriedRows::TVexCarriedRows(int32_t storedSize, bool useFiles)
    : FSlotSize(TVexPageItemID::StoredSize + std::max(storedSize, 0)), FUseFiles(useFiles) {}

TVexCarriedRows::~TVexCarriedRows() = default;

bool TVexCarriedRows::Append(TVexPageItemID recordID, const uint8_t* stored) {
    if (FFailed) return false;
    // Once a file exists, further rows go to FPending, so memory holds the first slots and the
    // file the ones after them, in append order.
    std::vector<uint8_t>& to =
        FFile == nullptr && static_cast<int64_t>(FMemory.size()) + FSlotSize <= MemoryBytes
            ? FMemory
            : FPending;
    if (&to == &FPending) {
        // A partial copy is of no use to a walk, so the rows already held are freed too.
        if (!FUseFiles) {
            FFailed = true;
            FMemory = {};
            return false;
        }
        if (FFile == nullptr) {
            // FCount does not include the current row yet. With 1000 rows in memory, this row is
            // slot 1000 and lies at file offset 0.
            FMemorySlots = FCount;
            try {
                FFile = TVexFileStream::CreateTemporary();
            } catch (...) {
                // An exception and a null result end alike: the copy is given up and the caller
                // sees false, not an error.
                FFile.reset();
            }
            if (FFile == nullptr) {
                FFailed = true;
                FMemory = {};
                return false;
            }
        }
    }
    const size_t at = to.size();
    to.resize(at + static_cast<size_t>(FSlotSize));
    recordID.StoreTo(to.data() + at);
    std::memcpy(to.data() + at + TVexPageItemID::StoredSize, stored,
                static_cast<size_t>(FSlotSize - TVexPageItemID::StoredSize));
    ++FCount;
    if (&to == &FPending && static_cast<int64_t>(FPending.size()) >= kChunkBytes && !Flush())
        return false;
    return true;
}

bool TVexCarriedRows::Flush() {
    if (FPending.empty()) return true;
    const auto bytes = static_cast<int32_t>(FPending.size());
    bool written = false;
    try {
        written = FFile->Write(FPending.data(), bytes) == bytes;
    } catch (...) {
        written = false;
    }
    // Emptied after success and failure alike; the vector keeps its capacity for the next chunk.
    FPending.clear();
    if (!written) {
        FFailed = true;
        FMemory = {};
        FFile.reset();
    }
    return written;
}

bool TVexCarriedRows::Finish(int32_t tableState, int64_t recordCount) {
    // Nothing spilled, so the memory holds every slot and Slot never turns to the file.
    if (FFile == nullptr) FMemorySlots = FCount;
    if (FFailed || !Flush()) return false;
    FPending.shrink_to_fit();
    FMemory.shrink_to_fit();
    FTableState = tableState;
    FRecordCount = recordCount;
    // Set last, since Find and Describes refuse the copy until it is true.
    FComplete = true;
    return true;
}

const uint8_t* TVexCarriedRows::Slot(int64_t slot) {
    if (slot < FMemorySlots) return FMemory.data() + slot * FSlotSize;
    // The slot is outside the window, so the window is moved; pointers into its earlier content
    // are no longer valid.
    if (slot < FWindowFirst || slot >= FWindowFirst + FWindowCount) {
        // With 100-byte slots a window holds 65536 / 100 = 655 slots; a slot larger than a chunk
        // still gets a window of one.
        const int64_t perWindow = std::max<int64_t>(kChunkBytes / FSlotSize, 1);
        // A walk backwards reads the window that ends at the slot.
        int64_t first = slot >= FWindowFirst + FWindowCount || FWindowCount == 0
                            ? slot
                            : slot - perWindow + 1;
        // A backward window may reach into the memory's slots. With 1000 slots in memory, slot
        // 1200 gives 1200 - 655 + 1 = 546, raised to 1000, the file's first slot.
        first = std::max(first, FMemorySlots);
        const int64_t count = std::min(perWindow, FCount - first);
        const int64_t offset = (first - FMemorySlots) * FSlotSize;
        const auto bytes = static_cast<int32_t>(count * FSlotSize);
        FWindow.resize(static_cast<size_t>(bytes));
        // Marks the window empty before its bytes are overwritten, so a failed read cannot leave
        // stale slots that look valid.
        FWindowCount = 0;
        try {
            if (FFile->Seek(offset, soBeginning) != offset ||
                FFile->Read(FWindow.data(), bytes) != bytes)
                return nullptr;
        } catch (...) {
            return nullptr;
        }
        FWindowFirst = first;
        FWindowCount = count;
    }
    return FWindow.data() + (slot - FWindowFirst) * FSlotSize;
}

const uint8_t* TVexCarriedRows::Find(TVexPageItemID recordID) {
    if (!FComplete || FCount == 0) return nullptr;
    uint8_t id[TVexPageItemID::StoredSize];
    recordID.StoreTo(id);
    // After a hit at slot 7, FNext is 8 and the tries are 8, 7, 6, 0 and the last slot: forward
    // step, repeat, backward step, then the ends.
    const int64_t tries[] = {FNext, FNext - 1, FNext - 2, 0, FCount - 1};
    for (const int64_t slot : tries) {
        // Before the first hit FNext is 0, so -1 and -2 are skipped here.
        if (slot < 0 || slot >= FCount) continue;
        const uint8_t* at = Slot(slot);
        if (at == nullptr) return nullptr;
        if (std::memcmp(at, id, sizeof id) != 0) continue;
        FNext = slot + 1;
        return at + TVexPageItemID::StoredSize;
    }
    return nullptr;
}

}  // namespace vex
