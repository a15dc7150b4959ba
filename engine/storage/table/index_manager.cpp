// The index manager: definitions, open index objects, record changes and temporary indexes.
#include "engine/storage/table/index_manager.h"

#include <algorithm>

#include "engine/foundation/core/containers.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/table/table_data.h"
#include "platform/rtl/collation.h"

namespace vex {

// Keeps a table's indexes in step with its records and finds, creates and drops them by object ID.
// The manager's FIndexDefs is the main list: record changes walk it, open each index through
// OpenIndex and pass the change on. An index object is made by the factory on first use and works
// on its own copy of the definition, so values such as the root page have to be carried back to
// the stored one. Each definition also counts changes in FTableState, which tells
// SynchronizeTemporaryIndexes whether a temporary index has fallen behind the table. Carried rows
// are kept beside the indexes under the same IDs.
TVexIndex::~TVexIndex() = default;

void TVexIndex::CreateIndex(TVexCursor* /*cursor*/, TVexIndexDef* indexDef) {
    // Given its own definition, the object keeps it: replacing it would free the definition the
    // caller is still passing.
    if (indexDef == FIndexDef.get()) return;
    auto copy = std::make_unique<TVexIndexDef>();
    copy->Assign(*indexDef);
    FIndexDef = std::move(copy);
}

// The copy is filled before it replaces FIndexDef, so an Assign that throws leaves the former
// definition in place.
void TVexIndex::OpenIndex(const TVexIndexDef* indexDef) {
    auto copy = std::make_unique<TVexIndexDef>();
    copy->Assign(*indexDef);
    FIndexDef = std::move(copy);
}

TVexBaseIndexManager::TVexBaseIndexManager(TVexTableData* tableData,
                                           TVexPageManager* tempPageManager,
                                           TVexIndexFactory indexFactory)
    : FTableData(tableData),
      FPageManager(tableData != nullptr ? tableData->FPageManager : nullptr),
      FTemporaryPageManager(tempPageManager),
      FIndexFactory(std::move(indexFactory)) {}

TVexBaseIndexManager::~TVexBaseIndexManager() {
    // The indexes go one by one in list order while the manager's own members are still alive,
    // since the body runs before members are destroyed.
    for (auto& index : FOpenIndexList) index.reset();
}

void TVexBaseIndexManager::LoadMetadata(TVexStream& stream) {
    FIndexDefs.LoadFromStream(stream);
}

void TVexBaseIndexManager::SaveMetadata(TVexStream& stream) {
    FIndexDefs.SaveToStream(stream);
}

void TVexBaseIndexManager::CreateIndexDefs(const TVexIndexDefs& indexDefs) {
    FIndexDefs.Assign(indexDefs);
}

// The choice follows the index's own copy of the definition. An index that has no definition yet
// counts as one of the table's.
TVexPageManager* TVexBaseIndexManager::GetPageManager(const TVexIndex* index) const {
    return index->FIndexDef != nullptr && index->FIndexDef->FTemporary ? FTemporaryPageManager
                                                                       : FPageManager;
}

// The returned pointer stays valid while the list grows, because the list moves its unique_ptrs
// and not the index objects. It ends with CloseIndex.
TVexIndex* TVexBaseIndexManager::FindOpenIndex(int32_t indexID) const {
    for (const auto& index : FOpenIndexList)
        if (index->FIndexDef != nullptr && index->FIndexDef->FObjectID == indexID)
            return index.get();
    return nullptr;
}

TVexIndex* TVexBaseIndexManager::InternalOpenIndex(int32_t indexID) {
    const TVexIndexDef* def = FIndexDefs.GetIndexDefByObjectId(indexID);
    if (def == nullptr) throw EVexException(err::IndexNotFound);
    std::unique_ptr<TVexIndex> index = FIndexFactory(this);
    // The object joins the list only after it has opened, so a failed open leaves no half-opened
    // index for FindOpenIndex to return.
    index->OpenIndex(def);
    FOpenIndexList.push_back(std::move(index));
    return FOpenIndexList.back().get();
}

TVexIndex* TVexBaseIndexManager::OpenIndex(int32_t indexID) {
    TVexIndex* index = FindOpenIndex(indexID);
    return index != nullptr ? index : InternalOpenIndex(indexID);
}

// Destroys the index object, so pointers got earlier from OpenIndex are dead afterwards. An index
// that is not open is left alone, and its definition stays in either case.
void TVexBaseIndexManager::CloseIndex(int32_t indexID) {
    TVexIndex* index = FindOpenIndex(indexID);
    if (index != nullptr)
        std::erase_if(FOpenIndexList, [index](const auto& p) { return p.get() == index; });
}

int32_t TVexBaseIndexManager::CreateIndex(TVexCursor* cursor, TVexIndexDef* indexDef) {
    // The ID is set on the caller's definition first, so the stored copy made next carries it too;
    // the build finds that copy again by this ID.
    indexDef->FObjectID = FTableData->FDatabaseData->GetNewObjectId();
    FIndexDefs.AddCreated()->Assign(*indexDef);
    CreateIndexByIndexDef(cursor, indexDef);
    return indexDef->FObjectID;
}

void TVexBaseIndexManager::CreateIndexByIndexDef(TVexCursor* cursor, TVexIndexDef* indexDef) {
    try {
        // The object built here is not added to FOpenIndexList and ends with this block. A later
        // OpenIndex makes another from the stored definition, which is why that definition must
        // have the final root page.
        std::unique_ptr<TVexIndex> index = FIndexFactory(this);
        index->CreateIndex(cursor, indexDef);
        // The build set the root page number: the stored definition takes it.
        if (TVexIndexDef* stored = FIndexDefs.GetIndexDefByObjectId(indexDef->FObjectID))
            stored->Assign(*indexDef);
    } catch (...) {
        DropCarriedRows(indexDef->FObjectID);
        const int32_t i = FIndexDefs.GetDefNumberByObjectId(indexDef->FObjectID);
        // Deleted last, since indexDef may be the stored definition itself, as it is when
        // CreateIndexesByIndexDefs calls; nothing may read it after this.
        if (i >= 0) FIndexDefs.Delete(i);
        throw;
    }
}

void TVexBaseIndexManager::CreateIndexesByIndexDefs(TVexCursor* cursor) {
    for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i)
        CreateIndexByIndexDef(cursor, FIndexDefs.GetIndexDef(i));
}

