// The cipher base class and its modes. A cipher holds key material: one user at a time, and it is
// wiped (Protect) before it is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/crypto/hashes.h"
#include "engine/foundation/crypto/protection.h"
#include "platform/rtl/exception.h"

namespace vex {

enum TCipherMode : uint8_t {
    cmCTS = 0,
    cmCBC = 1,
    cmCFB = 2,
    cmOFB = 3,
    cmECB = 4,
    cmCTSMAC = 5,
    cmCBCMAC = 6,
    cmCFBMAC = 7
};

class ECipherException : public rtl::Exception {
  public:
    ECipherException(int32_t errorCode, std::string message)
        : rtl::Exception(std::move(message)), ErrorCode(errorCode) {}
    int32_t ErrorCode;
};

// Block, key and key-schedule sizes in bytes of one cipher class.
struct TCipherSizes {
    int32_t BufSize;
    int32_t KeySize;
    int32_t UserSize;
};

// Every byte of the initial vector and feedback register after Protect. Encrypted database files
// depend on it: never change it.
inline constexpr uint8_t CipherVectorFillByte = 0xC5;

// Flag bits of FFlags.
inline constexpr int32_t CipherFlagKeyFromInitKey = 0;
inline constexpr int32_t CipherFlagInitialized = 1;

class TCipher;

// Class reference of a cipher: what the class-level operations need without an instance.
struct TCipherClassRef {
    const char* ClassName;
    TCipherSizes Sizes;
    std::unique_ptr<TCipher> (*NewInstance)(TProtection* aProtection);
};
using TCipherClass = const TCipherClassRef*;

// A concrete cipher class C declares
//   static constexpr const char* StaticClassName = "TCipher_X";
//   static constexpr TCipherSizes StaticSizes{block, key, user};
// and a constructor C(TProtection* aProtection = nullptr) that passes both to TCipher.
template <class C>
TCipherClass CipherClassOf() {
    static const TCipherClassRef ref{
        C::StaticClassName, C::StaticSizes,
        [](TProtection* p) -> std::unique_ptr<TCipher> { return std::make_unique<C>(p); }};
    return &ref;
}

// The class every cipher derives from: key derivation from a password through a hash, the
// initial vector and feedback register, and the modes over whole buffers.
//
// A concrete cipher overrides EncodeBlock, DecodeBlock and Init (and TestVector); its Init
//   1. calls StartInit(size) (wipes everything, cuts the size to FKeySize),
//   2. builds its key schedule from the first size bytes of key into FUser (FUserSize bytes,
//      64-byte aligned, zero after StartInit),
//   3. calls FinishInit(iVector).
class TCipher : public TProtection {
  public:
    ~TCipher() override;

    // A new instance of cls; a non-empty password keys it with InitKey(password, nullptr).
    static std::unique_ptr<TCipher> Create(TCipherClass cls, const std::string& password,
                                           TProtection* aProtection = nullptr);
    static int32_t MaxKeySize(TCipherClass cls) { return cls->Sizes.KeySize; }
    // Keys an instance with its class name, then raises "Not implemented 14".
    static bool SelfTest(TCipherClass cls);

    const char* ClassName() const { return FClassName; }
    TCipherMode Mode() const { return FMode; }
    void SetMode(TCipherMode value) { FMode = value; }
    THashClass HashClass() const { return FHashClass; }
    void SetHashClass(THashClass value);
    THash* GetHash();
    bool GetFlag(int32_t index) const { return ((FFlags >> index) & 1) != 0; }
    bool Initialized() const { return GetFlag(CipherFlagInitialized); }
    int32_t BufSize() const { return FBufSize; }
    int32_t KeySize() const { return FKeySize; }
    int32_t UserSize() const { return FUserSize; }
    uint8_t* Vector() { return FVector; }
    const uint8_t* Feedback() const { return FFeedback; }

    virtual void SetFlag(int32_t index, bool value);  // slot 7
    virtual void FinishInit(const void* iVector);     // slot 8
    virtual void GetSizes(int32_t& bufSize, int32_t& keySize,
                          int32_t& userSize) const;  // slot 9
    virtual const void* TestVector() const;          // slot 10: "Not implemented 14"
    virtual void EncodeBlock(void* data);            // slot 11: one block in place
    virtual void DecodeBlock(void* data);            // slot 12: one block in place
    virtual void Init(const void* key, int32_t size, const void* iVector);  // slot 13
    virtual void Done();                                                    // slot 14
    virtual void Protect();                                                 // slot 15
    // count consecutive blocks decoded in place; the same bytes as count DecodeBlock calls.
    // The chained modes decode through it, so a cipher that can work on several independent
    // blocks at once (pipelined instructions) gains by overriding it.
    virtual void DecodeBlocks(void* data, int32_t count);

    // Keys the cipher with the first bytes of the password's digest (hash of GetHash).
    void InitKey(const std::string& key, const void* iVector);
    // Source and Dest may be the same buffer. Raise ECipherException 3 before a key is set.
    void EncodeBuffer(const void* source, void* dest, int32_t dataSize);
    void DecodeBuffer(const void* source, void* dest, int32_t dataSize);

    void CodeBegin(TPAction action) override;
    void CodeEnd(TPAction action) override;
    void CodeChunk(void* buffer, int32_t size, TPAction action) override;

  protected:
    TCipher(const TCipherSizes& sizes, const char* className, TProtection* aProtection);
    // First step of every Init: not initialized, everything wiped, size cut to [0, FKeySize].
    void StartInit(int32_t& size);

    TCipherMode FMode = cmCTS;
    THash* FHash = nullptr;  // one counted reference
    THashClass FHashClass;
    int32_t FKeySize;
    int32_t FBufSize;
    int32_t FUserSize;
    uint8_t* FBuffer = nullptr;
    uint8_t* FVector = nullptr;
    uint8_t* FFeedback = nullptr;
    uint8_t* FUser = nullptr;
    int32_t FFlags = 0;

  private:
    void CheckInitialized() const;
    // Encrypts the feedback into FBuffer (the key stream of the tail rule and the byte modes).
    const uint8_t* KeyStreamBlock();
    void TailRule(uint8_t* data, int32_t r);
    void ECBTail(uint8_t* data, int32_t r);

    const char* FClassName;
    uint8_t* FAreas = nullptr;  // one allocation holding the four areas
    int32_t FAreasSize = 0;
};

// The hash of key derivation unless SetHashClass chooses another.
THashClass DefaultHashClass();

}  // namespace vex
