// The table engine's native error numbers, each with its message: raise sites and tests name the
// error, never the number. Numbers and texts are part of what callers and stored logs see: never
// change one. One section per subject folder, so each subject adds only to its own.
#pragma once

#include <string_view>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- file: database file, page cache, page managers ---

// The database file. A read or write names the error of its caller; all share one text each.
inline constexpr TVexError CannotCreateFile{
    30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s"};
// The object is inline constexpr, so each source file that includes this header shares one
// definition and nothing is built at start-up. The text is a string literal and lives as long as
// the program, so a view of it cannot dangle. The values follow the placeholders: file name,
// system error code, system message.
inline constexpr TVexError CannotDeleteFile{
    30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TVexError CannotOpenFile{30364,
                                          "Cannot open file:'%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TVexError CannotCloseFile{
    30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TVexError UnknownAccessMode{30366, "Unknown Access mode: '%d'"};
inline constexpr TVexError UnknownShareMode{30367, "Unknown Share mode: '%d'"};
// Four values, one more than the open and close errors above take: the size asked for stands
// between the file name and the error code. A raise site copied from CannotCloseFile would put the
// code where the size belongs.
inline constexpr TVexError CannotTruncateFile{
    30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TVexError CannotGetFileSize{
    30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TVexError CannotCreateFileWithBlankName{30374,
                                                         "Cannot create file with blank FileName"};
// The %s is the operation that was refused, not the file name. Its counterpart CannotPerform text
// for an open file, 30377, takes its value the same way.
inline constexpr TVexError OperationOnClosedFile{
    30376, "Cannot perform this operation (%s) on a closed file"};
inline constexpr TVexError OperationOnOpenedFile{
    30377, "Cannot perform this operation (%s) on a opened file"};
// Two names come first, the present one and then the wanted one. Swapped, the message would still
// read well but report the rename backwards, which no compiler check catches.
inline constexpr TVexError CannotRenameFile{
    30378, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TVexError CannotFlushFileBuffers{
    30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};

// Shared by several error numbers, so the number alone tells what was being read. Seven values in
// this order: file name, position asked for, byte count asked for, file position, file size, error
// code, message. The two literals are joined without a separator, so the blank that ends the first
// piece keeps "FileSize = %d," and "ErrorCode" apart. It must stay declared above the entries that
// use it, since their constant initialisation reads it.
inline constexpr std::string_view CannotReadFileText =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";
// Same seven values in the same order as the read text, so one helper can fill either. A change to
// the order here would have to be made at the raise sites of each number that uses this text, the
// journal's restore error included.
inline constexpr std::string_view CannotWriteFileText =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";
// The number says which structure was being read and the text carries the file details. A failure
// on the page region and one on the crypto header thus differ in 10474 against 30439 and in
// nothing else but their values.
inline constexpr TVexError CannotReadDBHeader{10464, CannotReadFileText};
inline constexpr TVexError CannotReadPageRegion{10474, CannotReadFileText};
inline constexpr TVexError CannotReadLastObjectID{30400, CannotReadFileText};
inline constexpr TVexError CannotReadCryptoHeader{30439, CannotReadFileText};
inline constexpr TVexError CannotReadLockedBytesSize{30442, CannotReadFileText};
// Number 10462 also belongs to DatabaseFileInUseOnOpen further down, with another text. A log
// search for 10462 therefore needs the message too: "Cannot Write to file" is this entry, "is in
// use" is the other.
inline constexpr TVexError CannotWriteDBHeader{10462, CannotWriteFileText};
inline constexpr TVexError CannotWritePage{10469, CannotWriteFileText};
inline constexpr TVexError CannotWritePageRegion{10475, CannotWriteFileText};
inline constexpr TVexError CannotWritePageState{20198, CannotWriteFileText};
inline constexpr TVexError CannotWriteLastObjectID{30404, CannotWriteFileText};
inline constexpr TVexError CannotInitLastObjectID{30406, CannotWriteFileText};
inline constexpr TVexError CannotWriteCryptoHeader{30438, CannotWriteFileText};
inline constexpr TVexError CannotWriteLockedBytes{30444, CannotWriteFileText};

// The rollback journal beside a database file.
inline constexpr TVexError CannotCreateJournal{
    30490, "Cannot create journal file: '%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TVexError CannotWriteJournal{
    30491, "Cannot write journal file: '%s' Error code: %d. ErrorMessage: %s"};
// This and the restore error below use the shared file texts and so need seven values, while the
// create and write errors of the journal above need three. Restoring takes the write text, because
// the step that fails there is a write.
inline constexpr TVexError CannotReadForJournal{30492, CannotReadFileText};
inline constexpr TVexError CannotRestoreFromJournal{30493, CannotWriteFileText};

// The database file format. Callers of CheckPageType name their own number with this text.
inline constexpr TVexError UnknownPageType{30382, "Unknown Page Type: (%d)"};
// Both values are strings, the type found first and the expected one second. The free-space
// entries further down are built from this constant, so it must stay above them. InvalidPageType
// below has the opposite order and takes numbers, so values cannot be carried over from one to the
// other.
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
// Expected type first, found type second: with 3 expected and 7 found the message ends "Expecting
// type 3, but found 7". WrongPageTypeText and DirectFileWrongPageType name the found type first.
inline constexpr TVexError InvalidPageType{
    20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d"};
inline constexpr TVexError SortedPageListEmpty{20165,
                                               "TSortedPageList.Delete - no elements in array!"};
// Takes the key that was looked for and the number of items in the list. The count helps to tell a
// list that has lost one entry from one that is nearly empty. An empty list has its own number,
// 20165, and takes no values.
inline constexpr TVexError SortedPageListElementNotFound{
    20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d"};
inline constexpr TVexError PageNotFound{20167, "Page not found"};
inline constexpr TVexError InvalidSessionID{20186, "Invalid Session ID"};
// Takes the page number and then the page type as a number. It carries no system error code, so it
// does not say why the read failed.
inline constexpr TVexError ErrorReadingPage{
    20299, "Error reading database file page. Page No: %d, type %d"};

// The disk page manager.
inline constexpr TVexError DatabaseFileNotOpenedToReadDBHeader{
    10459, "Error - database file is not opened."};
// The sentence "Error - database file is not opened." stands under seven numbers in this section,
// which tell reading from writing and the database header from the crypto header, the locked bytes
// and the next object ID. Pick the number by the step that needed the open file.
inline constexpr TVexError DatabaseFileNotOpenedToWriteDBHeader{
    10460, "Error - database file is not opened."};
inline constexpr TVexError DatabaseFileInUseOnCreate{10461, "Error - database file %s is in use."};
// Same text as the create error above, and the same number as CannotWriteDBHeader. The value is
// the file name, here without quotes around it.
inline constexpr TVexError DatabaseFileInUseOnOpen{10462, "Error - database file %s is in use."};
// The signature found in the file comes first, the expected one second. Both are placed in quotes,
// so a found value that is blank still shows as a pair of quotes.
inline constexpr TVexError InvalidFileSignature{
    10470, "Invalid file format. Found signature: '%s', expected: '%s'"};
inline constexpr TVexError InvalidPageNoForOffset{10471, "Invalid PageNo = %d"};
// The last %s follows the full stop, so it should be a sentence or phrase of its own giving the
// reason. The page number comes before it. The decrypt error below has the same shape.
inline constexpr TVexError CannotEncryptPage{10476, "Cannot encrypt database page. PageNo: %d. %s"};
inline constexpr TVexError CannotDecryptPage{10477, "Cannot decrypt database page. PageNo: %d. %s"};
inline constexpr TVexError NoFreeSpaceManager{10478, "Nil pointer occured"};
// Five numbers carry "Database is locked": three here, for commit, open and page count, and two in
// the space section, for getting and freeing a page. The text has no values, so the number is the
// sole hint to the step that met the lock.
inline constexpr TVexError DatabaseLockedOnCommit{20213, "Database is locked"};
inline constexpr TVexError DatabaseLockedOnOpen{20230, "Database is locked"};
inline constexpr TVexError DatabaseLockedOnPageCount{20236, "Database is locked"};
// The plain form of 20237. The two entries after it share the number and add details, so code that
// tests for 20237 catches the three alike, and the text tells which check refused the file.
inline constexpr TVexError InvalidDatabaseFormat{20237, "Invalid database format"};
// Takes the page size and the number of pages in an extent, the two header values the message puts
// up for inspection. It keeps number 20237 so that callers can treat it as the same failure as the
// plain form.
inline constexpr TVexError InvalidDatabaseFormatPageSize{
    20237, "Invalid database format. PageSize = %d, PageCountInExtent = %d"};
// The value is the algorithm number as read, printed as a number because an unknown one has no
// name to show.
inline constexpr TVexError InvalidDatabaseFormatCryptoAlgorithm{
    20237, "Invalid database format. Unknown crypto algorithm: %d"};
// Apart from InvalidDatabaseFormat on purpose of meaning: the text speaks of a file that was not
// closed correctly and asks for a repair, not of a file whose format is unknown.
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
// Takes no value, so the message gives away neither the password nor the file.
// InvalidDatabasePassword in the session section is another number, 20298, with its own wording.
inline constexpr TVexError IncorrectPassword{30445, "Cannot open database - incorrect password"};
// The checksum of a decrypted page does not match. A CRC shows that the bytes differ but not why,
// so this message names the page and leaves the cause open, while CannotDecryptPage has room for a
// reason.
inline constexpr TVexError DecryptPageCRCFailed{30446,
                                                "Decrypt page error. Check CRC failed. PageNo: %d"};

// --- space: free space, internal files, system directory ---
inline constexpr TVexError FSMDatabaseLockedGetPage{20231, "Database is locked"};
// Freeing a page has its own number beside getting one, so a log shows which of the two met the
// lock though the sentence is the same.
inline constexpr TVexError FSMDatabaseLockedFreePage{20232, "Database is locked"};
// Takes the page number and then the total page count. For page 5000 of a file with 4096 pages it
// reads "Page: 5000 cannot be addressed. TotalPageCount=4096". Number 30430 is also used by
// FSMReadBitWrongPageType below, whose text is about page types.
inline constexpr TVexError PFSPageCannotBeAddressed{
    30430, "Page: %d cannot be addressed. TotalPageCount=%d"};
inline constexpr TVexError EAMPageCannotBeAddressed{
    30431, "Page: %d cannot be addressed. TotalPageCount=%d"};
// Used and free are a pair: a page that is to be taken must be free, and one that is to be given
// back must be used. Both errors name the page, so a page handled twice can be traced by its
// number.
inline constexpr TVexError PageAlreadyUsed{30425, "Page: %d already used"};
inline constexpr TVexError PageAlreadyFree{30427, "Page: %d already free"};
// Wrong type of a PFS or EAM page, by the step that read it.
inline constexpr TVexError FSMSearchWrongPageType{30423, WrongPageTypeText};
// The entries of this group share WrongPageTypeText and its two string values, found and then
// expected. The number tells the step: search, set bit, extent, read bit or last used page.
inline constexpr TVexError FSMSetBitWrongPageType{30424, WrongPageTypeText};
inline constexpr TVexError FSMExtentWrongPageType{30428, WrongPageTypeText};
// Shares 30430 with PFSPageCannotBeAddressed. The words "Wrong page type" in the message mark this
// one.
inline constexpr TVexError FSMReadBitWrongPageType{30430, WrongPageTypeText};
inline constexpr TVexError FSMLastUsedWrongPageType{30432, WrongPageTypeText};

// The value is the name of the operation. DirectFileClosed has the same sentence under 20156, so
// the number tells which kind of file was closed.
inline constexpr TVexError InternalFileClosed{
    30389, "Cannot perform this operation (%s) on closed internal file"};
// The value is the start page the file already has. A file object that has one is taken to exist,
// so creating it again would lose the link to its present pages.
inline constexpr TVexError InternalFileExists{
    30383, "Cannot create Internal file. File already exists. StartPageNo=%d"};
// Also raised for any damaged chain: a link out of the file, a loop, or an early end.
inline constexpr TVexError InternalFileChainBroken{
    20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair."};
inline constexpr TVexError InternalFileNotAttached{20301, "Invalid page number"};
// File size first, then the size asked for. With a file of 100 bytes and a read of 150 it reads
// "FileSize=100. ReadSize=150".
inline constexpr TVexError InternalFileReadTooLarge{
    30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d"};
inline constexpr TVexError InternalFileReadShort{
    30388, "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d"};
inline constexpr TVexError InternalFileCompression{20187, "Table file compression error"};
// The value is the reason, put in brackets after the hint at corruption. The compression error
// above has no such place, so a reason passed there would not show.
inline constexpr TVexError InternalFileDecompression{
    20189, "Table file decompression error. Possible table corruption (%s)"};
// Found type first, expected type second, both as numbers. This is the order of WrongPageTypeText
// and the reverse of InvalidPageType.
inline constexpr TVexError DirectFileWrongPageType{20155,
                                                   "Invalid PageType found: %d but expecting: %d"};
inline constexpr TVexError DirectFileClosed{
    20156, "Cannot perform this operation (%s) on closed internal file"};
inline constexpr TVexError DirectFileExists{
    20157, "Cannot create Internal file. File already exists. StartPageNo=%d"};
// The file size leads, then position and count, while the shared write text has the size near its
// end. With a size of 1000, a position of 1200 and a count of 50 it reads "FileSize=1000.
// Position=1200, Count=50".
inline constexpr TVexError DirectFileWriteAfterEnd{
    20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d"};
// File size first, then the position asked for, in line with the write error above. Seeking and
// writing past the end have separate numbers, so a bad position can be traced to the call that set
// it.
inline constexpr TVexError DirectFileSeekAfterEnd{
    20159, "Seek position bigger then file size. FileSize=%d. Position=%d"};
// The page number the directory was meant to have comes first, the one really obtained second. The
// two must agree: a directory on another page would not be found where it is looked for.
inline constexpr TVexError SystemDirectoryWrongPage{
    30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d."};

// --- catalog: table list, active sessions, table locks ---
inline constexpr TVexError TableListAlreadyOpened{30393, "Table list file already opened."};
// Takes the table name. CreateTableKeepsExisting in the session section has the same sentence
// under 30643, so a log needs the number to tell the table list's refusal from the session's.
inline constexpr TVexError TableListTableExists{30395,
                                                "Cannot create table. Table '%s' already exists"};
inline constexpr TVexError TableListOpenMissing{30396, "Table '%s' not exists."};
// Open, remove and rename share one sentence under 30396, 30405 and 30397. The numbers do not
// follow the order of the lines, so look them up by name and do not count on from a neighbour.
inline constexpr TVexError TableListRemoveMissing{30405, "Table '%s' not exists."};
inline constexpr TVexError TableListRenameMissing{30397, "Table '%s' not exists."};
inline constexpr TVexError DatabaseTablesLocked{20210, "Database tables are locked"};

// The wait for the sessions file's own lock ran out; nothing was changed.
inline constexpr TVexError SessionsFileLocked{20207, "Cannot lock sessions file"};
// "Cannot unlock sessions file" stands under five numbers: connect, disconnect, their two
// single-user forms, and count. The failure is to release the lock, which is another matter than
// SessionsFileLocked, where the lock was not obtained.
inline constexpr TVexError SessionsUnlockConnect{20093, "Cannot unlock sessions file"};
// One message for two causes: no place left for another session, or a database held in single-user
// mode. It has no values, so the caller cannot learn from it which one applied. The blank that
// ends the first literal keeps "in" and "single-user" apart once they are joined.
inline constexpr TVexError CannotConnectSession{
    20094,
    "Cannot connect session. Maximum connections quantity exceeded or database is open in "
    "single-user mode"};
inline constexpr TVexError CannotDisconnectSession{20095, "Cannot disconnect session"};
inline constexpr TVexError SessionsUnlockDisconnect{20096, "Cannot unlock sessions file"};
inline constexpr TVexError SessionsUnlockSingleConnect{20240, "Cannot unlock sessions file"};
inline constexpr TVexError SessionsUnlockSingleDisconnect{20241, "Cannot unlock sessions file"};
inline constexpr TVexError SessionsUnlockCount{30484, "Cannot unlock sessions file"};

// Six numbers from 10489 to 10494 cover lock, unlock and test, for tables and for records, with
// one sentence. They are not in the order of the lines: the table unlock is 10494, after the
// record entries.
inline constexpr TVexError TableLocksNilLock{10489, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilUnlock{10494, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilTest{10490, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilRecordLock{10491, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilRecordUnlock{10492, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilRecordTest{10493, "Nil pointer occured"};
inline constexpr TVexError TableLocksNilStartPage{10483, "Nil pointer occured"};
// The longer form of a refused table lock: its text points to the number of allowed connections
// and to a repair. CannotSetTableLock, 20203, says nothing about the cause.
inline constexpr TVexError CannotSetTableLockSession{
    20200,
    "Cannot set table lock. Try to repair database or to increase number of allowed connections"};
// RWLocksStillExist below has the same sentence under 20234. The number is what separates the two
// kinds of lock when a check finds locks left over.
inline constexpr TVexError TableLocksStillExist{20201, "Some table locks still exist"};
inline constexpr TVexError TableLockNotFound{20202, "Cannot remove table lock. Lock not found"};
inline constexpr TVexError CannotSetTableLock{20203, "Cannot set table lock"};
inline constexpr TVexError CannotUnlockTable{20204, "Cannot unlock table"};
inline constexpr TVexError CannotLockRecord{20205, "Cannot lock record"};
inline constexpr TVexError CannotUnlockRecord{20206, "Cannot unlock record"};
inline constexpr TVexError RWLocksStillExist{20234, "Some table locks still exist"};

// --- table: database and table data, managers, metadata, cursor ---
// Definitions that cannot work, refused before anything is made.
inline constexpr TVexError TableNameTooLong{
    30494, "Table name '%s' is too long: %d bytes, at most %d can be stored"};
// An index with no columns has no key to sort by, so the definition is refused at once. The value
// is the index name.
inline constexpr TVexError IndexWithoutColumns{30495, "Index '%s' has no columns"};
// About rows that are already there: the index cannot be made because the table holds equal keys.
// The name differs by one letter from UniqueIndexDuplicateKey below, which reports a violation of
// an index that exists. Check which one a raise site means.
inline constexpr TVexError UniqueIndexDuplicateKeys{
    30496, "Cannot create unique index '%s'. The table holds duplicate keys."};
// Needed size first, allowed size second. Fields that need 70000 bytes where 65000 are allowed
// give "a record buffer of 70000 bytes, more than the 65000 allowed".
inline constexpr TVexError RecordBufferTooLarge{
    30497, "The fields of the table need a record buffer of %d bytes, more than the %d allowed"};
inline constexpr TVexError UniqueIndexDuplicateKey{30498,
                                                   "Unique index '%s' violated. Duplicate found."};
// Database data and table data.
inline constexpr TVexError NoFieldsSpecified{10131,
                                             "Error creating table - no fields were specified"};
// The table name is the one value. The text speaks of another dataset, so closing that dataset is
// what lets the delete go on. Renaming has its own number, 10150, for the same state.
inline constexpr TVexError CannotDeleteOpenTable{
    20017, "Cannot delete table '%s'. Table is open by another dataset"};
inline constexpr TVexError CannotRenameOpenTable{
    10150, "Cannot rename table '%s'. Table is open by another dataset"};
inline constexpr TVexError RenameFieldNotFound{30343, "Field '%s' not found"};
// The field to be renamed comes first, the name that is already taken second.
// CursorRenameFieldExists repeats the sentence for the cursor under 30346, with the values in the
// same order.
inline constexpr TVexError RenameFieldExists{30344,
                                             "Cannot rename field '%s'. Field '%s' already exists"};
inline constexpr TVexError TableForeignKeyNotImplemented{30058, "Not implemented yet"};
inline constexpr TVexError StoreForeignKeyNotImplemented{30040, "Not implemented yet"};
inline constexpr TVexError IndexIDNotFound{10324, "Cannot find index by ID = %d"};
// Field manager.
inline constexpr TVexError AutoincFieldNotFound{30402, "Field #%d not found"};
// The value is a field number, not a name, since the lookup that failed is the one that would have
// given the name. The same sentence serves AutoincFieldNotFound and the three column lookups of
// the constraint manager.
inline constexpr TVexError AutoincValueFieldNotFound{30403, "Field #%d not found"};
inline constexpr TVexError AutoincMaxValueExceeded{20160,
                                                   "Autoinc max value exceeded for field '%s'"};
// The last value is kept for a session, as the text says, so another session's use of the sequence
// does not help. The text names the cure: fetch a next value first, then ask for the last one.
inline constexpr TVexError NoSequenceLastValue{
    30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first"};
// Names the field, while the disk and memory stores have block size errors of their own, 20149 and
// 10420, without a value. Zero is refused because data cannot be divided into blocks of no bytes.
inline constexpr TVexError BlobBlockSizeZero{10421, "BLOB block size should be > 0 for field %s"};
// Index manager.
inline constexpr TVexError IndexNotFound{20018, "Index not found"};
// Constraint manager.
inline constexpr TVexError NotNullColumnNotFound{30024, "Field #%d not found"};
inline constexpr TVexError CheckColumnNotFound{30028, "Field #%d not found"};
inline constexpr TVexError PrimaryKeyColumnNotFound{30329, "Field #%d not found"};
inline constexpr TVexError NotNullViolated{
    30026, "Constraint '%s' violated. Value in field '%s' cannot be null"};
// Same sentence as NotNullViolated under its own number, so a null in a key column can be told
// from a null in a column that is merely not null. Constraint name first, field name second.
inline constexpr TVexError PrimaryKeyNullViolated{
    30330, "Constraint '%s' violated. Value in field '%s' cannot be null"};
// Three strings: constraint, field, bound. The bound must be turned into text before it is passed.
// For constraint 'CkAge' on field 'Age' with a lower bound of 18 the message ends "Value in field
// 'Age' cannot be lower than '18'".
inline constexpr TVexError CheckLowerViolated{
    30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'"};
// The upper bound's twin of the error above. "Cannot be greater than" means a value equal to the
// bound is allowed, and the lower text treats its own bound alike.
inline constexpr TVexError CheckGreaterViolated{
    30030, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'"};
// The value is the constraint's name, not the index's. Number 30319 is also that of
// UniqueColumnCountWrite, a stream error, so read the message before taking 30319 for a duplicate
// key.
inline constexpr TVexError PrimaryKeyDuplicate{
    30319, "Primary Key constraint '%s' violated. Duplicate found."};
// Three errors report a duplicate: this one for a unique constraint, the one above for a primary
// key, and UniqueIndexDuplicateKey for an index. Number 30320 is shared with UniqueColumnIDWrite.
inline constexpr TVexError UniqueDuplicate{30320,
                                           "Constraint unique '%s' violated. Duplicate found."};
inline constexpr TVexError CheckForeignKeyNotImplemented{30036, "Not implemented yet"};
inline constexpr TVexError LinkForeignKeyNotImplemented{30037, "Not implemented yet"};
inline constexpr TVexError AutoNameNotImplemented{30038, "Not implemented yet"};
// Here the constraint names an index that cannot be found, so there is nothing to look up
// duplicates with. The value is the index name, unlike IndexIDNotFound, which takes an ID.
inline constexpr TVexError PrimaryKeyIndexNotFound{30325, "Index '%s' not found"};
inline constexpr TVexError UniqueIndexNotFound{30326, "Index '%s' not found"};
inline constexpr TVexError ConstraintFieldNotFound{30027, "Field '%s' not found"};
inline constexpr TVexError PrimaryKeyFieldNotFound{30331, "Field '%s' not found"};
inline constexpr TVexError UniqueFieldNotFound{30332, "Field '%s' not found"};
// Metadata definitions.
inline constexpr TVexError UnsupportedAdvancedType{30007, "Unsupported data type '%s'"};
// Base and advanced types have separate numbers under one sentence, so the number shows which of
// the two type lists had no match for the name.
inline constexpr TVexError UnsupportedBaseType{30008, "Unsupported data type '%s'"};
inline constexpr TVexError MethodNotOverridden{30339,
                                               "The method '%s' not overrided in class '%s'"};
inline constexpr TVexError DuplicateFieldName{10424, "Duplicate field name %s"};
inline constexpr TVexError ConstraintAssignNotImplemented{30035, "Not implemented yet"};
// The value is the type as a number. UniqueSchemaNameWrite has number 30316 too, with a stream
// text.
inline constexpr TVexError UnknownConstraintType{30316, "Unknown Constraint Type: '%d'"};
// Two length checks with one sentence: the number tells which of them failed. The lists describe
// the same columns entry by entry, so unequal lengths would leave some column without its partner.
// L1 and L2 are the two lengths, for example 3 and 2.
inline constexpr TVexError FindIndexListLengths1{
    10276, "Error - different list lengths. L1 = %d, L2 = %d"};
inline constexpr TVexError FindIndexListLengths2{
    10277, "Error - different list lengths. L1 = %d, L2 = %d"};
// Same check and text as for finding an index, with numbers 10278 and 10279 for assigning by
// names. A caller that reports lengths must pass them in the order in which it compared them.
inline constexpr TVexError AssignByNamesListLengths1{
    10278, "Error - different list lengths. L1 = %d, L2 = %d"};
inline constexpr TVexError AssignByNamesListLengths2{
    10279, "Error - different list lengths. L1 = %d, L2 = %d"};
// One number for each list that may be nil: field names, sort directions, case settings. The text
// is the same, so the number alone tells which list was left out.
inline constexpr TVexError FindIndexNoFieldNames{10389, "Nil pointer occured"};
inline constexpr TVexError FindIndexNoAscDesc{10390, "Nil pointer occured"};
inline constexpr TVexError FindIndexNoCaseList{10391, "Nil pointer occured"};
// For metadata that was read but makes no sense. The value says what is wrong. A transfer that
// ends early has its own numbers in the group below instead.
inline constexpr TVexError MetadataDamaged{20302, "Table metadata is damaged: %s"};
// The limit of 254 is part of the sentence and not a value, so code that changes the limit does
// not change the message. The value is the name itself. TableNameTooLong, by contrast, takes the
// length and the limit as values.
inline constexpr TVexError ConstraintNameTooLong{
    20304, "Name '%s' is too long for a constraint definition: at most 254 bytes"};
// Stream elements of the metadata: a short transfer raises the element's number.
inline constexpr TVexError DefNameLengthWrite{10164, StreamWriteText};
// Write and read entries stand in pairs, but their numbers need not be neighbours: the name length
// is 10164 and 10166, the name itself 10165 and 10167. Length and name are separate transfers, so
// a short one can be traced to the exact element.
inline constexpr TVexError DefNameLengthRead{10166, StreamReadText};
inline constexpr TVexError DefNameWrite{10165, StreamWriteText};
inline constexpr TVexError DefNameRead{10167, StreamReadText};
inline constexpr TVexError DefObjectIDWrite{10168, StreamWriteText};
inline constexpr TVexError DefObjectIDRead{10169, StreamReadText};
// In the field group the read number is the write number plus 17: base type 10170 and 10187, block
// size 10177 and 10194. The text comes in through the included foundation headers, so a change
// there changes the message of each entry that uses it.
inline constexpr TVexError FieldBaseTypeWrite{10170, StreamWriteText};
inline constexpr TVexError FieldBaseTypeRead{10187, StreamReadText};
inline constexpr TVexError FieldAdvancedTypeWrite{10171, StreamWriteText};
inline constexpr TVexError FieldAdvancedTypeRead{10188, StreamReadText};
inline constexpr TVexError FieldSizeWrite{10172, StreamWriteText};
inline constexpr TVexError FieldSizeRead{10189, StreamReadText};
inline constexpr TVexError FieldBlobAlgorithmWrite{10175, StreamWriteText};
inline constexpr TVexError FieldBlobAlgorithmRead{10192, StreamReadText};
inline constexpr TVexError FieldBlobModeWrite{10176, StreamWriteText};
inline constexpr TVexError FieldBlobModeRead{10193, StreamReadText};
inline constexpr TVexError FieldBlobBlockSizeWrite{10177, StreamWriteText};
inline constexpr TVexError FieldBlobBlockSizeRead{10194, StreamReadText};
// In the autoinc group the read number lies below the write number, by 5: increment 30412 and
// 30407, cycled 30416 and 30411. The order is the reverse of the field group above, so do not work
// one out from the other.
inline constexpr TVexError FieldAutoincIncrementWrite{30412, StreamWriteText};
inline constexpr TVexError FieldAutoincIncrementRead{30407, StreamReadText};
inline constexpr TVexError FieldAutoincInitialWrite{30413, StreamWriteText};
inline constexpr TVexError FieldAutoincInitialRead{30408, StreamReadText};
inline constexpr TVexError FieldAutoincMinWrite{30414, StreamWriteText};
inline constexpr TVexError FieldAutoincMinRead{30409, StreamReadText};
inline constexpr TVexError FieldAutoincMaxWrite{30415, StreamWriteText};
inline constexpr TVexError FieldAutoincMaxRead{30410, StreamReadText};
inline constexpr TVexError FieldAutoincCycledWrite{30416, StreamWriteText};
inline constexpr TVexError FieldAutoincCycledRead{30411, StreamReadText};
// For the index elements the read number is the write number plus 5, from type 10344 and 10349 to
// root page 10348 and 10353.
inline constexpr TVexError IndexTypeWrite{10344, StreamWriteText};
inline constexpr TVexError IndexTypeRead{10349, StreamReadText};
inline constexpr TVexError IndexUniqueWrite{10345, StreamWriteText};
inline constexpr TVexError IndexUniqueRead{10350, StreamReadText};
inline constexpr TVexError IndexPrimaryWrite{10346, StreamWriteText};
inline constexpr TVexError IndexPrimaryRead{10351, StreamReadText};
inline constexpr TVexError IndexColumnCountWrite{10347, StreamWriteText};
inline constexpr TVexError IndexColumnCountRead{10352, StreamReadText};
inline constexpr TVexError IndexRootPageWrite{10348, StreamWriteText};
inline constexpr TVexError IndexRootPageRead{10353, StreamReadText};
// The elements of one index column, with read as write plus 4: name length 10354 and 10358, case
// 10357 and 10361. The maximum size below does not follow this.
inline constexpr TVexError IndexColumnNameLengthWrite{10354, StreamWriteText};
inline constexpr TVexError IndexColumnNameLengthRead{10358, StreamReadText};
inline constexpr TVexError IndexColumnNameWrite{10355, StreamWriteText};
inline constexpr TVexError IndexColumnNameRead{10359, StreamReadText};
inline constexpr TVexError IndexColumnDescendingWrite{10356, StreamWriteText};
inline constexpr TVexError IndexColumnDescendingRead{10360, StreamReadText};
inline constexpr TVexError IndexColumnCaseWrite{10357, StreamWriteText};
inline constexpr TVexError IndexColumnCaseRead{10361, StreamReadText};
// Outside the pattern of the other column elements: its write number, 20169, is one above its read
// number, 20168. Copying the line pair above and counting on would give the wrong numbers.
inline constexpr TVexError IndexColumnMaxSizeWrite{20169, StreamWriteText};
inline constexpr TVexError IndexColumnMaxSizeRead{20168, StreamReadText};
// Read is write plus 9 through this whole group, from schema ID 10240 and 10249 to column name
// 10248 and 10257. Adding an element needs two numbers from elsewhere, because the range from
// 10240 to 10257 is full.
inline constexpr TVexError NotNullSchemaIDWrite{10240, StreamWriteText};
inline constexpr TVexError NotNullSchemaIDRead{10249, StreamReadText};
inline constexpr TVexError NotNullTableIDWrite{10241, StreamWriteText};
inline constexpr TVexError NotNullTableIDRead{10250, StreamReadText};
inline constexpr TVexError NotNullColumnIDWrite{10242, StreamWriteText};
inline constexpr TVexError NotNullColumnIDRead{10251, StreamReadText};
inline constexpr TVexError NotNullSchemaCountWrite{10243, StreamWriteText};
inline constexpr TVexError NotNullSchemaCountRead{10252, StreamReadText};
inline constexpr TVexError NotNullSchemaNameWrite{10244, StreamWriteText};
inline constexpr TVexError NotNullSchemaNameRead{10253, StreamReadText};
inline constexpr TVexError NotNullTableCountWrite{10245, StreamWriteText};
inline constexpr TVexError NotNullTableCountRead{10254, StreamReadText};
inline constexpr TVexError NotNullTableNameWrite{10246, StreamWriteText};
inline constexpr TVexError NotNullTableNameRead{10255, StreamReadText};
inline constexpr TVexError NotNullColumnCountWrite{10247, StreamWriteText};
inline constexpr TVexError NotNullColumnCountRead{10256, StreamReadText};
inline constexpr TVexError NotNullColumnNameWrite{10248, StreamWriteText};
inline constexpr TVexError NotNullColumnNameRead{10257, StreamReadText};
// The three IDs of a check constraint have read as write plus 3, from 10227 and 10230 on. The
// counts and names below use plus 12, and their write numbers lie before these.
inline constexpr TVexError CheckSchemaIDWrite{10227, StreamWriteText};
inline constexpr TVexError CheckSchemaIDRead{10230, StreamReadText};
inline constexpr TVexError CheckTableIDWrite{10228, StreamWriteText};
inline constexpr TVexError CheckTableIDRead{10231, StreamReadText};
inline constexpr TVexError CheckColumnIDWrite{10229, StreamWriteText};
inline constexpr TVexError CheckColumnIDRead{10232, StreamReadText};
// Read is write plus 12 here: 10221 and 10233 for the schema count, 10226 and 10238 for the column
// name. The gap is filled by the ID entries above and the read entries themselves.
inline constexpr TVexError CheckSchemaCountWrite{10221, StreamWriteText};
inline constexpr TVexError CheckSchemaCountRead{10233, StreamReadText};
inline constexpr TVexError CheckSchemaNameWrite{10222, StreamWriteText};
inline constexpr TVexError CheckSchemaNameRead{10234, StreamReadText};
inline constexpr TVexError CheckTableCountWrite{10223, StreamWriteText};
inline constexpr TVexError CheckTableCountRead{10235, StreamReadText};
inline constexpr TVexError CheckTableNameWrite{10224, StreamWriteText};
inline constexpr TVexError CheckTableNameRead{10236, StreamReadText};
inline constexpr TVexError CheckColumnCountWrite{10225, StreamWriteText};
inline constexpr TVexError CheckColumnCountRead{10237, StreamReadText};
inline constexpr TVexError CheckColumnNameWrite{10226, StreamWriteText};
inline constexpr TVexError CheckColumnNameRead{10238, StreamReadText};
// Mostly read as write minus 10 in this group, for example 30313 and 30303. The index ID, the
// index count and the index name are the exceptions, so take those from their lines.
inline constexpr TVexError UniqueSchemaIDWrite{30313, StreamWriteText};
inline constexpr TVexError UniqueSchemaIDRead{30303, StreamReadText};
inline constexpr TVexError UniqueTableIDWrite{30314, StreamWriteText};
inline constexpr TVexError UniqueTableIDRead{30304, StreamReadText};
// Numbers 30316 to 30322 each serve two entries in this header, and 30317, 30318, 30321 and 30322
// do so within this group. When searching a log for one of them, expect two names and use the
// surrounding operation to choose.
inline constexpr TVexError UniqueIndexIDWrite{30318, StreamWriteText};
inline constexpr TVexError UniqueIndexIDRead{30317, StreamReadText};
inline constexpr TVexError UniqueSchemaCountWrite{30315, StreamWriteText};
inline constexpr TVexError UniqueSchemaCountRead{30305, StreamReadText};
inline constexpr TVexError UniqueSchemaNameWrite{30316, StreamWriteText};
inline constexpr TVexError UniqueSchemaNameRead{30306, StreamReadText};
inline constexpr TVexError UniqueTableCountWrite{30317, StreamWriteText};
inline constexpr TVexError UniqueTableCountRead{30307, StreamReadText};
inline constexpr TVexError UniqueTableNameWrite{30318, StreamWriteText};
inline constexpr TVexError UniqueTableNameRead{30308, StreamReadText};
inline constexpr TVexError UniqueIndexCountWrite{30323, StreamWriteText};
inline constexpr TVexError UniqueIndexCountRead{30321, StreamReadText};
inline constexpr TVexError UniqueIndexNameWrite{30324, StreamWriteText};
inline constexpr TVexError UniqueIndexNameRead{30322, StreamReadText};
inline constexpr TVexError UniqueColumnCountWrite{30319, StreamWriteText};
inline constexpr TVexError UniqueColumnCountRead{30309, StreamReadText};
inline constexpr TVexError UniqueColumnIDWrite{30320, StreamWriteText};
inline constexpr TVexError UniqueColumnIDRead{30310, StreamReadText};
// The count of column names, apart from the count of columns at 30319. Its number, 30321, is also
// that of UniqueIndexCountRead, but the direction in the text separates them: this one is a write.
inline constexpr TVexError UniqueColumnNameCountWrite{30321, StreamWriteText};
inline constexpr TVexError UniqueColumnNameCountRead{30311, StreamReadText};
inline constexpr TVexError UniqueColumnNameWrite{30322, StreamWriteText};
inline constexpr TVexError UniqueColumnNameRead{30312, StreamReadText};
inline constexpr TVexError DefsCountWrite{10158, StreamWriteText};
inline constexpr TVexError DefsCountRead{10159, StreamReadText};
// The count of index definitions has its own write number, so a failure while saving indexes is
// not mistaken for one in another definition list, which would show 10158.
inline constexpr TVexError IndexDefsCountWrite{10343, StreamWriteText};
inline constexpr TVexError ConstraintTypeWrite{10219, StreamWriteText};
inline constexpr TVexError ConstraintTypeRead{10220, StreamReadText};
// Cursor and record buffers.
inline constexpr TVexError ReadFieldNumber{10000,
                                           "Invalid field number - FieldNo = %d, FieldCount = %d"};
// Twelve entries carry this sentence, eight here for the cursor and record buffers and four in the
// session section for copying and for BLOB fields. The values are the field number asked for and
// then the field count.
inline constexpr TVexError WriteFieldNumber{10004,
                                            "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TVexError GetFieldDataNumber{
    10005, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TVexError SetFieldDataNumber{
    10006, "Invalid field number - FieldNo = %d, FieldCount = %d"};
// Visible field numbers have their own errors, apart from plain ones. Where a projection is set,
// the two numberings can differ, so the number also tells which numbering the reported FieldNo
// belongs to.
inline constexpr TVexError GetVisibleFieldValueNumber{
    10317, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TVexError GetFieldValueNumber{
    20191, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TVexError SetFieldValueNumber{
    20192, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TVexError SetVisibleFieldValueNumber{
    20193, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TVexError ReadFieldNoRecordBuffer{10003, "Nil pointer occured"};
// Comparing two buffers needs both, and each has its number, so a report shows which side was nil.
// The order of the names follows the order of the two arguments.
inline constexpr TVexError BuffersEqualFirstNil{10122, "Nil pointer occured"};
inline constexpr TVexError BuffersEqualSecondNil{10123, "Nil pointer occured"};
inline constexpr TVexError ProjectionListLengths{
    10321, "Error - different list lengths. L1 = %d, L2 = %d"};
// An empty projection is refused rather than taken to mean all fields. Unequal list lengths and an
// unknown field name are separate errors beside it.
inline constexpr TVexError ProjectionNoFields{10322,
                                              "No fields were specified while setting projection"};
inline constexpr TVexError ProjectionFieldNotFound{10323, "Cannot find field %s"};
inline constexpr TVexError CursorRenameFieldNotFound{30345, "Field '%s' not found"};
inline constexpr TVexError CursorRenameFieldExists{
    30346, "Cannot rename field '%s'. Field '%s' already exists"};

// --- btree: keys, index pages, record index, page indexes ---
// Keys and key paths.
inline constexpr TVexError IndexFieldNotFound{20043, "Cannot find index field '%s'"};
inline constexpr TVexError IndexNoFieldManager{20044, "Pointer is nil"};
inline constexpr TVexError IndexNoFieldDefs{20045, "Pointer is nil"};
// The text tells the user the way round: convert the BLOB to a string expression and index that.
// The four literals are joined at compile time, and each piece but the last must end in a blank,
// or words such as "please" and "use" would run together.
inline constexpr TVexError IndexBlobField{
    20295,
    "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please "
    "use CAST(blob_field, string) function to convert BLOB field to a string expression before "
    "indexing."};
inline constexpr TVexError IndexRecordNotRead{20170, "Cannot retrieve record for index"};
// The sorted runs of a large index build, in their temporary file.
inline constexpr TVexError IndexBuildRunWrite{20315, "Index build: cannot write a sorted run"};
// A run that cannot be read back leaves the build without part of its keys, so it is an error and
// not an early end. Neither run error takes a value.
inline constexpr TVexError IndexBuildRunRead{20316, "Index build: cannot read a sorted run"};
inline constexpr TVexError KeyPathDepthsDiffer{20051, "Invalid index key path"};
// Two paths can be compared level by level when they have the same depth and lead through matching
// pages. Depth and pages have a number each, 20051 and 20052, under one sentence.
inline constexpr TVexError KeyPathPagesDiffer{20052, "Invalid index key path"};
// A path deeper than any sound tree: the tree links back into itself.
inline constexpr TVexError KeyPathTooDeep{
    20036, "Index integrity error. Circular links. PageNo=%d EntryNo=%d"};
// Keys that an index page cannot hold: refused when the index is made and when a key is added.
inline constexpr TVexError IndexKeyTooLarge{
    20023, "Index key of %d bytes is too large for index pages of %d data bytes"};
// Same sentence and values as IndexKeyTooLarge, under another number: key size first, data bytes
// of a page second. A key of 5000 bytes for pages of 4000 data bytes gives "Index key of 5000
// bytes is too large for index pages of 4000 data bytes".
inline constexpr TVexError IndexEntryTooLarge{
    20026, "Index key of %d bytes is too large for index pages of %d data bytes"};
// An index page whose header cannot belong to the tree (entry count, key size, kind).
inline constexpr TVexError IndexPageDamaged{20035,
                                            "Index integrity error. Damaged page. PageNo=%d"};
// Index pages.
inline constexpr TVexError IndexInsertNodeEntryOnLeaf{20020, "Internal index error"};
// Leaf pages hold no node entries, so a node operation that lands on a leaf means the descent
// stopped at the wrong level. The insert has 20020 and the delete 20024. The text gives no page,
// so the number is what there is to go on.
inline constexpr TVexError IndexDeleteNodeEntryOnLeaf{20024, "Internal index error"};
inline constexpr TVexError IndexPageEmpty{20025, "Index error: page is empty"};
inline constexpr TVexError IndexLeafOrder{20028, "Index integrity error. PageNo=%d EntryNo=%d"};
// Five entries, from IndexLeafOrder to IndexNodeReferenceOrder, share one sentence with page and
// entry number. The number tells which ordering rule of the tree did not hold, so a checker must
// keep them apart and not raise one for the others.
inline constexpr TVexError IndexNodeKeyOrder{20029, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexNodeChildAfterKey{20030,
                                                  "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexNodeChildBeforeKey{20031,
                                                   "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexNodeReferenceOrder{20194,
                                                   "Index integrity error. PageNo=%d EntryNo=%d"};
// Same text as KeyPathTooDeep, 20036, which is judged by depth. A report quoting just the sentence
// does not say which of the two tests found the loop.
inline constexpr TVexError IndexCircularLinks{
    20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d"};
// Left and right links have a number each under one sentence. Neighbouring leaves link to each
// other, so when one link is wrong the entry named may be on the page whose neighbour was changed.
inline constexpr TVexError IndexLeftLink{
    20033, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexRightLink{
    20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
// Record-page and BLOB-page indexes.
inline constexpr TVexError PageIndexNextNoPosition{20099, "Index error: invalid position"};
// For stepping through a page index, having no position and having no page are separate errors,
// and so are next and prior. That makes four numbers, 20099 to 20102, for one step.
inline constexpr TVexError PageIndexNextNoPage{20100, "Index error: invalid page number"};
inline constexpr TVexError PageIndexPriorNoPosition{20101, "Index error: invalid position"};
inline constexpr TVexError PageIndexPriorNoPage{20102, "Index error: invalid page number"};
inline constexpr TVexError PageIndexKeyNoPosition{20103, "Index error: invalid position"};
inline constexpr TVexError PageIndexPageFull{20106, "Cannot add data item to page. Page is full"};
inline constexpr TVexError PageIndexGetAmountNoPosition{20107, "Index error: invalid position"};
inline constexpr TVexError PageIndexSetAmountNoPosition{20108, "Index error: invalid position"};
inline constexpr TVexError PageIndexSubtractNoTree{20110, "Invalid page number"};
// Subtracting first needs a tree and then the page in it. 20110 means the tree is not there, 20111
// that the page is unknown to it, though both say "Invalid page number".
inline constexpr TVexError PageIndexSubtractPageUnknown{20111, "Invalid page number"};
// The text is that of IndexPageEmpty, 20025, but the number belongs to the amount kept for a page
// in the page index.
inline constexpr TVexError PageIndexAmountZero{20112, "Index error: page is empty"};
// The record number asked for lies beyond the total of the amounts. The record index has the same
// sentence under 20075.
inline constexpr TVexError PageIndexRecNoTooLarge{20113,
                                                  "Cannot set RecNo greater than RecordCount"};
inline constexpr TVexError PageIndexRecNoPageUnknown{20114, "Invalid page number"};
inline constexpr TVexError PageIndexFirstNoTree{20115, "Index error: invalid page number"};
inline constexpr TVexError PageIndexLastNoTree{20116, "Index error: invalid page number"};
inline constexpr TVexError PageIndexFindNoTree{20117, "Index error: invalid page number"};
inline constexpr TVexError PageIndexAddNoTree{20118, "Index error: invalid page number"};
inline constexpr TVexError RecordPageIndexInvalid{
    20292,
    "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
    "MostUpdated.RecordCount=%d"};
// Record index.
inline constexpr TVexError IndexGetRecordModeCurrent{
    20053, "Invalid 'get record' mode for index: grmCurrent"};
// Ten entries of the record index, 20119 to 20127 and 20293, say "Invalid page number" when an
// operation finds no tree. The number names the operation, for example 20121 for going to the
// first entry and 20127 for an insert.
inline constexpr TVexError IndexDropNoTree{20119, "Invalid page number"};
inline constexpr TVexError IndexEmptyNoTree{20120, "Invalid page number"};
inline constexpr TVexError IndexFirstNoTree{20121, "Invalid page number"};
inline constexpr TVexError IndexLastNoTree{20122, "Invalid page number"};
inline constexpr TVexError IndexGetRecordNoTree{20123, "Invalid page number"};
inline constexpr TVexError IndexPositionNoTree{20124, "Invalid page number"};
inline constexpr TVexError IndexRangeCountNoTree{20125, "Invalid page number"};
inline constexpr TVexError IndexCanInsertNoTree{20126, "Invalid page number"};
inline constexpr TVexError IndexInsertNoTree{20127, "Invalid page number"};
inline constexpr TVexError IndexClosestNoTree{20293, "Invalid page number"};
inline constexpr TVexError IndexReferenceNoPosition{20068, "Index error: invalid position"};
inline constexpr TVexError IndexMoveNoPosition{20069, "Index error: invalid position"};
// A neighbour page was needed and there was none. Right and left have a number each, so the
// direction of the step can be read from the log.
inline constexpr TVexError IndexNoRightPage{20070, "Index error: invalid page number"};
inline constexpr TVexError IndexNoLeftPage{20071, "Index error: invalid page number"};
inline constexpr TVexError IndexEmptyRecNo{20074, "Cannot retrieve record from empty index"};
// Together with IndexRecNoBelowOne this gives the valid range, 1 to the record count. With 10
// records, 0 is refused with 20073 and 11 with 20075. An empty index has no valid number and its
// own error, 20074.
inline constexpr TVexError IndexRecNoTooLarge{20075, "Cannot set RecNo greater than RecordCount"};
inline constexpr TVexError IndexDistinctNoBitmap{20076, "Pointer is nil"};
inline constexpr TVexError IndexFindNoSearchInfo{20077, "Pointer is nil"};
inline constexpr TVexError IndexFindRestartInitialized{20078, "Index error: invalid params"};
inline constexpr TVexError IndexDeleteNotFound{20027,
                                               "Index error: cannot delete entry. Entry not found"};
// The sentence is that of IndexDeleteNotFound and speaks of deleting, also when an update failed
// to find its entry. Tell the two apart by 20250 against 20027.
inline constexpr TVexError IndexUpdateNotFound{20250,
                                               "Index error: cannot delete entry. Entry not found"};
inline constexpr TVexError IndexComparePosition1Nil{10384, "Nil pointer occured"};
inline constexpr TVexError IndexComparePosition2Nil{10385, "Nil pointer occured"};
// A position whose entry is no longer where it names (the tree changed since), or whose depth
// does not fit the tree.
inline constexpr TVexError IndexPositionInvalid{20072, "Index error: invalid position"};
// Record numbers in an index start at 1, while those on a single record page start at 0.
// Converting between them needs the shift by one, or the first record of a table would be refused
// here.
inline constexpr TVexError IndexRecNoBelowOne{20073, "Cannot set RecNo lower than 1"};

// --- disk: disk database data, record and BLOB pages, disk table data ---
inline constexpr TVexError CannotUnlockDatabaseTables{20211, "Cannot unlock database tables"};
inline constexpr TVexError CommitTableLocksFailed{
    20233, "Cannot commit changes. Locks of modified tables failed"};
// Multi-user and single-user mode exclude each other for one database, so the second opener has to
// use the mode of the first.
inline constexpr TVexError MultiAndSingleUserMix{
    20235, "Cannot open database in multi-user and signle-user mode at the same time"};
// The table list is not open (the file is closed).
inline constexpr TVexError TableListNilOnGet{20129, "Pointer is nil"};
inline constexpr TVexError TableListNilOnRemove{20130, "Pointer is nil"};
inline constexpr TVexError TableListNilOnRename{20131, "Pointer is nil"};
// Raised when the slots of a record page do not fit its data area. The bitmap counts too: 100
// slots of 40 bytes need (100 + 7) / 8 = 13 bytes of bitmap and 4000 bytes of slots, 4013 in all.
inline constexpr TVexError InvalidRecordsOnPage{20140, "Invalid number of records on page"};
// AddRecord takes the lowest free slot and raises this when there is none. A caller that wants to
// avoid the error can ask FindFreeSlot first, which answers with a bool.
inline constexpr TVexError RecordPageFull{20141, "Cannot add record to page. Page is full"};
// From GetFirstRecordID on a page without records. It takes the page number and the page's record
// count, while the error for the last record below takes no values.
inline constexpr TVexError NoFirstRecordOnPage{20143,
                                               "Record not found. PageNo=%d, PageRecordCount=%d"};
inline constexpr TVexError NoLastRecordOnPage{20144, "Record not found"};
inline constexpr TVexError NextRecordOnPageUnreadable{20145, "Record not found"};
// Also the record number beyond a page's records.
inline constexpr TVexError NextPageRecordUnreadable{20146, "Record not found"};
// Prior steps have the numbers 20147 and 20148, next steps 20145 and 20146. The page methods for
// next and prior answer False when there is no further record, so reaching the end of a page is
// not an error.
inline constexpr TVexError PriorRecordOnPageUnreadable{20147, "Record not found"};
inline constexpr TVexError PriorPageRecordUnreadable{20148, "Record not found"};
inline constexpr TVexError BlobNotFoundOnPage{20171, "Cannot find blob field"};
inline constexpr TVexError InvalidBlobID{20172, "Invalid blob field ID"};
// Five values: BLOB count, offset, size, data size of the page, and the size noted in the BLOB
// page index. The last one matters because the index picks the page: if it promises more room than
// the page has, the two disagree.
inline constexpr TVexError BlobPageFull{
    20290,
    "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
    "SizeInBlobPageIndex=%d"};
// The text offers two cures, a larger page size or smaller records. The blank that ends each of
// the first two literals keeps the words apart when they are joined.
inline constexpr TVexError RecordTooLargeForPage{
    20174,
    "Cannot create table. Record is too large to fit in current database page. Please increase "
    "page size of database file or decrease record size"};
// Disk BLOB manager and its BLOB cache.
inline constexpr TVexError BlobCacheNotReleased{20150, "Blob cache not released"};
inline constexpr TVexError BlobCopyToStreamUnreadable{20162, "Cannot read BLOB field value"};
inline constexpr TVexError BlobDirectInfoUnreadable{20291, "Cannot read BLOB field value"};
// No handle left for another cache, or a stream that is not a compressed BLOB stream.
inline constexpr TVexError BlobCacheListFull{20345, "Too many BLOB caches in table"};
// The value is the field number. MemoryBlobStreamInvalid, 20312, has the same sentence for the
// memory store.
inline constexpr TVexError BlobStreamNotCompressed{20346, "Invalid BLOB stream for field %d"};

// Disk table data.
inline constexpr TVexError DiskNoFieldsSpecified{20128,
                                                 "Error creating table - no fields were specified"};
// "No fields were specified" stands under five numbers: 10131 for table data, 20128 and 20142 for
// the disk store, 10025 for memory and 10132 for temporary tables. This one is met when the record
// size is worked out.
inline constexpr TVexError DiskRecordSizeNoFields{
    20142, "Error creating table - no fields were specified"};
inline constexpr TVexError DiskInsertNoRecordManager{20135, "Nil pointer occured"};
inline constexpr TVexError DiskInsertNoRecordBuffer{20136, "Nil pointer occured"};
inline constexpr TVexError DiskDeleteNoRecordManager{20137, "Nil pointer occured"};
inline constexpr TVexError DiskUpdateNoRecordManager{20138, "Nil pointer occured"};
inline constexpr TVexError DiskUpdateNoRecordBuffer{20139, "Nil pointer occured"};
inline constexpr TVexError DiskBlobBlockSizeZero{20149, "Stream block size = 0 is not allowed"};
inline constexpr TVexError InvalidTableHeaderData{20164, "Invalid table header data"};
inline constexpr TVexError MostUpdatedFileNil{20176, "Pointer is nil"};
inline constexpr TVexError TableOpenByUser{
    20208, "Cannot access table '%s' in exclusive mode. Table is open by another user"};
// Takes the table name, unlike the refusals of reads below, which have no value. Opening happens
// once for a table, while the read errors tell the operation by their number.
inline constexpr TVexError TableLockedOnOpen{20209, "Cannot open table '%s'. Table is locked"};
// The shared table lock of a read was refused, by the operation that read.
inline constexpr TVexError ReadRecordTableLocked{20212, "Table is locked"};
// Eight entries say "Table is locked", 20212 and 20214 to 20220. Number 20213 is not one of them:
// it is DatabaseLockedOnCommit. Do not treat the range as a block when testing for a locked table.
inline constexpr TVexError LocateTableLocked{20214, "Table is locked"};
inline constexpr TVexError FindKeyTableLocked{20215, "Table is locked"};
inline constexpr TVexError SetRecNoTableLocked{20216, "Table is locked"};
inline constexpr TVexError GetRecNoTableLocked{20217, "Table is locked"};
inline constexpr TVexError RecordCountTableLocked{20218, "Table is locked"};
inline constexpr TVexError InternalSetRecNoTableLocked{20219, "Table is locked"};
inline constexpr TVexError InternalGetRecNoTableLocked{20220, "Table is locked"};
// Here the table is held by other cursors, while TableOpenByUser, 20208, speaks of another user.
// Both refuse exclusive mode and both take the table name.
inline constexpr TVexError TableOpenByCursors{
    20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors"};
inline constexpr TVexError InvalidBlobFieldSize{20248, "Invalid blob field size"};
// The quotes around the name are double and so escaped in the literal, where most other messages
// use single ones. The limit on size is not part of the message.
inline constexpr TVexError CannotRepairLargeTable{
    10512, "Cannot repair page index for large table. Table name: \"%s\""};

// --- memory and temp: the memory and temporary stores ---
// Memory store: database and table data.
inline constexpr TVexError MemoryDatabaseNilTable{10258, "Nil pointer occured"};
inline constexpr TVexError MemoryNoFieldsSpecified{
    10025, "Error creating table - no fields were specified"};
// The group has one number for each operation that needs the record manager, and separate ones for
// a nil record buffer: 10018 for an insert and 10017 for an update. The sentence is the same, so
// an insert that fails must not borrow the update's number.
inline constexpr TVexError MemoryRecordCountNoManager{10009, "Nil pointer occured"};
inline constexpr TVexError MemoryInsertNoManager{10010, "Nil pointer occured"};
inline constexpr TVexError MemoryDeleteNoManager{10013, "Nil pointer occured"};
inline constexpr TVexError MemoryUpdateNoManager{10014, "Nil pointer occured"};
inline constexpr TVexError MemoryUpdateNoBuffer{10017, "Nil pointer occured"};
inline constexpr TVexError MemoryInsertNoBuffer{10018, "Nil pointer occured"};
inline constexpr TVexError MemoryGetRecNoNoManager{10033, "Nil pointer occured"};
inline constexpr TVexError MemorySetRecNoNoManager{10074, "Nil pointer occured"};
inline constexpr TVexError MemoryBlobStreamNoBlock{10112, "Nil pointer occured"};
inline constexpr TVexError MemoryClearBlobNoBlock{10118, "Nil pointer occured"};
inline constexpr TVexError MemoryGetDirectBlobNoBlock{10511, "Nil pointer occured"};
// Uses the shared stream read text, although the data is in memory, so its values are those of the
// other short reads.
inline constexpr TVexError MemoryBlobReadShort{10117, StreamReadText};
inline constexpr TVexError MemoryBlobBlockSizeZero{10420, "Stream block size = 0 is not allowed"};
// A BLOB handle the store does not hold (stale, foreign) or no room for another BLOB value.
inline constexpr TVexError MemoryBlobHandleInvalid{20310, "Invalid BLOB handle %u in field %d"};
// The limit is on the number of BLOB values in a table, not on their size. The value is the table
// name. The handle error above prints the handle with %u, as an unsigned number, and then the
// field number.
inline constexpr TVexError MemoryBlobTableFull{20311, "Too many BLOB values in table '%s'"};
inline constexpr TVexError MemoryBlobStreamInvalid{20312, "Invalid BLOB stream for field %d"};
// Memory record manager.
inline constexpr TVexError MemoryInvalidRecordSize{10011, "Invalid record size = 0"};
// Memory page manager.
inline constexpr TVexError MemoryAddPageNotReleased{20037, "Page allocation not released"};
// Adding, reading and writing a page have the numbers 20037, 10392 and 10393 under one sentence.
// The number shows which step still held its page.
inline constexpr TVexError MemoryReadPageNotReleased{10392, "Page allocation not released"};
inline constexpr TVexError MemoryWritePageNotReleased{10393, "Page allocation not released"};
// Seven elements are saved in turn, and the load number of an element is its save number plus 7:
// the page size is 10365 and 10372. The numbers run in the order of the lines, so a new element in
// between cannot take a number that keeps the pattern.
inline constexpr TVexError MemoryPagesSaveAllocatedCount{10362, StreamWriteText};
inline constexpr TVexError MemoryPagesSaveLastAllocated{10363, StreamWriteText};
inline constexpr TVexError MemoryPagesSaveAllocateBy{10364, StreamWriteText};
inline constexpr TVexError MemoryPagesSavePageSize{10365, StreamWriteText};
inline constexpr TVexError MemoryPagesSaveHeaderSize{10366, StreamWriteText};
inline constexpr TVexError MemoryPagesSavePageCount{10367, StreamWriteText};
inline constexpr TVexError MemoryPagesSavePages{10368, StreamWriteText};
inline constexpr TVexError MemoryPagesLoadAllocatedCount{10369, StreamReadText};
inline constexpr TVexError MemoryPagesLoadLastAllocated{10370, StreamReadText};
inline constexpr TVexError MemoryPagesLoadAllocateBy{10371, StreamReadText};
inline constexpr TVexError MemoryPagesLoadPageSize{10372, StreamReadText};
inline constexpr TVexError MemoryPagesLoadHeaderSize{10373, StreamReadText};
inline constexpr TVexError MemoryPagesLoadPageCount{10374, StreamReadText};
inline constexpr TVexError MemoryPagesLoadPages{10375, StreamReadText};
// For data that was read but cannot be right, with the reason as value. The load numbers above
// stand for transfers that ended early.
inline constexpr TVexError MemoryPagesLoadDamaged{20313, "Memory page data is damaged: %s"};
// Temporary store: database and table data.
inline constexpr TVexError TempDatabaseNilTable{10379, "Nil pointer occured"};
inline constexpr TVexError TempNoFieldsSpecified{10132,
                                                 "Error creating table - no fields were specified"};
inline constexpr TVexError TempRecordCountNoManager{10133, "Nil pointer occured"};
inline constexpr TVexError TempInsertNoManager{10134, "Nil pointer occured"};
inline constexpr TVexError TempInsertNoBuffer{10135, "Nil pointer occured"};
inline constexpr TVexError TempSetRecNoNoManager{10136, "Nil pointer occured"};
inline constexpr TVexError TempGetRecNoNoManager{10137, "Nil pointer occured"};
inline constexpr TVexError TempBlobStreamNoFile{10140, "Nil pointer occured"};
// Setting the position in the temporary file and moving the bytes are separate steps with separate
// numbers and texts, so a failed seek is not reported as a short read.
inline constexpr TVexError TempBlobStreamPosition{10141, StreamPositionText};
inline constexpr TVexError TempBlobStreamReadShort{10142, StreamReadText};
inline constexpr TVexError TempWriteBlobNoFile{10144, "Nil pointer occured"};
inline constexpr TVexError TempWriteBlobShort{10145, StreamWriteText};
// The position error of a write: new data goes to the end of the file, as the name says, so the
// file must be positioned there first. Its number, 10422, lies outside the run of its neighbours.
inline constexpr TVexError TempWriteBlobEndPosition{10422, StreamPositionText};
inline constexpr TVexError TempSetDirectNoFile{10506, "Nil pointer occured"};
inline constexpr TVexError TempSetDirectEndPosition{10507, StreamPositionText};
inline constexpr TVexError TempSetDirectShort{10508, StreamWriteText};
inline constexpr TVexError TempGetDirectPosition{10509, StreamPositionText};
inline constexpr TVexError TempGetDirectReadShort{10510, StreamReadText};
// Temporary record manager.
inline constexpr TVexError TempInvalidRecordSize{10124, "Invalid record size = 0"};
inline constexpr TVexError TempWriteRecordPage{10125, "Error writing to stream"};
// The count found comes first, the limit second, as in "Invalid record count = 12. Limit is 10".
inline constexpr TVexError TempInvalidRecordCount{10126, "Invalid record count = %d. Limit is %d"};
inline constexpr TVexError TempFlushPosition{10128, StreamPositionText};
// Reading a record takes a seek and then a read, with 10129 for the first and 10130 for the
// second.
inline constexpr TVexError TempReadRecordPosition{10129, StreamPositionText};
inline constexpr TVexError TempReadRecordShort{10130, StreamReadText};
// Temporary page manager.
inline constexpr TVexError TempReadPageNotReleased{10396, "Page allocation not released"};
// Reading and writing have a number each, as in the memory store, whose numbers for the same
// sentence are 10392 and 10393.
inline constexpr TVexError TempWritePageNotReleased{10397, "Page allocation not released"};
inline constexpr TVexError TempReadPageNoFile{30482, "Invalid pointer"};
inline constexpr TVexError TempPageFileShort{20314,
                                             "Temporary page file: short transfer of page %d"};

// --- session: sessions, local cursor, scan conditions, filters, navigation ---
// Sessions, the database registry and the local cursor.
inline constexpr TVexError DatabaseAlreadyOpen{20092,
                                               "Cannot create database. Database is already open"};
// Not the state of a table but of the database session: the operation needs a transaction that has
// been started.
inline constexpr TVexError NotInTransaction{
    20229, "Database is not within a transaction. Cannot perform operation"};
inline constexpr TVexError InvalidDatabasePassword{20298, "Database password is invalid."};
// A session that is not connected has no database to work on.
inline constexpr TVexError SessionNotConnected{20343, "Session is not connected to a database"};
// A session opened read-only (asked for, or the database is read-only) changes nothing.
inline constexpr TVexError SessionReadOnly{20341, "Database is open read-only. Cannot change data"};
// Filters, Locate and record-match tests need the SQL engine's expressions.
inline constexpr TVexError NoExpressionServices{20342, "No expression services are installed"};
// The shared table lock for a BLOB stream that writes was refused.
inline constexpr TVexError BlobStreamTableLocked{20340, "Table is locked"};
inline constexpr TVexError CreateTableNoTableData{20151, "Pointer is nil"};
inline constexpr TVexError CreateTableKeepsExisting{
    30643, "Cannot create table. Table '%s' already exists"};
// Delete, empty and rename each have two errors for an absent table: this set, 20132 to 20134, and
// the set below, which says "table name = %s". Keep the number that belongs to the failing step,
// since the texts differ too.
inline constexpr TVexError DeleteTableNotFound{20132, "Table '%s' not found"};
inline constexpr TVexError EmptyTableNotFound{20133, "Table '%s' not found"};
inline constexpr TVexError RenameTableNotFound{20134, "Table '%s' not found"};
inline constexpr TVexError DeleteTableNoTableData{10027, "Table not found, table name = %s"};
inline constexpr TVexError EmptyTableNoTableData{10073, "Table not found, table name = %s"};
inline constexpr TVexError RenameTableNoTableData{10151, "Table not found, table name = %s"};
inline constexpr TVexError OpenTableNotFound{10028, "Table not found, table name = %s"};
// The name here stands without quotes, while the message below puts it in them. Renaming a table
// into itself is a case apart, because the plain test for an existing table would also find it and
// give a misleading reason.
inline constexpr TVexError RenameTableExists{30451, "Table %s already exists"};
inline constexpr TVexError RenameTableIntoItself{30452, "Cannot rename table '%s' into itself"};
inline constexpr TVexError LockTableDataClosed{10260, "Nil pointer occured"};
inline constexpr TVexError UnlockTableDataClosed{10261, "Nil pointer occured"};
// The table is closed, so there is nothing to lock. LockTableDataClosed, 10260, is the like error
// one step further in, with another text.
inline constexpr TVexError LockTableClosed{20221, "Pointer is nil"};
inline constexpr TVexError UnlockTableClosed{20222, "Pointer is nil"};
inline constexpr TVexError AddIndexExists{20022, "Cannot create index '%s'. Index already exists"};
inline constexpr TVexError DeleteIndexNotFound{20021, "Cannot delete index '%s'. Index not found"};
// Source and destination field have a number each, 10501 and 10502, because the two belong to
// different cursors or buffers and the field count in the message is that of the side named.
inline constexpr TVexError CopyFieldSourceNumber{
    10501, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TVexError CopyFieldDestNumber{
    10502, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TVexError CreateBlobFieldNumber{
    10110, "Invalid field number - FieldNo = %d, FieldCount = %d"};
// Number 10118 is also MemoryClearBlobNoBlock, whose text is about a nil pointer. The message with
// FieldNo and FieldCount is this one.
inline constexpr TVexError CloseBlobFieldNumber{
    10118, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TVexError CreateBlobNoStreamList{10113, "Nil pointer occured"};
inline constexpr TVexError CreateBlobNilStream{10114, "Nil pointer occured"};
inline constexpr TVexError CloseBlobNoStreamList{10119, "Nil pointer occured"};
inline constexpr TVexError CloseBlobNilStream{10120, "Nil pointer occured"};
inline constexpr TVexError ClearBlobsNilStream{10121, "Nil pointer occured"};
// Takes the field number and then its name. BlobStreamWriteReadOnly below has number 10115 as
// well, so the text decides between a field opened twice and a write to a read-only stream.
inline constexpr TVexError BlobFieldAlreadyOpen{
    10115, "BLOB field already opened. FieldNo = %d, FieldName = %s"};
inline constexpr TVexError BlobStreamWriteReadOnly{10115, "Cannot write to read only stream"};
// Changing the size of a read-only stream is refused like writing to it, with the same sentence
// and its own number, 10116.
inline constexpr TVexError BlobStreamSizeReadOnly{10116, "Cannot write to read only stream"};

// Scan conditions, filter strategies and navigation.
inline constexpr TVexError InvalidScanCondition{
    10388, "Invalid scan condition - indexID = %d, count = %d"};
// The item asked for comes first, the number of items second. A nil item at a valid number is the
// separate error below.
inline constexpr TVexError ScanConditionItemNo{10413,
                                               "Invalid item number - ItemNo = %d, ItemCount = %d"};
inline constexpr TVexError ScanConditionNilItem{10414, "Nil pointer occured"};
inline constexpr TVexError RecordBitmapNoTableData{10425, "Nil pointer occured"};
inline constexpr TVexError NavigationNoRecordManager{10015, "Nil pointer occured"};
inline constexpr TVexError NavigationNoBuffer{10016, "Nil pointer occured"};
inline constexpr TVexError NavigationNoIndexManager{10380, "Nil pointer occured"};
// The user meets this one, so it names the cure: choose an index on the search fields before
// searching by key.
inline constexpr TVexError NoIndexForKeySearch{
    20258,
    "No active index is set for Key search. Set Table.IndexName to the index on search fields."};
inline constexpr TVexError InvalidConditionNumber{10382,
                                                  "Invalid condition number = %d, count = %d"};
// The current or a found record has no position in the cursor's index.
inline constexpr TVexError CurrentRecordPositionNotFound{
    10386, "Cannot find record position in index %d, RecordID = %d %d"};
// Four entries carry this sentence, each with three values: the index and the two numbers of the
// record ID. Here the read of the current record failed, so its key could not be formed to look it
// up.
inline constexpr TVexError CurrentRecordReadFailed{
    10387, "Cannot find record position in index %d, RecordID = %d %d"};
// The number for a read that gave another outcome than the two above name. The three keep their
// own numbers because the sentence does not show at which point the lookup stopped.
inline constexpr TVexError CurrentRecordReadOther{
    10415, "Cannot find record position in index %d, RecordID = %d %d"};
// The fourth of the group concerns a record that a search found, not the cursor's current one. The
// values are the same: index, then the record ID as two numbers.
inline constexpr TVexError FoundRecordPositionNotFound{
    10432, "Cannot find record position in index %d, RecordID = %d %d"};
// Costing and ordering each need an index object and have a number each, 20058 and 20273, so the
// step that received none can be told from the log.
inline constexpr TVexError CostingIndexNil{20058, "Pointer is nil"};
inline constexpr TVexError OrderingIndexNil{20273, "Pointer is nil"};
inline constexpr TVexError LocateNoExpression{10272, "Nil pointer occured"};

}  // namespace vex::err