// The definition goes last because OpenIndex needs it to open an index not yet in use. If the drop
// throws, the definition is still there.
void TVexBaseIndexManager::DropIndex(int32_t sessionID, int32_t indexID) {
    DropCarriedRows(indexID);
    OpenIndex(indexID)->DropIndex(sessionID);
    CloseIndex(indexID);
    const int32_t i = FIndexDefs.GetDefNumberByObjectId(indexID);
    if (i >= 0) FIndexDefs.Delete(i);
}

void TVexBaseIndexManager::DropAllIndexes(int32_t sessionID) {
    while (FIndexDefs.GetCount() > 0) DropIndex(sessionID, FIndexDefs.GetDef(0)->FObjectID);
}

void TVexBaseIndexManager::DropTemporaryIndexes(int32_t sessionID) {
    // Counts down because DropIndex removes the definition at i: with temporary ones at 1 and 2,
    // dropping 2 first leaves 1 in its place. FTemporary alone selects them; sessionID is just
    // handed on.
    for (int32_t i = FIndexDefs.GetCount() - 1; i >= 0; --i)
        if (FIndexDefs.GetIndexDef(i)->FTemporary)
            DropIndex(sessionID, FIndexDefs.GetDef(i)->FObjectID);
}

void TVexBaseIndexManager::EmptyIndex(TVexSessionID sessionID, int32_t indexID) {
    DropCarriedRows(indexID);
    OpenIndex(indexID)->EmptyIndex(sessionID.Value);
    // The definition stays but the object goes, so the next use opens a new one from the stored
    // definition.
    CloseIndex(indexID);
}

