// The PPM model and the two buffer coders built on it. Every constant, table and order of steps
// here is part of the coded format: a change makes stored data unreadable.
#include "engine/foundation/compression/ppm.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "engine/foundation/compression/codec_memory.h"
#include "engine/foundation/compression/ppm_range_coder.h"
#include "engine/foundation/compression/ppm_sub_allocator.h"
#include "engine/foundation/core/byte_order.h"
#include "platform/rtl/exception.h"

namespace vex {

namespace {

using ppm::TPPMSubAllocator;
using ppm::TRangeDecoder;
using ppm::TRangeEncoder;

// Every constant and table below is part of the coded format.
constexpr int MAX_O = 16;
// A state's Freq is one byte. In contexts of several symbols it grows by at most 4 at a time and
// Rescale halves it once it passes this limit, so it cannot wrap.
constexpr uint32_t MAX_FREQ = 124;
// Binary probabilities are parts of 16384. A hit adds 128 less about 1/128 of the value, a miss
// takes that 1/128 off: 8192 becomes 8256 or 8128.
constexpr uint32_t INTERVAL = 128, BIN_SCALE = 1 << 14;
constexpr uint32_t VARIANT = 6;

// Both tables are indexed by level - 1: level 6 means order 8 and 25 MiB. The two values travel in
// the header, so decoding needs no level.
constexpr int LevelMaxOrder[9] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
constexpr int LevelMiB[9] = {2, 3, 7, 16, 22, 25, 40, 100, 100};

// Groups symbol counts into classes for the adaptive tables. NS2BSIndx gives even numbers up to
// 14, leaving the low bit for FPrevSuccess; NS2Indx ends at 42, which fits the 43 rows of
// FSEE2Cont.
struct TStaticTables {
    uint8_t NS2BSIndx[256];
    uint8_t NS2Indx[256];

    constexpr TStaticTables() : NS2BSIndx{}, NS2Indx{} {
        for (int i = 0; i < 256; i++) {
            NS2BSIndx[i] = uint8_t(i < 6 ? 2 * i : i < 50 ? 12 : 14);
            NS2Indx[i] = uint8_t(i < 4    ? i
                                 : i < 12 ? 4 + (i - 4) / 2
                                 : i < 44 ? 8 + (i - 12) / 4
                                          : 16 + (i - 44) / 8);
        }
    }
};
constexpr TStaticTables Tables{};
static_assert(Tables.NS2Indx[255] == 42 && Tables.NS2BSIndx[49] == 12);

constexpr uint8_t ExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t InitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                     0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                     0x68F6, 0x549B, 0x6BCA, 0x3AB0};

// Secondary escape estimation: an adaptive escape frequency per class of context.
struct TSEE2Context {
    // Summ holds the mean escape frequency times 2^Shift: 80 with Shift 3 stands for 10.
    uint16_t Summ;
    uint8_t Shift, Count;

    // Takes the mean out of Summ, 80 becoming 70, and CodeSymbol2 adds the scale back only on an
    // escape; so the estimate falls when symbols are found. It is never 0, as an escape needs a
    // range of its own.
    uint32_t Mean() {
        const uint32_t r = Summ >> Shift;
        Summ = uint16_t(Summ - r);
        return (r & 0x3FF) ? (r & 0x3FF) : 1;
    }
    // Doubling Summ while raising Shift keeps the mean but makes later changes slower. From Shift
    // 3 and Count 3, the third call gives Shift 4 and Count 24; at Shift 7 it stops.
    void Update() {
        if (Shift < 7 && --Count == 0) {
            Summ = uint16_t(Summ * 2);
            Count = uint8_t(3 << Shift++);
        }
    }
};

// The context model. A context is one unit: NumStats (UInt16) at 0; SummFreq (UInt16) at 2 and
// Stats at 4 when NumStats > 1, else its one state at 2; Suffix at 8. A state is 6 bytes:
// Symbol, Freq, Successor. NumStats 0 marks a pending context, whose state slot records the
// symbol that followed it and that symbol's successor.
class TPPMModel {
  public:
    explicit TPPMModel(int maxOrder) : FMaxOrder(maxOrder) {}

    // Must succeed before any coding: FB, which the field accessors use, is set only here, and
    // RestartModel writes through it.
    bool Start(uint32_t mib) {
        if (!FSA.Start(mib << 20)) return false;
        FB = FSA.Base();
        RestartModel();
        return true;
    }

    template <class TCoder>
    void CodeFirst(TCoder& rc, int c);
    template <class TCoder>
    bool CodeEscapes(TCoder& rc, int c);
    void AfterSymbol();
    uint8_t FoundSymbol() const { return Symbol(FFoundState); }

