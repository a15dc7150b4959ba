// The record manager of a table: stores, reads and removes records. Each store implements it;
// the base holds the counters the other managers read.
#pragma once

#include <cstdint>

#include "engine/storage/table/table_types.h"

namespace vex {

class TVexBaseRecordManager {
  public:
    explicit TVexBaseRecordManager(int32_t recordBufferSize)
        : FRecordBufferSize(recordBufferSize) {}
    TVexBaseRecordManager(const TVexBaseRecordManager&) = delete;
    TVexBaseRecordManager& operator=(const TVexBaseRecordManager&) = delete;
    virtual ~TVexBaseRecordManager() = default;

    virtual void Empty(int32_t sessionID) = 0;
    virtual bool AddRecord(int32_t sessionID, const uint8_t* recordBuffer,
                           TVexPageItemID& recordID) = 0;
    virtual bool UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer,
                              TVexPageItemID recordID) = 0;
    virtual bool DeleteRecord(int32_t sessionID, TVexPageItemID& recordID) = 0;
    // Reads what navigationInfo asks for into its buffer and sets its result; grmCurrent of a
    // record that no longer exists gives grrError.
    virtual void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo) = 0;
    // -1, 0 or 1 in the store's physical order.
    virtual int32_t CompareRecordID(TVexPageItemID recordID1, TVexPageItemID recordID2) = 0;
    virtual int64_t GetApproximateRecNo(int32_t sessionID, TVexPageItemID recordID) = 0;

    int64_t FRecordCount = 0;
    // Change counter: +1 per record added, updated or deleted (disk and memory stores).
    int32_t FTableState = 0;
    int32_t FRecordBufferSize;
};

}  // namespace vex
