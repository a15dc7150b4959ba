// The compression dispatch against the libraries called directly on the same data.

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/compression/compression.h"

namespace {

// Packs and unpacks one fixed text with zlib and bzip2, through the engine's CompressBuffer and
// DecompressBuffer and through the library functions. MixedText and Packed build their data once
// and cache it, so both sides work on identical bytes at the same level. An engine call returns a
// buffer that the caller frees, so its time includes an allocation and a release that the direct
// calls do not have. Throughput counts uncompressed bytes in both directions.
constexpr int ZlibLevel = 6;
// bzip2 counts its block size in units of 100,000 bytes, so the 1,048,576 bytes of text need more
// than one block of 900,000.
constexpr int BzipBlocks = 9;

// 1 MiB of mail-like text: words, numbers, headers and line breaks in a random mix.
const std::vector<uint8_t>& MixedText() {
    static const std::vector<uint8_t> text = [] {
        static const char* words[] = {
            "From:", "To:",   "Subject:", "Re:",     "meeting", "tomorrow", "the",    "a",
            "inbox", "alert", "message",  "account", "please",  "review",   "server", "of",
            "and",   "for",   "with",     "<b>",     "</b>",    "\r\n",     ",",      "."};
        // A fixed seed, and the remainder operator in place of a library distribution, give the
        // same text with every standard library.
        std::mt19937 rng(2024);
        std::string s;
        // The last piece usually runs past the limit; the resize below cuts the text to exactly
        // 1,048,576 bytes.
        while (s.size() < (1u << 20)) {
            // About one piece in seven is a number from 0 to 99999, the rest are words from the
            // list.
            if (rng() % 7 == 0)
                s += std::to_string(rng() % 100000);
            else
                s += words[rng() % std::size(words)];
            s += ' ';
        }
        s.resize(1u << 20);
        return std::vector<uint8_t>(s.begin(), s.end());
    }();
    return text;
}

// Returns the packed text for an algorithm, compressing it on the first request. The algorithm's
// value is the index, so it must be below 4. An empty slot means not packed yet, which is
// unambiguous because a packed text is never empty.
const std::vector<uint8_t>& Packed(vex::TVexCompressionAlgorithm alg) {
    static std::vector<uint8_t> packed[4];
    auto& p = packed[alg];
    if (p.empty()) {
        const auto& in = MixedText();
        void* out = nullptr;
        int32_t size = 0;
        // The engine takes the level and the block size through the same parameter, so the
        // algorithm decides which constant goes in. Without packed input there is nothing to
        // measure, hence the abort.
        if (!vex::CompressBuffer(alg, alg == vex::acaZLIB ? ZlibLevel : BzipBlocks, in.data(),
                                 int32_t(in.size()), out, size))
            std::abort();
        p.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
        // The engine's buffer is released with free, not delete, here and in the timed loops.
        std::free(out);
    }
    return p;
}

// Using the uncompressed size for both directions makes the figures comparable: 10 iterations
// count as 10,485,760 bytes whatever the packed size is.
void Report(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MixedText().size()));
}

void BM_CompressBuffer(benchmark::State& state, vex::TVexCompressionAlgorithm alg, int mode) {
    const auto& in = MixedText();
    for (auto _ : state) {
        void* out = nullptr;
        int32_t size = 0;
        if (!vex::CompressBuffer(alg, uint8_t(mode), in.data(), int32_t(in.size()), out, size))
            state.SkipWithError("CompressBuffer failed");
        benchmark::DoNotOptimize(out);
        // Freed inside the loop, so that memory does not grow with the iterations; a null pointer
        // left by a failed call is harmless here.
        std::free(out);
    }
    Report(state);
}

void BM_DecompressBuffer(benchmark::State& state, vex::TVexCompressionAlgorithm alg) {
    const auto& in = Packed(alg);
    for (auto _ : state) {
        void* out = nullptr;
        // Unlike in compression, size goes in holding the expected uncompressed length.
        int32_t size = int32_t(MixedText().size());
        if (!vex::DecompressBuffer(alg, in.data(), int32_t(in.size()), out, size))
            state.SkipWithError("DecompressBuffer failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    Report(state);
}

// The direct calls write into a buffer allocated once, outside the timing.
void BM_compress2(benchmark::State& state) {
    const auto& in = MixedText();
    // compressBound is zlib's worst case for this input size, so the output cannot run out of
    // room.
    std::vector<uint8_t> out(compressBound(uLong(in.size())));
    for (auto _ : state) {
        // n carries the capacity in and the written length out. Left unset, the second iteration
        // would offer only the length of the first result as capacity.
        uLongf n = out.size();
        if (compress2(out.data(), &n, in.data(), uLong(in.size()), ZlibLevel) != Z_OK)
            state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state);
}

void BM_uncompress(benchmark::State& state) {
    // The input is the engine's own output, so this also depends on the engine writing a plain
    // zlib stream with nothing around it.
    const auto& in = Packed(vex::acaZLIB);
    std::vector<uint8_t> out(MixedText().size());
    for (auto _ : state) {
        uLongf n = out.size();
        if (uncompress(out.data(), &n, in.data(), uLong(in.size())) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state);
}

void BM_BZ2_bzBuffToBuffCompress(benchmark::State& state) {
    const auto& in = MixedText();
    // bzip2 asks for the input size plus one percent plus 600 bytes: 1,048,576 + 10,485 + 600 =
    // 1,059,661.
    std::vector<char> out(in.size() + in.size() / 100 + 600);
    for (auto _ : state) {
        auto n = unsigned(out.size());
        // The const_cast is there because the function takes a non-const source, which it only
        // reads. The two zeros mean no messages and the default work factor.
        if (BZ2_bzBuffToBuffCompress(out.data(), &n,
                                     reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())),
                                     unsigned(in.size()), BzipBlocks, 0, 0) != BZ_OK)
            state.SkipWithError("BZ2_bzBuffToBuffCompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state);
}

void BM_BZ2_bzBuffToBuffDecompress(benchmark::State& state) {
    const auto& in = Packed(vex::acaBZIP);
    std::vector<char> out(MixedText().size());
    for (auto _ : state) {
        auto n = unsigned(out.size());
        // The first zero picks the faster decompression method over the one that saves memory, the
        // second turns messages off.
        if (BZ2_bzBuffToBuffDecompress(out.data(), &n,
                                       reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())),
                                       unsigned(in.size()), 0, 0) != BZ_OK)
            state.SkipWithError("BZ2_bzBuffToBuffDecompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state);
}

// Each engine run is registered next to its direct counterpart, so the pairs stand together in the
// report.
BENCHMARK_CAPTURE(BM_CompressBuffer, ZLIB, vex::acaZLIB, ZlibLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compress2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecompressBuffer, ZLIB, vex::acaZLIB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_uncompress)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompressBuffer, BZIP, vex::acaBZIP, BzipBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BZ2_bzBuffToBuffCompress)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecompressBuffer, BZIP, vex::acaBZIP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BZ2_bzBuffToBuffDecompress)->Unit(benchmark::kMillisecond);

}  // namespace
