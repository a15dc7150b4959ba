// The abstract index (one B-tree of record keys) and the index manager of a table: the table's
// index definitions, the open index objects, keeping every index in step with record changes,
// and temporary indexes of one session. Nothing here locks: callers hold the table lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/storage/file/ids.h"
#include "engine/storage/table/carried_rows.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexBaseIndexManager;
class TVexCursor;
class TVexFieldDefs;
class TVexIndexPositionCache;
class TVexKeyPath;
class TVexPageManager;
class TVexRecordBitmap;
class TVexScanSearchCondition;
class TVexStream;
class TVexTableData;
struct TVexIndexSearchInfo;

// One index. The base keeps the object's own copy of its definition; the B-tree record index
// implements the rest. Positions (TVexKeyPath) and search states are opaque to callers.
class TVexIndex {
  public:
    explicit TVexIndex(TVexBaseIndexManager* indexManager) : FIndexManager(indexManager) {}
    TVexIndex(const TVexIndex&) = delete;
    TVexIndex& operator=(const TVexIndex&) = delete;
    virtual ~TVexIndex();

    // Builds a new index from indexDef (its FRootPageNo is set). Base: FIndexDef becomes a new
    // copy of indexDef unless it is FIndexDef itself.
    virtual void CreateIndex(TVexCursor* cursor, TVexIndexDef* indexDef);
    virtual void DropIndex(int32_t sessionID) = 0;
    virtual void EmptyIndex(int32_t sessionID) = 0;
    // Attaches to an existing index. Base: FIndexDef becomes a new copy of indexDef.
    virtual void OpenIndex(const TVexIndexDef* indexDef);
    virtual void RebuildTemporaryIndex(TVexCursor* cursor) = 0;
    virtual void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo,
                                 TVexIndexPositionCache* indexPositionCache,
                                 int32_t tableState) = 0;
    virtual void GetClosestRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo,
                                        TVexIndexPositionCache* indexPositionCache,
                                        int32_t tableState) = 0;
    // Whether GetRecordBuffer steps from the cache's position (no search by the record's key)
    // for recordID at this table state. Base: never.
    virtual bool StepsFromCache(const TVexIndexPositionCache* indexPositionCache,
                                TVexPageItemID recordID, int32_t tableState) const {
        (void)indexPositionCache, (void)recordID, (void)tableState;
        return false;
    }
    // Whether an entry follows (forward) or precedes recordID's, told from the cached position
    // alone (no page is read): what a step of GetRecordBuffer from it would find. Empty when
    // the cache does not hold recordID's position at this table state. Base: empty.
    virtual std::optional<bool> EntryBesideCached(const TVexIndexPositionCache* indexPositionCache,
                                                  TVexPageItemID recordID, int32_t tableState,
                                                  bool forward) const {
        (void)indexPositionCache, (void)recordID, (void)tableState, (void)forward;
        return std::nullopt;
    }
    virtual TVexKeyPath* CreateIndexPosition() = 0;
    virtual void FreeIndexPosition(TVexKeyPath*& indexPosition) = 0;
    virtual bool GetIndexPosition(int32_t sessionID, TVexPageItemID recordID,
                                  const uint8_t* recordBuffer, TVexKeyPath* indexPosition) = 0;
    virtual int32_t CompareRecordPositionsInIndex(TVexKeyPath* recordPosition1,
                                                  TVexKeyPath* recordPosition2) = 0;
    virtual int64_t GetRecNoByRecordID(int32_t sessionID, TVexPageItemID recordID,
                                       const uint8_t* recordBuffer) = 0;
    virtual TVexPageItemID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo) = 0;
    virtual void ApplyDistinctToRecordBitmap(int32_t sessionID, TVexRecordBitmap* bitmap,
                                             int32_t distinctFieldCount) = 0;
    virtual TVexIndexSearchInfo* CreateSearchInfo() = 0;
    virtual void FreeSearchInfo(TVexIndexSearchInfo* searchInfo) = 0;
    virtual bool FindRecord(int32_t sessionID, bool restart, bool goForward,
                            TVexScanSearchCondition* startScanCondition,
                            TVexScanSearchCondition* endScanCondition, uint8_t* recordBuffer,
                            TVexPageItemID& recordID, TVexIndexSearchInfo* searchInfo) = 0;
    virtual int32_t CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                                int32_t indexFieldCount) = 0;
    virtual int32_t CompareConditions(TVexScanSearchCondition* condition1,
                                      TVexScanSearchCondition* condition2) = 0;
    virtual int64_t GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                              TVexScanSearchCondition* rangeCondition1,
                                              TVexScanSearchCondition* rangeCondition2) = 0;
    // False when a unique or primary index already holds the record's key.
    virtual bool CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) = 0;
    // True when the key is unchanged, else CanInsertRecord of the new buffer.
    virtual bool CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer,
                                 const uint8_t* newRecordBuffer) = 0;
    virtual void InsertRecord(TVexCursor* cursor) = 0;
    virtual void DeleteRecord(TVexCursor* cursor) = 0;
    virtual void UpdateRecord(TVexCursor* cursor, bool beforeNewRecordIsStored) = 0;
    // The entry of one stored record, without a cursor: how a store takes back a change of its
    // own. Deleting an entry the index does not hold raises.
    virtual void InsertRecordEntry(int32_t sessionID, const uint8_t* recordBuffer,
                                   TVexPageItemID recordID) = 0;
    virtual void DeleteRecordEntry(int32_t sessionID, const uint8_t* recordBuffer,
                                   TVexPageItemID recordID) = 0;
    virtual int32_t GetMaxEntriesPerPage() = 0;
    // Bytes of one entry (key and record reference): what reading one record of a run costs in
    // index pages.
    virtual int32_t GetEntrySize() = 0;
    virtual void GetRecordIDByIndexPosition(int32_t sessionID, TVexKeyPath* indexPos,
                                            TVexPageItemID& recordID) = 0;

    std::unique_ptr<TVexIndexDef> FIndexDef;  // the object's own copy
    TVexBaseIndexManager* FIndexManager;      // the creator; not owned
};