void TVexBaseIndexManager::EmptyAllIndexes(int32_t sessionID) {
    for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i)
        EmptyIndex(TVexSessionID(sessionID), FIndexDefs.GetDef(i)->FObjectID);
}

int32_t TVexBaseIndexManager::FindIndex(const TVexStrings* fieldNames,
                                        const TVexStrings* ascDescList,
                                        const TVexStrings* caseSensitivityList, int32_t sessionID,
                                        const TVexFieldDefs* fieldDefs) const {
    return FIndexDefs.FindIndex(fieldNames, ascDescList, caseSensitivityList, sessionID, fieldDefs);
}

bool TVexBaseIndexManager::IsIndexExists(const TVexStrings* fieldNames,
                                         const TVexStrings* ascDescList,
                                         const TVexStrings* caseSensitivityList, int32_t sessionID,
                                         const TVexFieldDefs* fieldDefs) const {
    return FindIndex(fieldNames, ascDescList, caseSensitivityList, sessionID, fieldDefs) != -1;
}

int32_t TVexBaseIndexManager::FindOrCreateIndex(TVexCursor* cursor,
                                                const TVexStrings* fieldNamesList,
                                                const TVexStrings* ascDescList,
                                                const TVexStrings* caseSensitivityList,
                                                bool& isCreated) {
    const int32_t id =
        FindIndex(fieldNamesList, ascDescList, caseSensitivityList,
                  TVexTableData::SessionIDOf(cursor), cursor->Layout.FFieldDefs.get());
    // Tells the caller whether the returned index is a new temporary one or one that was there
    // before.
    isCreated = id == -1;
    return isCreated
               ? CreateTemporaryIndex(cursor, fieldNamesList, ascDescList, caseSensitivityList)
               : id;
}

int32_t TVexBaseIndexManager::CreateTemporaryIndex(TVexCursor* cursor,
                                                   const TVexStrings* fieldNamesList,
                                                   const TVexStrings* ascDescList,
                                                   const TVexStrings* caseSensitivityList) {
    TVexIndexDef def;
    // Draws names until one is free among the definitions, so lookup by name stays unambiguous.
    do def.SetName(GenerateUniqueName("TEMPORARY_INDEX_"));
    while (FIndexDefs.GetDefByName(def.FName) != nullptr);
    def.FTemporary = true;
    def.FIndexType = itBTree;
    def.FUnique = false;
    def.FPrimary = false;
    def.AssignByNames(*fieldNamesList, *ascDescList, *caseSensitivityList);
    def.FSessionID = TVexTableData::SessionIDOf(cursor);
    // Stamped with the table's present state, so SynchronizeTemporaryIndexes does not rebuild the
    // new index until the two counts differ.
    def.FTableState =
        FTableData->FRecordManager != nullptr ? FTableData->FRecordManager->FTableState : 0;
    // A local definition is enough, as CreateIndex stores a copy of it.
    return CreateIndex(cursor, &def);
}

