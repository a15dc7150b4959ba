// The data-access components' native error numbers with their messages, and the texts of the
// dataset framework's database errors that only the components raise. Numbers and texts are part
// of what callers and logs see: never change one.
#pragma once

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- sessions and the session list ---
inline constexpr TVexError InvalidSessionName{20002, "Invalid session name '%s'"};
// Raised by TVexSession::Handle when the session has no engine handle even after it was activated.
inline constexpr TVexError EngineNotInitialized{20007, "Database Engine is not initialized"};

// --- database component ---
inline constexpr TVexError CannotConvertDatabase{20238,
                                                 "Cannot convert database to the new format"};
// The text takes no argument, so the drive is not named to the user.
inline constexpr TVexError NotEnoughFreeSpace{
    20303,
    "There is not enough free space on drive to perform required operation with the database "
    "file."};
// Two strings, in this order: the operation, then the reason it failed.
inline constexpr TVexError OperationFailed{30456, "Operation %s failed: %s"};
inline constexpr TVexError MaxConnectionsNotPositive{20274,
                                                     "MaxConnections value must be positive ( >= "
                                                     "0)"};
// The operating system refused a file operation on the database file.
inline constexpr TVexError DatabaseFileOperationFailed{30457, "Cannot %s database file '%s': %s"};

// --- table transfer ---
inline constexpr TVexError FieldObjectMissing{10499, "%s"};

// --- component field and index definitions ---
inline constexpr TVexError AdvFieldDefNotFound{30349, "Field '%s' not found"};
// The index counterpart of AdvFieldDefNotFound, with the name as its one argument.
inline constexpr TVexError AdvIndexDefNotFound{20190, "Index '%s' not found"};
// AddIndexInvalidName (20046) has the same text, so a caller that must tell the two apart compares
// numbers.
inline constexpr TVexError InvalidIndexName{20048, "Invalid index name '%s'"};
// The limit is in bytes and is passed as an integer; a name with multi-byte characters reaches it
// with fewer characters than the number suggests.
inline constexpr TVexError IndexNameTooLong{30646,
                                            "Index name '%s' is too long (at most %d bytes)"};
// This text is used three times, here and for 20050 and 20047 (AddIndexNoFields). The number is
// what tells the cases apart in a log.
inline constexpr TVexError IndexFieldsMissing{20049, "Cannot find index field '%s'"};
inline constexpr TVexError AdvIndexFieldNotFound{20050, "Cannot find index field '%s'"};
// A fixed text without arguments.
inline constexpr TVexError ForeignKeyNotImplemented{30039, "Not implemented yet"};
// The column is given by its number, an integer argument, not by name. This error and the next
// read the same and differ in number: 30031 for a check, 30032 for a not-null rule.
inline constexpr TVexError AdvCheckColumnNotFound{30031, "Field #%d not found"};
inline constexpr TVexError AdvNotNullColumnNotFound{30032, "Field #%d not found"};
// The field has no name to show, so its number comes first and the table name second.
inline constexpr TVexError MissingFieldName{30499, "Missing field name. FieldNo=%d, table '%s'"};
// The stored name holds at most that many bytes: a longer one is refused, never cut short.
inline constexpr TVexError FieldNameTooLong{
    30644, "Field name '%s' is too long (at most %d bytes). Cannot create table '%s'"};
// Arguments are the table, the field, its type and the size: Orders, Code, String and 0 give
// "Cannot create table 'Orders' with field: Code String(0)".
inline constexpr TVexError InvalidFieldSize{30453,
                                            "Cannot create table '%s' with field: %s %s(%d)"};
// The blob field comes first and the table second, the reverse of InvalidFieldSize above; both are
// strings, so a swap would go unnoticed by the formatter.
inline constexpr TVexError InvalidBlobCompressionMode{
    20257,
    "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create "
    "table '%s'"};

