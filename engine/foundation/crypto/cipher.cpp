// The cipher framework: key setup from a password hash, the chaining modes over whole buffers,
// and wiping of every key area when a cipher is done.
#include "engine/foundation/crypto/cipher.h"

#include <algorithm>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/rtl/format.h"

namespace vex {

namespace {

// Runs a block cipher over whole buffers in the selected chaining mode, using the block operations
// and key setup of a derived class. One aligned allocation holds the start vector, the running
// feedback, a scratch block and the derived class's key data. InitKey hashes a password and passes
// the digest to Init; buffers are refused until FinishInit has set the initialized flag.
// EncodeBuffer and DecodeBuffer advance the feedback from call to call, and Done returns it to the
// start vector. CodeBegin, CodeChunk and CodeEnd apply the same steps within a chain of
// protections.
constexpr std::align_val_t AreaAlignment{64};
// Ciphertext kept aside per DecodeBlocks call in the chained modes.
constexpr int32_t DecodeBatchBytes = 384;

int32_t RoundUp64(int32_t n) {
    // Rounds up to a multiple of 64: 8 gives 64 and 4168 gives 4224.
    return (n + 63) & ~63;
}

void Fill(uint8_t* p, int32_t size, uint8_t value) {
    if (size > 0) std::memset(p, value, static_cast<size_t>(size));
}

// Inlined xor for the per-block loops (the shared XorBlock is a call away).
// A 16-byte block moves as one vector, so that the cipher's 16-byte load of the block just
// written is forwarded from the store instead of stalling.
inline void Xor(const uint8_t* a, const uint8_t* b, int32_t size, uint8_t* dest) {
#ifdef __SSE2__
    if (size == 16) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), x);
        return;
    }
#endif
    // The memcpy loads and stores allow unaligned pointers. Both operands are read before the
    // write, so dest may be the same pointer as a or b.
    int32_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(dest + i, &x, 8);
    }
    for (; i < size; ++i) dest[i] = a[i] ^ b[i];
}

#ifdef __SSE2__
inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}
#endif

// The chained modes after decoding n bytes of blocks in place: P := D(C) xor F, then
// F := F xor C (CTS) or F := C (CBC), with c the blocks' ciphertext. A 16-byte feedback stays in
// a register: stored and reloaded for every block, it was the slowest step of a decoded page.
void Unchain(uint8_t* p, const uint8_t* c, int32_t n, int32_t b, uint8_t* f, bool cts) {
#ifdef __SSE2__
    if (b == 16) {
        // The local copy is the live feedback during the loop; it must be stored back to f
        // afterwards, because the next batch and the tail continue from there.
        __m128i fb = Load16(f);
        for (int32_t j = 0; j < n; j += 16) {
            const __m128i x = Load16(c + j);
            Store16(p + j, _mm_xor_si128(Load16(p + j), fb));
            fb = cts ? _mm_xor_si128(fb, x) : x;
        }
        Store16(f, fb);
        return;
    }
#endif
    for (int32_t j = 0; j < n; j += b) {
        // The plaintext needs the old feedback, so this comes before the update. c must be a
        // separate copy, since p no longer holds the ciphertext.
        Xor(p + j, f, b, p + j);
        if (cts)
            Xor(f, c + j, b, f);
        else
            std::memcpy(f, c + j, static_cast<size_t>(b));
    }
}

// Drops the first byte of the register and appends x.
void ShiftIn(uint8_t* reg, int32_t size, uint8_t x) {
    // The ranges overlap, hence memmove. Shifting 5 into {1, 2, 3, 4} leaves {2, 3, 4, 5}.
    std::memmove(reg, reg + 1, static_cast<size_t>(size - 1));
    reg[size - 1] = x;
}

}  // namespace

THashClass DefaultHashClass() {
    return HashClassOf<THash_RipeMD256>();
}

