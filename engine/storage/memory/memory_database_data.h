// The process's in-memory database "MEMORY": its tables live in process memory only, every
// session has ID 0, and object IDs come from a counter.
#pragma once

#include <cstdint>

#include "engine/storage/memory/in_process_store.h"

namespace vex {

inline constexpr const char* MemoryDatabaseName = "MEMORY";

class TVexMemoryDatabaseData : public TVexInProcessDatabaseData {
  public:
    TVexMemoryDatabaseData();
    // Frees every table, open or not.
    ~TVexMemoryDatabaseData() override;

    // A new in-memory table data named after the cursor's table, appended to the list.
    TVexTableData* CreateTableData(TVexCursor* cursor) override;
    void ConnectSession(TVexBaseSession* session) override;
    // Under the lock: 1, 2, 3, ...
    int32_t GetNewObjectId() override;

    int32_t FLastObjectID = 0;
};

}  // namespace vex
