// The SQL type table: each SQL type word with its stored base type and data-set field type.
#pragma once

#include <array>
#include <string>

#include "engine/foundation/values/field_types.h"
#include "platform/db/field_type.h"

namespace vex {

// One SQL type word with its declared, stored and data-set types.
struct TSQLFieldType {
    const char* SqlName;
    TVexAdvancedFieldType AdvancedFieldType;
    TVexBaseFieldType BaseFieldType;
    db::TFieldType FieldType;
};

// Every lookup takes the first matching row, so the order of the rows is part of the contract.
extern const std::array<TSQLFieldType, 62> SQLFieldTypes;

TVexBaseFieldType AdvancedFieldTypeToBaseFieldType(TVexAdvancedFieldType type);
TVexAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TVexBaseFieldType type);
// Raises UnknownDataSetFieldType for a data-set type without a row.
TVexAdvancedFieldType FieldTypeToAdvancedFieldType(db::TFieldType type);
db::TFieldType AdvancedFieldTypeToFieldType(TVexAdvancedFieldType type);
// The SQL name of the type, "Unknown" when it has none.
std::string AdvancedFieldTypeToString(TVexAdvancedFieldType type);
std::string BaseFieldTypeToString(TVexBaseFieldType type);

bool IsBlobBaseFieldType(TVexBaseFieldType type);
bool IsBlobAdvancedFieldType(TVexAdvancedFieldType type);
bool IsStringBaseFieldType(TVexBaseFieldType type);
bool IsStringAdvancedFieldType(TVexAdvancedFieldType type);
bool IsWideStringBaseFieldType(TVexBaseFieldType type);
bool IsWideStringAdvancedFieldType(TVexAdvancedFieldType type);
bool IsBytesAdvancedFieldType(TVexAdvancedFieldType type);
bool IsAutoIncAdvancedFieldType(TVexAdvancedFieldType type);
bool IsNumericBaseFieldType(TVexBaseFieldType type);
bool IsNumericAdvancedFieldType(TVexAdvancedFieldType type);
bool IsDateTimeBaseFieldType(TVexBaseFieldType type);
bool IsDateTimeAdvancedFieldType(TVexAdvancedFieldType type);
// The declaration carries a size.
bool IsSizedAdvancedFieldType(TVexAdvancedFieldType type);
// A valid target of CAST and a comparable join column.
bool IsConvertibleAdvancedFieldType(TVexAdvancedFieldType type);

}  // namespace vex
