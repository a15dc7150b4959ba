// The record manager of a disk table: fixed-size records in slots of record pages, the pages
// found through the table's record page index. No locks here: callers hold the database lock
// and, in multi-user mode, the table locks. Every page it pins it puts back on all paths.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/btree/page_index.h"
#include "engine/storage/file/ids.h"
#include "engine/storage/table/record_manager.h"

namespace vex {

class TVexBaseFieldManager;
class TVexDiskPageManager;
class TVexPage;
class TVexSmallRecordPage;
class TVexStream;

class TVexDiskRecordManager : public TVexBaseRecordManager {
  public:
    // tableID is the owner written into every record page of the table.
    TVexDiskRecordManager(TVexDiskPageManager& pageManager, TVexBaseFieldManager& fieldManager,
                          int32_t tableID);

    void Empty(int32_t sessionID) override;
    bool AddRecord(int32_t sessionID, const uint8_t* recordBuffer,
                   TVexPageItemID& recordID) override;
    // False (nothing changed) when the slot is free.
    bool UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer,
                      TVexPageItemID recordID) override;
    // Frees the page when its last record goes.
    bool DeleteRecord(int32_t sessionID, TVexPageItemID& recordID) override;
    // Ends of the table and vanished or foreign pages are answered in the result, not raised.
    void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo) override;
    // Each step onto a page is GetRecordBuffer's; the page's further records come from one
    // copy of it, read while the visits change nothing in the table.
    void WalkRecords(int32_t sessionID, TVexNavigationInfo& navigationInfo,
                     const TVexRecordVisit& visit) override;
    // The slot's bytes; none of an encrypted file, whose records stay in its pages.
    int32_t StoredRecordSize() const override;
    void LoadStoredRecord(const uint8_t* stored, TVexPageItemID recordID,
                          TVexNavigationInfo& navigationInfo) override;
    int32_t CompareRecordID(TVexPageItemID recordID1, TVexPageItemID recordID2) override;
    // Half the record count: no page is read.
    int64_t GetApproximateRecNo(int32_t sessionID, TVexPageItemID recordID) override;

    // Fixes the slot layout for the table's life; 20174 when not one record fits a page.
    void Init(int32_t recordBufferSize, int32_t diskRecordBufferSize, int32_t fieldCount);
    // Int32 table state, then the low half of the record count; offset advances by 8.
    void LoadMostUpdated(const uint8_t* buf, int32_t& offset);
    void SaveMostUpdated(uint8_t* buf, int32_t& offset) const;
    // The record page index's root page as Int32.
    void LoadMetadata(TVexStream& stream);
    void SaveMetadata(TVexStream& stream) const;
    void CreateRecordPageIndex();
    void Delete(int32_t sessionID);
    // Record numbers from 1, in page order and slot order within a page.
    void SetRecNo(int32_t sessionID, int64_t recNo, TVexPageItemID& recordID);
    void GetRecNo(int32_t sessionID, TVexPageItemID recordID, int64_t& recNo);
    // Repair: the index rebuilt from every used record page of the table in the file.
    void RebuildRecordPageIndex(int32_t sessionID);
    void ValidateRecordPageIndex(int32_t sessionID);
    // Repair: a walk from an end or forward steps over record pages it cannot read, so that one
    // damaged page loses only its own rows.
    void SetSkipUnreadablePages(bool skip) { FSkipUnreadablePages = skip; }

    // Whether a page read without type check is a record page of this table.
    bool IsValidRecordPage(TVexPage* page);

    int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
    int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
    TVexBTreeRecordPageIndex& RecordPageIndex() { return FRecordPageIndex; }

  private:
    TVexPage* Page(TVexSessionID sessionID, TVexPageNo pageNo, int32_t pageType);
    // The page read without type check; nullptr when it no longer exists in the file.
    TVexPage* CurrentPage(int32_t sessionID, int32_t pageNo);
    // Copies the slot into the navigation buffer when there is one; false when the slot is free.
    bool CopyRecord(TVexPage* page, TVexPageItemID recordID, TVexNavigationInfo& info);
    bool CopyRecord(const TVexSmallRecordPage& records, TVexPageItemID recordID,
                    TVexNavigationInfo& info);
    void CopyStored(const uint8_t* stored, TVexPageItemID recordID, TVexNavigationInfo& info);
    void FromEnd(int32_t sessionID, TVexNavigationInfo& info, bool first);
    // The rest of info's page in the walk's direction from a copy of it; true when visit ended
    // the walk.
    bool WalkPage(int32_t sessionID, TVexNavigationInfo& info, const TVexRecordVisit& visit,
                  std::vector<uint8_t>& copy);

    TVexBTreeRecordPageIndex FRecordPageIndex;
    TVexDiskPageManager& LPageManager;
    TVexBaseFieldManager& LFieldManager;
    int32_t FTableID;
    int32_t FMaxRecordsOnPage = 0;
    std::vector<int64_t> FLastAutoIncValues;
    int32_t FDiskRecordBufferSize = 0;
    std::vector<uint8_t> FTempDiskRecordBuffer;
    bool FSkipUnreadablePages = false;
};

}  // namespace vex
