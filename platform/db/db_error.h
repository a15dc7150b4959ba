#pragma once

// The dataset framework's errors: EDatabaseError with the framework's message texts, and the
// silent EAbort that an event handler raises to stop an operation without a message.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/exception.h"

namespace db {

class TComponent;

// A misuse of a dataset, field, parameter or data link. When raised for a named component the
// message starts with the name, a colon and a blank.
class EDatabaseError : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

// Stops the operation in progress; handlers of application errors show nothing for it.
class EAbort : public rtl::Exception {
  public:
    EAbort() : rtl::Exception("Operation aborted") {}
};

[[noreturn]] void Abort();

// Raises EDatabaseError with message, prefixed "<name>: " when component has a name.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);

// The framework's message texts (printf-style where they take arguments).
namespace msg {
inline constexpr const char* DataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* DataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* NotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* DataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* DataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* RecordNotFound = "Record not found";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
inline constexpr const char* FieldRequired = "Field '%s' must have a value";
inline constexpr const char* FieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* FieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* FieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* FieldTypeMismatch =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* FieldSizeMismatch =
    "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char* UnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* DataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* DuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* FieldIndexError = "Field index out of range";
inline constexpr const char* InvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* NotIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* NotFloatValue =
    "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* NotDateTimeValue = "'%s' is not a valid date and time for field '%s'";
inline constexpr const char* IndexNotFound = "Index '%s' not found";
inline constexpr const char* NoIndexForFields = "No index for fields '%s'";
inline constexpr const char* DuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* NoActiveIndex = "No index currently active";
inline constexpr const char* ParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* CircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* IndexFieldMissing = "Cannot access index field '%s'";
inline constexpr const char* NoTableName = "Missing TableName property";
inline constexpr const char* NoDatabaseName = "DatabaseName property is blank";
inline constexpr const char* DatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr const char* DatabaseClosed = "Cannot perform this operation on a closed database";
inline constexpr const char* DatabaseNameMissing = "Database name missing";
inline constexpr const char* DuplicateDatabaseName = "Duplicate database name '%s'";
inline constexpr const char* InTransaction = "Database is already within a transaction";
inline constexpr const char* SessionActive = "Cannot perform this operation on an active session";
inline constexpr const char* SessionNameMissing = "Session name missing";
inline constexpr const char* DuplicateSessionName = "Duplicate session name '%s'";
}  // namespace msg

// Where InternalHandleException sends an exception it cannot let pass (a failing filter or
// field-change handler). The default ignores EAbort and writes any other message to stderr;
// the application installs its own (a message box).
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
void HandleApplicationException(std::exception_ptr error);

}  // namespace db
