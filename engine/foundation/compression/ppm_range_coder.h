#pragma once

// The range coder of the PPM model: carry-less, 32-bit, bytes most significant first.

#include <cstdint>

namespace vex::ppm {

constexpr uint32_t TOP = 1u << 24, BOT = 1u << 15;

// Carry-less range coder. Both sides keep low and range identical step by step.
class TRangeEncoder {
  public:
    TRangeEncoder(uint8_t* out, uint8_t* end) : FOut(out), FStart(out), FEnd(end) {}

    void Encode(uint32_t lo, uint32_t hi, uint32_t scale) {
        FRange /= scale;
        Guard();
        FLow += lo * FRange;
        FRange *= hi - lo;
    }
    void EncodeBin(uint32_t lo, uint32_t hi) {
        FRange >>= 14;
        FLow += lo * FRange;
        FRange *= hi - lo;
    }
    void Normalize() {
        while ((FLow ^ (FLow + FRange)) < TOP ||
               (FRange < BOT && ((FRange = -FLow & (BOT - 1)), true))) {
            Put(FLow >> 24);
            FLow <<= 8;
            FRange <<= 8;
        }
    }
    void Flush() {
        for (int i = 0; i < 4; i++, FLow <<= 8) Put(FLow >> 24);
    }
    // Output did not fit, or the model asked for an impossible interval.
    bool Failed() const { return FFailed; }
    uint32_t Written() const { return uint32_t(FOut - FStart); }

  private:
    void Guard() {
        if (FRange == 0) [[unlikely]] {
            FFailed = true;
            FRange = 1;
        }
    }
    void Put(uint32_t b) {
        if (FOut == FEnd) [[unlikely]] {
            FFailed = true;
            return;
        }
        *FOut++ = uint8_t(b);
    }

    uint32_t FLow = 0, FRange = 0xFFFFFFFF;
    uint8_t* FOut;
    uint8_t* FStart;
    uint8_t* FEnd;
    bool FFailed = false;
};

class TRangeDecoder {
  public:
    TRangeDecoder(const uint8_t* in, const uint8_t* end) : FIn(in), FEnd(end) {
        for (int i = 0; i < 4; i++) FCode = FCode << 8 | Get();
    }

    uint32_t GetCount(uint32_t scale) {
        FRange /= scale;
        if (FRange == 0) [[unlikely]] {
            FFailed = true;
            FRange = 1;
        }
        return (FCode - FLow) / FRange;
    }
    uint32_t GetCountBin() {
        FRange >>= 14;
        return (FCode - FLow) / FRange;
    }
    void Decode(uint32_t lo, uint32_t hi) {
        FLow += lo * FRange;
        FRange *= hi - lo;
    }
    void Normalize() {
        while ((FLow ^ (FLow + FRange)) < TOP ||
               (FRange < BOT && ((FRange = -FLow & (BOT - 1)), true))) {
            FCode = FCode << 8 | Get();
            FLow <<= 8;
            FRange <<= 8;
        }
    }
    bool Failed() const { return FFailed; }

  private:
    // Past the end of the input every bit of the code is set.
    uint32_t Get() { return FIn != FEnd ? *FIn++ : 0xFFFFFFFF; }

    uint32_t FLow = 0, FRange = 0xFFFFFFFF, FCode = 0;
    const uint8_t* FIn;
    const uint8_t* FEnd;
    bool FFailed = false;
};

}  // namespace vex::ppm
