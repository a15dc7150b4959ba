// The system directory's items, stored as 5-byte records in its transacted file.
#include "engine/storage/space/system_directory.h"

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"

namespace vex {

// Keeps the directory as a list of file kind and first page in memory and moves it as a whole to
// and from one transacted file. CreateDirectory or LoadDirectory ties FHandle to that file, so one
// of them comes before SaveDirectory. CreateFile changes the list alone, and the new item reaches
// the file at the next SaveDirectory.
TVexSystemDirectory::TVexSystemDirectory(TVexDiskPageManager& pageManager)
    : FHandle(pageManager, ptFileSystemDirectory) {}

void TVexSystemDirectory::CreateDirectory() {
    FHandle.CreateFile(SystemSessionID);
    // LoadDirectory opens the file by this constant, so a directory that started on another page
    // could not be found again.
    if (FHandle.StartPageNo() != SystemDirectoryPageNo)
        throw EVexException(err::SystemDirectoryWrongPage, SystemDirectoryPageNo,
                            FHandle.StartPageNo());
}

void TVexSystemDirectory::LoadDirectory() {
    FHandle.OpenFile(SystemDirectoryPageNo);
    // Read before anything is sized by it: a damaged header may claim any size.
    const std::vector<uint8_t> content = FHandle.ReadContent(SystemSessionID, true);
    // Cleared after the read, so a read that throws leaves the old list in place.
    FFileList.clear();
    // A tail shorter than one item is ignored: 12 bytes give items at 0 and 5, and the last 2
    // bytes are dropped.
    for (size_t at = 0; at + SystemDirectoryItemSize <= content.size();
         at += SystemDirectoryItemSize)
        FFileList.push_back(
            {static_cast<TVexDBFileType>(content[at]), GetLEInt32(content.data() + at + 1)});
}

void TVexSystemDirectory::SaveDirectory() {
    const auto size = static_cast<int32_t>(FFileList.size()) * SystemDirectoryItemSize;
    // An empty list needs no buffer; the loop is skipped and a size of 0 is written.
    TVexBlockGuard bytes(size > 0 ? MemoryManager->GetMem(size) : nullptr);
    for (size_t i = 0; i < FFileList.size(); ++i) {
        uint8_t* item = bytes.Bytes() + i * SystemDirectoryItemSize;
        item[0] = FFileList[i].FileID;
        PutLEInt32(item + 1, FFileList[i].FirstPageNo);
    }
    FHandle.WriteFile(SystemSessionID, bytes.Get(), size, acaNone, 0);
}

void TVexSystemDirectory::CreateFile(TVexDBFileType fileType, int32_t firstPageNo) {
    // Kinds are not checked for duplicates; lookups return the earliest item.
    FFileList.push_back({fileType, firstPageNo});
}

int32_t TVexSystemDirectory::GetFileFirstPageNo(TVexDBFileType fileType) const {
    for (const auto& item : FFileList)
        if (item.FileID == fileType) return item.FirstPageNo;
    return -1;
}

}  // namespace vex
