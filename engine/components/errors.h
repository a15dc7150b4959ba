// The data-access components' native error numbers with their messages, and the texts of the
// dataset framework's database errors that only the components raise. Numbers and texts are part
// of what callers and logs see: never change one.
#pragma once

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- sessions and the session list ---
inline constexpr TVexError InvalidSessionName{20002, "Invalid session name '%s'"};
inline constexpr TVexError EngineNotInitialized{20007, "Database Engine is not initialized"};

// --- database component ---
inline constexpr TVexError CannotConvertDatabase{20238,
                                                 "Cannot convert database to the new format"};

// --- component field and index definitions ---
inline constexpr TVexError AdvFieldDefNotFound{30349, "Field '%s' not found"};
inline constexpr TVexError AdvIndexDefNotFound{20190, "Index '%s' not found"};
inline constexpr TVexError InvalidIndexName{20048, "Invalid index name '%s'"};
inline constexpr TVexError IndexFieldsMissing{20049, "Cannot find index field '%s'"};
inline constexpr TVexError AdvIndexFieldNotFound{20050, "Cannot find index field '%s'"};
inline constexpr TVexError ForeignKeyNotImplemented{30039, "Not implemented yet"};
inline constexpr TVexError AdvCheckColumnNotFound{30031, "Field #%d not found"};
inline constexpr TVexError AdvNotNullColumnNotFound{30032, "Field #%d not found"};
inline constexpr TVexError MissingFieldName{30499, "Missing field name. FieldNo=%d, table '%s'"};
inline constexpr TVexError InvalidFieldSize{30453,
                                            "Cannot create table '%s' with field: %s %s(%d)"};
inline constexpr TVexError InvalidBlobCompressionMode{
    20257,
    "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create "
    "table '%s'"};

}  // namespace vex::err

// Database errors (the framework's EDatabaseError) of the components, printf-style where they
// take arguments. The framework's own texts are in platform/db/db_error.h.
namespace vex::msg {
inline constexpr const char* SessionNameMissing = "Session name missing";
inline constexpr const char* SessionActive = "Cannot perform this operation on an active session";
inline constexpr const char* AutoSessionNameEnabled =
    "Cannot modify SessionName while AutoSessionName is enabled";
inline constexpr const char* DuplicateSessionName = "Duplicate session name '%s'";
inline constexpr const char* AutoSessionExclusive =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
inline constexpr const char* AutoSessionActive =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName "
    "enabled";
inline constexpr const char* DatabaseNameMissing = "Database name missing";
inline constexpr const char* DatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr const char* DatabaseClosed = "Cannot perform this operation on a closed database";
inline constexpr const char* DuplicateDatabaseName = "Duplicate database name '%s'";
inline constexpr const char* HandleOfOtherSession = "Database handle owned by a different session";
inline constexpr const char* DatabaseFileMissing = "Database file '%s' does not exist";
inline constexpr const char* DatabaseOpenError = "Database open error";
inline constexpr const char* CannotCreateDatabase = "Cannot create database";
inline constexpr const char* InTransaction = "Database is already within a transaction";
inline constexpr const char* NeedRepairQuestion =
    "Database file was not correctly closed last time. Do you want to repair it?";
inline constexpr const char* OldFormatNotice =
    "Database file you are opening is of old format. It will be converted to the current Vexor "
    "Database format now. It is recommended to make a backup of the database before continuing.";
}  // namespace vex::msg
