// The table list's items and the tables lock. Names are stored as short strings of UTF-8 bytes.
#include "engine/storage/catalog/table_list.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "platform/rtl/collation.h"

namespace vex {

namespace {

// Byte layout of one item: the length of the name at 0, its bytes from 1 on, then four 32-bit
// little-endian numbers at 256, 260, 264 and 268. Load and Save share these offsets, and the last
// number ends at 268 + 4 = 272, which is TableListItemSize. Moving one of them changes the stored
// format.
constexpr int TableIDAt = 256;
constexpr int MetaDataAt = 260;
constexpr int MostUpdatedAt = 264;
constexpr int LocksAt = 268;

// At most 255 bytes, never ending inside a character.
std::string StoredName(const std::string& name) {
    if (name.size() <= TableNameMaxBytes) return name;
    // name[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
    // would split a character, so it moves back to the lead byte. With 254 ASCII bytes and one
    // two-byte character, cut goes from 255 to 254 and the character is left out whole.
    size_t cut = TableNameMaxBytes;
    while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace

bool SameTableName(std::string_view a, std::string_view b) {
    return rtl::CompareTextUtf8(a, b, true) == 0;
}

TVexTablesLock::TVexTablesLock(TVexDiskPageManager& pageManager) : FPageManager(pageManager) {
    // A refusal throws out of the constructor, so the destructor does not run and a byte this
    // object never got is not unlocked.
    if (!RetryWithDelay(TryCount, DelayMS, [&pageManager] { return pageManager.LockTables(); }))
        throw EVexException(err::DatabaseTablesLocked);
}

TVexTablesLock::~TVexTablesLock() {
    FPageManager.UnlockTables();
}

TVexTableListFile::TVexTableListFile(TVexDiskPageManager& pageManager)
    : LPageManager(pageManager) {}

TVexTableListFile::~TVexTableListFile() = default;

// The file object is local and FHandle stays as it was: the caller has to keep the returned page
// number and pass it to OpenFile before working with the list.
int32_t TVexTableListFile::CreateFile() {
    TVexInternalDBTransactedAccessFile file(LPageManager, ptTableList);
    file.CreateFile(SystemSessionID);
    return file.StartPageNo();
}

void TVexTableListFile::OpenFile(int32_t startPageNo) {
    if (FHandle) throw EVexException(err::TableListAlreadyOpened);
    FHandle = std::make_unique<TVexInternalDBTransactedAccessFile>(LPageManager, ptTableList);
    FHandle->OpenFile(startPageNo);
}

// The loaded copy goes with the handle, so Items() is empty until the file is opened and loaded
// again.
void TVexTableListFile::CloseFile() {
    FHandle.reset();
    FTableList.clear();
}

int32_t TVexTableListFile::StartPageNo() const {
    return FHandle ? FHandle->StartPageNo() : -1;
}

void TVexTableListFile::Load() {
    if (!FHandle) throw EVexException(err::InternalFileClosed, "ReadFile");
    // Read before anything is sized by it: a damaged header may claim any size.
    const std::vector<uint8_t> content = FHandle->ReadContent(SystemSessionID, true);
    // The division rounds down, so trailing bytes short of a whole item are ignored: 600 bytes
    // give two items.
    const size_t count = content.size() / TableListItemSize;
    std::vector<TVexTableListItem> list(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* item = content.data() + i * TableListItemSize;
        auto& t = list[i];
        // The length is a single byte, so the name ends at offset 255 at the latest and cannot run
        // into the numbers, whatever the file holds.
        t.TableName.assign(reinterpret_cast<const char*>(item + 1), item[0]);
        t.TableID = GetLEInt32(item + TableIDAt);
        t.MetaDataFilePageNo = GetLEInt32(item + MetaDataAt);
        t.MostUpdatedFilePageNo = GetLEInt32(item + MostUpdatedAt);
        t.LocksFilePageNo = GetLEInt32(item + LocksAt);
    }
    // The member is replaced after the whole content has been parsed; a read that throws leaves
    // the previous list in place.
    FTableList = std::move(list);
}

// Rewrites the content from the complete list in memory, which is why callers reload through Find
// before they change an item. An empty list is written as zero bytes from a null buffer.
void TVexTableListFile::Save() {
    if (!FHandle) throw EVexException(err::InternalFileClosed, "WriteFile");
    const auto bytes = static_cast<int32_t>(FTableList.size()) * TableListItemSize;
    TVexBlockGuard buffer(bytes > 0 ? MemoryManager->AllocMem(bytes) : nullptr);
    for (size_t i = 0; i < FTableList.size(); ++i) {
        uint8_t* item = buffer.Bytes() + i * TableListItemSize;
        const auto& t = FTableList[i];
        item[0] = static_cast<uint8_t>(t.TableName.size());
        std::memcpy(item + 1, t.TableName.data(), t.TableName.size());
        PutLEInt32(item + TableIDAt, t.TableID);
        PutLEInt32(item + MetaDataAt, t.MetaDataFilePageNo);
        PutLEInt32(item + MostUpdatedAt, t.MostUpdatedFilePageNo);
        PutLEInt32(item + LocksAt, t.LocksFilePageNo);
    }
    FHandle->WriteFile(SystemSessionID, buffer.Get(), bytes, acaNone, 0);
}

// The index refers to the list just loaded and holds until the next Load or change; the callers
// use it at once.
int32_t TVexTableListFile::Find(std::string_view tableName) {
    Load();
    for (size_t i = 0; i < FTableList.size(); ++i)
        if (SameTableName(FTableList[i].TableName, tableName)) return static_cast<int32_t>(i);
    return -1;
}

void TVexTableListFile::AddTable(int32_t tableID, const std::string& tableName,
                                 int32_t metadataFilePageNo, int32_t mostUpdatedFilePageNo,
                                 int32_t locksFilePageNo) {
    // The cut name is both looked up and stored, so two long names that differ only after the cut
    // count as one table here. The exception carries the name as the caller gave it.
    const std::string name = StoredName(tableName);
    if (Find(name) >= 0) throw EVexException(err::TableListTableExists, tableName);
    FTableList.push_back(
        {name, tableID, metadataFilePageNo, mostUpdatedFilePageNo, locksFilePageNo});
    Save();
}

void TVexTableListFile::OpenTable(const std::string& tableName, int32_t& tableID,
                                  int32_t& metadataFilePageNo, int32_t& mostUpdatedFilePageNo,
                                  int32_t& locksFilePageNo) {
    const int32_t i = Find(tableName);
    if (i < 0) throw EVexException(err::TableListOpenMissing, tableName);
    // The output parameters are assigned only once the name is found; a missing table leaves them
    // untouched.
    const auto& t = FTableList[static_cast<size_t>(i)];
    tableID = t.TableID;
    metadataFilePageNo = t.MetaDataFilePageNo;
    mostUpdatedFilePageNo = t.MostUpdatedFilePageNo;
    locksFilePageNo = t.LocksFilePageNo;
}

void TVexTableListFile::RemoveTable(const std::string& tableName) {
    const int32_t i = Find(tableName);
    if (i < 0) throw EVexException(err::TableListRemoveMissing, tableName);
    FTableList.erase(FTableList.begin() + i);
    Save();
}

void TVexTableListFile::RenameTable(const std::string& tableName, const std::string& newTableName) {
    const int32_t i = Find(tableName);
    if (i < 0) throw EVexException(err::TableListRenameMissing, tableName);
    FTableList[static_cast<size_t>(i)].TableName = StoredName(newTableName);
    Save();
}

bool TVexTableListFile::TableExists(const std::string& tableName) {
    return Find(tableName) >= 0;
}

void TVexTableListFile::GetTablesList(std::vector<std::string>& list) {
    Load();
    // Cleared after Load, so a failed read leaves the caller's list as it was.
    list.clear();
    for (const auto& t : FTableList) list.push_back(t.TableName);
}

}  // namespace vex