  private:
    // Field access by offset.
    uint32_t NumStats(uint32_t c) const { return FSA.U16(c); }
    void SetNumStats(uint32_t c, uint32_t v) { FSA.SetU16(c, v); }
    uint32_t SummFreq(uint32_t c) const { return FSA.U16(c + 2); }
    void SetSummFreq(uint32_t c, uint32_t v) { FSA.SetU16(c + 2, v); }
    uint32_t Stats(uint32_t c) const { return FSA.U32(c + 4); }
    void SetStats(uint32_t c, uint32_t v) { FSA.SetU32(c + 4, v); }
    uint32_t Suffix(uint32_t c) const { return FSA.U32(c + 8); }
    void SetSuffix(uint32_t c, uint32_t v) { FSA.SetU32(c + 8, v); }
    // The single state overlaps SummFreq and Stats, so it must be copied out before either is
    // written when a context gains a second symbol.
    static uint32_t OneState(uint32_t c) { return c + 2; }

    uint8_t Symbol(uint32_t s) const { return FB[s]; }
    uint32_t Freq(uint32_t s) const { return FB[s + 1]; }
    void SetFreq(uint32_t s, uint32_t v) { FB[s + 1] = uint8_t(v); }
    uint32_t Successor(uint32_t s) const { return FSA.U32(s + 2); }
    void SetSuccessor(uint32_t s, uint32_t v) { FSA.SetU32(s + 2, v); }
    void SetState(uint32_t s, uint32_t symbol, uint32_t freq, uint32_t successor) {
        FB[s] = uint8_t(symbol);
        FB[s + 1] = uint8_t(freq);
        SetSuccessor(s, successor);
    }
    void SwapStates(uint32_t a, uint32_t b) {
        uint8_t t[6];
        std::memcpy(t, FB + a, 6);
        std::memcpy(FB + a, FB + b, 6);
        std::memcpy(FB + b, t, 6);
    }
    // The state of symbol in context c, which holds it (0 would mean a broken model).
    uint32_t FindState(uint32_t c, uint32_t symbol) const {
        // A one-state context is answered without comparing the symbol; the caller must know that
        // it matches.
        const uint32_t ns = NumStats(c);
        if (ns == 1) return OneState(c);
        uint32_t p = Stats(c);
        for (uint32_t i = 0; i < ns; i++, p += 6)
            if (Symbol(p) == symbol) return p;
        assert(false);
        return 0;
    }

    void RestartModel();
    void Rescale();
    void UpdateModel();
    bool CreateSuccessors(int mode, uint32_t p1);
    void Update1(uint32_t p);
    void Update2(uint32_t p);
    TSEE2Context* MakeEscFreq2(uint32_t diff, uint32_t& escFreq);
    void MaskAll(uint32_t ctx);

    template <class TCoder>
    void CodeBinary(TCoder& rc, int c);
    template <class TCoder>
    void CodeSymbol1(TCoder& rc, int c);
    template <class TCoder>
    void CodeSymbol2(TCoder& rc, int c);

