// The table engine's cursor: one open table seen through one record buffer, with a position, an
// optional index order, a range, filters, a DISTINCT view and a projection. Abstract; the
// in-process engine implements the virtual operations. Record buffers belong to the caller, who
// sets FCurrentRecordBuffer before a field accessor or an edit operation and reads FErrorCode
// (FErrorMessage for -8) after an edit operation. A cursor is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/compression/compression.h"
#include "engine/foundation/crypto/security.h"
#include "engine/storage/table/constraint_defs.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/field_defs.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/record_buffer.h"
#include "engine/storage/table/table_types.h"
#include "platform/rtl/variant.h"

namespace vex {

class TVexBaseSession;
class TVexDataSetServices;
class TVexIndexPositionCache;
class TVexRecordBitmap;
class TVexStream;

// The table and record lock kinds; defined with the lock manager.
enum TVexLockType : uint8_t;

// Results of edit operations in FErrorCode.
enum TVexCursorErrorCode : int32_t {
    ceOK = 0,
    ceNotAdded = -1,
    ceNotUpdated = -2,
    ceNotDeleted = -3,
    ceChangedOnUpdate = -4,
    ceChangedOnDelete = -5,
    ceDeletedOnUpdate = -6,
    ceDeletedOnDelete = -7,
    ceException = -8,
    ceEditTemporary = -9,
    ceDeleteTemporary = -10,
    ceRecordLocked = -12,
    ceTableLocked = -13,
};

// The caller's record filter: true keeps the record. Buffer is a copy carrying the record ID at
// the bookmark offset.
using TVexFilterRecordEvent = std::function<bool(uint8_t* buffer, TVexDataSetServices* dataset)>;

// A saved position: FirstPosition, LastPosition, CurrentRecordID (8 bytes from MemoryManager).
inline constexpr int32_t PositionBlockSize = 8;

// The records the planner counted in index runs of one cursor's searches (each count costs two
// index descents), kept for the table, session and table state they were counted at: a walk that
// searches again at every step plans with the same counts without descending again.
struct TVexRunCounts {
    const void* Table = nullptr;
    int32_t SessionID = 0;
    int32_t TableState = 0;
    int64_t RecordCount = 0;
    // A run's conditions (index, comparisons, key bytes) and the records counted in it.
    std::vector<std::pair<std::vector<uint8_t>, int64_t>> Counts;
    // Indexes found to hold one column with at most one record per key, or not.
    std::vector<std::pair<int32_t, bool>> UniqueIndexes;
};

// What a kept plan of a search rests on: the direction, table, session, the table's state and
// record count, its number of indexes and the filters. A plan holds while all of it stands.
struct TVexPlanBasis {
    bool Forward = true;
    const void* Table = nullptr;
    int32_t SessionID = 0;
    int32_t TableState = 0;
    int64_t RecordCount = 0;
    int32_t IndexCount = 0;
    const TVexExpression* Filter = nullptr;
    const TVexExpression* SQLFilter = nullptr;
    bool operator==(const TVexPlanBasis&) const = default;
};

// A step of a filtered walk in physical order that found no index run worth reading and read
// the table on from the cursor's record, and what that choice rested on. While all of it holds
// and the next step goes on from the record it found, that step reads on in the same way
// without planning again. Any other search forgets it.
struct TVexWalkPlan {
    bool Valid = false;
    TVexPageItemID RecordID;
    TVexPlanBasis Basis;
};

// A search from an end of a view of filters alone whose plan ran the one index condition a
// comparison of a filter gave, chosen without costing (an equality on a unique index, or the
// cursor's own index), and what that plan rested on. The next such search over the same
// filters, indexes and table state takes the plan's conditions again and has the comparison
// write the key it gives now (an enclosing row's value, a parameter) into them, instead of
// making them anew. Such a search takes it out while it runs; other searches leave it be.
struct TVexKeyedPlan {
    TVexPlanBasis Basis;
    int32_t IndexID = -1;  // the cursor's
    // The index condition first, then the filters' expression items; nullptr: no plan kept.
    std::shared_ptr<TVexScanSearchConditionArray> Conditions;
};

class TVexCursor {
  public:
    TVexCursor() = default;
    TVexCursor(const TVexCursor&) = delete;
    TVexCursor& operator=(const TVexCursor&) = delete;
    virtual ~TVexCursor();

