// The hash base class and the hashes the ciphers derive their keys with. Message words and
// length fields are little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/crypto/protection.h"

namespace vex {

class THash;

// Class reference of a hash: what the class-level operations need without an instance.
struct THashClassRef {
    const char* ClassName;
    int32_t DigestKeySize;
    std::unique_ptr<THash> (*NewInstance)(TProtection* aProtection);
};
using THashClass = const THashClassRef*;

template <class H>
THashClass HashClassOf() {
    static const THashClassRef ref{
        H::StaticClassName, H::StaticDigestKeySize,
        [](TProtection* p) -> std::unique_ptr<THash> { return std::make_unique<H>(p); }};
    return &ref;
}

// Base of the hashes; in a chain of protections it hashes (paCalc) or derives a key stream.
class THash : public TProtection {
  public:
    static constexpr const char* StaticClassName = "THash";
    static constexpr int32_t StaticDigestKeySize = 0;

    explicit THash(TProtection* aProtection = nullptr) : TProtection(aProtection) {}

    virtual const char* ClassName() const { return StaticClassName; }
    virtual const void* TestVector() const;  // slot 7: raises "Not implemented 14"
    virtual void Init() {}                   // slot 8
    virtual void Calc(const void* /*data*/, int32_t /*dataSize*/) {}  // slot 9
    virtual void Done() {}                                            // slot 10
    virtual uint8_t* DigestKey();  // slot 11: raises "Not implemented 14"
    virtual int32_t DigestKeySize() const { return StaticDigestKeySize; }  // slot 12

    // The digest in text format Format (-1: the default, Base64).
    std::string DigestStr(int32_t format);

    void CodeBegin(TPAction action) override;
    void CodeEnd(TPAction action) override;
    void CodeChunk(void* buffer, int32_t size, TPAction action) override;

    // Class-level conveniences: a new instance (Protection only stored as its link) hashes the
    // data; the digest comes back converted by BinaryToFormattedText.
    static std::string CalcBuffer(THashClass cls, const void* buffer, int32_t bufferSize,
                                  TProtection* protection = nullptr, int32_t format = -1);
    static std::string CalcString(THashClass cls, const std::string& data,
                                  TProtection* protection = nullptr, int32_t format = -1);
    static std::string CalcStream(THashClass cls, TVexStream* stream, int64_t streamSize,
                                  TProtection* protection = nullptr, int32_t format = -1);
    static std::string CalcFile(THashClass cls, const std::string& fileName,
                                TProtection* protection = nullptr, int32_t format = -1);
    static bool SelfTest();  // raises "Not implemented 14"

  protected:
    // Feeds the stream's bytes to Calc in 4096-byte pieces.
    void CalcStreamData(TVexStream* stream, int64_t streamSize);
};

// MD4 (RFC 1320); also the block buffering and padding shared by the RIPEMD variants.
class THash_MD4 : public THash {
  public:
    static constexpr const char* StaticClassName = "THash_MD4";
    static constexpr int32_t StaticDigestKeySize = 16;

    explicit THash_MD4(TProtection* aProtection = nullptr) : THash(aProtection) {}
    ~THash_MD4() override;

    const char* ClassName() const override { return StaticClassName; }
    const void* TestVector() const override;
    void Init() override;
    void Calc(const void* data, int32_t dataSize) override;
    void Done() override;
    // The chaining value itself (little-endian words), as the algorithms define the digest.
    uint8_t* DigestKey() override { return reinterpret_cast<uint8_t*>(FDigest); }
    int32_t DigestKeySize() const override { return StaticDigestKeySize; }

  protected:
    virtual void TransformBlock(const uint8_t* block);  // slot 13

    uint32_t FCount = 0;  // bytes fed since Init, modulo 2^32
    uint8_t FBuffer[64] = {};
    uint32_t FDigest[10] = {};
};

class THash_RipeMD128 : public THash_MD4 {
  public:
    static constexpr const char* StaticClassName = "THash_RipeMD128";
    static constexpr int32_t StaticDigestKeySize = 16;

    explicit THash_RipeMD128(TProtection* aProtection = nullptr) : THash_MD4(aProtection) {}
    const char* ClassName() const override { return StaticClassName; }
    const void* TestVector() const override;

  protected:
    void TransformBlock(const uint8_t* block) override;
};

class THash_RipeMD256 : public THash_MD4 {
  public:
    static constexpr const char* StaticClassName = "THash_RipeMD256";
    static constexpr int32_t StaticDigestKeySize = 32;

    explicit THash_RipeMD256(TProtection* aProtection = nullptr) : THash_MD4(aProtection) {}
    const char* ClassName() const override { return StaticClassName; }
    const void* TestVector() const override;
    void Init() override;
    int32_t DigestKeySize() const override { return StaticDigestKeySize; }

  protected:
    void TransformBlock(const uint8_t* block) override;
};

}  // namespace vex
