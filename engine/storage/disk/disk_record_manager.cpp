// The disk record manager: record pages chosen through the record page index, navigation over
// pages and slots, record numbers, and the repair scan.
#include "engine/storage/disk/disk_record_manager.h"

#include <cstring>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/streams.h"
#include "engine/storage/disk/small_record_page.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/space/free_space_manager.h"
#include "engine/storage/table/field_manager.h"

namespace vex {

// Stores the fixed-size records of one table on record pages and finds them again by page and
// slot. FRecordPageIndex names the table's pages, offers one with room for a new record and leads
// navigation from page to page, while TVexSmallRecordPage handles the slots within a page.
// Whatever adds or deletes a record must therefore change the page, the index and FRecordCount
// together, and count FTableState up so that remembered positions are noticed as stale. Init must
// run first, as it sets the sizes and the conversion buffer the other methods use. The record
// operations expect the caller to hold the database lock.
TVexDiskRecordManager::TVexDiskRecordManager(TVexDiskPageManager& pageManager,
                                             TVexBaseFieldManager& fieldManager, int32_t tableID)
    : TVexBaseRecordManager(0),
      FRecordPageIndex(&pageManager),
      LPageManager(pageManager),
      LFieldManager(fieldManager),
      FTableID(tableID) {}

TVexPage* TVexDiskRecordManager::Page(TVexSessionID sessionID, TVexPageNo pageNo,
                                      int32_t pageType) {
    return LPageManager.GetPage(sessionID, pageNo, pageType, true);
}

// Resets the record count and table state as well, so LoadMostUpdated has to come after it, not
// before.
void TVexDiskRecordManager::Init(int32_t recordBufferSize, int32_t diskRecordBufferSize,
                                 int32_t fieldCount) {
    FRecordBufferSize = recordBufferSize;
    FDiskRecordBufferSize = diskRecordBufferSize;
    FTempDiskRecordBuffer.assign(static_cast<size_t>(diskRecordBufferSize), 0);
    FMaxRecordsOnPage = vex::MaxRecordsOnPage(LPageManager.PageDataSize(), diskRecordBufferSize);
    // The limit follows from the page's data size and the record size; zero or less means that not
    // even one record fits on a page.
    if (FMaxRecordsOnPage <= 0) throw EVexException(err::RecordTooLargeForPage);
    FRecordPageIndex.SetMaxRecordsOnPage(FMaxRecordsOnPage);
    FRecordCount = 0;
    FTableState = 0;
    FLastAutoIncValues.assign(static_cast<size_t>(fieldCount), 0);
}

// The pages are found by walking the index, so the index is emptied only after the last of them
// has been removed.
void TVexDiskRecordManager::Empty(int32_t sessionID) {
    AssertDatabaseLocked();
    int32_t pageNo = 0;
    if (FRecordPageIndex.GetFirstRecordPage(sessionID, pageNo)) {
        do {
            LPageManager.RemovePage(TVexSessionID(sessionID), TVexPageNo(pageNo));
        } while (FRecordPageIndex.GetNextRecordPage(sessionID, pageNo, pageNo));
    }
    FTableState = 0;
    FRecordPageIndex.EmptyIndex(sessionID);
    FRecordCount = 0;
}

bool TVexDiskRecordManager::AddRecord(int32_t sessionID, const uint8_t* recordBuffer,
                                      TVexPageItemID& recordID) {
    AssertDatabaseLocked();
    int32_t pageNo = 0;
    TVexPage* raw = nullptr;
    TVexKeyPath found;
    // On success found holds the path to the page's index entry, which spares AddRecord of the
    // index a second search further down.
    const bool onFound = FRecordPageIndex.FindPageForNewRecord(sessionID, pageNo, &found);
    if (onFound) {
        raw = Page(TVexSessionID(sessionID), TVexPageNo(pageNo), ptTableRecord);
    } else {
        raw = LPageManager.AddPage(TVexSessionID(sessionID), ptTableRecord);
        // The table ID is what marks the page as this table's: IsValidRecordPage and
        // RebuildRecordPageIndex both compare it, and without it the page would be refused when
        // read.
        TVexDiskPageHeaderView{raw->PageHeader()}.SetObjectID(FTableID);
    }
    TVexPinnedPage page(LPageManager, raw);
    TVexSmallRecordPage records(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    // FTempDiskRecordBuffer is shared by all inserts and updates of the table; the database lock
    // keeps two of them from filling it at once.
    LFieldManager.MemRecordBufferToDiskRecordBuffer(recordBuffer, FTempDiskRecordBuffer.data());
    records.AddRecord(FTempDiskRecordBuffer.data(), recordID);
    ++FRecordCount;
    ++FTableState;
    // The record page is not a page of the index: the entry found is still the page's.
    FRecordPageIndex.AddRecord(sessionID, page->PageNo(), 1, onFound ? &found : nullptr);
    return true;
}

// The record is overwritten in its slot and keeps its ID, so neither the index nor FRecordCount
// changes. False, with the table state unchanged, when the page does not accept the ID.
bool TVexDiskRecordManager::UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer,
                                         TVexPageItemID recordID) {
    AssertDatabaseLocked();
    TVexPinnedPage page(LPageManager,
                        Page(TVexSessionID(sessionID), TVexPageNo(recordID.PageNo), ptTableRecord));
    TVexSmallRecordPage records(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    LFieldManager.MemRecordBufferToDiskRecordBuffer(recordBuffer, FTempDiskRecordBuffer.data());
    if (!records.UpdateRecord(FTempDiskRecordBuffer.data(), recordID)) return false;
    ++FTableState;
    return true;
}

bool TVexDiskRecordManager::DeleteRecord(int32_t sessionID, TVexPageItemID& recordID) {
    AssertDatabaseLocked();
    TVexPinnedPage page(LPageManager,
                        Page(TVexSessionID(sessionID), TVexPageNo(recordID.PageNo), ptTableRecord));
    TVexSmallRecordPage records(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    if (!records.DeleteRecord(recordID)) return false;
    --FRecordCount;
    ++FTableState;
    // Read while the page still exists, as both steps below depend on it. Deleting one of three
    // records leaves 2, and just the index entry changes; deleting the last leaves 0, and the page
    // itself is removed.
    const auto left = static_cast<int32_t>(records.GetRecordCount());
    if (left == 0) LPageManager.RemovePage(TVexSessionID(sessionID), TVexPageNo(recordID.PageNo));
    FRecordPageIndex.DeleteRecord(sessionID, recordID.PageNo, left);
    return true;
}

// Fetches the page of a remembered position. The page may have been freed since, or put to another
// use, so any page type is accepted here and IsValidRecordPage decides; a null result counts as
// not valid there.
TVexPage* TVexDiskRecordManager::CurrentPage(int32_t sessionID, int32_t pageNo) {
    try {
        return Page(TVexSessionID(sessionID), TVexPageNo(pageNo), AnyPageType);
    } catch (const EVexException& e) {
        // A page freed past the file's new end is gone, not damage.
        if (e.NativeError == err::ErrorReadingPage.Code) return nullptr;
        throw;
    }
}

// Tells whether a page can be read as one of this table's record pages: its state, its type and
// its owner must all fit.
bool TVexDiskRecordManager::IsValidRecordPage(TVexPage* page) {
    if (page == nullptr) return false;
    const TVexFreeSpaceManager* fsm = LPageManager.FreeSpaceManager();
    // With header errors suppressed, or in a file older than DBMinimumVersion, the header is not
    // consulted and any page that could be fetched passes. Callers that need the owner for certain
    // must compare the object ID themselves, as RebuildRecordPageIndex does.
    if ((fsm != nullptr && fsm->SuppressDBHeaderErrors()) ||
        LPageManager.DBHeader().Version < DBMinimumVersion)
        return true;
    const TVexDiskPageHeaderView header{page->PageHeader()};
    if (header.State() > PageStateUnknown - 2) return false;
    if (header.PageType() != ptTableRecord) return false;
    return header.ObjectID() == FTableID;
}

bool TVexDiskRecordManager::CopyRecord(TVexPage* page, TVexPageItemID recordID,
                                       TVexNavigationInfo& info) {
    return CopyRecord(TVexSmallRecordPage(page, FDiskRecordBufferSize, FMaxRecordsOnPage),
                      recordID, info);
}

// False, with info untouched, when the ID has no record on the page. StoredRecord and RecordBuffer
// are each optional: the first gets the bytes as they lie on the page, the second the converted
// record.
bool TVexDiskRecordManager::CopyRecord(const TVexSmallRecordPage& records,
                                       TVexPageItemID recordID, TVexNavigationInfo& info) {
    const uint8_t* stored = records.RecordData(recordID);
    if (stored == nullptr) return false;
    if (info.StoredRecord != nullptr)
        std::memcpy(info.StoredRecord, stored, static_cast<size_t>(FDiskRecordBufferSize));
    CopyStored(stored, recordID, info);
    return true;
}

// Leaves info standing on the record. Clearing both position flags matters: GetRecordBuffer looks
// at them first, and one left set would send the next step back to an end of the table instead of
// on from RecordID.
void TVexDiskRecordManager::CopyStored(const uint8_t* stored, TVexPageItemID recordID,
                                       TVexNavigationInfo& info) {
    if (info.RecordBuffer != nullptr)
        LFieldManager.DiskRecordBufferToMemRecordBuffer(stored, info.RecordBuffer);
    info.RecordID = recordID;
    info.GetRecordResult = grrOK;
    info.FirstPosition = false;
    info.LastPosition = false;
}

// The number of bytes CopyRecord puts into StoredRecord; 0 for an encrypted file.
int32_t TVexDiskRecordManager::StoredRecordSize() const {
    return LPageManager.Encrypted() ? 0 : FDiskRecordBufferSize;
}

// Delivers a record from bytes saved earlier, with no page read; info ends up as if the record had
// just been fetched.
void TVexDiskRecordManager::LoadStoredRecord(const uint8_t* stored, TVexPageItemID recordID,
                                             TVexNavigationInfo& info) {
    CopyStored(stored, recordID, info);
}

// The first (last) record of the table, from before its start (after its end).
void TVexDiskRecordManager::FromEnd(int32_t sessionID, TVexNavigationInfo& info, bool first) {
    // The result to be reported when the loop ends without a record. It stands when a page is
    // refused, and also when the index has no page although FRecordCount is not 0.
    info.GetRecordResult = grrError;
    int32_t pageNo = 0;
    bool found = first ? FRecordPageIndex.GetFirstRecordPage(sessionID, pageNo)
                       : FRecordPageIndex.GetLastRecordPage(sessionID, pageNo);
    for (; found; found = first ? FRecordPageIndex.GetNextRecordPage(sessionID, pageNo, pageNo)
                                : FRecordPageIndex.GetPriorRecordPage(sessionID, pageNo, pageNo)) {
        try {
            TVexPinnedPage page(LPageManager, CurrentPage(sessionID, pageNo));
            if (!IsValidRecordPage(page.get())) {
                // The loop's own step then moves on. With pages 5, 9 and 12 and a damaged page 5,
                // the first record comes from 9, and the last still from 12.
                if (FSkipUnreadablePages) continue;
                return;
            }
            TVexSmallRecordPage records(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
            TVexPageItemID id;
            if (first)
                records.GetFirstRecordID(id);
            else
                records.GetLastRecordID(id);
            // Without FSkipUnreadablePages the first page decides: either its record was copied or
            // grrError remains.
            if (CopyRecord(records, id, info) || !FSkipUnreadablePages) return;
        } catch (const EVexException&) {
            if (!FSkipUnreadablePages) throw;
        }
    }
    // When pages may be skipped, running out of them is an ordinary end of the table and not an
    // error.
    if (FSkipUnreadablePages) info.GetRecordResult = first ? grrEOF : grrBOF;
}

void TVexDiskRecordManager::GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& info) {
    AssertDatabaseLocked();
    // An empty table answers grrEOF in every mode, grmPrior and grmCurrent included, without
    // touching a page.
    if (FRecordCount == 0) {
        info.GetRecordResult = grrEOF;
        return;
    }
    // Before the first record, grmNext goes to the first one, grmPrior is at the start already,
    // and grmCurrent has no record to give. The LastPosition case below mirrors this.
    if (info.FirstPosition) {
        if (info.GetRecordMode == grmNext)
            FromEnd(sessionID, info, true);
        else
            info.GetRecordResult = info.GetRecordMode == grmPrior ? grrBOF : grrError;
        return;
    }
    if (info.LastPosition) {
        if (info.GetRecordMode == grmPrior)
            FromEnd(sessionID, info, false);
        else
            info.GetRecordResult = info.GetRecordMode == grmNext ? grrEOF : grrError;
        return;
    }
    const int32_t pageNo = info.RecordID.PageNo;
    switch (info.GetRecordMode) {
        case grmCurrent: {
            TVexPinnedPage page(LPageManager, CurrentPage(sessionID, pageNo));
            if (!IsValidRecordPage(page.get()) || !CopyRecord(page.get(), info.RecordID, info))
                info.GetRecordResult = grrError;
            return;
        }
        case grmNext: {
            // Set in advance, so it is the answer when neither this page nor a later one has a
            // record. The block below also ends the pin on the current page before the next one is
            // fetched.
            info.GetRecordResult = grrEOF;
            {
                TVexPinnedPage page(LPageManager, CurrentPage(sessionID, pageNo));
                // A page that has gone (its last record was deleted) has no next record on it:
                // the walk goes on from the first page after it.
                if (IsValidRecordPage(page.get())) {
                    TVexSmallRecordPage records(page.get(), FDiskRecordBufferSize,
                                                FMaxRecordsOnPage);
                    TVexPageItemID id = info.RecordID;
                    if (records.GetNextRecordID(id)) {
                        if (!CopyRecord(records, id, info))
                            throw EVexException(err::NextRecordOnPageUnreadable);
                        return;
                    }
                }
            }
            // The search starts from the number of the current page, whether or not that page
            // still exists. From a vanished page 7 in an index holding 3 and 10, it goes on to 10.
            for (int32_t nextPageNo = pageNo;
                 FRecordPageIndex.GetNextRecordPage(sessionID, nextPageNo, nextPageNo);) {
                try {
                    TVexPinnedPage next(LPageManager, Page(TVexSessionID(sessionID),
                                                           TVexPageNo(nextPageNo), ptTableRecord));
                    // A page the index names must be this table's: the prior step would not come
                    // back to it, and a walk could go round.
                    if (!IsValidRecordPage(next.get()))
                        throw EVexException(err::NextPageRecordUnreadable);
                    TVexSmallRecordPage records(next.get(), FDiskRecordBufferSize,
                                                FMaxRecordsOnPage);
                    TVexPageItemID id;
                    records.GetFirstRecordID(id);
                    if (!CopyRecord(records, id, info))
                        throw EVexException(err::NextPageRecordUnreadable);
                    return;
                } catch (const EVexException&) {
                    // When skipping is on, the errors raised just above are caught here too, and
                    // the loop tries the page after; if none is readable, grrEOF stands.
                    if (!FSkipUnreadablePages) throw;
                }
            }
            return;
        }
        case grmPrior: {
            info.GetRecordResult = grrBOF;
            {
                TVexPinnedPage page(LPageManager, CurrentPage(sessionID, pageNo));
                // As for grmNext: from a page that has gone, the walk goes on before it.
                if (IsValidRecordPage(page.get())) {
                    TVexSmallRecordPage records(page.get(), FDiskRecordBufferSize,
                                                FMaxRecordsOnPage);
                    TVexPageItemID id = info.RecordID;
                    if (records.GetPriorRecordID(id)) {
                        if (!CopyRecord(records, id, info))
                            throw EVexException(err::PriorRecordOnPageUnreadable);
                        return;
                    }
                }
            }
            int32_t priorPageNo = 0;
            if (!FRecordPageIndex.GetPriorRecordPage(sessionID, pageNo, priorPageNo)) return;
            TVexPinnedPage prior(LPageManager, Page(TVexSessionID(sessionID),
                                                    TVexPageNo(priorPageNo), ptTableRecord));
            if (!IsValidRecordPage(prior.get()))
                throw EVexException(err::PriorPageRecordUnreadable);
            TVexSmallRecordPage records(prior.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
            TVexPageItemID id;
            // Coming from behind, the nearest record is the last on the page, where grmNext takes
            // the first.
            records.GetLastRecordID(id);
            if (!CopyRecord(records, id, info))
                throw EVexException(err::PriorPageRecordUnreadable);
            return;
        }
    }
}

// Gives the same records as repeated GetRecordBuffer calls, but fetches pages less often.
// GetRecordBuffer finds the first record on a page and WalkPage delivers the rest. For pages of 3
// and 2 records it is called three times: for records 1 and 4, and for the end of the table.
void TVexDiskRecordManager::WalkRecords(int32_t sessionID, TVexNavigationInfo& info,
                                        const TVexRecordVisit& visit) {
    AssertDatabaseLocked();
    if (info.GetRecordMode != grmNext && info.GetRecordMode != grmPrior) {
        TVexBaseRecordManager::WalkRecords(sessionID, info, visit);
        return;
    }
    // Kept outside the loop so that its memory serves one page after another.
    std::vector<uint8_t> copy;
    for (;;) {
        GetRecordBuffer(sessionID, info);
        if (info.GetRecordResult != grrOK || visit()) return;
        if (WalkPage(sessionID, info, visit, copy)) return;
    }
}

// Goes on from the record info stands on to the end of its page. True means that visit asked to
// stop; false sends WalkRecords back to GetRecordBuffer, which continues from the last record
// delivered.
bool TVexDiskRecordManager::WalkPage(int32_t sessionID, TVexNavigationInfo& info,
                                     const TVexRecordVisit& visit, std::vector<uint8_t>& copy) {
    const int32_t pageNo = info.RecordID.PageNo;
    {
        TVexPinnedPage page(LPageManager, CurrentPage(sessionID, pageNo));
        if (!IsValidRecordPage(page.get())) return false;
        const TVexRecordSlots slots =
            TVexSmallRecordPage(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage).Slots();
        const uint8_t* data = page->PageData();
        // The slots are walked in a copy, so the page is not pinned while visit runs. StoredSize
        // limits the copy to the bytes the slots need.
        copy.assign(data, data + slots.StoredSize());
    }
    const TVexRecordSlots slots(copy.data(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    const bool forward = info.GetRecordMode == grmNext;
    // A visit that changes the table (a filter may write) may change this page too: the walk
    // then goes on from the live page, as GetRecordBuffer would.
    const int32_t tableState = FTableState;
    // Starts at the slot already delivered, so the first step moves past it. Going forward from
    // slot 0 with slots 0, 2 and 3 in use, the visits are for 2 and 3, and the next step gives a
    // negative number.
    for (int32_t s = info.RecordID.ItemNo; FTableState == tableState;) {
        s = forward ? slots.NextUsed(s) : slots.PriorUsed(s);
        if (s < 0) return false;
        if (info.RecordBuffer != nullptr)
            LFieldManager.DiskRecordBufferToMemRecordBuffer(slots.Slot(s), info.RecordBuffer);
        // Updated before the visit, so visit sees the right ID and a walk broken off by a table
        // change resumes after this record.
        info.RecordID = {pageNo, static_cast<uint16_t>(s)};
        info.GetRecordResult = grrOK;
        info.FirstPosition = false;
        info.LastPosition = false;
        if (visit()) return true;
    }
    return false;
}

// Orders by page number first and by slot within a page: page 5 slot 9 comes before page 6 slot 0.
int32_t TVexDiskRecordManager::CompareRecordID(TVexPageItemID recordID1, TVexPageItemID recordID2) {
    if (recordID1.PageNo != recordID2.PageNo) return recordID1.PageNo > recordID2.PageNo ? 1 : -1;
    if (recordID1.ItemNo != recordID2.ItemNo) return recordID1.ItemNo > recordID2.ItemNo ? 1 : -1;
    return 0;
}

// Ignores the record and answers the middle of the table, without reading a page: 50 for 101
// records. GetRecNo gives the exact number.
int64_t TVexDiskRecordManager::GetApproximateRecNo(int32_t, TVexPageItemID) {
    return FRecordCount / 2;
}

// Reads what SaveMostUpdated wrote, the table state and then the record count, 4 bytes each. The
// offset moves on by 8 for whatever follows in the buffer, so both methods must keep the same
// layout.
void TVexDiskRecordManager::LoadMostUpdated(const uint8_t* buf, int32_t& offset) {
    FTableState = GetLEInt32(buf + offset);
    // Taken as unsigned, so that a count with the top bit set does not turn negative.
    FRecordCount = static_cast<uint32_t>(GetLEInt32(buf + offset + 4));
    offset += 8;
}

void TVexDiskRecordManager::SaveMostUpdated(uint8_t* buf, int32_t& offset) const {
    PutLEInt32(buf + offset, FTableState);
    PutLEInt32(buf + offset + 4, static_cast<int32_t>(FRecordCount));
    offset += 8;
}

// The root page number of the record page index is all that is stored here; the index is reopened
// from it. A short read raises before the index is touched.
void TVexDiskRecordManager::LoadMetadata(TVexStream& stream) {
    uint8_t b[4] = {};
    if (stream.Read(b, 4) != 4) throw EVexException(err::CannotReadStreamToLoad, 0, 0, 4, 0);
    FRecordPageIndex.OpenIndex(GetLEInt32(b));
}

void TVexDiskRecordManager::SaveMetadata(TVexStream& stream) const {
    uint8_t b[4];
    PutLEInt32(b, FRecordPageIndex.RootPageNo());
    if (stream.Write(b, 4) != 4) throw EVexException(err::CannotWriteSavedStream, 0, 0, 4, 0);
}

// Works under SystemSessionID, unlike RebuildRecordPageIndex, which builds the index under the
// caller's session.
void TVexDiskRecordManager::CreateRecordPageIndex() {
    FRecordPageIndex.CreateIndex(SystemSessionID);
}

void TVexDiskRecordManager::Delete(int32_t sessionID) {
    AssertDatabaseLocked();
    // Must come before DropIndex: Empty needs the index to find the record pages, and without it
    // they would stay allocated.
    Empty(sessionID);
    FRecordPageIndex.DropIndex(sessionID);
}

void TVexDiskRecordManager::SetRecNo(int32_t sessionID, int64_t recNo, TVexPageItemID& recordID) {
    AssertDatabaseLocked();
    int32_t pageNo = 0, recNoOnPage = 0;
    // Record numbers start at 1 for callers but at 0 in the index, so record 1 is looked up as 0;
    // GetRecNo adds the 1 again.
    FRecordPageIndex.GetRecordByRecNo(sessionID, recNo - 1, pageNo, recNoOnPage);
    TVexPinnedPage page(LPageManager,
                        Page(TVexSessionID(sessionID), TVexPageNo(pageNo), ptTableRecord));
    TVexSmallRecordPage(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage)
        .GetRecordID(recNoOnPage, recordID);
}

// The reverse of SetRecNo: the page tells the record's place among its own records, and the index
// turns that into a place in the whole table.
void TVexDiskRecordManager::GetRecNo(int32_t sessionID, TVexPageItemID recordID, int64_t& recNo) {
    AssertDatabaseLocked();
    int32_t recNoOnPage = 0;
    {
        TVexPinnedPage page(LPageManager, Page(TVexSessionID(sessionID),
                                               TVexPageNo(recordID.PageNo), ptTableRecord));
        recNoOnPage = TVexSmallRecordPage(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage)
                          .GetRecNoOnPage(recordID);
    }
    FRecordPageIndex.GetRecNoByRecord(sessionID, recordID.PageNo, recNoOnPage, recNo);
    ++recNo;
}

// Makes a new index by scanning the file for this table's pages, recounting the records on the
// way. The old index is not consulted, so the scan works when that one cannot be used.
void TVexDiskRecordManager::RebuildRecordPageIndex(int32_t sessionID) {
    FRecordPageIndex.CreateIndex(sessionID);
    FRecordCount = 0;
    auto* fsm = dynamic_cast<TVexDatabaseFreeSpaceManager*>(LPageManager.FreeSpaceManager());
    // Read once, after the new index was created: pages added to the end of the file during the
    // scan are not visited.
    const int32_t pageCount = LPageManager.GetPageCount();
    for (int32_t p = 1; p < pageCount; ++p) {
        try {
            TVexPinnedPage page(LPageManager,
                                Page(TVexSessionID(sessionID), TVexPageNo(p), ptTableRecord));
            // The object ID is compared here although IsValidRecordPage does it too, because that
            // method lets pages of other tables through when header errors are suppressed or the
            // file is old. The usage test drops freed pages, whose header may still name this
            // table.
            if (TVexDiskPageHeaderView{page->PageHeader()}.ObjectID() != FTableID ||
                !IsValidRecordPage(page.get()) || (fsm != nullptr && !fsm->GetPageUsageFromPFS(p)))
                continue;
            const auto used = static_cast<int32_t>(
                TVexSmallRecordPage(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage)
                    .GetRecordCount());
            if (used == 0) continue;
            // Enters all the page's records in one call, where AddRecord enters 1. Pages without
            // records were passed over above, in line with DeleteRecord, which removes a page once
            // it is empty.
            FRecordPageIndex.AddRecord(sessionID, p, used);
            FRecordCount += used;
        } catch (const EVexException&) {
            // An unreadable, foreign or free-space page: the scan goes on.
        }
    }
}

void TVexDiskRecordManager::ValidateRecordPageIndex(int32_t sessionID) {
    FRecordPageIndex.Validate(sessionID, static_cast<int32_t>(FRecordCount));
}

}  // namespace vex
