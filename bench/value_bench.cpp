// Costs of the engine's value comparison and conversion beside the bare operations they wrap.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unicode/ucol.h>

#include <cstdint>
#include <cstring>

#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/values/compare.h"
#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/variant.h"
#include "engine/startup.h"

namespace {

// Twenty ASCII characters that differ in the last one only: the collator walks them all.
const char kTextA[] = "abcdefghijklmnopqrst";
const char kTextB[] = "abcdefghijklmnopqrsU";

void BM_CompareInt32(benchmark::State& state) {
    vex::Startup();
    int32_t a = 12345, b = 12346;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(vex::CompareValues(&a, &b, vex::bftSignedInt32,
                                                    vex::bftSignedInt32, false, false, -1, false));
    }
}
BENCHMARK(BM_CompareInt32);

void BM_BareInt32Compare(benchmark::State& state) {
    int32_t a = 12345, b = 12346;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(a < b ? -1 : (a > b ? 1 : 0));
    }
}
BENCHMARK(BM_BareInt32Compare);

void BM_CompareVarchar(benchmark::State& state) {
    vex::Startup();
    const bool caseInsensitive = state.range(0) != 0;
    const char* a = kTextA;
    const char* b = kTextB;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(vex::CompareValues(a, b, vex::bftVarchar, vex::bftVarchar, false,
                                                    false, -1, caseInsensitive));
    }
}
BENCHMARK(BM_CompareVarchar)->Arg(0)->Arg(1)->ArgName("ci");

// The same collation settings as the engine's: root, tertiary or secondary strength.
void BM_BareUcolStrcollUTF8(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("", &status);
    ucol_setStrength(collator, state.range(0) != 0 ? UCOL_SECONDARY : UCOL_TERTIARY);
    const char* a = kTextA;
    const char* b = kTextB;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        UErrorCode s = U_ZERO_ERROR;
        benchmark::DoNotOptimize(ucol_strcollUTF8(collator, a, 20, b, 20, &s));
    }
    ucol_close(collator);
}
BENCHMARK(BM_BareUcolStrcollUTF8)->Arg(0)->Arg(1)->ArgName("ci");

// The conversion at the heart of Cast: a new VARCHAR block from an Int32, then freed.
void BM_ConvertInt32ToVarchar(benchmark::State& state) {
    vex::Startup();
    int32_t v = -1234567;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        int32_t size = 0;
        void* p = vex::ConvertValue(&v, 4, vex::bftSignedInt32, vex::bftVarchar, size);
        benchmark::DoNotOptimize(p);
        vex::MemoryManager->FreeMem(p);
    }
}
BENCHMARK(BM_ConvertInt32ToVarchar);

// A value cast in place: set as Int32 (the block is reused), cast, and reset.
void BM_CastInt32ToVarchar(benchmark::State& state) {
    vex::Startup();
    vex::TVexVariant value(vex::bftSignedInt32);
    int32_t v = -1234567;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        value.Clear(vex::bftSignedInt32);
        value.SetAsInteger(v);
        value.Cast(vex::bftVarchar);
        benchmark::DoNotOptimize(value.pData());
    }
}
BENCHMARK(BM_CastInt32ToVarchar);

// What one engine block costs: the share of the two benchmarks above that is allocation.
void BM_BareMemoryManagerBlock(benchmark::State& state) {
    vex::Startup();
    for (auto _ : state) {
        void* p = vex::MemoryManager->GetMem(9);
        benchmark::DoNotOptimize(p);
        vex::MemoryManager->FreeMem(p);
    }
}
BENCHMARK(BM_BareMemoryManagerBlock);

void BM_BareFormatInt(benchmark::State& state) {
    int32_t v = -1234567;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        const fmt::format_int text(v);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_BareFormatInt);

}  // namespace