void TVexBaseIndexManager::GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo,
                                           TVexIndexPositionCache* indexPositionCache,
                                           int32_t tableState) {
    TVexIndex* index = OpenIndex(navigationInfo.IndexID);
    // A copy with its own mode and result, so reading the current record does not disturb the step
    // the caller asked for. It shares the caller's buffer pointer, so a read through it fills the
    // caller's buffer.
    TVexNavigationInfo current = navigationInfo;
    // Stands when the read below is skipped, so the check for grrError then passes on to the step.
    current.GetRecordResult = grrOK;
    // The current record is read again into the buffer, for the key a search from it needs and
    // for what the buffer holds when no step is taken. A step from the cached position needs no
    // key: only whether the record is still there is asked, and the buffer is filled below when
    // the step gives no record.
    const bool fromCache =
        !current.FirstPosition && !current.LastPosition &&
        index->StepsFromCache(indexPositionCache, navigationInfo.RecordID, tableState);
    // Not even that when the state is exact: every change of a record moves it on, for every
    // session of the process, and an emptying (which starts the count again) forgets the
    // positions of the cursors that have the table open. A shared file's readers take the
    // file's count, which may come back to a value after a rollback: they still ask.
    const bool stateIsExact = FTableData->StateIsExact();
    // First and last need no current record. Otherwise an uncached position reads the record into
    // the buffer, a cached one with an inexact state only asks whether it exists, and a cached one
    // with an exact state skips the read.
    if (!current.FirstPosition && !current.LastPosition && !(fromCache && stateIsExact)) {
        current.GetRecordMode = grmCurrent;
        if (fromCache) current.RecordBuffer = nullptr;
        FTableData->FRecordManager->GetRecordBuffer(sessionID, current);
    }
    if (current.GetRecordResult == grrError) {
        // The record stepped from cannot be read, so there is no place to step from and the index
        // looks for the closest one.
        index->GetClosestRecordBuffer(sessionID, navigationInfo, indexPositionCache, tableState);
        return;
    }
    index->GetRecordBuffer(sessionID, navigationInfo, indexPositionCache, tableState);
    // The step gave no record and the earlier read had left the buffer unfilled, so the current
    // record is read into it now. The result goes to current, and the caller still sees the step's
    // own result.
    if (fromCache && navigationInfo.GetRecordResult != grrOK) {
        current.RecordBuffer = navigationInfo.RecordBuffer;
        current.GetRecordMode = grmCurrent;
        FTableData->FRecordManager->GetRecordBuffer(sessionID, current);
    }
}

void TVexBaseIndexManager::InsertRecord(TVexCursor* cursor) {
    for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
        TVexIndexDef* def = FIndexDefs.GetIndexDef(i);
        TVexIndex* index = OpenIndex(def->FObjectID);
        index->InsertRecord(cursor);
        // Counts the change for this index. At state 5 one insert gives 6, and a temporary index
        // whose count equals the table's needs no rebuild.
        ++def->FTableState;
        // An insert may give the tree a new root, known only to the index's own copy. The stored
        // definition takes it for SaveMetadata and for later opens.
        if (index->FIndexDef->FRootPageNo != def->FRootPageNo)
            def->FRootPageNo = index->FIndexDef->FRootPageNo;
    }
}

void TVexBaseIndexManager::UpdateRecord(TVexCursor* cursor, bool beforeNewRecordIsStored) {
    for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
        TVexIndexDef* def = FIndexDefs.GetIndexDef(i);
        OpenIndex(def->FObjectID)->UpdateRecord(cursor, beforeNewRecordIsStored);
        // An update comes in two passes, before and after the new record is stored, and counts
        // once: state 5 stays 5 after the first and becomes 6 after the second.
        if (!beforeNewRecordIsStored) ++def->FTableState;
    }
}

void TVexBaseIndexManager::DeleteRecord(TVexCursor* cursor) {
    TVexNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = cursor->Position.CurrentRecordID;
    nav.RecordBuffer = cursor->Buffers.FCurrentRecordBuffer;
    // The index entries are found by keys taken from the record, so the buffer must first hold it
    // as stored.
    FTableData->FRecordManager->GetRecordBuffer(TVexTableData::SessionIDOf(cursor), nav);
    if (nav.GetRecordResult == grrError) return;
    DeleteReadRecord(cursor);
}

void TVexBaseIndexManager::DeleteReadRecord(TVexCursor* cursor) {
    for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
        TVexIndexDef* def = FIndexDefs.GetIndexDef(i);
        OpenIndex(def->FObjectID)->DeleteRecord(cursor);
        ++def->FTableState;
    }
}

