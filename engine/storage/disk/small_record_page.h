// The slots of one record page of a disk table: a slot bitmap (bit s of byte s / 8, lowest bit
// first, set = used) at the start of the data area, then the fixed-size slots back to back.
// Works on a page it does not own; the caller pins the page and puts it back.
#pragma once

#include <cstdint>

#include "engine/storage/file/database_file_format.h"

namespace vex {

class TVexPage;

// Records per page for a stored record of recordSize bytes in a data area of pageDataSize bytes:
// one bit of bitmap per slot included, so the bitmap and the slots always fit.
int32_t MaxRecordsOnPage(int32_t pageDataSize, int32_t recordSize);

// The slots of a record page's data area, read only; the bytes may be a copy of the page.
class TVexRecordSlots {
  public:
    TVexRecordSlots(const uint8_t* data, int32_t recordBufferSize, int32_t maxRecordsOnPage)
        : FData(data),
          FRecordBufferSize(recordBufferSize),
          FMaxRecordsOnPage(maxRecordsOnPage),
          FRecordDataOffset((maxRecordsOnPage + 7) / 8) {}
    // The bytes of the bitmap and the slots: what a copy must hold.
    int64_t StoredSize() const {
        return FRecordDataOffset + int64_t{FMaxRecordsOnPage} * FRecordBufferSize;
    }
    bool IsUsed(int32_t slot) const { return (FData[slot >> 3] >> (slot & 7)) & 1; }
    const uint8_t* Slot(int32_t slot) const {
        return FData + FRecordDataOffset + int64_t{slot} * FRecordBufferSize;
    }
    // The first used slot after (before) slot; -1 when none. Slot numbers past the page's
    // slots count as its end.
    int32_t NextUsed(int32_t slot) const;
    int32_t PriorUsed(int32_t slot) const;

  private:
    const uint8_t* FData;
    int32_t FRecordBufferSize;
    int32_t FMaxRecordsOnPage;
    int32_t FRecordDataOffset;
};

class TVexSmallRecordPage {
  public:
    // 20140 when maxRecordsOnPage slots of recordBufferSize bytes do not fit the page.
    TVexSmallRecordPage(TVexPage* page, int32_t recordBufferSize, int32_t maxRecordsOnPage);

    // The lowest free slot; 20141 when none.
    void AddRecord(const uint8_t* recordBuffer, TVexPageItemID& recordID);
    // Each False when the slot is free.
    bool UpdateRecord(const uint8_t* recordBuffer, TVexPageItemID recordID);
    bool DeleteRecord(TVexPageItemID recordID);
    bool GetRecordBuffer(TVexPageItemID recordID, uint8_t* recordBuffer) const;
    // The stored bytes of a used slot on the page; nullptr when the slot is free.
    const uint8_t* RecordData(TVexPageItemID recordID) const;
    TVexRecordSlots Slots() const {
        return TVexRecordSlots(FData, FRecordBufferSize, FMaxRecordsOnPage);
    }
    // 20143 / 20144 on a page without records.
    void GetFirstRecordID(TVexPageItemID& recordID) const;
    void GetLastRecordID(TVexPageItemID& recordID) const;
    // The next (prior) used slot; False, with the slot unchanged, when none.
    bool GetNextRecordID(TVexPageItemID& recordID) const;
    bool GetPriorRecordID(TVexPageItemID& recordID) const;
    // The slot of the recNoOnPage-th used slot, from 0; 20146 when none.
    void GetRecordID(int32_t recNoOnPage, TVexPageItemID& recordID) const;
    // The number of used slots below the record's.
    int32_t GetRecNoOnPage(TVexPageItemID recordID) const;
    bool FindFreeSlot(int32_t& slot) const;
    int64_t GetRecordCount() const;

  private:
    bool IsUsed(int32_t slot) const;
    bool ValidSlot(TVexPageItemID recordID) const;
    uint8_t* Slot(int32_t slot) const;

    TVexPage* LPage;
    uint8_t* FData;
    int32_t FRecordBufferSize;
    int32_t FMaxRecordsOnPage;
    int32_t FRecordDataOffset;
};

}  // namespace vex
