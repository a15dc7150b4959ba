// Temporary files created with mkstemp.
#include "platform/rtl/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/rtl/format.h"

namespace rtl {

// Builds a name pattern in the temporary directory, lets mkostemp create the file, and hands the
// descriptor to a File that owns it.
std::string TempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

File CreateTempFile(std::string_view prefix, TempFileUnlink unlink) {
    std::string name = TempDirectory();
    if (name.back() != '/') name += '/';
    name += prefix;
    name += "XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable, terminated
    // copy.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        int e = errno;
        throw EFileError(Format("Cannot create temporary file \"%s\": %s", name, std::strerror(e)),
                         e);
    }
    File file(fd, path.data(), unlink == TempFileUnlink::OnClose);
    // The File already owns the descriptor, so it is closed if Unlink throws.
    if (unlink == TempFileUnlink::AtOnce) File::Unlink(file.Name());
    return file;
}

}  // namespace rtl