// --- dataset component ---
inline constexpr TVexError CannotCreateTableHandle{20001, "Error creating table handle"};
inline constexpr TVexError CannotRetrieveRecord{10026, "Cannot retrieve record"};
// Unlike the other index errors, this one prints the index name without quotes.
inline constexpr TVexError IndexOfCursorNotFound{10325, "Cannot find index %s"};
// Post, delete and add repeat the same conditions under their own numbers, so a number names both
// the operation and the condition. 10029 and 10068 both say the dataset is not opened, the first
// for a post and the second for a delete.
inline constexpr TVexError PostNotOpened{10029, "Dataset is not opened"};
inline constexpr TVexError PostNotEditing{10030, "Dataset is not in insert or edit mode"};
inline constexpr TVexError PostReadOnly{10032, "Dataset is in read only mode"};
// Delete has no counterpart of PostNotEditing and AddNotInserting: its errors cover a closed and a
// read-only dataset.
inline constexpr TVexError DeleteNotOpened{10068, "Dataset is not opened"};
inline constexpr TVexError DeleteReadOnly{10069, "Dataset is in read only mode"};
inline constexpr TVexError AddNotOpened{10075, "Dataset is not opened"};
inline constexpr TVexError AddNotInserting{10076, "Dataset is not in insert or edit mode"};
inline constexpr TVexError AddReadOnly{10077, "Dataset is in read only mode"};
// Worded differently from PostNotEditing ("Dataset is not in insert or edit mode"), so a search of
// a log for one text misses the other. BlobStreamNotEditing shares this wording.
inline constexpr TVexError SetFieldDataNotEditing{10007, "Dataset not in edit or insert mode"};
inline constexpr TVexError FieldNotInIndex{20019, "Field %s is not in the current index"};
inline constexpr TVexError LocateOnClosedDataset{10271,
                                                 "Cannot perform LOCATE on a closed dataset"};
// The same text as PostReadOnly, DeleteReadOnly and AddReadOnly; the number shows that a BLOB
// stream was involved.
inline constexpr TVexError BlobStreamReadOnly{10106, "Dataset is in read only mode"};
inline constexpr TVexError CreateBlobStreamReadOnly{10107, "Dataset is in read only mode"};
inline constexpr TVexError BlobStreamNotEditing{10111, "Dataset not in edit or insert mode"};
// A cursor missing where an operation needs one; each site has its number.
inline constexpr std::string_view NilPointerText = "Nil pointer occured";
// With one text for the whole group, the number is the sole clue to the operation that failed. The
// numbers do not run in the order of the list (10037 stands after 10046), so check the whole list
// before giving out a new one.
inline constexpr TVexError NoCursorCloseBlob{10108, NilPointerText};
inline constexpr TVexError NoCursorGetRecord{10041, NilPointerText};
inline constexpr TVexError NoCursorSetRecNo{10042, NilPointerText};
inline constexpr TVexError NoCursorGetRecNo{10043, NilPointerText};
inline constexpr TVexError NoCursorFirst{10044, NilPointerText};
inline constexpr TVexError NoCursorLast{10045, NilPointerText};
inline constexpr TVexError NoCursorSetToRecord{10046, NilPointerText};
inline constexpr TVexError NoCursorGotoBookmark{10037, NilPointerText};
inline constexpr TVexError NoCursorCompareBookmarks{10063, NilPointerText};
inline constexpr TVexError NoCursorEdit{10065, NilPointerText};
inline constexpr TVexError NoCursorCancel{10066, NilPointerText};
inline constexpr TVexError NoCursorPost{10048, NilPointerText};
inline constexpr TVexError NoCursorDelete{10070, NilPointerText};
inline constexpr TVexError NoCursorAdd{10078, NilPointerText};
inline constexpr TVexError NoCursorAllocBuffer{10052, NilPointerText};
inline constexpr TVexError NoCursorFreeBuffer{10053, NilPointerText};
inline constexpr TVexError NoCursorInitRecord{10054, NilPointerText};
inline constexpr TVexError NoCursorRecordSize{10055, NilPointerText};
inline constexpr TVexError NoCursorGetFieldData{10050, NilPointerText};
inline constexpr TVexError NoCursorSetFieldData{10051, NilPointerText};
inline constexpr TVexError NoCursorSetFilterData{10266, NilPointerText};
inline constexpr TVexError NoCursorSetFiltered{10267, NilPointerText};
inline constexpr TVexError NoCursorFindRecord{10268, NilPointerText};
inline constexpr TVexError NoCursorActivateFilters{10269, NilPointerText};
inline constexpr TVexError NoCursorDeactivateFilters{10270, NilPointerText};
inline constexpr TVexError NoCursorSetOnFilterRecord{10275, NilPointerText};
inline constexpr TVexError NoCursorSetSQLFilter{10300, NilPointerText};
inline constexpr TVexError NoCursorGetFieldValue{10315, NilPointerText};
inline constexpr TVexError NoCursorSetFieldValue{10316, NilPointerText};
inline constexpr TVexError NoCursorApplyProjection{10320, NilPointerText};
inline constexpr TVexError NoCursorIsDistinctApplied{10326, NilPointerText};
inline constexpr TVexError NoCursorHasActiveIndex{10381, NilPointerText};
// Copying a field value has three numbers, which separate a missing cursor, a missing destination
// dataset and a destination without a cursor.
inline constexpr TVexError NoCursorCopyFieldValue{10500, NilPointerText};
inline constexpr TVexError NoDestDatasetCopyFieldValue{10503, NilPointerText};
inline constexpr TVexError NoDestCursorCopyFieldValue{10504, NilPointerText};