// Works from a buffer and record ID instead of a cursor. Taking back a change also counts upward:
// an insert and its removal move the state from 5 to 7, not back to 5.
void TVexBaseIndexManager::InsertRecordEntries(int32_t sessionID, const uint8_t* recordBuffer,
                                               TVexPageItemID recordID) {
    for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
        TVexIndexDef* def = FIndexDefs.GetIndexDef(i);
        OpenIndex(def->FObjectID)->InsertRecordEntry(sessionID, recordBuffer, recordID);
        ++def->FTableState;
    }
}

void TVexBaseIndexManager::DeleteRecordEntries(int32_t sessionID, const uint8_t* recordBuffer,
                                               TVexPageItemID recordID) {
    for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
        TVexIndexDef* def = FIndexDefs.GetIndexDef(i);
        OpenIndex(def->FObjectID)->DeleteRecordEntry(sessionID, recordBuffer, recordID);
        ++def->FTableState;
    }
}

void TVexBaseIndexManager::SynchronizeTemporaryIndexes(TVexCursor* cursor, bool& isChanged) {
    isChanged = false;
    // The flag stops a rebuild that comes back here through its cursor from starting another one;
    // such a call returns with isChanged false.
    if (FSynchronizingTemporaryIndexes || FTableData->FRecordManager == nullptr) return;
    const int32_t tableState = FTableData->FRecordManager->FTableState;
    for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
        TVexIndexDef* def = FIndexDefs.GetIndexDef(i);
        // With the table at state 43, a temporary index at 43 is current and is passed over, while
        // one at 42 is rebuilt and stamped 43.
        if (!def->FTemporary || def->FTableState == tableState) continue;
        FSynchronizingTemporaryIndexes = true;
        try {
            OpenIndex(def->FObjectID)->RebuildTemporaryIndex(cursor);
        } catch (...) {
            // Cleared on failure too, or later calls would return at once. FTableState keeps its
            // old value, so the next call tries the rebuild again.
            FSynchronizingTemporaryIndexes = false;
            throw;
        }
        FSynchronizingTemporaryIndexes = false;
        def->FTableState = tableState;
        isChanged = true;
    }
}

void TVexBaseIndexManager::KeepCarriedRows(int32_t indexID,
                                           std::unique_ptr<TVexCarriedRows> rows) {
    // Keeps at most one set of rows per index ID, which CarriedRows relies on when it stops at the
    // first match. Passing null just drops the old set.
    DropCarriedRows(indexID);
    if (rows != nullptr) FCarriedRows.emplace_back(indexID, std::move(rows));
}

TVexCarriedRows* TVexBaseIndexManager::CarriedRows(int32_t indexID) {
    if (FCarriedRows.empty()) return nullptr;
    // A shared file's state is loaded from the file and may come back to an earlier value.
    if (FTableData->FRecordManager == nullptr || !FTableData->StateIsExact()) return nullptr;
    for (auto& [id, rows] : FCarriedRows) {
        if (id != indexID) continue;
        if (rows->Describes(FTableData->FRecordManager->FTableState,
                            FTableData->FRecordManager->FRecordCount))
            return rows.get();
        // The state never comes back to it: the rows are of no further use.
        DropCarriedRows(indexID);
        // The drop erased an element of the list being walked, so the loop must not go on and its
        // id and rows must not be used again.
        return nullptr;
    }
    return nullptr;
}

void TVexBaseIndexManager::DropCarriedRows(int32_t indexID) {
    std::erase_if(FCarriedRows, [indexID](const auto& p) { return p.first == indexID; });
}

void TVexBaseIndexManager::RenameField(const std::string& fieldName,
                                       const std::string& newFieldName) {
    // Names are compared in lower case, so renaming "Name" also reaches a column stored as "NAME".
    // The new name is stored with its letter case as given.
    const std::string old = rtl::LowerCaseUtf8(fieldName);
    for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i)
        for (auto& column : FIndexDefs.GetIndexDef(i)->FIndexColumns)
            if (rtl::LowerCaseUtf8(column->FFieldName) == old) column->FFieldName = newFieldName;
}

}  // namespace vex
