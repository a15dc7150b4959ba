// Fuzzes the PPM coder directly: the input encoded at an order and model size it chooses must
// decode back unchanged, and the input decoded as a stream must stay within its buffer.
#include <cstring>
#include <vector>

#include "engine/foundation/compression/ppm.h"
#include "fuzz/fuzz_support.h"

using vex::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::fuzz::TInput in(data, size);
    const int32_t order = 2 + in.Byte() % 15;  // 2..16
    const int32_t mib = 1 + in.Byte() % 4;     // small models run out of memory and restart
    const int32_t capacity = int32_t(in.Byte() | in.Byte() << 8);
    const auto n = int32_t(in.Size());
    const uint8_t* payload = in.Data();

    std::vector<uint8_t> packed(size_t(n) + size_t(n) / 20 + 50);
    const int32_t packedSize =
        vex::PPMEncodeBuffer(payload, n, packed.data(), int32_t(packed.size()), order, mib);
    if (packedSize > 0) {
        std::vector<uint8_t> plain(size_t(n) + 1);
        const int32_t got =
            vex::PPMDecodeBuffer(packed.data(), packedSize, plain.data(), int32_t(plain.size()));
        Check(got == n && std::memcmp(plain.data(), payload, size_t(n)) == 0, "round trip");
        if (n > 0)
            Check(vex::PPMDecodeBuffer(packed.data(), packedSize, plain.data(), n - 1) == 0,
                  "decoded past its capacity");
    }

    // The payload as a stream; the exact buffer lets the sanitizer see any write past it.
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    const int32_t got = vex::PPMDecodeBuffer(payload, n, out.data(), capacity);
    Check(got >= 0 && got <= capacity, "decoded count outside the buffer");
    return 0;
}
