// The encryption choices of a database file and buffer encryption with a password. Thread-safe;
// passwords are key material and are wiped when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/crypto/cipher.h"
#include "engine/foundation/crypto/hashes.h"

namespace vex {

// Encryption choice of a database, stored as one byte in its crypto header.
enum TVexCryptoAlgorithm : uint8_t {
    craRijndael_128 = 0,
    craRijndael_256 = 1,
    craDES_Single = 2,
    craDES_Triple = 3,
    craBlowfish = 4,
    craTwofish_128 = 5,
    craTwofish_256 = 6,
    craSquare = 7
};
inline constexpr int32_t CryptoAlgorithmCount = 8;

inline constexpr std::array<const char*, CryptoAlgorithmCount> CryptoAlgorithmNames = {
    "Rijndael_128", "Rijndael_256", "DES_Single",  "DES_Triple",
    "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};

// Password (its bytes are the key material) and encryption choice.
struct TVexPassword {
    std::string Password;
    TVexCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
};
using PVexPassword = TVexPassword*;

// Cipher class and key-derivation hash of one choice.
struct TVexCryptoChoice {
    TCipherClass CipherClass;
    THashClass HashClass;
};

bool IsValidCryptoAlgorithm(TVexCryptoAlgorithm algorithm);
// Raises ECipherException for a value outside the eight choices.
TVexCryptoChoice CryptoChoice(TVexCryptoAlgorithm algorithm);

// A new cipher of the choice keyed from the password: the choice's hash, the cipher's own
// vector (the fill block) as initial vector, mode cmCTS.
std::unique_ptr<TCipher> CreateKeyedCipher(TVexCryptoAlgorithm algorithm,
                                           const std::string& password);

// Enciphers or deciphers size bytes in place. Every buffer starts from the initial vector, so
// equal plaintexts give equal ciphertexts under one choice and password. An unknown choice or a
// failing cipher raises (ECipherException and the like) and leaves the buffer unchanged: a caller
// never writes plain text believing it enciphered. Keyed ciphers are kept per (choice, password)
// so that a page does not rerun the key schedule.
void EncryptBuffer(TVexCryptoAlgorithm algorithm, void* buffer, int32_t size,
                   const std::string& password);
void DecryptBuffer(TVexCryptoAlgorithm algorithm, void* buffer, int32_t size,
                   const std::string& password);
// Wipes and drops every kept cipher.
void ClearCipherCache();

// Registry of cipher names; nothing in the engine looks ciphers up in it.
struct TCipherRegistryEntry {
    std::string Text;  // name=description
    TCipherClass CipherClass;
};
// A blank name comes from the class name (TCipher_Rijndael gives Rijndael). The entry of a class
// already registered is replaced. False for a nil class.
bool RegisterCipherClass(TCipherClass cipherClass, const std::string& name,
                         const std::string& description);
std::vector<TCipherRegistryEntry> CipherRegistry();
// Start-up entry: TCipher_Rijndael under "Rijndael".
void RegisterDefaultCipher();
void ClearCipherRegistry();

}  // namespace vex
