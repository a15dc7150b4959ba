// Test hook of the database file: counts every write, size change and flush of a database file
// in this process and, when armed, kills the process (SIGKILL: no destructors, no flush) just
// before the k-th one. Off unless VEXOR_CRASH_AT_WRITE=k is set or a test arms it; when off it
// costs one counter increment per write.
#pragma once

#include <cstdint>

namespace vex {

// Writes, size changes and flushes of database files made by this process so far.
int64_t DatabaseFileWriteCount();
// Arms the hook: the k-th write from now (1 = the next) kills the process; 0 disarms it.
void SetCrashAtWrite(int64_t k);
// Called by the file layer before each write, size change and flush.
void CrashPoint();

}  // namespace vex