TCipher::TCipher(const TCipherSizes& sizes, const char* className, TProtection* aProtection)
    : TProtection(aProtection),
      FHashClass(DefaultHashClass()),
      FKeySize(sizes.KeySize),
      FBufSize(sizes.BufSize),
      FUserSize(sizes.UserSize),
      FClassName(className) {
    const int32_t block = RoundUp64(FBufSize);
    // Each area is rounded separately so that all four start on a 64-byte boundary. For Rijndael
    // that is 3 * 64 for the 16-byte blocks plus 512 for the 480 key bytes, 704 in all.
    FAreasSize = 3 * block + RoundUp64(FUserSize);
    FAreas = static_cast<uint8_t*>(::operator new(static_cast<size_t>(FAreasSize), AreaAlignment));
    FVector = FAreas;
    FFeedback = FAreas + block;
    FBuffer = FAreas + 2 * block;
    FUser = FAreas + 3 * block;
    // The allocation is uninitialized; this gives the areas defined contents and marks the cipher
    // as not keyed.
    Protect();
}

TCipher::~TCipher() {
    // The key areas have to be wiped while the memory is still owned, so this precedes the delete,
    // which must name the same alignment as the allocation.
    Protect();
    ::operator delete(FAreas, AreaAlignment);
    TProtection::Release(FHash);
}

std::unique_ptr<TCipher> TCipher::Create(TCipherClass cls, const std::string& password,
                                         TProtection* aProtection) {
    std::unique_ptr<TCipher> c = cls->NewInstance(aProtection);
    // With an empty password the cipher comes back without a key, and its buffer methods throw
    // until Init or InitKey is called.
    if (!password.empty()) c->InitKey(password, nullptr);
    return c;
}

bool TCipher::SelfTest(TCipherClass cls) {
    std::unique_ptr<TCipher> c = cls->NewInstance(nullptr);
    const std::string name = cls->ClassName;
    c->Init(name.data(), static_cast<int32_t>(name.size()), nullptr);
    throw rtl::Exception("Not implemented 14");
}

void TCipher::SetHashClass(THashClass value) {
    if (value == FHashClass) return;
    TProtection::Release(FHash);
    // Clearing the pointer makes GetHash build an object of the new class on next use. A key
    // already set up is not touched; only a later InitKey uses the new hash.
    FHash = nullptr;
    FHashClass = value != nullptr ? value : DefaultHashClass();
}

THash* TCipher::GetHash() {
    if (FHash == nullptr) {
        // Created on first use. The unique_ptr gives up ownership and the cipher holds a counted
        // reference instead, which the destructor or SetHashClass releases.
        FHash = FHashClass->NewInstance(nullptr).release();
        TProtection::AddRef(FHash);
    }
    return FHash;
}

void TCipher::SetFlag(int32_t index, bool value) {
    if (value)
        FFlags |= (1 << index);
    else
        FFlags &= ~(1 << index);
}

void TCipher::GetSizes(int32_t& bufSize, int32_t& keySize, int32_t& userSize) const {
    bufSize = FBufSize;
    keySize = FKeySize;
    userSize = FUserSize;
}

const void* TCipher::TestVector() const {
    throw rtl::Exception("Not implemented 14");
}

// An override may process blocks together but must give the same bytes as this loop. DecodeBuffer
// uses it for CTS and CBC, while ECB calls DecodeBlock directly.
void TCipher::DecodeBlocks(void* data, int32_t count) {
    auto* p = static_cast<uint8_t*>(data);
    for (int32_t i = 0; i < count; ++i, p += FBufSize) DecodeBlock(p);
}

void TCipher::EncodeBlock(void*) {}
void TCipher::DecodeBlock(void*) {}
// This does not set the initialized flag, so a derived Init must reach FinishInit before buffers
// can be coded.
void TCipher::Init(const void*, int32_t, const void*) {}

