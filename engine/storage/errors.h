// The table engine's native error numbers, each with its message: raise sites and tests name the
// error, never the number. Numbers and texts are part of what callers and stored logs see: never
// change one. One section per subject folder, so each subject adds only to its own.
#pragma once

#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- file: database file, page cache, page managers ---

// --- space: free space, internal files, system directory ---

// --- catalog: table list, active sessions, table locks ---

// --- table: database and table data, managers, metadata, cursor ---

// --- btree: keys, index pages, record index, page indexes ---

// --- disk: disk database data, record and BLOB pages, disk table data ---

// --- memory and temp: the memory and temporary stores ---

// --- session: sessions, local cursor, scan conditions, filters, navigation ---

}  // namespace vex::err
