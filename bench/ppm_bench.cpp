// The PPM coder alone: compress and decompress 1 MiB of mixed text at levels 1, 5 and 9.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/foundation/compression/ppm.h"

namespace {

// About 1 MiB of mixed text: prose from a skewed vocabulary, numbers, CSV rows and markup.
const std::string& MixedText() {
    // The static is filled once, on the first call, so both benchmarks get the same bytes at all
    // levels and the building stays outside the timed loops, as long as MixedText() is called
    // before them.
    static const std::string text = [] {
        static const char* const words[] = {
            "the",     "of",      "and",    "to",       "a",        "in",      "record",
            "page",    "index",   "table",  "is",       "for",      "that",    "with",
            "session", "cursor",  "value",  "field",    "lock",     "file",    "engine",
            "stream",  "buffer",  "key",    "returns",  "when",     "the",     "database",
            "message", "account", "server", "mailbox",  "received", "subject", "from",
            "reply",   "alert",   "window", "settings", "version",  "error",   "free"};
        std::mt19937 rng(20240611);
        // Small indexes are the likeliest: index 0 comes up 12% of the time, index 1 about 10.6%,
        // and the mean is near 7. Draws past the 42 words wrap round, so 43 gives words[1].
        std::geometric_distribution<int> pick(0.12);
        std::string s;
        s.reserve(1 << 20);
        while (s.size() < (1u << 20)) {
            // Two of the four values lead to prose, so about half of the rounds add a sentence of
            // 8 to 21 words, a quarter a CSV row and a quarter markup.
            switch (rng() % 4) {
                case 0:
                case 1:
                    for (int i = 0, n = 8 + int(rng() % 14); i < n; i++) {
                        s += words[pick(rng) % std::size(words)];
                        s += i + 1 < n ? " " : ".\n";
                    }
                    break;
                case 2:
                    s += std::to_string(rng() % 100000) + ";" + words[rng() % std::size(words)] +
                         ";" + std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100) +
                         ";2024-0" + std::to_string(1 + rng() % 9) + "-1" +
                         std::to_string(rng() % 10) + "\n";
                    break;
                default:
                    s += "<item id=\"" + std::to_string(rng() % 5000) + "\"><name>" +
                         words[pick(rng) % std::size(words)] + "</name></item>\n";
            }
        }
        // The last piece can run past the limit; the cut makes the text exactly 1,048,576 bytes,
        // even in the middle of a line.
        s.resize(1 << 20);
        return s;
    }();
    return text;
}

void BM_PPMCompress(benchmark::State& state) {
    const std::string& text = MixedText();
    const int level = int(state.range(0));
    // Kept outside the loop because the ratio below uses the size from the last iteration: 262,144
    // packed bytes would give 0.25.
    int32_t size = 0;
    for (auto _ : state) {
        void* out = nullptr;
        vex::PPMCompressBuffer(text.data(), int32_t(text.size()), out, level, size);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    // Speed is counted in uncompressed bytes here and in BM_PPMDecompress, so the two can be
    // compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["ratio"] = double(size) / double(text.size());
}

void BM_PPMDecompress(benchmark::State& state) {
    const std::string& text = MixedText();
    const int level = int(state.range(0));
    void* packed = nullptr;
    int32_t packedSize = 0;
    // Packed once before timing starts. The level matters only here, since the decompressing call
    // takes none.
    vex::PPMCompressBuffer(text.data(), int32_t(text.size()), packed, level, packedSize);
    for (auto _ : state) {
        void* out = nullptr;
        // Goes in as the original length and is compared after the call. SkipWithError doesn't
        // leave the loop body, so the buffer is still freed on a mismatch.
        int32_t size = int32_t(text.size());
        vex::PPMDecompressBuffer(packed, packedSize, out, size);
        if (size != int32_t(text.size())) state.SkipWithError("size mismatch");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    std::free(packed);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_PPMCompress)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMDecompress)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