void TCipher::Protect() {
    SetFlag(CipherFlagKeyFromInitKey, false);
    SetFlag(CipherFlagInitialized, false);
    // Overwrite with two patterns before the final contents so that no key byte survives.
    for (uint8_t pattern : {uint8_t{0xAA}, uint8_t{0x55}}) {
        Fill(FVector, FBufSize, pattern);
        Fill(FFeedback, FBufSize, pattern);
        Fill(FBuffer, FBufSize, pattern);
        Fill(FUser, FUserSize, pattern);
    }
    // Vector and feedback end up equal, so a following Done has nothing to reset. The fill value
    // also matters later: FinishInit enciphers it when no start vector is given.
    Fill(FVector, FBufSize, CipherVectorFillByte);
    Fill(FFeedback, FBufSize, CipherVectorFillByte);
    Fill(FBuffer, FBufSize, 0);
    Fill(FUser, FUserSize, 0);
    KeepStores(FAreas);
}

void TCipher::StartInit(int32_t& size) {
    // Wipes the previous key first, so the new key must not point into the cipher's own areas.
    Protect();
    if (size < 0) size = 0;
    // Size is a reference, so the caller goes on with the clamped value: for a 32-byte maximum, 40
    // becomes 32 and the remaining bytes are ignored.
    if (size > FKeySize) size = FKeySize;
}

void TCipher::FinishInit(const void* iVector) {
    // Without a start vector, the fill bytes left by Protect are enciphered in place, so the
    // derived class must have its key schedule ready before calling this. The same key then gives
    // the same start vector. A supplied vector must have FBufSize bytes.
    if (iVector == nullptr)
        EncodeBlock(FVector);
    else if (iVector != FVector)
        std::memcpy(FVector, iVector, static_cast<size_t>(FBufSize));
    std::memcpy(FFeedback, FVector, static_cast<size_t>(FBufSize));
    SetFlag(CipherFlagInitialized, true);
}

void TCipher::InitKey(const std::string& key, const void* iVector) {
    THash* h = GetHash();
    h->Init();
    h->Calc(key.data(), static_cast<int32_t>(key.size()));
    h->Done();
    const int32_t digestSize = h->DigestKeySize();
    int32_t size = digestSize;
    // A digest longer than the key limit is cut: a 32-byte digest gives DES only its first 8
    // bytes. A shorter one is passed whole, leaving the rest to Init.
    if (size > FKeySize) size = FKeySize;
    Init(h->DigestKey(), size, iVector);
    // Outside the MAC modes, which write no output, this overwrites the digest in the hash object
    // with ciphertext, so the raw key bytes do not stay there. It also moves the feedback, which
    // is why Done follows.
    EncodeBuffer(h->DigestKey(), h->DigestKey(), digestSize);
    Done();
    // Set last because Protect, which StartInit calls, clears this flag.
    SetFlag(CipherFlagKeyFromInitKey, true);
}

void TCipher::Done() {
    // The final feedback is kept in FBuffer before the reset, which is where a MAC result ends up.
    // When the feedback already equals the start vector nothing is copied, so a second Done in a
    // row keeps that value.
    if (std::memcmp(FFeedback, FVector, static_cast<size_t>(FBufSize)) != 0) {
        std::memcpy(FBuffer, FFeedback, static_cast<size_t>(FBufSize));
        std::memcpy(FFeedback, FVector, static_cast<size_t>(FBufSize));
    }
}

void TCipher::CheckInitialized() const {
    if (!GetFlag(CipherFlagInitialized))
        throw ECipherException(
            3, rtl::Format("%s is not initialized call Init() or InitKey() before.", FClassName));
}

const uint8_t* TCipher::KeyStreamBlock() {
    // Enciphers a copy, leaving the feedback itself unchanged. The result lives in FBuffer and
    // lasts only until that scratch block is used again.
    std::memcpy(FBuffer, FFeedback, static_cast<size_t>(FBufSize));
    EncodeBlock(FBuffer);
    return FBuffer;
}