    TPPMSubAllocator FSA;
    uint8_t* FB = nullptr;
    const int FMaxOrder;
    // Offsets from FB, with 0 for none. Coding starts in FMinContext and moves it down its
    // suffixes; FMaxContext stays where the symbol began, so the contexts between them are those
    // that escaped.
    uint32_t FMinContext = 0, FMaxContext = 0, FPending = 0, FFoundState = 0;
    // How many orders FMinContext lies below FMaxOrder; 0 means the longest context.
    int FOrderFall = 0;
    // FNumMasked counts the symbols already ruled out for the current symbol; FInitEsc is the
    // escape share a binary context starts with when it gains a second symbol.
    uint32_t FNumMasked = 0, FInitEsc = 0;
    // A symbol is masked when its FCharMask entry equals FEscCount, so raising the count unmasks
    // all of them without clearing the table.
    uint8_t FEscCount = 0, FPrevSuccess = 0;
    uint8_t FCharMask[256] = {};
    uint16_t FBinSumm[128][16] = {};
    TSEE2Context FSEE2Cont[43][8] = {};
    TSEE2Context FDummySEE2Cont = {};
};

// Puts the model in a fixed starting state. Encoder and decoder must come here at the same symbol,
// since all later estimates depend on it.
void TPPMModel::RestartModel() {
    FSA.Init();
    std::memset(FCharMask, 0, sizeof(FCharMask));
    // Row i serves states with Freq i + 1, and hits start out likelier in higher rows. The first
    // entry is 16384 - 15581 / 2 = 8594.
    for (int i = 0; i < 128; i++)
        for (int k = 0; k < 16; k++) FBinSumm[i][k] = uint16_t(BIN_SCALE - InitBinEsc[k] / (i + 2));
    for (int i = 0; i < 43; i++)
        for (int k = 0; k < 8; k++) FSEE2Cont[i][k] = {uint16_t((4 * i + 10) * 8), 3, 3};
    // Shift 7 makes Update do nothing.
    FDummySEE2Cont = {0, 7, 0};

    // The order-0 context holds all 256 symbols at frequency 1, and the sum of 257 leaves 1 for
    // the escape. Its Suffix of 0 ends every chain.
    const uint32_t order0 = FSA.AllocContext();
    SetNumStats(order0, 256);
    SetSummFreq(order0, 257);
    SetSuffix(order0, 0);
    // A unit is 12 bytes and holds two states, hence half as many units as symbols.
    const uint32_t stats = FSA.AllocUnits(256 / 2);
    SetStats(order0, stats);
    for (uint32_t i = 0; i < 256; i++) SetState(stats + 6 * i, i, 1, 0);

    // A chain of binary contexts on symbol 0 up to the pending context of the highest order.
    uint32_t ctx = order0, state = stats;
    // With FMaxOrder 2 this makes one context, of order 1, and the pending one below is of order
    // 2.
    for (int order = 1; order < FMaxOrder; order++) {
        const uint32_t next = FSA.AllocContext();
        SetNumStats(next, 1);
        SetState(OneState(next), 0, 1, 0);
        SetSuffix(next, ctx);
        SetSuccessor(state, next);
        ctx = next;
        state = OneState(next);
    }
    FPending = FSA.AllocContext();
    SetNumStats(FPending, 0);
    SetSuffix(FPending, ctx);
    SetSuccessor(state, FPending);

    // Coding starts one order below the maximum, hence the 1. FEscCount must not be 0, or the
    // cleared FCharMask would mask every symbol.
    FMinContext = FMaxContext = ctx;
    FOrderFall = 1;
    FPrevSuccess = 0;
    FEscCount = 1;
}

// Halves the frequencies of FMinContext, keeps its states in falling order and drops those that
// reach 0. The caller must have set FFoundState to a state of this context; on return it is that
// symbol's new place.
void TPPMModel::Rescale() {
    const uint32_t ctx = FMinContext;
    const uint32_t oldNS = NumStats(ctx);
    const uint32_t stats = Stats(ctx);
    // Moves the found state to the front, shifting those before it back by one.
    for (uint32_t p = FFoundState; p != stats; p -= 6) SwapStates(p, p - 6);
    SetFreq(stats, Freq(stats) + 4);
    uint32_t summ = SummFreq(ctx) + 4;
    // What remains of escFreq after every state's old frequency is subtracted is the escape share
    // of the sum.
    int escFreq = int(summ) - int(Freq(stats));
    // Below the highest order halving rounds up, so a frequency of 1 stays 1. Only at the highest
    // order can states vanish, which is why order 0 keeps all 256 symbols.
    const uint32_t adder = FOrderFall != 0;
    SetFreq(stats, (Freq(stats) + adder) >> 1);
    summ = Freq(stats);
    uint32_t p = stats;
    for (uint32_t i = 1; i < oldNS; i++) {
        p += 6;
        escFreq -= int(Freq(p));
        SetFreq(p, (Freq(p) + adder) >> 1);
        summ += Freq(p);
        // An insertion step: rounding and the bonus can upset the order, and the zero test below
        // needs the smallest frequencies last.
        if (Freq(p) > Freq(p - 6)) {
            uint8_t tmp[6];
            std::memcpy(tmp, FB + p, 6);
            uint32_t p1 = p;
            do {
                std::memcpy(FB + p1, FB + p1 - 6, 6);
                p1 -= 6;
            } while (p1 != stats && tmp[1] > Freq(p1 - 6));
            std::memcpy(FB + p1, tmp, 6);
        }
    }
    uint32_t ns = oldNS;
    // The scan cannot pass the first state, whose frequency is at least 2 after the bonus of 4.
    if (Freq(p) == 0) {
        uint32_t zeros = 0;
        do {
            zeros++;
            p -= 6;
        } while (Freq(p) == 0);
        escFreq += int(zeros);
        ns -= zeros;
        SetNumStats(ctx, ns);
        // One symbol left makes the context binary again. Its frequency is halved, rounding up,
        // along with the escape share: 63 with escFreq 5 goes to 32, then 16. The state is held in
        // tmp while its units are freed and the context is rewritten.
        if (ns == 1) {
            uint8_t tmp[6];
            std::memcpy(tmp, FB + stats, 6);
            do {
                tmp[1] = uint8_t(tmp[1] - (tmp[1] >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            FSA.FreeUnits(stats, (oldNS + 1) >> 1);
            std::memcpy(FB + OneState(ctx), tmp, 6);
            FFoundState = OneState(ctx);
            return;
        }
    }
    // The escape share is halved rounding up, 7 giving 4, so that it does not vanish.
    SetSummFreq(ctx, summ + uint32_t(escFreq - (escFreq >> 1)));
    const uint32_t n0 = (oldNS + 1) >> 1, n1 = (ns + 1) >> 1;
    // Shrinking returns the offset of the states, so FFoundState is taken from Stats afterwards.
    if (n0 != n1) SetStats(ctx, FSA.ShrinkUnits(stats, n0, n1));
    FFoundState = Stats(ctx);
}

// A symbol found after the first state of a multi-symbol context.
void TPPMModel::Update1(uint32_t p) {
    FFoundState = p;
    SetFreq(p, Freq(p) + 4);
    SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
    // One swap is enough to move a growing state forward, and p - 6 exists because p is not the
    // first. A state that is not swapped is no larger than its neighbour, which is already within
    // MAX_FREQ, so only the swapped one needs the limit test.
    if (Freq(p) > Freq(p - 6)) {
        SwapStates(p, p - 6);
        FFoundState = p - 6;
        if (Freq(p - 6) > MAX_FREQ) Rescale();
    }
}

// A symbol found among the unmasked states after an escape.
void TPPMModel::Update2(uint32_t p) {
    FFoundState = p;
    SetFreq(p, Freq(p) + 4);
    SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
    if (Freq(p) > MAX_FREQ) Rescale();
    // Lifts all masks for the next symbol. When the byte wraps to 0, AfterSymbol clears the table,
    // since old stamps could match again.
    FEscCount++;
}

// Picks the estimator for an escape from FMinContext with diff symbols still unmasked. diff must
// be at least 1, which CodeEscapes ensures by skipping contexts whose symbols are all masked.
TSEE2Context* TPPMModel::MakeEscFreq2(uint32_t diff, uint32_t& escFreq) {
    const uint32_t ctx = FMinContext;
    const uint32_t ns = NumStats(ctx);
    // With all 256 symbols present only the end mark can escape, so a fixed share of 1 replaces an
    // estimate.
    if (ns == 256) {
        escFreq = 1;
        return &FDummySEE2Cont;
    }
    assert(Suffix(ctx) != 0);
    // With 5 states, 2 of them masked, SummFreq 40 and 12 states in the suffix, diff is 3: row 2,
    // column 1 + 2 + 0 = 3.
    TSEE2Context* see = &FSEE2Cont[Tables.NS2Indx[diff - 1]]
                                  [(int(diff) < int(NumStats(Suffix(ctx))) - int(ns)) +
                                   2 * (SummFreq(ctx) < 11 * ns) + 4 * (FNumMasked > diff)];
    escFreq = see->Mean();
    return see;
}

void TPPMModel::MaskAll(uint32_t ctx) {
    const uint32_t ns = NumStats(ctx);
    uint32_t p = Stats(ctx);
    for (uint32_t i = 0; i < ns; i++, p += 6) FCharMask[Symbol(p)] = FEscCount;
    // Assignment is right because this is the first context tried for the symbol, so nothing was
    // masked before.
    FNumMasked = ns;
}

// Encoder and decoder share this body so that their models change in step; only the branches on
// TCoder differ, and the decoder ignores c.
template <class TCoder>
void TPPMModel::CodeBinary(TCoder& rc, int c) {
    const uint32_t rs = OneState(FMinContext);
    assert(Freq(rs) >= 1 && Freq(rs) <= 128);
    // The row is Freq - 1; a suffix of 4 states after a success gives column 6 + 1 = 7. A suffix
    // always exists, since order 0 is never binary.
    uint16_t& bs =
        FBinSumm[Freq(rs) - 1][FPrevSuccess + Tables.NS2BSIndx[NumStats(Suffix(FMinContext)) - 1]];
    bool hit;
    if constexpr (std::is_same_v<TCoder, TRangeEncoder>) {
        hit = Symbol(rs) == c;
        if (hit)
            rc.EncodeBin(0, bs);
        else
            rc.EncodeBin(bs, BIN_SCALE);
    } else {
        hit = rc.GetCountBin() < bs;
        if (hit)
            rc.Decode(0, bs);
        else
            rc.Decode(bs, BIN_SCALE);
    }
    if (hit) {
        FFoundState = rs;
        // Stops at 128, the last row of FBinSumm.
        if (Freq(rs) < 128) SetFreq(rs, Freq(rs) + 1);
        // The rounding keeps bs between 95 and 16352, so neither the hit nor the miss ever has an
        // empty range.
        bs = uint16_t(bs + INTERVAL - ((bs + 32) >> 7));
        FPrevSuccess = 1;
    } else {
        bs = uint16_t(bs - ((bs + 32) >> 7));
        // Uses the value after the miss; being below 16384 it gives an index of at most 15.
        FInitEsc = ExpEscape[bs >> 10];
        FNumMasked = 1;
        FCharMask[Symbol(rs)] = FEscCount;
        FPrevSuccess = 0;
        FFoundState = 0;
    }
}

template <class TCoder>
void TPPMModel::CodeSymbol1(TCoder& rc, int c) {
    const uint32_t ctx = FMinContext;
    const uint32_t scale = SummFreq(ctx);
    const uint32_t ns = NumStats(ctx);
    uint32_t p = Stats(ctx);
    uint32_t hi = Freq(p);
    bool first;
    uint32_t count = 0;
    if constexpr (std::is_same_v<TCoder, TRangeEncoder>) {
        first = Symbol(p) == c;
    } else {
        // The decoder finds its place in the scale first and confirms the interval with Decode
        // afterwards, once the state is known.
        count = rc.GetCount(scale);
        first = count < hi;
    }
    if (first) {
        if constexpr (std::is_same_v<TCoder, TRangeEncoder>)
            rc.Encode(0, hi, scale);
        else
            rc.Decode(0, hi);
        // Judged on the frequencies before the update: 60 out of 100 counts as a success, 50 does
        // not.
        FPrevSuccess = 2 * hi > scale;
        FFoundState = p;
        SetFreq(p, hi + 4);
        SetSummFreq(ctx, scale + 4);
        if (hi + 4 > MAX_FREQ) Rescale();
        return;
    }
    // States are laid out along the scale in stored order, each from lo to hi. Both sides must
    // walk them identically, which is why reordering is part of the format.
    FPrevSuccess = 0;
    for (uint32_t i = 1; i < ns; i++) {
        p += 6;
        const uint32_t lo = hi;
        hi += Freq(p);
        bool found;
        if constexpr (std::is_same_v<TCoder, TRangeEncoder>)
            found = Symbol(p) == c;
        else
            found = hi > count;
        if (found) {
            if constexpr (std::is_same_v<TCoder, TRangeEncoder>)
                rc.Encode(lo, hi, scale);
            else
                rc.Decode(lo, hi);
            Update1(p);
            return;
        }
    }
    // The rest of the scale, from the sum of the frequencies up to SummFreq, is the escape.
    if constexpr (std::is_same_v<TCoder, TRangeEncoder>)
        rc.Encode(hi, scale, scale);
    else
        rc.Decode(hi, scale);
    MaskAll(ctx);
    FFoundState = 0;
}

template <class TCoder>
void TPPMModel::CodeSymbol2(TCoder& rc, int c) {
    const uint32_t ctx = FMinContext;
    const uint32_t ns = NumStats(ctx);
    const uint32_t diff = ns - FNumMasked;
    uint32_t escFreq;
    TSEE2Context* see = MakeEscFreq2(diff, escFreq);

    // The unmasked states in state order.
    uint32_t ps[256];
    uint32_t n = 0, sum = 0;
    // Symbols masked so far also occur in this shorter context, so exactly diff states are left to
    // collect.
    for (uint32_t p = Stats(ctx), i = 0; n != diff && i < ns; p += 6, i++) {
        if (FCharMask[Symbol(p)] == FEscCount) continue;
        ps[n++] = p;
        sum += Freq(p);
    }
    // The escape lies at the top: frequencies 4 and 6 with escFreq 10 give 0 to 4, 4 to 10, and
    // the escape from 10 to 20.
    const uint32_t scale = escFreq + sum;

    uint32_t found = 0, lo = 0;
    if constexpr (std::is_same_v<TCoder, TRangeEncoder>) {
        for (uint32_t i = 0; i < n; lo += Freq(ps[i++]))
            if (Symbol(ps[i]) == c) {
                found = ps[i];
                break;
            }
        // found stays 0 for a symbol this context lacks and for the end mark -1, and both are
        // coded as an escape.
        if (found)
            rc.Encode(lo, lo + Freq(found), scale);
        else
            rc.Encode(sum, scale, scale);
    } else {
        const uint32_t count = rc.GetCount(scale);
        // This test also bounds the search below: a count under sum falls inside one of the n
        // states.
        if (count < sum) {
            uint32_t i = 0;
            while (lo + Freq(ps[i]) <= count) lo += Freq(ps[i++]);
            found = ps[i];
            rc.Decode(lo, lo + Freq(found));
        } else {
            rc.Decode(sum, scale);
        }
    }
    if (found) {
        see->Update();
        Update2(found);
    } else {
        // An escape raises the estimate: with Shift 3, 80 fell to 70 in Mean, and a scale of 20
        // makes it 90, a next mean of 11. Had the symbol been found, the next mean would be 8.
        see->Summ = uint16_t(see->Summ + scale);
        for (uint32_t i = 0; i < n; i++) FCharMask[Symbol(ps[i])] = FEscCount;
        FNumMasked = ns;
        FFoundState = 0;
    }
}

// Tries the current context only. FFoundState is 0 afterwards if it escaped, so CodeEscapes must
// follow before the state is used.
template <class TCoder>
void TPPMModel::CodeFirst(TCoder& rc, int c) {
    if (NumStats(FMinContext) != 1)
        CodeSymbol1(rc, c);
    else
        CodeBinary(rc, c);
}

// Escapes down the suffix chain until the symbol is coded; false at the end of the data.
template <class TCoder>
bool TPPMModel::CodeEscapes(TCoder& rc, int c) {
    while (!FFoundState) {
        // Each coding step needs the range normalized before the next; the step that finds the
        // symbol is normalized by the caller.
        rc.Normalize();
        do {
            FOrderFall++;
            FMinContext = Suffix(FMinContext);
            // Escaping from order 0 leaves no context, and that is how the end of the data is
            // coded.
            if (!FMinContext) return false;
        } while (NumStats(FMinContext) <= FNumMasked);
        CodeSymbol2(rc, c);
    }
    return true;
}

// Moves to the context for the next symbol. At the highest order with a successor already built,
// following the link is enough; a pending successor, or any fall in order, needs UpdateModel.
void TPPMModel::AfterSymbol() {
    const uint32_t succ = Successor(FFoundState);
    if (FOrderFall == 0 && succ && NumStats(succ) != 0) {
        FMinContext = FMaxContext = succ;
    } else {
        UpdateModel();
        if (FEscCount == 0) {
            FEscCount = 1;
            std::memset(FCharMask, 0, sizeof(FCharMask));
        }
    }
}

// Replaces links to the pending context upBranch: each state of the found symbol down the suffix
// chain that still points there gets a one-state context of its own. False, when memory runs out
// or a state is missing, makes UpdateModel restart the model.
bool TPPMModel::CreateSuccessors(int mode, uint32_t p1) {
    const uint32_t upBranch = Successor(FFoundState);
    const uint32_t fsSymbol = Symbol(FFoundState);
    uint32_t ps[MAX_O + 2];
    uint32_t n = 0;
    uint32_t pc = FMinContext;
    assert(upBranch != 0 && NumStats(upBranch) == 0);

    bool search = true;
    // Mode 0 gives the found state a new context too. In modes 1 and 2 upBranch itself becomes
    // that context; mode 2 also skips the first suffix, whose link to upBranch stays right.
    if (mode == 0) {
        ps[n++] = FFoundState;
        if (!Suffix(pc)) search = false;
    } else if (mode == 2) {
        pc = Suffix(pc);
    }
    // p1 is the symbol's state in the first suffix when UpdateModel has already looked it up,
    // which saves a search.
    if (search && p1) {
        pc = Suffix(pc);
        if (Successor(p1) != upBranch) {
            pc = Successor(p1);
            search = false;
        } else {
            ps[n++] = p1;
            if (!Suffix(pc)) search = false;
        }
    }
    while (search) {
        pc = Suffix(pc);
        assert(pc != 0);
        const uint32_t p = FindState(pc, fsSymbol);
        if (!p) return false;
        // A different successor is a context already built, and it serves as the suffix of the
        // shortest new one. If none turns up, the order-0 context does.
        if (Successor(p) != upBranch) {
            pc = Successor(p);
            break;
        }
        if (n == MAX_O + 2) return false;
        ps[n++] = p;
        if (!Suffix(pc)) break;
    }
    assert(pc != 0 && NumStats(pc) != 0);

    // While pending, upBranch recorded the symbol that came next and where it led; every new
    // context starts with that as its one state.
    const uint32_t upSymbol = Symbol(OneState(upBranch));
    const uint32_t upSuccessor = Successor(OneState(upBranch));
    uint32_t upFreq;
    if (NumStats(pc) != 1) {
        const uint32_t p = FindState(pc, upSymbol);
        if (!p) return false;
        // Estimates the starting frequency from the symbol's share in the shorter context. Freq 9,
        // SummFreq 30 and 5 states give cf 8 and s0 17, so 1 + 1 = 2; cf 20 with s0 10 gives 1 +
        // 69 / 20 = 4.
        const uint32_t cf = Freq(p) - 1;
        const uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
        assert(s0 != 0);
        if (s0 == 0) return false;
        if (2 * cf <= s0)
            upFreq = 1 + (5 * cf > s0);
        else
            upFreq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    } else {
        upFreq = Freq(OneState(pc));
    }

    // The last state collected belongs to the shortest context, so going backwards makes each new
    // context the suffix of the next.
    while (n) {
        const uint32_t c1 = FSA.AllocContext();
        if (!c1) return false;
        SetNumStats(c1, 1);
        SetState(OneState(c1), upSymbol, upFreq, upSuccessor);
        SetSuffix(c1, pc);
        SetSuccessor(ps[--n], c1);
        pc = c1;
    }
    // At the highest order the pending context is promoted in place. Its symbol and successor are
    // already in its slot, so only the count, frequency and suffix are missing.
    if (FOrderFall == 0) {
        SetNumStats(upBranch, 1);
        SetFreq(OneState(upBranch), upFreq);
        SetSuffix(upBranch, pc);
    }
    return true;
}

// Learns from the symbol just coded: raises it in the suffix of FMinContext, adds it to every
// context that escaped, then moves FMinContext and FMaxContext on. If memory runs out midway the
// whole model is restarted.
void TPPMModel::UpdateModel() {
    const uint32_t fsSymbol = Symbol(FFoundState);
    const uint32_t fsFreq = Freq(FFoundState);
    const uint32_t fsSuccessor = Successor(FFoundState);
    uint32_t p = 0;

    if (fsFreq < MAX_FREQ / 4) {
        const uint32_t pc = Suffix(FMinContext);
        if (pc) {
            if (NumStats(pc) != 1) {
                p = FindState(pc, fsSymbol);
                // Comparing with Stats first ensures that there is a state before p.
                if (p != Stats(pc) && p && Freq(p) >= Freq(p - 6)) {
                    SwapStates(p, p - 6);
                    p -= 6;
                }
                if (p && Freq(p) < MAX_FREQ - 16) {
                    // State and sum rise by the same amount, so the escape share stays as it was.
                    SetFreq(p, Freq(p) + 2);
                    SetSummFreq(pc, SummFreq(pc) + 2);
                }
            } else {
                p = OneState(pc);
                if (Freq(p) < 32) SetFreq(p, Freq(p) + 1);
            }
        }
    }

    // No context escaped, so there is nothing to add the symbol to; its pending successor only has
    // to be made real.
    if (FOrderFall == 0) {
        if (!CreateSuccessors(2, 0)) goto RESTART_MODEL;
        FMinContext = FMaxContext = fsSuccessor;
        return;
    }

    {
        const int wasOrderFall = FOrderFall--;
        uint32_t successor;
        // Below the top order the symbol leads to a new pending context; one order below it the
        // found state's own successor already has the full length and is used again.
        if (wasOrderFall > 1) {
            successor = FSA.AllocContext();
            if (!successor) goto RESTART_MODEL;
            SetNumStats(successor, 0);
        } else {
            successor = fsSuccessor;
        }
        assert(FPending != 0);
        // Records in the previous pending context what followed it, for CreateSuccessors to use
        // later. One that has since been made real is left alone.
        if (NumStats(FPending) == 0) {
            FB[OneState(FPending)] = uint8_t(fsSymbol);
            SetSuccessor(OneState(FPending), successor);
        }

        // For a binary MinContext, SummFreq reads its state's Symbol and Freq as one UInt16.
        const uint32_t ns = NumStats(FMinContext);
        const uint32_t s0 = SummFreq(FMinContext) - ns - (fsFreq - 1);
        for (uint32_t pc = FMaxContext; pc != FMinContext; pc = Suffix(pc)) {
            const uint32_t ns1 = NumStats(pc);
            if (ns1 != 1) {
                // Two states fill a unit, so an even count means there is no room: 4 states fill 2
                // units and the fifth needs a third.
                if ((ns1 & 1) == 0) {
                    const uint32_t stats = FSA.ExpandUnits(Stats(pc), ns1 >> 1);
                    if (!stats) goto RESTART_MODEL;
                    SetStats(pc, stats);
                }
                const uint32_t summ = SummFreq(pc);
                // Makes escapes likelier in a context much smaller than FMinContext: 2 states
                // against 8 with a sum of 10 add 1 + 2.
                SetSummFreq(pc, summ + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (summ <= 8 * ns1)));
            } else {
                // The only state moves to a unit of its own, which has room for the new one,
                // before SetStats overwrites its old place.
                const uint32_t st = FSA.AllocUnits(1);
                if (!st) goto RESTART_MODEL;
                std::memcpy(FB + st, FB + OneState(pc), 6);
                SetStats(pc, st);
                SetFreq(st, Freq(st) < MAX_FREQ / 4 - 1 ? 2 * Freq(st) : MAX_FREQ - 4);
                SetSummFreq(pc, Freq(st) + FInitEsc + (ns > 3));
            }
            // The new state starts at 1 to 7 by the symbol's share in FMinContext. fsFreq 5, a sum
            // of 14 and s0 20 give cf 200 and sf 34: under 204, so 1 + 1 + 1 = 3.
            uint32_t cf = 2 * fsFreq * (SummFreq(pc) + 6);
            const uint32_t sf = s0 + SummFreq(pc);
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                SetSummFreq(pc, SummFreq(pc) + 3);
            } else {
                cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
                SetSummFreq(pc, SummFreq(pc) + cf);
            }
            SetState(Stats(pc) + 6 * ns1, fsSymbol, cf, successor);
            SetNumStats(pc, ns1 + 1);
        }

        // The found state had no longer context yet. It now leads to the pending one, and coding
        // goes on from FMinContext, so the decrease of FOrderFall is taken back.
        if (!fsSuccessor) {
            SetSuccessor(FFoundState, successor);
            FOrderFall++;
            FMaxContext = FMinContext;
            FPending = successor;
            return;
        }
        if (NumStats(fsSuccessor) == 0 && !CreateSuccessors(wasOrderFall == 1 ? 1 : 0, p))
            goto RESTART_MODEL;
        // Read again because CreateSuccessors may have given the found state a new successor.
        FMinContext = FMaxContext = Successor(FFoundState);
        FPending = successor;
        return;
    }

RESTART_MODEL:
    // Whatever was half updated is discarded with the arena. The 0 set after it makes AfterSymbol
    // clear the masks and start the count again at 1.
    RestartModel();
    FEscCount = 0;
}

// Holds the calls of the two wrappers one after the other, as their memory use assumes.
std::mutex PPMLock;

}  // namespace

// Returns the bytes written, header included, or 0 when an argument is out of range, the model
// gets no memory or the output is full.
int32_t PPMEncodeBuffer(const void* InBuf, int32_t InSize, void* OutBuf, int32_t OutCapacity,
                        int32_t MaxOrder, int32_t MiB) {
    if (MaxOrder < 2 || MaxOrder > MAX_O || MiB < 1 || MiB > 256 || InSize < 0 || OutCapacity < 4)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(OutBuf);
    // Order 8 with 25 MiB is stored as 7 + (24 << 4) + (6 << 12) = 0x6187. The limits checked
    // above are what fits these bit fields.
    PutLE32(out, uint32_t(MaxOrder - 1) | uint32_t(MiB - 1) << 4 | VARIANT << 12);

    TPPMModel model(MaxOrder);
    if (!model.Start(uint32_t(MiB))) return 0;
    TRangeEncoder rc(out + 4, out + OutCapacity);
    const uint8_t* in = static_cast<const uint8_t*>(InBuf);
    // Runs once more after the last byte with c = -1, which matches no state and so escapes
    // through every order. Empty input is coded as this mark alone.
    for (int32_t i = 0;; i++) {
        const int c = i < InSize ? in[i] : -1;
        model.CodeFirst(rc, c);
        if (!model.CodeEscapes(rc, c)) {
            // Only the end mark may run off the model.
            if (c != -1) return 0;
            break;
        }
        // Decode repeats this order of model update and Normalize, which the two sides must share.
        model.AfterSymbol();
        rc.Normalize();
        if (rc.Failed()) return 0;
    }
    rc.Flush();
    if (rc.Failed()) return 0;
    return int32_t(4 + rc.Written());
}

namespace {

// The decoder proper: each decoded byte goes to put, which returns false when there is no room.
// The count of bytes decoded, or 0 on any failure.
template <class TPut>
int32_t Decode(const void* InBuf, int32_t InSize, TPut&& put) {
    if (InSize < 4) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(InBuf);
    const uint32_t header = GetLE32(in);
    if (header >> 12 != VARIANT) return 0;
    const int maxOrder = int(header & 0xF) + 1;
    if (maxOrder < 2) return 0;

    TPPMModel model(maxOrder);
    if (!model.Start(((header >> 4) & 0xFF) + 1)) return 0;
    TRangeDecoder rc(in + 4, in + InSize);
    int32_t count = 0;
    for (;;) {
        model.CodeFirst(rc, 0);
        // Running off the model is the normal end here, not an error.
        if (!model.CodeEscapes(rc, 0)) break;
        // The symbol is read before AfterSymbol, which may restart the model and overwrite the
        // found state.
        if (rc.Failed() || count == INT32_MAX || !put(count, model.FoundSymbol())) return 0;
        ++count;
        model.AfterSymbol();
        rc.Normalize();
    }
    // A coded empty value also gives 0, so the caller cannot tell it from a failure.
    return rc.Failed() ? 0 : count;
}

}  // namespace

int32_t PPMDecodeBuffer(const void* InBuf, int32_t InSize, void* OutBuf, int32_t OutCapacity) {
    if (OutCapacity < 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(OutBuf);
    return Decode(InBuf, InSize, [&](int32_t at, uint8_t b) {
        if (at == OutCapacity) return false;
        out[at] = b;
        return true;
    });
}

void PPMCompressBuffer(const void* InBuf, int32_t InSize, void*& OutBuf, int32_t Level,
                       int32_t& OutSize) {
    // Leaves room for data that does not compress: 1000 bytes get 1000 + 50 + 50 = 1100. 64-bit
    // arithmetic keeps the sum from overflowing before it is compared with INT32_MAX.
    const int64_t capacity = int64_t(InSize) + InSize / 20 + 50;
    Level = Level < 1 ? 1 : Level > 9 ? 9 : Level;
    OutBuf = nullptr;
    OutSize = 0;
    if (InSize >= 0 && capacity <= INT32_MAX) {
        std::lock_guard lock(PPMLock);
        OutBuf = CodecAlloc(size_t(capacity));
        if (OutBuf) {
            OutSize = PPMEncodeBuffer(InBuf, InSize, OutBuf, int32_t(capacity),
                                      LevelMaxOrder[Level - 1], LevelMiB[Level - 1]);
            if (OutSize > 0) {
                // Gives back the unused tail. If the trim fails the larger block is still valid
                // and is kept.
                if (void* trimmed = CodecRealloc(OutBuf, size_t(OutSize))) OutBuf = trimmed;
            } else {
                CodecFree(OutBuf);
                OutBuf = nullptr;
                OutSize = 0;
            }
        }
    }
    if (OutSize < 1) throw rtl::Exception("PPM Compression error");
}

void PPMDecompressBuffer(const void* InBuf, int32_t InSize, void*& OutBuf, int32_t& OutSize) {
    // OutSize comes in as the bound on the output, and it must be positive because the coded data
    // states no length.
    if (OutSize <= 0) throw rtl::Exception("PPM DecpmpressBuf: OutSize must be set");
    {
        std::lock_guard lock(PPMLock);
        // The output grows as symbols arrive: the size given may come from damaged data.
        TCodecOutput out(OutSize, InSize);
        OutSize = Decode(InBuf, InSize, [&out](int32_t at, uint8_t b) {
            // Room is sought only when the next byte would not fit, and Data is asked for again on
            // each call because growing may move the block.
            if (at == out.Capacity() && !out.Grow()) return false;
            out.Data()[at] = b;
            return true;
        });
        // OutBuf is assigned only on success; until then the block belongs to out.
        if (OutSize > 0) OutBuf = out.Release(OutSize);
    }
    if (OutSize < 1) throw rtl::Exception("PPM Decompression error");
}

}  // namespace vex