// --- table component ---
inline constexpr TVexError NoCursorGetKeyExclusive{10282, NilPointerText};
// Reading and writing a key property are numbered apart: 10282 and 10283 for KeyExclusive, 10284
// and 10285 for KeyFieldCount.
inline constexpr TVexError NoCursorSetKeyExclusive{10283, NilPointerText};
inline constexpr TVexError NoCursorGetKeyFieldCount{10284, NilPointerText};
inline constexpr TVexError NoCursorSetKeyFieldCount{10285, NilPointerText};
inline constexpr TVexError NoCursorBeginKeyEdit{10286, NilPointerText};
inline constexpr TVexError NoCursorEndKeyEdit{10288, NilPointerText};
inline constexpr TVexError NoCursorAssignKeyValues{10289, NilPointerText};
inline constexpr TVexError NoCursorGotoKey{10290, NilPointerText};
inline constexpr TVexError NoCursorGotoNearest{10291, NilPointerText};
inline constexpr TVexError NoCursorSetCursorRange{10296, NilPointerText};
inline constexpr TVexError NoCursorFillMasterRange{10299, NilPointerText};
inline constexpr TVexError NoCursorFindOrCreateIndex{10311, NilPointerText};
inline constexpr TVexError NoCursorApplyDistinct{10319, NilPointerText};
inline constexpr TVexError NoCursorIndexExists{10514, NilPointerText};

// --- table definition changes ---
inline constexpr std::string_view InTransactionText =
    "Cannot perform '%s' operation on a database in transaction";
// The operation's name is still an argument, although the constant already belongs to one
// operation: raising it without one leaves '%s' unfilled.
inline constexpr TVexError AddIndexInTransaction{20175, InTransactionText};
inline constexpr TVexError DeleteIndexInTransaction{20177, InTransactionText};
inline constexpr TVexError DeleteAllIndexesInTransaction{20178, InTransactionText};
inline constexpr TVexError RenameFieldInTransaction{20179, InTransactionText};
inline constexpr TVexError RenameTableInTransaction{20181, InTransactionText};
inline constexpr TVexError CreateTableInTransaction{20182, InTransactionText};
inline constexpr TVexError DeleteTableInTransaction{20183, InTransactionText};
// Same text as InvalidIndexName (20048), under its own number for adding an index to a table.
inline constexpr TVexError AddIndexInvalidName{20046, "Invalid index name '%s'"};
inline constexpr TVexError AddIndexNoFields{20047, "Cannot find index field '%s'"};
inline constexpr TVexError TableNotExclusive{
    20228, "Cannot access table '%s' in exclusive mode. Table is open by another user"};

// --- table transfers (import, export, copy) ---
inline constexpr TVexError ImportNoCursor{10259, NilPointerText};
inline constexpr TVexError ExportNoCursor{10262, NilPointerText};
// The name has two parts, so one table takes two string arguments here and in the errors below.
inline constexpr TVexError CopyTableOntoItself{30447, "Cannot copy table '%s.%s' into it self"};
inline constexpr std::string_view CopyTableExistsText = "Table '%s.%s' already exists";
// 30448 and 10515 share one text and the same two arguments; the second number marks the
// memory-table case.
inline constexpr TVexError CopyTableExists{30448, CopyTableExistsText};
inline constexpr TVexError CopyMemoryTableExists{10515, CopyTableExistsText};
// Three arguments: the two parts of the table name, then the text of the error that stopped the
// creation.
inline constexpr TVexError CopyTableCannotCreate{30450, "Create table '%s.%s' error: '%s'"};
inline constexpr TVexError CopyTableNoFieldObject{
    20297, "Cannot copy table \"%s\". Field object for field \"%s\" is not created."};

// --- row copy ---
inline constexpr TVexError CopyFieldNotSupported{
    10499,
    "This field type is not supported by this build of the program; change field data type. "
    "Table name: \"%s\", field name: \"%s\""};

}  // namespace vex::err

