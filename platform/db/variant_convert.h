#pragma once

// Conversions of run-time variants that field and parameter assignment need. Text conversions
// use the process's format settings. A variant that cannot become the wanted kind (Null, an
// array, text that does not parse, a number out of range) raises rtl::EVariantError.

#include <cstdint>
#include <string>

#include "platform/rtl/date_time.h"
#include "platform/rtl/variant.h"

namespace db {

std::string VarToStr(const rtl::Variant& v);  // Null and Empty give ""
std::u16string VarToWideStr(const rtl::Variant& v);
int64_t VarToInt64(const rtl::Variant& v);
// Raises for a value outside Int32.
int32_t VarToInt32(const rtl::Variant& v);
double VarToDouble(const rtl::Variant& v);
bool VarToBool(const rtl::Variant& v);
rtl::TDateTime VarToDateTime(const rtl::Variant& v);
// The bytes of a byte array, or the UTF-8 text of a string.
std::string VarToBytes(const rtl::Variant& v);

bool VarIsNullOrEmpty(const rtl::Variant& v);
bool VarIsText(const rtl::Variant& v);

}  // namespace db
