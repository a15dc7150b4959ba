// The block cipher classes (AES, Blowfish, DES family, Square, Twofish) and the word helpers they
// share. Block bytes are read and written through byte_order.h (big-endian words here).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/crypto/cipher.h"

namespace vex {

// Word helpers shared by the ciphers.
constexpr uint32_t ByteSwap32(uint32_t x) {
    return __builtin_bswap32(x);
}
constexpr uint32_t RotateLeft32(uint32_t x, int n) {
    return std::rotl(x, n);
}
constexpr uint32_t RotateRight32(uint32_t x, int n) {
    return std::rotr(x, n);
}

namespace block_cipher_bytes {

inline uint32_t LoadBE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = ByteSwap32(v);
    return v;
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = ByteSwap32(v);
    std::memcpy(p, &v, 4);
}

}  // namespace block_cipher_bytes

// AES (FIPS-197): 16-byte block, keys of 16, 24 or 32 bytes (shorter keys are zero-padded up to
// the next of these). FUser: encryption round keys (240 bytes), then the decryption round keys of
// the equivalent inverse cipher in the same order.
class TCipher_Rijndael : public TCipher {
  public:
    static constexpr const char* StaticClassName = "TCipher_Rijndael";
    static constexpr TCipherSizes StaticSizes{16, 32, 480};

    explicit TCipher_Rijndael(TProtection* aProtection = nullptr)
        : TCipher(StaticSizes, StaticClassName, aProtection) {}

    const void* TestVector() const override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    void Init(const void* key, int32_t size, const void* iVector) override;
    // With the AES instructions, eight blocks go through the rounds side by side.
    void DecodeBlocks(void* data, int32_t count) override;

    int32_t Rounds() const { return FRounds; }

  protected:
    int32_t FRounds = 10;
};

// True when the processor has the AES instructions.
bool RijndaelHardwareAvailable();
// Lets TCipher_Rijndael use the AES instructions when available (the default) or forces the table
// code; both give the same bytes. Returns the previous setting. For tests and benchmarks.
bool SetRijndaelHardware(bool enable);

// Blowfish: 8-byte block as two big-endian words, keys of 1 to 56 bytes used cyclically.
// FUser: the four S-boxes (4096 bytes), then the 18-word P-array.
class TCipher_Blowfish : public TCipher {
  public:
    static constexpr const char* StaticClassName = "TCipher_Blowfish";
    static constexpr TCipherSizes StaticSizes{8, 56, 4168};

    explicit TCipher_Blowfish(TProtection* aProtection = nullptr)
        : TCipher(StaticSizes, StaticClassName, aProtection) {}

    const void* TestVector() const override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    void Init(const void* key, int32_t size, const void* iVector) override;
};

// DES (FIPS 46-3): 8-byte big-endian block, 8-byte key (zero-padded, parity ignored).
// FUser: the 16 round keys for encryption, then the same reversed for decryption.
class TCipher_1DES : public TCipher {
  public:
    static constexpr const char* StaticClassName = "TCipher_1DES";
    static constexpr TCipherSizes StaticSizes{8, 8, 256};

    explicit TCipher_1DES(TProtection* aProtection = nullptr)
        : TCipher_1DES(StaticSizes, StaticClassName, aProtection) {}

    const void* TestVector() const override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    void Init(const void* key, int32_t size, const void* iVector) override;

  protected:
    TCipher_1DES(const TCipherSizes& sizes, const char* className, TProtection* aProtection)
        : TCipher(sizes, className, aProtection) {}
};

// Three-key triple DES, encrypt-decrypt-encrypt; the key is zero-padded to 24 bytes, so a 16-byte
// key gives K3 = 8 zero bytes. FUser: six DES schedules, encrypt K1, decrypt K2, encrypt K3,
// decrypt K3, encrypt K2, decrypt K1.
class TCipher_3DES : public TCipher_1DES {
  public:
    static constexpr const char* StaticClassName = "TCipher_3DES";
    static constexpr TCipherSizes StaticSizes{8, 24, 768};

    explicit TCipher_3DES(TProtection* aProtection = nullptr)
        : TCipher_3DES(StaticSizes, StaticClassName, aProtection) {}

    const void* TestVector() const override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    void Init(const void* key, int32_t size, const void* iVector) override;

  protected:
    TCipher_3DES(const TCipherSizes& sizes, const char* className, TProtection* aProtection)
        : TCipher_1DES(sizes, className, aProtection) {}
};

// Triple DES over a 24-byte block of three DES lanes (bytes 0-7, 8-15, 16-23) that exchange
// bytes 4-7 with bytes 8-11 between the three DES passes. Keyed as TCipher_3DES.
class TCipher_3TDES : public TCipher_3DES {
  public:
    static constexpr const char* StaticClassName = "TCipher_3TDES";
    static constexpr TCipherSizes StaticSizes{24, 24, 768};

    explicit TCipher_3TDES(TProtection* aProtection = nullptr)
        : TCipher_3DES(StaticSizes, StaticClassName, aProtection) {}

    const void* TestVector() const override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// Twofish: 16-byte block as four little-endian words; the key is zero-padded to 16, 24 or 32
// bytes. FUser: the 40 subkeys, then the four key-dependent S-box tables with the MDS folded in.
class TCipher_Twofish : public TCipher {
  public:
    static constexpr const char* StaticClassName = "TCipher_Twofish";
    static constexpr TCipherSizes StaticSizes{16, 32, 4256};

    explicit TCipher_Twofish(TProtection* aProtection = nullptr)
        : TCipher(StaticSizes, StaticClassName, aProtection) {}

    const void* TestVector() const override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    void Init(const void* key, int32_t size, const void* iVector) override;
};

// Square (1997): 16-byte block and key as four little-endian words, eight rounds.
// FUser: the encryption round keys E0..E8, then the decryption round keys D0..D8.
class TCipher_Square : public TCipher {
  public:
    static constexpr const char* StaticClassName = "TCipher_Square";
    static constexpr TCipherSizes StaticSizes{16, 16, 288};

    explicit TCipher_Square(TProtection* aProtection = nullptr)
        : TCipher(StaticSizes, StaticClassName, aProtection) {}

    const void* TestVector() const override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    void Init(const void* key, int32_t size, const void* iVector) override;
};

}  // namespace vex
