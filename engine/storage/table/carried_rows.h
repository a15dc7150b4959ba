// The stored records of a table kept beside a temporary index, in the index's order: a walk
// along the index takes each record from here, one after another, instead of from its page,
// where the records of a table larger than the page cache would mostly miss. Valid only while
// the table's change counter and record count stand where they stood when it was made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/core/streams.h"
#include "engine/storage/file/database_file_format.h"

namespace vex {

class TVexCarriedRows {
  public:
    // Slots held in memory before the rest goes to a temporary file.
    static inline int64_t MemoryBytes = int64_t{1} << 20;
    // Whether index builds keep rows at all (tests compare with the table's own reads).
    static inline bool Kept = true;

    // storedSize is the size of a record's stored form; without files (useFiles false) rows past
    // the memory are not kept and the whole copy is given up.
    TVexCarriedRows(int32_t storedSize, bool useFiles);
    TVexCarriedRows(const TVexCarriedRows&) = delete;
    TVexCarriedRows& operator=(const TVexCarriedRows&) = delete;
    ~TVexCarriedRows();

    // The next record in the index's order; false once the copy is given up.
    bool Append(TVexPageItemID recordID, const uint8_t* stored);
    // The rows are complete; they describe the table at this state and count.
    bool Finish(int32_t tableState, int64_t recordCount);
    bool Describes(int32_t tableState, int64_t recordCount) const {
        return FComplete && tableState == FTableState && recordCount == FRecordCount;
    }
    // The stored form of the record, when it lies at a slot a walk would ask next (the slot after
    // the last one found, that one again, the one before it, or either end); else nullptr. Valid
    // until the next call.
    const uint8_t* Find(TVexPageItemID recordID);

    int64_t Count() const { return FCount; }

  private:
    const uint8_t* Slot(int64_t slot);
    bool Flush();

    const int32_t FSlotSize;
    const bool FUseFiles;
    int64_t FMemorySlots = 0;  // slots the memory holds; the file holds the ones after them
    std::vector<uint8_t> FMemory;
    std::unique_ptr<TVexFileStream> FFile;
    std::vector<uint8_t> FPending;  // slots waiting to be written
    std::vector<uint8_t> FWindow;   // slots read back from the file
    int64_t FWindowFirst = 0, FWindowCount = 0;
    int64_t FCount = 0;
    int64_t FNext = 0;
    bool FFailed = false;
    bool FComplete = false;
    int32_t FTableState = 0;
    int64_t FRecordCount = 0;
};

}  // namespace vex
