// GUIDs: generation and text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace rtl {

// 16 bytes in the order they are printed.
using Guid = std::array<uint8_t, 16>;

// A random (version 4) GUID from the kernel's random source.
Guid NewGuid();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GuidToString(const Guid& guid);

}  // namespace rtl
