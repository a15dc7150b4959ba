// Fuzzes opening and reading a compressed BLOB. Two shapes of input: a raw descriptor and stream
// (damage of every kind), or a value the target stores itself and then damages at chosen bytes;
// undamaged, it must read back unchanged. Failures must be the engine's errors.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/compression/compressed_blob_stream.h"
#include "engine/foundation/core/exception.h"
#include "fuzz/fuzz_support.h"

namespace {

using vex::fuzz::Check;
using Bytes = std::vector<uint8_t>;

// Reads the whole value in uneven pieces; the bytes read, or what was read before an error.
Bytes ReadAll(vex::TVexCompressedBLOBStream& s, int32_t piece) {
    Bytes out;
    uint8_t buf[4096];
    piece = std::clamp(piece, 1, int32_t(sizeof buf));
    s.Seek(0, vex::soBeginning);
    for (;;) {
        const int32_t n = s.Read(buf, piece);
        Check(n >= 0 && n <= piece, "read more than asked");
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
        Check(int64_t(out.size()) <= s.Size(), "read past the length");
    }
    return out;
}

// Raw: BlockSize (4), NumBlocks (1), algorithm and mode (1), repair (1), then the stream.
void Raw(vex::fuzz::TInput& in) {
    vex::TVexBLOBDescriptor d;
    d.BlockSize = int32_t(in.U32());
    d.NumBlocks = in.Byte() % 16;
    const uint8_t codec = in.Byte();
    d.CompressionAlgorithm = vex::TVexCompressionAlgorithm(1 + codec % 3);
    d.CompressionMode = uint8_t(1 + (codec >> 2) % 9);
    const auto mode =
        in.Byte() & 1 ? vex::TVexBLOBStreamOpen::Repair : vex::TVexBLOBStreamOpen::Existing;
    vex::TVexMemoryStream under;
    if (in.Size() > 0) under.Write(in.Data(), int32_t(in.Size()));
    try {
        vex::TVexCompressedBLOBStream s(&under, mode, d);
        Check(s.BlockSize() >= 1 && s.BlockSize() <= vex::MaxBLOBBlockSize, "block size");
        Check(s.Size() <= s.BLOBDescriptor().NumBlocks * s.BlockSize(), "length");
        ReadAll(s, 1000);
    } catch (const vex::EVexException&) {
    }
}

// Stored: algorithm and mode (1), block size (2), piece (2), damage count (1), the damage
// (offset 2, xor 1 each), then the value.
void Stored(vex::fuzz::TInput& in) {
    const uint8_t codec = in.Byte();
    const auto alg = vex::TVexCompressionAlgorithm(1 + codec % 3);
    // Every block is a codec run of its own: PPM's larger models and tiny blocks would make one
    // input take minutes under the sanitizers without reaching more code.
    const uint8_t mode = uint8_t(1 + (codec >> 2) % (alg == vex::acaPPM ? 2 : 9));
    const int32_t blockSize = 64 + int32_t(in.Byte() | in.Byte() << 8) % 4096;
    const int32_t piece = 1 + int32_t(in.Byte() | in.Byte() << 8) % 5000;
    std::vector<std::pair<uint32_t, uint8_t>> damage(in.Byte() % 4);
    for (auto& [at, x] : damage) {
        at = uint32_t(in.Byte() | in.Byte() << 8);
        x = in.Byte();
    }
    const Bytes value(in.Data(), in.Data() + std::min<size_t>(in.Size(), 16384));

    vex::TVexMemoryStream under;
    vex::TVexBLOBDescriptor d;
    d.CompressionAlgorithm = alg;
    d.CompressionMode = mode;
    d.BlockSize = blockSize;
    {
        vex::TVexCompressedBLOBStream s(&under, vex::TVexBLOBStreamOpen::New, d);
        for (size_t at = 0; at < value.size(); at += size_t(piece)) {
            const auto n = int32_t(std::min(size_t(piece), value.size() - at));
            Check(s.Write(value.data() + at, n) == n, "short write");
        }
        d = s.BLOBDescriptor();
    }
    bool damaged = false;
    auto* raw = static_cast<uint8_t*>(under.Buffer());
    for (const auto& [at, x] : damage)
        if (at < under.Size() && x != 0) {
            raw[at] ^= x;
            damaged = true;
        }
    try {
        vex::TVexCompressedBLOBStream s(&under, vex::TVexBLOBStreamOpen::Existing, d);
        const Bytes back = ReadAll(s, piece);
        if (!damaged) Check(back == value, "stored value changed");
    } catch (const vex::EVexException&) {
        Check(damaged, "undamaged value refused");
    }
}

void WriteSeeds(const char* dir) {
    int k = 0;
    for (uint8_t codec : {0, 1, 2}) {
        const std::string text = "Subject: mail alert for the inbox; select from where ";
        std::string value;
        for (int i = 0; i < 30; ++i) value += text;
        // Stored shape.
        std::string seed{char(1), char(codec), char(0), char(2), char(0x2C), char(1), char(0)};
        std::ofstream(std::string(dir) + "/seed" + std::to_string(k++), std::ios::binary)
            << seed + value;
        // Raw shape: the same value stored, behind its descriptor.
        vex::TVexMemoryStream under;
        vex::TVexBLOBDescriptor d;
        d.CompressionAlgorithm = vex::TVexCompressionAlgorithm(1 + codec);
        d.CompressionMode = 1;
        d.BlockSize = 512;
        vex::TVexCompressedBLOBStream s(&under, vex::TVexBLOBStreamOpen::New, d);
        s.Write(value.data(), int32_t(value.size()));
        const auto& out = s.BLOBDescriptor();
        std::string rawSeed{char(0),
                            char(out.BlockSize),
                            char(out.BlockSize >> 8),
                            char(0),
                            char(0),
                            char(out.NumBlocks),
                            char(codec),
                            char(0)};
        rawSeed.append(static_cast<const char*>(under.Buffer()), size_t(under.Size()));
        std::ofstream(std::string(dir) + "/seed" + std::to_string(k++), std::ios::binary)
            << rawSeed;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vex::fuzz::StartEngine();
    if (const char* dir = std::getenv("VEXOR_FUZZ_SEED")) WriteSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::fuzz::TInput in(data, size);
    if (in.Byte() & 1)
        Stored(in);
    else
        Raw(in);
    return 0;
}
