// Slot bitmap and slot access of a disk record page.
#include "engine/storage/disk/small_record_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/page_cache.h"

namespace vex {

// Stores fixed-size records in one page: a bitmap with one bit per slot comes first, then the
// slots themselves, and a slot's bytes mean something only while its bit is set. Additions take
// the lowest free slot, deletions only clear a bit, and both mark the page dirty, as updates do.
// Navigation and counting read the bitmap alone. The capacity charges each record its bytes plus
// one bit and holds one byte back for rounding: 1000 bytes with 100-byte records give 999 /
// 100.125, so 9 slots.
int32_t MaxRecordsOnPage(int32_t pageDataSize, int32_t recordSize) {
    return static_cast<int32_t>((pageDataSize - 1) / (recordSize + 0.125));
}

// The search starts after the given slot, so -1 finds the first used one.
int32_t TVexRecordSlots::NextUsed(int32_t slot) const {
    for (int32_t s = slot + 1; s < FMaxRecordsOnPage; ++s)
        if (IsUsed(s)) return s;
    return -1;
}

int32_t TVexRecordSlots::PriorUsed(int32_t slot) const {
    // Clamping lets a slot past the end start the search at the last slot.
    for (int32_t s = std::min<int32_t>(slot, FMaxRecordsOnPage) - 1; s >= 0; --s)
        if (IsUsed(s)) return s;
    return -1;
}

TVexSmallRecordPage::TVexSmallRecordPage(TVexPage* page, int32_t recordBufferSize,
                                         int32_t maxRecordsOnPage)
    : LPage(page),
      FData(page->PageData()),
      FRecordBufferSize(recordBufferSize),
      FMaxRecordsOnPage(maxRecordsOnPage),
      FRecordDataOffset((maxRecordsOnPage + 7) / 8) {
    // Bitmap and slots must fit together, summed in 64 bits so that a large product cannot wrap: 9
    // slots of 100 bytes need 2 + 900.
    if (maxRecordsOnPage < 0 ||
        page->PageDataSize() <
            int64_t{FRecordDataOffset} + int64_t{maxRecordsOnPage} * recordBufferSize)
        throw EVexException(err::InvalidRecordsOnPage);
}

// Slot 10 is bit 2 of byte 1. The range is not checked here.
bool TVexSmallRecordPage::IsUsed(int32_t slot) const {
    return (FData[slot >> 3] >> (slot & 7)) & 1;
}

// The page number is not compared, so the caller must have picked the right page.
bool TVexSmallRecordPage::ValidSlot(TVexPageItemID recordID) const {
    return recordID.ItemNo < FMaxRecordsOnPage && IsUsed(recordID.ItemNo);
}

uint8_t* TVexSmallRecordPage::Slot(int32_t slot) const {
    return FData + FRecordDataOffset + int64_t{slot} * FRecordBufferSize;
}

bool TVexSmallRecordPage::FindFreeSlot(int32_t& slot) const {
    for (int32_t b = 0; b < FRecordDataOffset; ++b) {
        if (FData[b] == 0xFF) continue;
        // The count of low set bits is the first free one: byte 1 holding 00000111 gives 8 + 3 =
        // 11.
        const int32_t s = b * 8 + std::countr_one(FData[b]);
        // The last byte may have bits beyond the last slot: with 10 slots, a second byte of
        // 00000011 gives 10, which means the page is full.
        if (s >= FMaxRecordsOnPage) return false;
        slot = s;
        return true;
    }
    return false;
}

// Spare bits of the last byte would be counted too, so they must stay zero; AddRecord never sets
// them.
int64_t TVexSmallRecordPage::GetRecordCount() const {
    int64_t count = 0;
    int32_t b = 0;
    // Every delete counts what is left: eight bytes of the bitmap at a time.
    for (; b + 8 <= FRecordDataOffset; b += 8) {
        uint64_t word = 0;
        std::memcpy(&word, FData + b, sizeof word);
        count += std::popcount(word);
    }
    for (; b < FRecordDataOffset; ++b) count += std::popcount(FData[b]);
    return count;
}

void TVexSmallRecordPage::AddRecord(const uint8_t* recordBuffer, TVexPageItemID& recordID) {
    int32_t slot = 0;
    // Thrown before the bitmap or any record byte has changed.
    if (!FindFreeSlot(slot)) throw EVexException(err::RecordPageFull);
    FData[slot >> 3] |= static_cast<uint8_t>(1u << (slot & 7));
    std::memcpy(Slot(slot), recordBuffer, FRecordBufferSize);
    LPage->SetIsDirty(true);
    recordID = {LPage->PageNo(), static_cast<uint16_t>(slot)};
}

bool TVexSmallRecordPage::UpdateRecord(const uint8_t* recordBuffer, TVexPageItemID recordID) {
    if (!ValidSlot(recordID)) return false;
    std::memcpy(Slot(recordID.ItemNo), recordBuffer, FRecordBufferSize);
    LPage->SetIsDirty(true);
    return true;
}

bool TVexSmallRecordPage::DeleteRecord(TVexPageItemID recordID) {
    if (!ValidSlot(recordID)) return false;
    // The record's bytes stay in place until a later add reuses the slot.
    FData[recordID.ItemNo >> 3] &= static_cast<uint8_t>(~(1u << (recordID.ItemNo & 7)));
    LPage->SetIsDirty(true);
    return true;
}

bool TVexSmallRecordPage::GetRecordBuffer(TVexPageItemID recordID, uint8_t* recordBuffer) const {
    if (!ValidSlot(recordID)) return false;
    std::memcpy(recordBuffer, Slot(recordID.ItemNo), FRecordBufferSize);
    return true;
}

// Points into the page itself without copying; null when the slot is free or out of range.
const uint8_t* TVexSmallRecordPage::RecordData(TVexPageItemID recordID) const {
    return ValidSlot(recordID) ? Slot(recordID.ItemNo) : nullptr;
}

void TVexSmallRecordPage::GetFirstRecordID(TVexPageItemID& recordID) const {
    recordID.PageNo = LPage->PageNo();
    for (int32_t s = 0; s < FMaxRecordsOnPage; ++s)
        if (IsUsed(s)) {
            recordID.ItemNo = static_cast<uint16_t>(s);
            return;
        }
    throw EVexException(err::NoFirstRecordOnPage, LPage->PageNo(),
                        static_cast<int32_t>(GetRecordCount()));
}

void TVexSmallRecordPage::GetLastRecordID(TVexPageItemID& recordID) const {
    recordID.PageNo = LPage->PageNo();
    for (int32_t s = FMaxRecordsOnPage - 1; s >= 0; --s)
        if (IsUsed(s)) {
            recordID.ItemNo = static_cast<uint16_t>(s);
            return;
        }
    throw EVexException(err::NoLastRecordOnPage);
}

// The starting slot need not be in use, so a walk can go on from a deleted record. On false the
// item number is unchanged.
bool TVexSmallRecordPage::GetNextRecordID(TVexPageItemID& recordID) const {
    recordID.PageNo = LPage->PageNo();
    const int32_t s = Slots().NextUsed(recordID.ItemNo);
    if (s < 0) return false;
    recordID.ItemNo = static_cast<uint16_t>(s);
    return true;
}

bool TVexSmallRecordPage::GetPriorRecordID(TVexPageItemID& recordID) const {
    recordID.PageNo = LPage->PageNo();
    const int32_t s = Slots().PriorUsed(recordID.ItemNo);
    if (s < 0) return false;
    recordID.ItemNo = static_cast<uint16_t>(s);
    return true;
}

// Counts from zero over used slots only: with slots 1, 4 and 6 in use, number 1 is slot 4.
void TVexSmallRecordPage::GetRecordID(int32_t recNoOnPage, TVexPageItemID& recordID) const {
    int32_t n = 0;
    for (int32_t s = 0; s < FMaxRecordsOnPage; ++s)
        if (IsUsed(s) && n++ == recNoOnPage) {
            recordID = {LPage->PageNo(), static_cast<uint16_t>(s)};
            return;
        }
    throw EVexException(err::NextPageRecordUnreadable);
}

// Inverse of GetRecordID: the used slots before this one, so slot 4 among 1, 4 and 6 gives 1.
int32_t TVexSmallRecordPage::GetRecNoOnPage(TVexPageItemID recordID) const {
    int32_t n = 0;
    const int32_t end = std::min<int32_t>(recordID.ItemNo, FMaxRecordsOnPage);
    for (int32_t s = 0; s < end; ++s) n += IsUsed(s);
    return n;
}

}  // namespace vex
