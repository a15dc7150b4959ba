// The record manager of temporary tables: append-only records numbered from 0, kept in a memory
// cache up to a tenth of the free memory and the statement's memory budget, and in a temporary
// file past it (unless temporary files are disabled). A record ID is the record number as a
// 48-bit integer. The cache is a list of blocks, each one growth of it, so growing copies nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/core/streams.h"
#include "engine/storage/table/record_manager.h"
#include "engine/storage/temp/temporary_memory.h"

namespace vex {

// The 48-bit record number of a temporary table's record ID, and back.
int64_t TemporaryRecordNo(TVexPageItemID recordID);
TVexPageItemID TemporaryRecordID(int64_t recordNo);

class TVexTemporaryRecordManager : public TVexBaseRecordManager {
  public:
    // A record size of 0 raises 10124; recordsPerPage 0 becomes 1.
    TVexTemporaryRecordManager(int32_t recordBufferSize, int32_t recordsPerPage,
                               int32_t allocRecordsBy, bool disableTempFiles);
    ~TVexTemporaryRecordManager() override;

    // Drops every record and the temporary file.
    void Empty(int32_t sessionID) override;
    // A refused allocation or a failed file write stores nothing.
    bool AddRecord(int32_t sessionID, const uint8_t* recordBuffer,
                   TVexPageItemID& recordID) override;
    // Temporary records are never changed or removed: false.
    bool UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer,
                      TVexPageItemID recordID) override;
    bool DeleteRecord(int32_t sessionID, TVexPageItemID& recordID) override;
    void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo) override;
    int32_t CompareRecordID(TVexPageItemID recordID1, TVexPageItemID recordID2) override;
    int64_t GetApproximateRecNo(int32_t sessionID, TVexPageItemID recordID) override;

    // Takes the last record off again (a rollback of its insert); its place is the next
    // record's.
    void RemoveLastRecord();
    // Writes the records waiting in FTempPage to the file.
    void FlushTempPage();
    // Record recordNo into buffer; false when there is no such record.
    bool ReadRecord(uint8_t* buffer, int64_t recordNo);
    bool HasTempFile() const { return FTempPageFile != nullptr; }

    int32_t FRecordsPerPage;
    int32_t FPageSize;
    int64_t FCachedRecordCount = 0;
    int64_t FAllocatedRecordCount = 0;
    uint8_t* FTempPage = nullptr;
    int32_t FTempPageRecordCount = 0;
    std::unique_ptr<TVexFileStream> FTempPageFile;
    // Bytes of the file read at once by a reader going forward through it.
    static constexpr int32_t ReadAheadBytes = 32 * 1024;
    // Records kept in memory; set at creation from the free memory (tests may lower it).
    int64_t FMaxCachedRecordCount;
    int32_t FAllocRecordsBy;
    bool FDisableTempFiles;

  private:
    // The first record in the file: the cache's own limit, or where the budget stopped it.
    int64_t FirstFileRecord() const { return std::min(FMaxCachedRecordCount, FBudgetStop); }
    bool Spills(int64_t recordNo) const {
        return !FDisableTempFiles && recordNo >= FirstFileRecord();
    }
    // Grows the cache past FAllocatedRecordCount; false when the budget refuses it.
    bool GrowCache();
    // Where cached record recordNo lies (recordNo < FAllocatedRecordCount).
    uint8_t* CachedRecord(int64_t recordNo);
    void FreeCache();

    // Reads file record recordNo, through the read-ahead when the reader goes forward.
    void ReadFileRecord(uint8_t* buffer, int64_t recordNo);

    int64_t FBudgetStop = INT64_MAX;
    // The cache's blocks, each with its first record number; records are read mostly in order,
    // so the block of the last one found is tried first.
    struct CacheBlock {
        int64_t First;
        uint8_t* Data;
    };
    std::vector<CacheBlock> FCacheBlocks;
    size_t FLastBlock = 0;
    TVexTempMemoryShare FMemory;
    // File records read ahead: FReadAheadCount of them from FReadAheadFirst.
    std::vector<uint8_t> FReadAhead;
    int64_t FReadAheadFirst = 0;
    int64_t FReadAheadCount = 0;
    int64_t FLastFileRead = -1;
    // Records of the last read-ahead; a reader that goes on in order doubles it.
    static constexpr int64_t FirstReadAhead = 16;
    int64_t FReadAheadNext = FirstReadAhead;
};

}  // namespace vex
