// The record manager of a table: stores, reads and removes records. Each store implements it;
// the base holds the counters the other managers read.
#pragma once

#include <cassert>
#include <cstdint>

#include "engine/storage/file/database_mutex.h"
#include "engine/storage/table/table_types.h"

namespace vex {

// A callable lent to one walk of the records: true ends the walk. Holds no copy of it.
class TVexRecordVisit {
  public:
    template <class F>
    explicit TVexRecordVisit(F& f)
        : FObject(&f), FCall([](void* o) { return static_cast<bool>((*static_cast<F*>(o))()); }) {}
    bool operator()() const { return FCall(FObject); }

  private:
    void* FObject;
    bool (*FCall)(void*);
};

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
    // record that no longer exists gives grrError. Without a buffer only the result is asked.
    virtual void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo) = 0;
    // Steps from navigationInfo's position as GetRecordBuffer with its grmNext (grmPrior) mode
    // would, again and again, handing each record read to visit, until visit returns true or a
    // step gives no record (its result is left in navigationInfo). A store may read the records
    // of one page in one visit of it.
    virtual void WalkRecords(int32_t sessionID, TVexNavigationInfo& navigationInfo,
                             const TVexRecordVisit& visit) {
        for (;;) {
            GetRecordBuffer(sessionID, navigationInfo);
            if (navigationInfo.GetRecordResult != grrOK || visit()) return;
        }
    }
    // The size of a record's stored form, for copies kept beside a temporary index; 0 when the
    // store keeps none worth copying (its records are read without a page, or must not be
    // written elsewhere).
    virtual int32_t StoredRecordSize() const { return 0; }
    // Reads a copy of the record's stored form into navigationInfo's buffer as GetRecordBuffer's
    // grmCurrent of recordID reads the record itself.
    virtual void LoadStoredRecord(const uint8_t* /*stored*/, TVexPageItemID /*recordID*/,
                                  TVexNavigationInfo& navigationInfo) {
        navigationInfo.GetRecordResult = grrError;
    }
    // -1, 0 or 1 in the store's physical order.
    virtual int32_t CompareRecordID(TVexPageItemID recordID1, TVexPageItemID recordID2) = 0;
    virtual int64_t GetApproximateRecNo(int32_t sessionID, TVexPageItemID recordID) = 0;

    // The lock of the table's database (not owned): debug builds check at the entry points that
    // the caller holds it. A manager without one (tests drive some alone) is not checked.
    void SetDatabaseLock(const TVexDatabaseMutex* databaseLock) { FDatabaseLock = databaseLock; }
    void AssertDatabaseLocked() const {
        assert((FDatabaseLock == nullptr || FDatabaseLock->HeldByThisThread()) &&
               "the caller must hold the database's lock");
    }

    int64_t FRecordCount = 0;
    // Change counter: +1 per record added, updated or deleted (disk and memory stores).
    int32_t FTableState = 0;
    int32_t FRecordBufferSize;

  private:
    const TVexDatabaseMutex* FDatabaseLock = nullptr;
};

}  // namespace vex
