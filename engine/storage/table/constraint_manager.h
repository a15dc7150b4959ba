// The constraint manager of a table: its constraint definitions, the NOT NULL, CHECK, UNIQUE and
// PRIMARY KEY checks of a record buffer, and the linking of names to object IDs. Nothing here
// locks: callers hold the table lock.
#pragma once

#include <cstdint>

#include "engine/storage/table/constraint_defs.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexIndexDef;
class TVexStream;
class TVexTableData;

class TVexBaseConstraintManager {
  public:
    explicit TVexBaseConstraintManager(TVexTableData* tableData) : FTableData(tableData) {}
    TVexBaseConstraintManager(const TVexBaseConstraintManager&) = delete;
    TVexBaseConstraintManager& operator=(const TVexBaseConstraintManager&) = delete;
    ~TVexBaseConstraintManager() = default;

    void LoadMetadata(TVexStream& stream);
    void SaveMetadata(TVexStream& stream);

    // True when no constraint is violated. The first violation raises its error with
    // raiseException, else gives false. A column object ID not among the fields always raises.
    bool CheckConstraints(int32_t sessionID, const uint8_t* newRecordBuffer,
                          const uint8_t* oldRecordBuffer, bool toInsert,
                          TVexPageItemID currentRecordID, bool raiseException,
                          bool checkUniqueIndexes);
    // Names stored in a definition to object IDs of the current table.
    void LinkObjectId(TVexConstraintDef* constraintDef);
    void LinkObjectIds();
    // Names every unnamed NOT NULL and CHECK definition.
    void FillConstraintAutoNames();
    void AddConstraintFromIndex(TVexIndexDef* indexDef);
    void DeleteConstraintForIndexID(int32_t indexObjectID);

    TVexConstraintDefs FConstraintDefs;
    TVexTableData* FTableData;  // the owner
};

}  // namespace vex