    virtual void CreateTable(TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                             TVexConstraintDefs& constraintDefs) = 0;
    virtual void DeleteTable() = 0;
    virtual void EmptyTable() = 0;
    virtual void RenameTable(const std::string& newTableName) = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void OpenTableByFieldDefs(TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                                      TVexConstraintDefs& constraintDefs) = 0;
    virtual void CloseTable() = 0;
    virtual void LockTableData() = 0;
    virtual void UnlockTableData() = 0;
    virtual bool LockTable(TVexLockType lockType, int32_t tryCount, int32_t delay,
                           bool allowXIRWAfterSIRW) = 0;
    virtual bool UnlockTable(TVexLockType lockType, bool ignoreIfNoLock) = 0;
    // Base: renames the definition in FFieldDefs; 30345 when oldName is missing, 30346 when
    // newName exists.
    virtual void RenameField(const std::string& oldName, const std::string& newName);
    // Base: FIndexDefs.
    virtual TVexIndexDefs* GetIndexDefs();
    virtual void AddIndex(TVexIndexDef* indexDef) = 0;
    virtual void DeleteIndex(const std::string& indexName) = 0;
    virtual void DeleteAllIndexes() = 0;
    // The name of an index serving the columns, made for the session when none exists.
    virtual std::string FindOrCreateIndex(const TVexStrings& fieldNamesList,
                                          const TVexStrings& ascDescList,
                                          const TVexStrings& caseSensitivityList,
                                          bool& isCreated) = 0;
    virtual bool IndexExists(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                             const TVexStrings& caseSensitivityList) = 0;
    // Source numbers count FFieldDefs with directAccess, else FVisibleFieldDefs; the destination
    // counts destCursor's FVisibleFieldDefs.
    virtual void CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo,
                                TVexCursor* destCursor) = 0;
    virtual void InternalInitRecord(uint8_t* recordBuffer, bool insertMode) = 0;
    // Base: gives the buffer back to the memory manager; buffer becomes nullptr.
    virtual void FreeRecordBuffer(uint8_t*& buffer);
    // Lets go of what a record buffer holds beside its bytes (cached BLOB data), as
    // FreeRecordBuffer does before it frees the memory; the memory may then serve again.
    virtual void ReleaseRecordBufferCaches(uint8_t* /*buffer*/) {}
    virtual int64_t GetRecordCount() = 0;
    virtual TVexGetRecordResult GetRecordBuffer(TVexGetRecordMode getRecordMode) = 0;
    virtual void SetRecNo(int64_t value) = 0;
    virtual int64_t GetRecNo() = 0;
    virtual int32_t CompareRecordsOrder(TVexPageItemID recordID1, TVexPageItemID recordID2) = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalInsert() = 0;
    virtual void InternalEdit() = 0;
    virtual void InternalCancel(bool toInsert) = 0;
    virtual void InternalPost(bool toInsert) = 0;
    virtual void InternalDelete() = 0;
    virtual bool IsRecordLocked() = 0;
    virtual void ApplyDistinct(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                               const TVexStrings& caseSensitivityList) = 0;
    virtual void ActivateFilters(const std::string& filterText, bool caseInsensitive,
                                 bool partialKey) = 0;
    virtual void DeactivateFilters() = 0;
    virtual bool Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                        bool caseInsensitive, bool partialKey) = 0;
    virtual bool FindKey(TVexSearchCondition searchCondition) = 0;
    virtual bool IsAnyRecordMatchCondition(const std::string& fieldName, TVexDataOperator op,
                                           const TVexVariant& value) = 0;
    // A stream over the BLOB of the current record, owned by the cursor; nullptr when it cannot
    // be opened.
    virtual TVexStream* InternalCreateBlobStream(bool toInsert, bool toEdit, int32_t fieldNo,
                                                 TVexBLOBOpenMode openMode,
                                                 bool canDoGetRecordBuffer) = 0;
    virtual void InternalCloseBLOB(int32_t fieldNo) = 0;
    virtual void ClearBLOBStreams(bool writeOnly) = 0;
    virtual int64_t LastAutoincValue(int32_t fieldNo) = 0;
    virtual void BeginBatchUpdate() = 0;
    virtual void EndBatchUpdate() = 0;
    virtual void CancelBatchUpdate() = 0;
    virtual bool CheckConstraints(bool toInsert) = 0;

    // Field accessors over visible field numbers: 10005 / 10006 out of range.
    bool GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) const;
    void SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer);
    // Zeroes the unused bytes of text fields so equal values give equal bytes.
    void ClearStringFieldsGarbage(uint8_t* recordBuffer) const;
    // From FCurrentRecordBuffer; directAccess numbers FFieldDefs (20191), else FVisibleFieldDefs
    // (10317).
    void GetFieldValue(TVexVariant& value, int32_t fieldNo, bool directAccess) const;
    // Into recordBuffer, or FCurrentRecordBuffer when nullptr; 20192 / 20193 out of range; data
    // larger than the field raises 20056.
    void SetFieldValue(TVexVariant& value, int32_t fieldNo, bool directAccess,
                       uint8_t* recordBuffer);
    // FRecordBufferSize bytes, zero-filled, owned by the caller.
    uint8_t* AllocateRecordBuffer() const;
    // FKeyBufferSize bytes, not initialised.
    uint8_t* AllocateKeyRecordBuffer() const;
    void InternalInitKeyBuffer(uint8_t* buffer);
    void* SavePosition() const;
    void RestorePosition(const void* position);
    void FreePosition(void*& position) const;
    void DisableRecordBitmap();
    // Restricts and renames FVisibleFieldDefs (Aliases "" keeps the field's name).
    void ApplyProjection(const TVexStrings& fieldNamesList, const TVexStrings& aliasList);
    void SetIndexName(const std::string& value);

    bool IsIndexApplied() const { return View.FIndexID != -1; }
    bool IsDistinctApplied() const { return View.FDistinctFieldCount > 0; }
    bool IsFilterApplied() const {
        return View.FFilterExpression != nullptr || View.FilterRecord != nullptr ||
               View.FSQLFilterExpression != nullptr;
    }
    bool IsRangeApplied() const {
        return View.FRangeStartBuffer != nullptr || View.FRangeEndBuffer != nullptr;
    }
    bool IsViewRestricted() const {
        return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied();
    }
    void ResetRange();
    void ApplyRange(uint8_t* startBuffer, uint8_t* endBuffer, int32_t startKeyFieldCount,
                    int32_t endKeyFieldCount, bool startExclusive, bool endExclusive);
    void SetSQLFilter(TVexExpression* filterExpr, TVexAO* parentQueryAO, TVexCursor* parentCursor);

    // The open table: which it is, how it was opened, and the state kept while it is open.
    // Set by the opener (the components or the caller) and by the implementation.
    struct TTable {
        std::string FTableName;
        TVexBaseSession* FSession = nullptr;  // not owned
        TVexPassword FPassword;
        bool FReadOnly = false;
        bool FExclusive = false;
        bool FInMemory = false;
        bool FTemporary = false;
        bool FIsOpen = false;
        bool FIsDesignMode = false;
        bool FIsRepairing = false;
        // CreateTable refuses a table of that name instead of replacing it.
        bool FKeepExistingTable = false;
        bool FDisableTempFiles = false;
        bool FTableLockedByCursor = false;
        bool FBatchUpdate = false;
        // Set for one change: the caller went to the row by its bookmark and read nothing
        // since (the SQL engine's UPDATE and DELETE targets). A delete then leaves the cursor
        // on the deleted row instead of looking for the rows around it, and a row that cannot
        // have changed since that read is not read again for the changed-meanwhile check.
        bool FChangesByBookmark = false;
        TVexCompression FBLOBCompression;
        // Made, owned and freed by the implementation, which knows their type.
        std::vector<TVexStream*> FBLOBStreams;
    };
    // The record layout: the table's definitions and where each part of a record buffer lies.
    // Set when the table opens (InitRecordLayout), read by everyone after.
    struct TLayout {
        std::unique_ptr<TVexFieldDefs> FFieldDefs;
        std::unique_ptr<TVexIndexDefs> FIndexDefs;
        std::unique_ptr<TVexConstraintDefs> FConstraintDefs;
        int32_t FRecordBufferSize = 0;
        int32_t FRecordSize = 0;
        int32_t FKeyBufferSize = 0;
        int32_t FKeyOffset = 0;
        int32_t FFieldValuesOffset = 0;
        int32_t FCalculatedFieldsOffset = 0;
        int32_t FBookmarkOffset = 0;
    };
    // Where the cursor stands; moved only by navigation, searches and edits (and put back by
    // TVexPositionGuard).
    struct TPosition {
        TVexPageItemID CurrentRecordID;
        int32_t CurrentIndexID = 0;
        bool FirstPosition = true;
        bool LastPosition = false;
        // Made, owned and freed by the implementation.
        TVexIndexPositionCache* FIndexPositionCache = nullptr;
        // The record the last search from the start of a restricted view found, and what that
        // answer rests on. A caller that knows the view's conditions unchanged and free of
        // state of their own (a first read right after the open of a kept plan) sets Reuse
        // for one read: the search is then skipped while the table and view are as they were
        // (NavigateRecord), and the record must still be visible. Set for a step forward, it
        // lets a view that can hold no record but the one found (Alone) end after it at once.
        // A caller that will ask for that read sets KeepBytes for the search: the bytes its read
        // wrote into the buffer are kept, and a buffer that still holds them is not read again.
        struct TFirstFound {
            bool Valid = false;
            bool Reuse = false;
            bool Alone = false;
            bool KeepBytes = false;
            bool HasBytes = false;
            bool FirstPosition = false;
            bool LastPosition = false;
            TVexPageItemID RecordID;
            int32_t TableState = 0;
            int64_t RecordCount = 0;
            int32_t IndexID = -1;
            const TVexExpression* SQLFilter = nullptr;
            std::vector<uint8_t> Bytes;
        } FirstFound;
    };
    // Which records the cursor shows, and in which order and shape.
    struct TView {
        // Index order.
        std::string FIndexName;
        int32_t FIndexID = -1;
        bool FPhysicalOrder = false;
        // Range over the current index; the buffers are the caller's.
        uint8_t* FRangeStartBuffer = nullptr;
        uint8_t* FRangeEndBuffer = nullptr;
        bool FRangeStartExclusive = false;
        bool FRangeEndExclusive = false;
        int32_t FRangeStartKeyFieldCount = 0;
        int32_t FRangeEndKeyFieldCount = 0;
        // Filters, and the visible records they leave (bitmap made, owned and freed by the
        // implementation).
        std::unique_ptr<TVexExpression> FFilterExpression;
        TVexExpression* FSQLFilterExpression = nullptr;  // not owned
        TVexFilterRecordEvent FilterRecord;
        TVexDataSetServices* Dataset = nullptr;  // not owned
        TVexRecordBitmap* FRecordBitmap = nullptr;
        // What the planner counted for this view's searches, and the plan of its walk.
        TVexRunCounts FRunCounts;
        TVexWalkPlan FWalkPlan;
        TVexKeyedPlan FKeyedPlan;
        // DISTINCT.
        int32_t FDistinctFieldCount = 0;
        uint8_t* FDistinctRecordBuffer = nullptr;
        // Projection.
        std::unique_ptr<TVexFieldDefs> FVisibleFieldDefs;
        bool FSettingProjection = false;
    };
    // The caller's side: the buffers it lends the cursor and the result of the last edit.
    struct TBuffers {
        uint8_t* FCurrentRecordBuffer = nullptr;
        uint8_t* FEditRecordBuffer = nullptr;
        // The key FindKey looks for, FKeyFieldCount leading columns of the current index.
        uint8_t* FKeyBuffer = nullptr;
        int32_t FKeyFieldCount = 0;
        void* FCurrentRecordPositionInIndex = nullptr;  // the components' own
        int32_t FErrorCode = ceOK;
        std::string FErrorMessage;
    };

    TTable Table;
    TLayout Layout;
    TPosition Position;
    TView View;
    TBuffers Buffers;

  protected:
    // Forgets the visible records of FRecordBitmap; the implementation owns the bitmap.
    virtual void ClearRecordBitmap() {}
    // Sets the layout fields from the field definitions: FFieldValuesOffset, FBookmarkOffset,
    // FRecordSize, FRecordBufferSize, FCalculatedFieldsOffset, FKeyOffset, FKeyBufferSize.
    void InitRecordLayout();
};