// Lines the restructure and the row copy write to their log.
namespace vex::msg {
// A log line brings its own CR LF, so lines can be appended to one another without a separator.
// The argument is the text of the underlying error.
inline constexpr const char* RestructureCannotCreate =
    "Error restructuring table. Cannot create table due to error: %s\r\n";
inline constexpr const char* RestructureCannotDelete =
    "Error restructuring table. Cannot delete table due to error: %s\r\n";
// Not a failure of the restructure: the new table is in place, and the argument names the table
// that still holds the old rows.
inline constexpr const char* RestructureLeftover =
    "The table was restructured; its old rows remain in table '%s'\r\n";
// The record is kept and one field becomes Null, unlike the next line, where the whole record is
// lost. Arguments: table, record number as an integer, field, reason.
inline constexpr const char* CopyFieldNull =
    "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to error: "
    "%s\r\n";
// Arguments are the table, the record number as an integer and the reason; no field is named, as
// the record failed as a whole.
inline constexpr const char* CopyRecordNotImported =
    "Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n";
// Takes no argument but keeps the line end, so it can close a log like the lines above.
inline constexpr const char* TerminatedByUser = "Terminated by User.\r\n";
// The wait texts are captions, not log lines: no arguments and no line end.
inline constexpr const char* RestructureWaitText = "Restructure Table...";
inline constexpr const char* CopyWaitText = "Copy Table...";
inline constexpr const char* ImportWaitText = "Import Table...";
inline constexpr const char* ExportWaitText = "Export Table...";
inline constexpr const char* BatchMoveWaitText = "Batch Moving...";
// From here on the operation concerns the whole database, not one table.
inline constexpr const char* RepairWaitText = "Repairing Database...";
inline constexpr const char* CompactWaitText = "Compacting Database...";
inline constexpr const char* ChangePasswordWaitText = "Changing Database Password...";
inline constexpr const char* ChangeSettingsWaitText = "Changing Database Settings...";
// Import has one text for creating the table and one for copying the rows, so the log shows how
// far it came.
inline constexpr const char* ImportCannotCreate =
    "Error importing table. Cannot create table due to error: %s\r\n";
inline constexpr const char* ImportCannotCopy =
    "Error importing table. Cannot copy data due to error: %s\r\n";
// A notice about one index, which is left out. It takes the index name, gives no reason, and
// unlike the neighbouring lines has no line end of its own.
inline constexpr const char* ImportIndexSkipped =
    "Cannot import index '%s'. Index type is not supported, index skipped";
// Export has three stages with a text each: creating the destination table, opening it and copying
// the rows.
inline constexpr const char* ExportCannotCreate =
    "Error exporting table. Cannot create table due to error: %s\r\n";
inline constexpr const char* ExportCannotOpen =
    "Error exporting table. Cannot open destination table due to error: %s\r\n";
inline constexpr const char* ExportCannotCopy =
    "Error exporting table. Cannot copy data due to error: %s\r\n";
// A destination database file that cannot be opened while errors are ignored.
inline constexpr const char* CopyCannotOpenDestination =
    "Cannot copy table '%s': the database file '%s' cannot be opened: %s\r\n";
}  // namespace vex::msg

// Database errors (the framework's EDatabaseError) of the components, printf-style where they
// take arguments. The framework's own texts are in platform/db/db_error.h.
namespace vex::msg {
// Raised by TVexSession::SetActive, after OnStartup has had its chance to supply a name.
inline constexpr const char* SessionNameMissing = "Session name missing";
// Raised when a session is renamed, or its automatic naming switched on, while it is active.
inline constexpr const char* SessionActive = "Cannot perform this operation on an active session";
// Raised by SetSessionName for a change from outside; UpdateAutoSessionName passes that test
// through a flag.
inline constexpr const char* AutoSessionNameEnabled =
    "Cannot modify SessionName while AutoSessionName is enabled";
// Takes the refused name, so it goes through rtl::Format before it is raised.
inline constexpr const char* DuplicateSessionName = "Duplicate session name '%s'";
// This text and the next guard one rule from two sides: here automatic naming is switched on
// beside another session of the same owner.
inline constexpr const char* AutoSessionExclusive =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
// Here a session is constructed beside an auto-named one; the argument is the component name of
// the session already there.
inline constexpr const char* AutoSessionActive =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName "
    "enabled";
inline constexpr const char* DatabaseNameMissing = "Database name missing";
// This text and the next state opposite preconditions. DatabaseOpenError below is something else:
// an attempt to open that failed.
inline constexpr const char* DatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr const char* DatabaseClosed = "Cannot perform this operation on a closed database";
inline constexpr const char* DuplicateDatabaseName = "Duplicate database name '%s'";
inline constexpr const char* HandleOfOtherSession = "Database handle owned by a different session";
inline constexpr const char* DatabaseFileMissing = "Database file '%s' does not exist";
inline constexpr const char* DatabaseOpenError = "Database open error";
inline constexpr const char* CannotCreateDatabase = "Cannot create database";
inline constexpr const char* InTransaction = "Database is already within a transaction";
// Worded as a question, so it needs a box with Yes and No; the notice after it announces what will
// happen and asks nothing.
inline constexpr const char* NeedRepairQuestion =
    "Database file was not correctly closed last time. Do you want to repair it?";
inline constexpr const char* OldFormatNotice =
    "Database file you are opening is of old format. It will be converted to the current Vexor "
    "Database format now. It is recommended to make a backup of the database before continuing.";
}  // namespace vex::msg
