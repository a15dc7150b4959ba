#pragma once

// Memory of the PPM model: one block cut into 12-byte units, addressed by 32-bit offsets so that
// the model's layout, and with it the point where memory runs out, is the same on every build.
// Offset 0 is nil; the heap proper starts one unit in. Values are kept little-endian, since the
// model reads one field through another (a binary context's state as SummFreq).

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/compression/codec_memory.h"
#include "engine/foundation/core/byte_order.h"

namespace vex::ppm {

constexpr uint32_t UNIT_SIZE = 12;
constexpr int N_INDEXES = 38;
// Held back at the start of the heap and handed out once, as 128 blocks of 128 units.
constexpr uint32_t RESERVE_SIZE = 128 * 128 * UNIT_SIZE;

struct TUnitTables {
    uint8_t Indx2Units[N_INDEXES];
    uint8_t Units2Indx[128];

    constexpr TUnitTables() : Indx2Units{}, Units2Indx{} {
        int i = 0, k = 1;
        for (; i < 4; i++, k += 1) Indx2Units[i] = uint8_t(k);
        for (k++; i < 8; i++, k += 2) Indx2Units[i] = uint8_t(k);
        for (k++; i < 12; i++, k += 3) Indx2Units[i] = uint8_t(k);
        for (k++; i < N_INDEXES; i++, k += 4) Indx2Units[i] = uint8_t(k);
        for (int n = 0, c = 0; n < 128; n++) {
            if (Indx2Units[c] < n + 1) c++;
            Units2Indx[n] = uint8_t(c);
        }
    }
};
inline constexpr TUnitTables UnitTables{};
static_assert(UnitTables.Indx2Units[11] == 24 && UnitTables.Indx2Units[12] == 28 &&
              UnitTables.Indx2Units[N_INDEXES - 1] == 128);
static_assert(UnitTables.Units2Indx[4] == 4 && UnitTables.Units2Indx[127] == N_INDEXES - 1);

class TPPMSubAllocator {
  public:
    TPPMSubAllocator() = default;
    TPPMSubAllocator(const TPPMSubAllocator&) = delete;
    TPPMSubAllocator& operator=(const TPPMSubAllocator&) = delete;
    ~TPPMSubAllocator() { CodecFree(FBase); }

    // Takes SizeBytes of memory for the heap; false when the platform heap refuses. Zeroed, so
    // that nothing the model does can depend on stale memory.
    bool Start(uint32_t sizeBytes) {
        FSize = sizeBytes;
        FBase = static_cast<uint8_t*>(CodecCalloc(size_t(sizeBytes) + UNIT_SIZE));
        return FBase != nullptr;
    }

    // Forgets every block: the state of a model (re)start.
    void Init() {
        std::memset(FFreeList, 0, sizeof(FFreeList));
        FLoUnit = UNIT_SIZE + RESERVE_SIZE;
        FHiUnit = UNIT_SIZE + FSize / UNIT_SIZE * UNIT_SIZE;
        FReserveCut = false;
    }

    uint8_t* Base() const { return FBase; }

    uint8_t U8(uint32_t p) const { return FBase[p]; }
    void SetU8(uint32_t p, uint32_t v) { FBase[p] = uint8_t(v); }
    uint32_t U16(uint32_t p) const { return GetLE16(FBase + p); }
    void SetU16(uint32_t p, uint32_t v) { PutLE16(FBase + p, uint16_t(v)); }
    uint32_t U32(uint32_t p) const { return GetLE32(FBase + p); }
    void SetU32(uint32_t p, uint32_t v) { PutLE32(FBase + p, v); }

    uint32_t AllocContext() {
        if (FHiUnit != FLoUnit) return FHiUnit -= UNIT_SIZE;
        return AllocUnits(1);
    }

    uint32_t AllocUnits(uint32_t nu) {
        const uint32_t indx = UnitTables.Units2Indx[nu - 1];
        if (FFreeList[indx]) return RemoveNode(indx);
        const uint32_t bytes = UnitTables.Indx2Units[indx] * UNIT_SIZE;
        if (FHiUnit - FLoUnit >= bytes) {
            const uint32_t p = FLoUnit;
            FLoUnit += bytes;
            return p;
        }
        return AllocUnitsRare(indx);
    }

    // Grows a block of oldNU units by one unit; 0 when no memory is left.
    uint32_t ExpandUnits(uint32_t p, uint32_t oldNU) {
        const uint32_t i0 = UnitTables.Units2Indx[oldNU - 1], i1 = UnitTables.Units2Indx[oldNU];
        if (i0 == i1) return p;
        const uint32_t np = AllocUnits(oldNU + 1);
        if (np) {
            std::memcpy(FBase + np, FBase + p, UnitTables.Indx2Units[i0] * UNIT_SIZE);
            InsertNode(p, i0);
        }
        return np;
    }

    uint32_t ShrinkUnits(uint32_t p, uint32_t oldNU, uint32_t newNU) {
        const uint32_t i0 = UnitTables.Units2Indx[oldNU - 1], i1 = UnitTables.Units2Indx[newNU - 1];
        if (i0 == i1) return p;
        if (FFreeList[i1]) {
            const uint32_t np = RemoveNode(i1);
            std::memcpy(FBase + np, FBase + p, newNU * UNIT_SIZE);
            InsertNode(p, i0);
            return np;
        }
        SplitBlock(p, i0, i1);
        return p;
    }

    void FreeUnits(uint32_t p, uint32_t nu) { InsertNode(p, UnitTables.Units2Indx[nu - 1]); }

  private:
    void InsertNode(uint32_t p, uint32_t indx) {
        SetU32(p, FFreeList[indx]);
        FFreeList[indx] = p;
    }
    uint32_t RemoveNode(uint32_t indx) {
        const uint32_t p = FFreeList[indx];
        FFreeList[indx] = U32(p);
        return p;
    }

    // Keeps the first Indx2Units[newIndx] units of a block of class oldIndx and frees the tail.
    void SplitBlock(uint32_t p, uint32_t oldIndx, uint32_t newIndx) {
        uint32_t diff = UnitTables.Indx2Units[oldIndx] - UnitTables.Indx2Units[newIndx];
        p += UnitTables.Indx2Units[newIndx] * UNIT_SIZE;
        uint32_t i = UnitTables.Units2Indx[diff - 1];
        if (UnitTables.Indx2Units[i] != diff) {
            InsertNode(p, --i);
            p += UnitTables.Indx2Units[i] * UNIT_SIZE;
            diff -= UnitTables.Indx2Units[i];
        }
        InsertNode(p, UnitTables.Units2Indx[diff - 1]);
    }

    uint32_t AllocUnitsRare(uint32_t indx) {
        if (!FReserveCut) {
            FReserveCut = true;
            for (uint32_t k = 0; k < 128; k++)
                InsertNode(UNIT_SIZE + k * 128 * UNIT_SIZE, N_INDEXES - 1);
        }
        uint32_t i = indx;
        do {
            if (++i == N_INDEXES) return 0;
        } while (!FFreeList[i]);
        const uint32_t p = RemoveNode(i);
        SplitBlock(p, i, indx);
        return p;
    }

    uint8_t* FBase = nullptr;
    uint32_t FSize = 0;
    uint32_t FLoUnit = 0, FHiUnit = 0;
    bool FReserveCut = false;
    uint32_t FFreeList[N_INDEXES] = {};
};

}  // namespace vex::ppm