// Which of the cursor's state a TVexPositionGuard puts back.
enum TVexGuardScope : uint8_t {
    gsPosition,                // FirstPosition, LastPosition, CurrentRecordID
    gsPositionAndRecordBuffer  // and the caller's FCurrentRecordBuffer
};

// The one guard of a cursor's position: saves it (and, as scope says, the caller's record buffer)
// and puts it back on every way out, unless Keep() was called. A null cursor saves nothing.
class TVexPositionGuard {
  public:
    explicit TVexPositionGuard(TVexCursor* cursor, TVexGuardScope scope = gsPosition) noexcept;
    explicit TVexPositionGuard(TVexCursor& cursor, TVexGuardScope scope = gsPosition) noexcept
        : TVexPositionGuard(&cursor, scope) {}
    ~TVexPositionGuard();
    TVexPositionGuard(const TVexPositionGuard&) = delete;
    TVexPositionGuard& operator=(const TVexPositionGuard&) = delete;

    // The saved position again now; the record buffer is left as it is.
    void RestorePosition() noexcept;
    // The cursor's new position stands: nothing is put back on the way out.
    void Keep() noexcept { FKept = true; }

  private:
    TVexCursor* FCursor;
    TVexGuardScope FScope;
    bool FKept = false;
    TVexCursor::TPosition FSaved;
    uint8_t* FRecordBuffer = nullptr;
};

}  // namespace vex
