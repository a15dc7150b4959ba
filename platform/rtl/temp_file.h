// Temporary files and the temporary directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/file.h"

namespace rtl {

// $TMPDIR when set and not empty, else /tmp.
std::string TempDirectory();

enum class TempFileUnlink { AtOnce, OnClose };

// A new file "<TempDirectory()>/<prefix>XXXXXX", mode 0600, open for reading and writing on the
// descriptor that created it (never reopened by name, so another user of a shared temporary
// folder cannot slip in a file of their own). AtOnce leaves no name behind even after a crash.
File CreateTempFile(std::string_view prefix, TempFileUnlink unlink = TempFileUnlink::AtOnce);

}  // namespace rtl