// Partial last block: xor with E(F), and F := E(F) xor F.
void TCipher::TailRule(uint8_t* data, int32_t r) {
    // The key stream depends on the feedback alone, so the same xor encodes and decodes, provided
    // both sides reach the tail with equal feedback.
    const uint8_t* k = KeyStreamBlock();
    XorBlock(data, k, r, data);
    XorBlock(FFeedback, k, FBufSize, FFeedback);
}

// A partial last block in ECB mode; both directions encipher it.
void TCipher::ECBTail(uint8_t* data, int32_t r) {
    std::memcpy(FBuffer, data, static_cast<size_t>(r));
    EncodeBlock(FBuffer);
    std::memcpy(data, FBuffer, static_cast<size_t>(r));
}

void TCipher::EncodeBuffer(const void* source, void* dest, int32_t dataSize) {
    CheckInitialized();
    if (dataSize <= 0) return;
    const int32_t b = FBufSize;
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(dest);
    // For 20 bytes and a 16-byte block, whole is 16 and r is 4. In CTS and CBC a partial tail also
    // changes the feedback, so data passed in several calls should be split at block boundaries,
    // with only the last piece uneven.
    const int32_t whole = dataSize - dataSize % b;
    const int32_t r = dataSize - whole;
    uint8_t* f = FFeedback;
    uint8_t* t = FBuffer;
    switch (FMode) {
        case cmCTS:
#ifdef __SSE2__
            // The feedback in a register, as in Unchain.
            if (b == 16) {
                __m128i fb = Load16(f);
                for (int32_t i = 0; i < whole; i += 16) {
                    Store16(d + i, _mm_xor_si128(Load16(s + i), fb));
                    EncodeBlock(d + i);
                    fb = _mm_xor_si128(fb, Load16(d + i));
                }
                Store16(f, fb);
            } else
#endif
                for (int32_t i = 0; i < whole; i += b) {
                    Xor(s + i, f, b, d + i);
                    EncodeBlock(d + i);
                    Xor(f, d + i, b, f);
                }
            if (r > 0) {
                // TailRule works in place, so the tail has to be in the destination first.
                if (d != s) std::memcpy(d + whole, s + whole, static_cast<size_t>(r));
                TailRule(d + whole, r);
            }
            break;
        case cmCBC:
            for (int32_t i = 0; i < whole; i += b) {
                XorBlock(s + i, f, b, d + i);
                EncodeBlock(d + i);
                std::memcpy(f, d + i, static_cast<size_t>(b));
            }
            if (r > 0) {
                if (d != s) std::memcpy(d + whole, s + whole, static_cast<size_t>(r));
                TailRule(d + whole, r);
            }
            break;
        case cmCFB:
            // Each byte costs one block encipherment, and only the first byte of its result is
            // used. There is no partial-block case, so calls may split the data anywhere.
            for (int32_t i = 0; i < dataSize; ++i) {
                const uint8_t c = s[i] ^ KeyStreamBlock()[0];
                d[i] = c;
                ShiftIn(f, b, c);
            }
            break;
        case cmOFB:
            for (int32_t i = 0; i < dataSize; ++i) {
                const uint8_t k = KeyStreamBlock()[0];
                d[i] = s[i] ^ k;
                // The key byte, not the ciphertext, enters the register, so the stream does not
                // depend on the data and encoding twice from the same feedback restores it.
                ShiftIn(f, b, k);
            }
            break;
        case cmECB:
            if (d != s) std::memcpy(d, s, static_cast<size_t>(dataSize));
            for (int32_t i = 0; i < whole; i += b) EncodeBlock(d + i);
            if (r > 0) ECBTail(d + whole, r);
            break;
        case cmCTSMAC:
        case cmCBCMAC:
            // The MAC modes chain as CTS or CBC do but keep the enciphered block in scratch
            // memory. The destination is never written; the result builds up in the feedback.
            for (int32_t i = 0; i < whole; i += b) {
                XorBlock(s + i, f, b, t);
                EncodeBlock(t);
                if (FMode == cmCTSMAC)
                    XorBlock(t, f, b, f);
                else
                    std::memcpy(f, t, static_cast<size_t>(b));
            }
            if (r > 0) XorBlock(f, KeyStreamBlock(), b, f);
            break;
        case cmCFBMAC:
            for (int32_t i = 0; i < dataSize; ++i) ShiftIn(f, b, s[i] ^ KeyStreamBlock()[0]);
            break;
    }
}

