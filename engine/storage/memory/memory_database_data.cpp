// The in-memory database.
#include "engine/storage/memory/memory_database_data.h"

#include "engine/storage/memory/memory_table_data.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"

namespace vex {

TVexMemoryDatabaseData::TVexMemoryDatabaseData() {
    FDatabaseName = MemoryDatabaseName;
}

TVexMemoryDatabaseData::~TVexMemoryDatabaseData() {
    // Each table lets go of its pages and values before the base frees the list.
    while (!FTableDataList.empty()) FreeTableData(FTableDataList.front().get());
}

TVexTableData* TVexMemoryDatabaseData::CreateTableData(TVexCursor* cursor) {
    auto tableData = std::make_unique<TVexMemoryTableData>(this, 1000);
    tableData->FTableName = cursor->Table.FTableName;
    return AddTableData(std::move(tableData));
}

void TVexMemoryDatabaseData::ConnectSession(TVexBaseSession* session) {
    TVexDatabaseData::ConnectSession(session);
    session->FSessionID = 0;
}

int32_t TVexMemoryDatabaseData::GetNewObjectId() {
    TVexDatabaseLock lock(*this);
    return ++FLastObjectID;
}

}  // namespace vex
