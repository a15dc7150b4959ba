// The temporary database.
#include "engine/storage/temp/temporary_database_data.h"

#include "engine/storage/table/cursor.h"
#include "engine/storage/temp/temporary_table_data.h"

namespace vex {

// Keeps the process's temporary tables: CreateTableData hands each new one to AddTableData, and
// the destructor frees from the front of FTableDataList, relying on FreeTableData to take the
// entry out so that the loop ends.
TVexTemporaryDatabaseData::TVexTemporaryDatabaseData() {
    FDatabaseName = TemporaryDatabaseName;
}

TVexTemporaryDatabaseData::~TVexTemporaryDatabaseData() {
    while (!FTableDataList.empty()) FreeTableData(FTableDataList.front().get());
}

TVexTableData* TVexTemporaryDatabaseData::CreateTableData(TVexCursor* cursor) {
    auto tableData = std::make_unique<TVexTemporaryTableData>(this, 10, 1000);
    tableData->FTableName = cursor->Table.FTableName;
    // The move gives up ownership, so callers get a plain pointer.
    return AddTableData(std::move(tableData));
}

int32_t TVexTemporaryDatabaseData::GetNewObjectId() {
    TVexDatabaseLock lock(*this);
    return ++FLastObjectID;
}

}  // namespace vex
