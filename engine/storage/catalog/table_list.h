// The table list: a transacted internal file of 272-byte items that maps each table name to the
// table's id and the first pages of its three internal files. Its content is always read and
// written in the system session; between processes it is guarded by the tables lock byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/space/internal_file.h"

namespace vex {

// The one rule by which table names are the same: the engine's collation with case ignored, as
// every case-insensitive text comparison of the engine. Every lookup of a table name uses it.
bool SameTableName(std::string_view a, std::string_view b);

inline constexpr int32_t TableListItemSize = 272;
// A stored name is a short string: a length byte and up to 255 bytes.
inline constexpr size_t TableNameMaxBytes = 255;

struct TVexTableListItem {
    std::string TableName;
    int32_t TableID = 0;
    int32_t MetaDataFilePageNo = -1;
    int32_t MostUpdatedFilePageNo = -1;
    int32_t LocksFilePageNo = -1;
};

// Holds the tables lock byte between processes for a scope: 200 attempts 20 ms apart, else
// 20210. Every change of the list, and the lookup that leads to it, runs under it, and the
// system session is committed (or rolled back) before it is released.
class TVexTablesLock {
  public:
    explicit TVexTablesLock(TVexDiskPageManager& pageManager);
    ~TVexTablesLock();
    TVexTablesLock(const TVexTablesLock&) = delete;
    TVexTablesLock& operator=(const TVexTablesLock&) = delete;

    static constexpr int32_t TryCount = 200;
    static constexpr int32_t DelayMS = 20;

  private:
    TVexDiskPageManager& FPageManager;
};

// Every operation loads the list afresh first (the system session's own uncommitted changes
// included), and every change is saved at once, so a change is never made to a copy another
// process or a rollback has made stale. A change is only safe while the caller holds the tables
// lock (TVexTablesLock) until the system session is committed or rolled back.
class TVexTableListFile {
  public:
    explicit TVexTableListFile(TVexDiskPageManager& pageManager);
    ~TVexTableListFile();

    // Creates the file in the system session and returns its first page (not attached).
    int32_t CreateFile();
    // 30393 when already open.
    void OpenFile(int32_t startPageNo);
    void CloseFile();
    void Load();
    void Save();

    // 30395 when the name is taken; the name is cut to 255 bytes at a character boundary.
    void AddTable(int32_t tableID, const std::string& tableName, int32_t metadataFilePageNo,
                  int32_t mostUpdatedFilePageNo, int32_t locksFilePageNo);
    // 30396 when missing.
    void OpenTable(const std::string& tableName, int32_t& tableID, int32_t& metadataFilePageNo,
                   int32_t& mostUpdatedFilePageNo, int32_t& locksFilePageNo);
    // 30405 when missing; the other items keep their order.
    void RemoveTable(const std::string& tableName);
    // 30397 when missing.
    void RenameTable(const std::string& tableName, const std::string& newTableName);
    bool TableExists(const std::string& tableName);
    // Every table name in stored order.
    void GetTablesList(std::vector<std::string>& list);

    int32_t StartPageNo() const;
    const std::vector<TVexTableListItem>& Items() const { return FTableList; }

  private:
    // Index of the name in the freshly loaded list, -1 when missing.
    int32_t Find(std::string_view tableName);

    TVexDiskPageManager& LPageManager;
    std::unique_ptr<TVexInternalDBTransactedAccessFile> FHandle;
    std::vector<TVexTableListItem> FTableList;
};

}  // namespace vex
