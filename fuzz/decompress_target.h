// The body of the three decompression targets: round trips of the input through the codec, and
// the input itself decompressed as hostile data, whose output must stay within its bound.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/compression/compression.h"
#include "fuzz/fuzz_support.h"

namespace vex::fuzz {

// Layout: mode byte, expected size (3 bytes, capped at 1 MiB), then the payload.
inline void WriteDecompressSeeds(TVexCompressionAlgorithm alg, const char* dir) {
    const std::string text =
        "Subject: Re: mail alert\nselect * from inbox where seen = false and flagged\n";
    std::string plain;
    for (int i = 0; i < 40; ++i) plain += text.substr(size_t(i % 7));
    for (uint8_t mode : {1, 9}) {
        void* out = nullptr;
        int32_t size = 0;
        if (!CompressBuffer(alg, mode, plain.data(), int32_t(plain.size()), out, size)) continue;
        const auto n = uint32_t(plain.size());
        std::string seed{char(mode), char(n), char(n >> 8), char(n >> 16)};
        seed.append(static_cast<const char*>(out), size_t(size));
        std::free(out);
        std::ofstream(std::string(dir) + "/seed" + std::to_string(mode), std::ios::binary) << seed;
    }
}

inline void DecompressTarget(TVexCompressionAlgorithm alg, const uint8_t* data, size_t size) {
    TInput in(data, size);
    // PPM levels 1..3 only: the larger models cost seconds per run under the sanitizers, and the
    // PPM decoder target covers every order.
    const uint8_t mode = uint8_t(1 + in.Byte() % (alg == acaPPM ? 3 : 9));
    const int32_t expected = int32_t((in.Byte() | in.Byte() << 8 | in.Byte() << 16) % (1 << 20));
    const auto n = int32_t(in.Size());
    if (n == 0) return;
    std::vector<uint8_t> bytes(in.Data(), in.Data() + n);
    // A PPM header names the model size: keep it at 1..16 MiB, for speed as above.
    if (alg == acaPPM && n >= 2) bytes[1] = uint8_t(bytes[1] & 0xF0);
    const uint8_t* payload = bytes.data();

    struct TOut {
        void* P = nullptr;
        ~TOut() { std::free(P); }
    };

    // Round trip of the payload, with its exact size and with a bound only.
    {
        TOut packed;
        int32_t packedSize = 0;
        const bool ok = CompressBuffer(alg, mode, payload, n, packed.P, packedSize);
        // PPM gives up on data it cannot shrink below its output bound; the others never fail.
        Check(ok || alg == acaPPM, "compression failed");
        if (ok) {
            TOut plain;
            int32_t plainSize = n;
            Check(DecompressBuffer(alg, packed.P, packedSize, plain.P, plainSize),
                  "round trip failed");
            Check(plainSize == n && std::memcmp(plain.P, payload, size_t(n)) == 0,
                  "round trip changed the data");
            TOut shorter;
            int32_t shorterSize = n - 1;
            Check(n == 1 || !DecompressBuffer(alg, packed.P, packedSize, shorter.P, shorterSize),
                  "output passed the expected size");
            if (alg != acaPPM) {
                TOut bounded;
                int32_t boundedSize = 0;
                Check(DecompressBuffer(alg, packed.P, packedSize, bounded.P, boundedSize, n) &&
                          boundedSize == n && std::memcmp(bounded.P, payload, size_t(n)) == 0,
                      "round trip within a limit failed");
                TOut tight;
                int32_t tightSize = 0;
                Check(n == 1 ||
                          !DecompressBuffer(alg, packed.P, packedSize, tight.P, tightSize, n - 1),
                      "output passed the limit");
            }
        }
    }

    // The payload as damaged data: any outcome, but within the bound, and the same either way.
    TOut exact;
    int32_t exactSize = expected;
    const bool exactOk = DecompressBuffer(alg, payload, n, exact.P, exactSize);
    Check(exactOk ? exactSize > 0 && exactSize <= expected && exact.P != nullptr : exactSize == 0,
          "result outside the bound");
    if (alg != acaPPM && expected > 0) {
        TOut limited;
        int32_t limitedSize = 0;
        const bool limitedOk = DecompressBuffer(alg, payload, n, limited.P, limitedSize, expected);
        Check(limitedOk == exactOk, "size and limit disagree");
        Check(!exactOk || (limitedSize == exactSize &&
                           std::memcmp(limited.P, exact.P, size_t(exactSize)) == 0),
              "size and limit give different bytes");
    }
}

}  // namespace vex::fuzz
