// The system directory: the transacted internal file at page 2 that records where the table
// list and the active-sessions file start. It is always read and written in the system session.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/space/internal_file.h"

namespace vex {

enum TVexDBFileType : uint8_t { dbftUnknown = 0, dbftTablesList = 1, dbftActiveSessionsList = 2 };

// One 5-byte item of the directory's content: file kind, first page (Int32).
struct TVexSystemDirectoryListItem {
    TVexDBFileType FileID = dbftUnknown;
    int32_t FirstPageNo = -1;
};
inline constexpr int32_t SystemDirectoryItemSize = 5;
inline constexpr int32_t SystemDirectoryPageNo = 2;

class TVexSystemDirectory {
  public:
    explicit TVexSystemDirectory(TVexDiskPageManager& pageManager);

    // Creates the directory file in the system session; it must get page 2 (30392 otherwise).
    void CreateDirectory();
    // Attaches page 2 and reads the items.
    void LoadDirectory();
    // Writes the items in the system session, uncompressed.
    void SaveDirectory();
    // Appends an item (SaveDirectory stores it).
    void CreateFile(TVexDBFileType fileType, int32_t firstPageNo);
    // The first page of the first item of that kind; -1 when none.
    int32_t GetFileFirstPageNo(TVexDBFileType fileType) const;

    const std::vector<TVexSystemDirectoryListItem>& FileList() const { return FFileList; }

  private:
    TVexInternalDBTransactedAccessFile FHandle;
    std::vector<TVexSystemDirectoryListItem> FFileList;
};

}  // namespace vex