void TCipher::DecodeBuffer(const void* source, void* dest, int32_t dataSize) {
    CheckInitialized();
    if (dataSize <= 0) return;
    const int32_t b = FBufSize;
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(dest);
    const int32_t whole = dataSize - dataSize % b;
    const int32_t r = dataSize - whole;
    uint8_t* f = FFeedback;
    switch (FMode) {
        case cmCTS:
        case cmCBC: {
            if (d != s) std::memcpy(d, s, static_cast<size_t>(dataSize));
            // P := D(C) xor F, where F depends on the ciphertext only: decode several blocks
            // at once, keeping a copy of their ciphertext for the feedback.
            uint8_t cipherText[DecodeBatchBytes];
            // The batch is a whole number of blocks: 24 blocks of 16 bytes or 16 blocks of 24 make
            // 384. The minimum of one block keeps the loop moving, but the local copy still
            // requires a block size of at most 384.
            const int32_t batch = std::max<int32_t>(1, DecodeBatchBytes / b) * b;
            for (int32_t i = 0; i < whole; i += batch) {
                const int32_t n = std::min(batch, whole - i);
                // Decoding in place destroys the ciphertext that Unchain needs for the feedback,
                // so it is copied first.
                std::memcpy(cipherText, d + i, static_cast<size_t>(n));
                DecodeBlocks(d + i, n / b);
                Unchain(d + i, cipherText, n, b, f, FMode == cmCTS);
            }
            if (r > 0) TailRule(d + whole, r);
            break;
        }
        case cmCFB:
            for (int32_t i = 0; i < dataSize; ++i) {
                // Source and destination may be the same buffer, so the ciphertext byte is saved
                // before being overwritten; it is what enters the register, as when encoding.
                const uint8_t c = s[i];
                const uint8_t k = KeyStreamBlock()[0];
                ShiftIn(f, b, c);
                d[i] = c ^ k;
            }
            break;
        case cmECB:
            if (d != s) std::memcpy(d, s, static_cast<size_t>(dataSize));
            for (int32_t i = 0; i < whole; i += b) DecodeBlock(d + i);
            if (r > 0) ECBTail(d + whole, r);
            break;
        case cmOFB:
        case cmCTSMAC:
        case cmCBCMAC:
        case cmCFBMAC:
            // OFB undoes itself with the same key stream, and the MAC modes only read the data, so
            // both directions share one routine.
            EncodeBuffer(source, dest, dataSize);
            break;
    }
}

void TCipher::CodeBegin(TPAction action) {
    CheckInitialized();
    if (action == paWipe) throw rtl::Exception("Not implemented 12");
    // Other actions start from the start vector; paCalc continues from the current feedback.
    if (action != paCalc) Done();
    TProtection::CodeBegin(action);
}

void TCipher::CodeEnd(TPAction action) {
    TProtection::CodeEnd(action);
    if (action == paWipe) throw rtl::Exception("Not implemented 12");
    if (action != paCalc) Done();
}

void TCipher::CodeChunk(void* buffer, int32_t size, TPAction action) {
    if (action == paDecode) {
        // Decoding removes this cipher's layer before the base class handles the chunk, while the
        // other branch applies it afterwards, so the two directions mirror each other. If FActions
        // lacks the action, only the base class sees the data.
        if (InPActions(FActions, action)) DecodeBuffer(buffer, buffer, size);
        TProtection::CodeChunk(buffer, size, action);
    } else {
        TProtection::CodeChunk(buffer, size, action);
        if (InPActions(FActions, action)) EncodeBuffer(buffer, buffer, size);
    }
}

}  // namespace vex