// Makes the index object of a definition (the stores pass the B-tree record index).
using TVexIndexFactory = std::function<std::unique_ptr<TVexIndex>(TVexBaseIndexManager*)>;

class TVexBaseIndexManager {
  public:
    // FPageManager is the table data's; tempPageManager keeps temporary indexes.
    TVexBaseIndexManager(TVexTableData* tableData, TVexPageManager* tempPageManager,
                         TVexIndexFactory indexFactory);
    TVexBaseIndexManager(const TVexBaseIndexManager&) = delete;
    TVexBaseIndexManager& operator=(const TVexBaseIndexManager&) = delete;
    // Closes every open index, first to last.
    virtual ~TVexBaseIndexManager();

    virtual void LoadMetadata(TVexStream& stream);
    virtual void SaveMetadata(TVexStream& stream);
    // FIndexDefs becomes a copy of indexDefs.
    virtual void CreateIndexDefs(const TVexIndexDefs& indexDefs);

    TVexPageManager* GetPageManager(const TVexIndex* index) const;
    TVexIndex* FindOpenIndex(int32_t indexID) const;
    // Opens on first use; an unknown ID raises 20018 "Index not found".
    TVexIndex* OpenIndex(int32_t indexID);
    void CloseIndex(int32_t indexID);

    // Gives indexDef a new object ID, stores a copy and builds the index; returns the ID. A
    // failed build leaves the definitions as they were.
    int32_t CreateIndex(TVexCursor* cursor, TVexIndexDef* indexDef);
    void CreateIndexByIndexDef(TVexCursor* cursor, TVexIndexDef* indexDef);
    void CreateIndexesByIndexDefs(TVexCursor* cursor);
    void DropIndex(int32_t sessionID, int32_t indexID);
    void DropAllIndexes(int32_t sessionID);
    void DropTemporaryIndexes(int32_t sessionID);
    void EmptyIndex(TVexSessionID sessionID, int32_t indexID);
    void EmptyAllIndexes(int32_t sessionID);

    int32_t FindIndex(const TVexStrings* fieldNames, const TVexStrings* ascDescList,
                      const TVexStrings* caseSensitivityList, int32_t sessionID,
                      const TVexFieldDefs* fieldDefs) const;
    bool IsIndexExists(const TVexStrings* fieldNames, const TVexStrings* ascDescList,
                       const TVexStrings* caseSensitivityList, int32_t sessionID,
                       const TVexFieldDefs* fieldDefs) const;
    int32_t FindOrCreateIndex(TVexCursor* cursor, const TVexStrings* fieldNamesList,
                              const TVexStrings* ascDescList,
                              const TVexStrings* caseSensitivityList, bool& isCreated);
    int32_t CreateTemporaryIndex(TVexCursor* cursor, const TVexStrings* fieldNamesList,
                                 const TVexStrings* ascDescList,
                                 const TVexStrings* caseSensitivityList);

    void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo,
                         TVexIndexPositionCache* indexPositionCache, int32_t tableState);
    void InsertRecord(TVexCursor* cursor);
    void UpdateRecord(TVexCursor* cursor, bool beforeNewRecordIsStored);
    // Reads the cursor's record into its buffer, then deletes its entries; a record that
    // cannot be read keeps them.
    void DeleteRecord(TVexCursor* cursor);
    // The entries of the cursor's record, its buffer holding the record as stored.
    void DeleteReadRecord(TVexCursor* cursor);
    // The record's entry in every index (see TVexIndex::InsertRecordEntry).
    void InsertRecordEntries(int32_t sessionID, const uint8_t* recordBuffer,
                             TVexPageItemID recordID);
    void DeleteRecordEntries(int32_t sessionID, const uint8_t* recordBuffer,
                             TVexPageItemID recordID);
    void SynchronizeTemporaryIndexes(TVexCursor* cursor, bool& isChanged);
    // The table's stored records kept beside a temporary index in its order, by index ID.
    void KeepCarriedRows(int32_t indexID, std::unique_ptr<TVexCarriedRows> rows);
    // The index's rows while they still describe the table (its change counter and record count
    // stand, and no other process can move them: never for a shared file), else nullptr.
    TVexCarriedRows* CarriedRows(int32_t indexID);
    void DropCarriedRows(int32_t indexID);
    void RenameField(const std::string& fieldName, const std::string& newFieldName);

    TVexTableData* FTableData;
    TVexIndexDefs FIndexDefs;
    std::vector<std::unique_ptr<TVexIndex>> FOpenIndexList;
    TVexPageManager* FPageManager;
    TVexPageManager* FTemporaryPageManager;
    bool FSynchronizingTemporaryIndexes = false;

  private:
    TVexIndex* InternalOpenIndex(int32_t indexID);
    TVexIndexFactory FIndexFactory;
    std::vector<std::pair<int32_t, std::unique_ptr<TVexCarriedRows>>> FCarriedRows;
};

}  // namespace vex
