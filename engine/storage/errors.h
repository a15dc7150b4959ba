// The table engine's native error numbers, each with its message: raise sites and tests name the
// error, never the number. Numbers and texts are part of what callers and stored logs see: never
// change one. One section per subject folder, so each subject adds only to its own.
#pragma once

#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- file: database file, page cache, page managers ---

// --- space: free space, internal files, system directory ---
inline constexpr TVexError FSMDatabaseLockedGetPage{20231, "Database is locked"};
inline constexpr TVexError FSMDatabaseLockedFreePage{20232, "Database is locked"};
inline constexpr TVexError FSMPageRead{20299,
                                       "Error reading database file page. Page No: %d, type %d"};
inline constexpr TVexError CannotDeleteSystemPage{30434,
                                                  "Cannot delete PFS or EAM page. PageNo=%d"};
inline constexpr TVexError PFSPageCannotBeAddressed{
    30430, "Page: %d cannot be addressed. TotalPageCount=%d"};
inline constexpr TVexError EAMPageCannotBeAddressed{
    30431, "Page: %d cannot be addressed. TotalPageCount=%d"};
inline constexpr TVexError PageAlreadyUsed{30425, "Page: %d already used"};
inline constexpr TVexError PageAlreadyFree{30427, "Page: %d already free"};
// Wrong type of a PFS or EAM page, by the step that read it (text of CheckPageType).
inline constexpr TVexError FSMSearchWrongPageType{
    30423, "Wrong page type. Found '%s', but expecting: '%s'"};
inline constexpr TVexError FSMSetBitWrongPageType{
    30424, "Wrong page type. Found '%s', but expecting: '%s'"};
inline constexpr TVexError FSMExtentWrongPageType{
    30428, "Wrong page type. Found '%s', but expecting: '%s'"};
inline constexpr TVexError FSMReadBitWrongPageType{
    30430, "Wrong page type. Found '%s', but expecting: '%s'"};
inline constexpr TVexError FSMLastUsedWrongPageType{
    30432, "Wrong page type. Found '%s', but expecting: '%s'"};

inline constexpr TVexError InternalFileClosed{
    30389, "Cannot perform this operation (%s) on closed internal file"};
inline constexpr TVexError InternalFileExists{
    30383, "Cannot create Internal file. File already exists. StartPageNo=%d"};
// Also raised for any damaged chain: a link out of the file, a loop, or an early end.
inline constexpr TVexError InternalFileChainBroken{
    20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair."};
inline constexpr TVexError InternalFileNotAttached{20301, "Invalid page number"};
inline constexpr TVexError InternalFileReadTooLarge{
    30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d"};
inline constexpr TVexError InternalFileReadShort{
    30388, "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d"};
inline constexpr TVexError InternalFileCompression{20187, "Table file compression error"};
inline constexpr TVexError InternalFileDecompression{
    20189, "Table file decompression error. Possible table corruption (%s)"};
inline constexpr TVexError DirectFileWrongPageType{20155,
                                                   "Invalid PageType found: %d but expecting: %d"};
inline constexpr TVexError DirectFileClosed{
    20156, "Cannot perform this operation (%s) on closed internal file"};
inline constexpr TVexError DirectFileExists{
    20157, "Cannot create Internal file. File already exists. StartPageNo=%d"};
inline constexpr TVexError DirectFileWriteAfterEnd{
    20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d"};
inline constexpr TVexError DirectFileSeekAfterEnd{
    20159, "Seek position bigger then file size. FileSize=%d. Position=%d"};
inline constexpr TVexError SystemDirectoryWrongPage{
    30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d."};

// --- catalog: table list, active sessions, table locks ---
inline constexpr TVexError TableListAlreadyOpened{30393, "Table list file already opened."};
inline constexpr TVexError TableListTableExists{30395,
                                                "Cannot create table. Table '%s' already exists"};
inline constexpr TVexError TableListOpenMissing{30396, "Table '%s' not exists."};
inline constexpr TVexError TableListRemoveMissing{30405, "Table '%s' not exists."};
inline constexpr TVexError TableListRenameMissing{30397, "Table '%s' not exists."};
inline constexpr TVexError DatabaseTablesLocked{20210, "Database tables are locked"};

// The wait for the sessions file's own lock ran out; nothing was changed.
inline constexpr TVexError SessionsFileLocked{20207, "Cannot lock sessions file"};
inline constexpr TVexError SessionsUnlockConnect{20093, "Cannot unlock sessions file"};
inline constexpr TVexError CannotConnectSession{
    20094,
    "Cannot connect session. Maximum connections quantity exceeded or database is open in "
    "single-user mode"};
inline constexpr TVexError CannotDisconnectSession{20095, "Cannot disconnect session"};
inline constexpr TVexError SessionsUnlockDisconnect{20096, "Cannot unlock sessions file"};
inline constexpr TVexError SessionsUnlockSingleConnect{20240, "Cannot unlock sessions file"};
inline constexpr TVexError SessionsUnlockSingleDisconnect{20241, "Cannot unlock sessions file"};
inline constexpr TVexError SessionsUnlockCount{30484, "Cannot unlock sessions file"};

inline constexpr TVexError TableLocksNilLock{10489, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilUnlock{10494, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilTest{10490, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilRecordLock{10491, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilRecordUnlock{10492, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilRecordTest{10493, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilStartPage{10483, "Nil pointer occured"};
inline constexpr TVexError CannotSetTableLockSession{
    20200,
    "Cannot set table lock. Try to repair database or to increase number of allowed connections"};
inline constexpr TVexError TableLocksStillExist{20201, "Some table locks still exist"};
inline constexpr TVexError TableLockNotFound{20202, "Cannot remove table lock. Lock not found"};
inline constexpr TVexError CannotSetTableLock{20203, "Cannot set table lock"};
inline constexpr TVexError CannotUnlockTable{20204, "Cannot unlock table"};
inline constexpr TVexError CannotLockRecord{20205, "Cannot lock record"};
inline constexpr TVexError CannotUnlockRecord{20206, "Cannot unlock record"};
inline constexpr TVexError RWLocksStillExist{20234, "Some table locks still exist"};

// --- table: database and table data, managers, metadata, cursor ---

// --- btree: keys, index pages, record index, page indexes ---

// --- disk: disk database data, record and BLOB pages, disk table data ---

// --- memory and temp: the memory and temporary stores ---

// --- session: sessions, local cursor, scan conditions, filters, navigation ---

}  // namespace vex::err
