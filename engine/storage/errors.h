// The table engine's native error numbers, each with its message: raise sites and tests name the
// error, never the number. Numbers and texts are part of what callers and stored logs see: never
// change one. One section per subject folder, so each subject adds only to its own.
#pragma once

#include <string_view>

#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- file: database file, page cache, page managers ---

// The database file. A read or write names the error of its caller; all share one text each.
inline constexpr TVexError CannotCreateFile{
    30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TVexError CannotDeleteFile{
    30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TVexError CannotOpenFile{30364,
                                          "Cannot open file:'%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TVexError CannotCloseFile{
    30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TVexError UnknownAccessMode{30366, "Unknown Access mode: '%d'"};
inline constexpr TVexError UnknownShareMode{30367, "Unknown Share mode: '%d'"};
inline constexpr TVexError CannotTruncateFile{
    30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TVexError CannotGetFileSize{
    30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TVexError CannotCreateFileWithBlankName{30374,
                                                         "Cannot create file with blank FileName"};
inline constexpr TVexError OperationOnClosedFile{
    30376, "Cannot perform this operation (%s) on a closed file"};
inline constexpr TVexError OperationOnOpenedFile{
    30377, "Cannot perform this operation (%s) on a opened file"};
inline constexpr TVexError CannotRenameFile{
    30378, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TVexError CannotFlushFileBuffers{
    30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};

inline constexpr std::string_view CannotReadFileText =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";
inline constexpr std::string_view CannotWriteFileText =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";
inline constexpr TVexError CannotReadDBHeader{10464, CannotReadFileText};
inline constexpr TVexError CannotReadPageRegion{10474, CannotReadFileText};
inline constexpr TVexError CannotReadLastObjectID{30400, CannotReadFileText};
inline constexpr TVexError CannotReadCryptoHeader{30439, CannotReadFileText};
inline constexpr TVexError CannotReadLockedBytesSize{30442, CannotReadFileText};
inline constexpr TVexError CannotWriteDBHeader{10462, CannotWriteFileText};
inline constexpr TVexError CannotWritePage{10469, CannotWriteFileText};
inline constexpr TVexError CannotWritePageRegion{10475, CannotWriteFileText};
inline constexpr TVexError CannotWritePageState{20198, CannotWriteFileText};
inline constexpr TVexError CannotWriteLastObjectID{30404, CannotWriteFileText};
inline constexpr TVexError CannotInitLastObjectID{30406, CannotWriteFileText};
inline constexpr TVexError CannotWriteCryptoHeader{30438, CannotWriteFileText};
inline constexpr TVexError CannotWriteLockedBytes{30444, CannotWriteFileText};

// The database file format. Callers of CheckPageType name their own number with this text.
inline constexpr TVexError UnknownPageType{30382, "Unknown Page Type: (%d)"};
inline constexpr std::string_view WrongPageTypeText =
    "Wrong page type. Found '%s', but expecting: '%s'";

// Pages and the page cache.
inline constexpr TVexError PageBufferIsNil{20038, "Invalid page buffer. Buffer is Nil"};
inline constexpr TVexError InvalidPageModification{20039, "Invalid page modification"};
inline constexpr TVexError InvalidPageNumber{20064, "Invalid page number"};
inline constexpr TVexError InvalidPage{20085, "Invalid page"};
inline constexpr TVexError CannotWriteUsedPage{20086, "Cannot write used page"};
inline constexpr TVexError InvalidIndexPage{20087, "Invalid index page"};
inline constexpr TVexError CannotRemoveUsedPage{20088, "Cannot remove used page"};
inline constexpr TVexError PageUsedByOtherSession{20090, "Page is used by other session"};
inline constexpr TVexError CannotFreeUncommittedPages{20097, "Cannot free non-commited pages"};
inline constexpr TVexError SessionPagesNotReleased{20152, "Some session pages not released"};
inline constexpr TVexError InvalidPageType{
    20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d"};
inline constexpr TVexError SortedPageListEmpty{20165,
                                               "TSortedPageList.Delete - no elements in array!"};
inline constexpr TVexError SortedPageListElementNotFound{
    20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d"};
inline constexpr TVexError PageNotFound{20167, "Page not found"};
inline constexpr TVexError InvalidSessionID{20186, "Invalid Session ID"};
inline constexpr TVexError ErrorReadingPage{
    20299, "Error reading database file page. Page No: %d, type %d"};

// The disk page manager.
inline constexpr TVexError DatabaseFileNotOpenedToReadDBHeader{
    10459, "Error - database file is not opened."};
inline constexpr TVexError DatabaseFileNotOpenedToWriteDBHeader{
    10460, "Error - database file is not opened."};
inline constexpr TVexError DatabaseFileInUseOnCreate{10461, "Error - database file %s is in use."};
inline constexpr TVexError DatabaseFileInUseOnOpen{10462, "Error - database file %s is in use."};
inline constexpr TVexError InvalidFileSignature{
    10470, "Invalid file format. Found signature: '%s', expected: '%s'"};
inline constexpr TVexError InvalidPageNoForOffset{10471, "Invalid PageNo = %d"};
inline constexpr TVexError CannotEncryptPage{10476, "Cannot encrypt database page. PageNo: %d. %s"};
inline constexpr TVexError CannotDecryptPage{10477, "Cannot decrypt database page. PageNo: %d. %s"};
inline constexpr TVexError NoFreeSpaceManager{10478, "Nil pointer occured"};
inline constexpr TVexError DatabaseLockedOnCommit{20213, "Database is locked"};
inline constexpr TVexError DatabaseLockedOnOpen{20230, "Database is locked"};
inline constexpr TVexError DatabaseLockedOnPageCount{20236, "Database is locked"};
inline constexpr TVexError InvalidDatabaseFormat{20237, "Invalid database format"};
inline constexpr TVexError InvalidDatabaseFormatPageSize{
    20237, "Invalid database format. PageSize = %d, PageCountInExtent = %d"};
inline constexpr TVexError InvalidDatabaseFormatCryptoAlgorithm{
    20237, "Invalid database format. Unknown crypto algorithm: %d"};
inline constexpr TVexError DatabaseNeedsRepair{
    20239, "Database file was not correctly closed last time and needs repair"};
inline constexpr TVexError DatabaseFileNotOpenedForNextObjectID{
    30399, "Error - database file is not opened."};
inline constexpr TVexError NextObjectIDLocked{30401,
                                              "Cannot get NextObjectID. File area is Locked."};
// Raised by a free-space manager (TVexFreeSpaceManager::CheckPageNoForSystemPages).
inline constexpr TVexError CannotDeleteSystemPage{30434,
                                                  "Cannot delete PFS or EAM page. PageNo=%d"};
inline constexpr TVexError DatabaseFileNotOpenedToReadCryptoHeader{
    30436, "Error - database file is not opened."};
inline constexpr TVexError DatabaseFileNotOpenedToWriteCryptoHeader{
    30437, "Error - database file is not opened."};
inline constexpr TVexError DatabaseFileNotOpenedToReadLockedBytes{
    30441, "Error - database file is not opened."};
inline constexpr TVexError DatabaseFileNotOpenedToWriteLockedBytes{
    30443, "Error - database file is not opened."};
inline constexpr TVexError IncorrectPassword{30445, "Cannot open database - incorrect password"};
inline constexpr TVexError DecryptPageCRCFailed{30446,
                                                "Decrypt page error. Check CRC failed. PageNo: %d"};

// --- space: free space, internal files, system directory ---
inline constexpr TVexError FSMDatabaseLockedGetPage{20231, "Database is locked"};
inline constexpr TVexError FSMDatabaseLockedFreePage{20232, "Database is locked"};
inline constexpr TVexError PFSPageCannotBeAddressed{
    30430, "Page: %d cannot be addressed. TotalPageCount=%d"};
inline constexpr TVexError EAMPageCannotBeAddressed{
    30431, "Page: %d cannot be addressed. TotalPageCount=%d"};
inline constexpr TVexError PageAlreadyUsed{30425, "Page: %d already used"};
inline constexpr TVexError PageAlreadyFree{30427, "Page: %d already free"};
// Wrong type of a PFS or EAM page, by the step that read it.
inline constexpr TVexError FSMSearchWrongPageType{30423, WrongPageTypeText};
inline constexpr TVexError FSMSetBitWrongPageType{30424, WrongPageTypeText};
inline constexpr TVexError FSMExtentWrongPageType{30428, WrongPageTypeText};
inline constexpr TVexError FSMReadBitWrongPageType{30430, WrongPageTypeText};
inline constexpr TVexError FSMLastUsedWrongPageType{30432, WrongPageTypeText};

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
