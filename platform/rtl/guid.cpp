// Random GUIDs from the kernel and their text form.
#include "platform/rtl/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/exception.h"

namespace rtl {

// Fills sixteen bytes from the kernel, stamps the version and variant bits over them, and prints
// bytes in stored order.
Guid NewGuid() {
    Guid g{};
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // requests the remainder.
    while (done < g.size()) {
        ssize_t n = ::getrandom(g.data() + done, g.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception(std::string("Cannot create GUID: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    // Must follow the fill, which would overwrite these bits: 0xAB becomes 0x4B here.
    g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);
    g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
    return g;
}

std::string GuidToString(const Guid& guid) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(38);
    s += '{';
    for (size_t i = 0; i < guid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += Hex[guid[i] >> 4];
        s += Hex[guid[i] & 0x0F];
    }
    s += '}';
    return s;
}

}  // namespace rtl
