// The foundation's native error numbers, each with its message: raise sites and tests name the
// error (`err::InvalidPageNumber`), never the number. Numbers and texts are part of what callers
// and stored logs see: never change one.
#pragma once

#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- core: exception, memory manager, streams, containers, string formats ---

// --- values: typed values, conversion, comparison, dates, LIKE, the SQL type table ---

// --- crypto: cipher framework, ciphers, hashes, protection, encryption choices ---

// --- compression: CRC, zlib and bzip2 wrappers, PPM, the compressed BLOB stream ---

}  // namespace vex::err
