// The process's temporary database "TEMP": query results and other tables that live only while
// the process needs them; every session has ID 0 and object IDs come from a counter.
#pragma once

#include <cstdint>

#include "engine/storage/memory/in_process_store.h"

namespace vex {

inline constexpr const char* TemporaryDatabaseName = "TEMP";

class TVexTemporaryDatabaseData : public TVexInProcessDatabaseData {
  public:
    TVexTemporaryDatabaseData();
    ~TVexTemporaryDatabaseData() override;

    // A new temporary table data (10 records per file page, cache growing by 1000 records).
    TVexTableData* CreateTableData(TVexCursor* cursor) override;
    // Under the lock: 1, 2, 3, ...
    int32_t GetNewObjectId() override;

    int32_t FLastObjectID = 0;
};

}  // namespace vex
