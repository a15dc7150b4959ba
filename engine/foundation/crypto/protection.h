// The reference-counted protection chain every cipher and hash takes part in (a counted link
// keeps its object alive), and the one wipe of key material (WipeKey) the crypto folder uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/rtl/exception.h"

namespace vex {

// Keeps the compiler from dropping stores to a buffer that is about to be freed or go out of
// scope: the one barrier behind every wipe of key material.
inline void KeepStores(const void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

// Zeroes key material so that the zeros really reach memory.
inline void WipeKey(void* p, size_t n) {
    std::memset(p, 0, n);
    KeepStores(p);
}

class TVexStream;

// What a chain of protections does to the data it is given.
enum TPAction : uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };
// Set of TPAction: bit n = action n.
using TPActions = uint8_t;
inline constexpr TPActions AllPActions = 0x1F;
constexpr bool InPActions(TPActions set, TPAction action) {
    return ((set >> action) & 1u) != 0;
}

class EProtection : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

// Reference-counted base of every cipher and hash. Protections form a chain (FProtection) that
// processes one buffer, stream, file or string together. The count starts at 0; a counted link
// keeps the linked object alive and Release frees it when the count drops to 0. An object that
// nobody counts is freed directly by its owner.
class TProtection {
  public:
    explicit TProtection(TProtection* aProtection = nullptr);
    virtual ~TProtection();
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    // Both accept nullptr and then return 0.
    static int32_t AddRef(TProtection* obj);
    static int32_t Release(TProtection* obj);
    int32_t RefCount() const { return FRefCount; }

    TProtection* GetProtection() const { return FProtection; }
    // Raises EProtection when the chain from value leads back here; the old link then stays.
    void SetProtection(TProtection* value);

    TPActions Actions() const { return FActions; }
    void SetActions(TPActions value) { FActions = value & AllPActions; }

    static uint16_t Identity();  // raises "Not implemented 13"

    virtual void CodeBegin(TPAction action);                              // slot 0
    virtual void CodeEnd(TPAction action);                                // slot 1
    virtual void CodeChunk(void* buffer, int32_t size, TPAction action);  // slot 2
    virtual void CodeStream(TVexStream* source, TVexStream* dest, int64_t dataSize,
                            TPAction action);  // slot 3
    virtual void CodeFile(const std::string& source, const std::string& dest,
                          TPAction action);  // slot 4
    virtual std::string CodeString(const std::string& source, TPAction action,
                                   int32_t format);                           // slot 5
    virtual int32_t CodeBuffer(void* buffer, int32_t size, TPAction action);  // slot 6

  protected:
    TProtection* FProtection = nullptr;
    TPActions FActions = AllPActions;

  private:
    int32_t FRefCount = 0;
};

// True when obj is not nil and is a T.
template <class T>
bool IsLiveObject(const TProtection* obj) {
    return obj != nullptr && dynamic_cast<const T*>(obj) != nullptr;
}

// Dest[i] := A[i] xor B[i]; Dest may be A or B.
void XorBlock(const void* a, const void* b, int32_t size, void* dest);
// 0 when equal, else the first differing byte of A minus that of B.
int32_t CompareBytes(const void* a, const void* b, int32_t size);

// Progress of stream coding and hashing (bytes done, total); none is installed by the engine.
using TProtectionProgress = std::function<void(int64_t done, int64_t total)>;
extern TProtectionProgress ProtectionProgress;

}  // namespace vex
