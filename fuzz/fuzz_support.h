// Shared by the fuzz targets: engine start-up, a reader over the fuzzer's bytes, and a check
// that stops the run with a message (a finding) when a result is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vex::fuzz {

// Starts the engine once per process.
void StartEngine();

// Reports a wrong result and aborts, so libFuzzer saves the input.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// Takes leading fields from the input; what is left is the payload.
class TInput {
  public:
    TInput(const uint8_t* data, size_t size) : P(data), N(size) {}
    uint8_t Byte() {
        if (N == 0) return 0;
        --N;
        return *P++;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
        return v;
    }
    std::string_view Take(size_t n) {
        n = n < N ? n : N;
        std::string_view s(reinterpret_cast<const char*>(P), n);
        P += n;
        N -= n;
        return s;
    }
    std::string_view Rest() { return Take(N); }
    const uint8_t* Data() const { return P; }
    size_t Size() const { return N; }

  private:
    const uint8_t* P;
    size_t N;
};

}  // namespace vex::fuzz
