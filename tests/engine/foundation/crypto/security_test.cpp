// Tests of buffer encryption by database choice and the cipher cache.
#include "engine/foundation/crypto/security.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/foundation/crypto/block_ciphers.h"

namespace vex {
namespace {

using Bytes = std::vector<uint8_t>;
using BlockFn = std::function<void(uint8_t*)>;

// libcrypto's single-block primitives (ECB, no padding): the independent oracle.
class EvpBlock {
  public:
    // The cipher is chosen first without a key so that the key length can be set before the key is
    // read. Blowfish needs this: its default length is 16 bytes, and the digest used here has 32.
    // The final -1 keeps the direction chosen in the first call. EXPECT is used because a
    // constructor cannot return from a fatal assertion.
    EvpBlock(const EVP_CIPHER* cipher, const Bytes& key, bool encrypt) {
        EXPECT_EQ(EVP_CipherInit_ex(FCtx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0), 1);
        EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(FCtx, static_cast<int>(key.size())), 1);
        EXPECT_EQ(EVP_CipherInit_ex(FCtx, nullptr, nullptr, key.data(), nullptr, -1), 1);
        // Without padding each update returns its block at once, also when decrypting.
        EVP_CIPHER_CTX_set_padding(FCtx, 0);
        FSize = EVP_CIPHER_CTX_block_size(FCtx);
    }
    ~EvpBlock() { EVP_CIPHER_CTX_free(FCtx); }
    void operator()(uint8_t* b) const {
        // Larger than the 8- and 16-byte blocks of the ciphers used here. The result is copied
        // back over b, so the caller sees an in-place transform.
        uint8_t out[32];
        int n = 0;
        EXPECT_EQ(EVP_CipherUpdate(FCtx, out, &n, b, FSize), 1);
        EXPECT_EQ(n, FSize);
        std::memcpy(b, out, static_cast<size_t>(FSize));
    }

  private:
    EVP_CIPHER_CTX* FCtx = EVP_CIPHER_CTX_new();
    int FSize = 0;
};

class LegacyProviders : public testing::Environment {
  public:
    void SetUp() override {
        FLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // Once a provider is loaded explicitly, libcrypto no longer loads the default one by
        // itself, so AES would be missing without this line.
        FDefault = OSSL_PROVIDER_load(nullptr, "default");
        ASSERT_NE(FLegacy, nullptr) << "DES and Blowfish need the legacy provider";
    }
    void TearDown() override {
        OSSL_PROVIDER_unload(FLegacy);
        OSSL_PROVIDER_unload(FDefault);
    }

  private:
    OSSL_PROVIDER* FLegacy = nullptr;
    OSSL_PROVIDER* FDefault = nullptr;
};
// Registered during static initialization, so that the providers are loaded before the first test
// runs. The framework takes ownership of the object and deletes it.
const auto* const kProviders = testing::AddGlobalTestEnvironment(new LegacyProviders);

// Repeats the hashing of the password outside the cipher code, so the oracles get their key bytes
// independently of InitKey.
Bytes Digest(THashClass cls, const std::string& password) {
    std::unique_ptr<THash> h = cls->NewInstance(nullptr);
    h->Init();
    h->Calc(password.data(), static_cast<int32_t>(password.size()));
    h->Done();
    return Bytes(h->DigestKey(), h->DigestKey() + h->DigestKeySize());
}

// Takes the bytes from, up to but not including from + n; the range must lie inside b.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The block encryption E of one choice keyed from the password, and its block size.
struct OracleCipher {
    int BlockSize = 0;
    BlockFn E;
    // Shares ownership of the primitives that E calls. The lambdas capture the same shared
    // pointers, so a copy of E stays usable on its own.
    std::vector<std::shared_ptr<void>> Keep;
};

// Returns a shared pointer because std::function needs a callable that can be copied, while the
// context must keep one owner that frees it once.
std::shared_ptr<EvpBlock> Evp(const EVP_CIPHER* c, const Bytes& key, bool enc = true) {
    return std::make_shared<EvpBlock>(c, key, enc);
}

// Twofish and Square have no libcrypto primitive: their block function comes from the class
// itself (checked against its published vectors by the block-cipher tests), keyed directly.
template <class C>
OracleCipher ClassBlock(const Bytes& key) {
    auto c = std::make_shared<C>();
    c->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    // EncodeBlock does not touch the feedback register, so one instance can serve as the plain
    // function E for all blocks.
    return {c->BufSize(), [c](uint8_t* b) { c->EncodeBlock(b); }, {c}};
}

OracleCipher MakeOracle(TVexCryptoAlgorithm algorithm, const std::string& password) {
    // Both digests are computed up front. The choice decides which one is the key: 16 bytes for
    // the 128-bit ciphers, DES and Square, 32 bytes for the others.
    const Bytes d128 = Digest(HashClassOf<THash_RipeMD128>(), password);
    const Bytes d256 = Digest(HashClassOf<THash_RipeMD256>(), password);
    switch (algorithm) {
        case craRijndael_128: {
            auto e = Evp(EVP_aes_128_ecb(), d128);
            return {16, [e](uint8_t* b) { (*e)(b); }, {e}};
        }
        case craRijndael_256: {
            auto e = Evp(EVP_aes_256_ecb(), d256);
            return {16, [e](uint8_t* b) { (*e)(b); }, {e}};
        }
        case craDES_Single: {
            // DES takes 8 key bytes, so only the first half of the 16-byte digest is used.
            auto e = Evp(EVP_des_ecb(), Slice(d128, 0, 8));
            return {8, [e](uint8_t* b) { (*e)(b); }, {e}};
        }
        case craDES_Triple: {
            // Three DES lanes; bytes 4-7 and 8-11 change places between the passes; the third
            // key is 8 zero bytes because the digest has only 16.
            auto e1 = Evp(EVP_des_ecb(), Slice(d128, 0, 8));
            // The middle pass decrypts with the second half of the digest, following the encrypt,
            // decrypt, encrypt order of triple DES.
            auto d2 = Evp(EVP_des_ecb(), Slice(d128, 8, 8), false);
            auto e3 = Evp(EVP_des_ecb(), Bytes(8, 0));
            return {24,
                    [e1, d2, e3](uint8_t* b) {
                        auto lanes = [b](const EvpBlock& f) {
                            for (int i = 0; i < 24; i += 8) f(b + i);
                        };
                        // Exchanges the right half of the first lane with the left half of the
                        // second; bytes 16 to 23 stay where they are. Without the swaps the result
                        // would be plain triple DES on each 8-byte lane.
                        auto swap = [b] { std::swap_ranges(b + 4, b + 8, b + 8); };
                        lanes(*e1);
                        swap();
                        lanes(*d2);
                        swap();
                        lanes(*e3);
                    },
                    {e1, d2, e3}};
        }
        case craBlowfish: {
            auto e = Evp(EVP_bf_ecb(), d256);
            return {8, [e](uint8_t* b) { (*e)(b); }, {e}};
        }
        case craTwofish_128:
            return ClassBlock<TCipher_Twofish>(d128);
        case craTwofish_256:
            return ClassBlock<TCipher_Twofish>(d256);
        case craSquare:
            return ClassBlock<TCipher_Square>(d128);
    }
    // Reached only for a value outside the enumeration. The result has block size 0 and no
    // function, so OracleEncrypt, which divides by the size, must be given one of the eight
    // choices.
    return {};
}

// The per-buffer sequence from its equations: F starts as the fill block; whole blocks
// C := E(P xor F), F := C xor F; a tail is xored with E(F).
Bytes OracleEncrypt(TVexCryptoAlgorithm algorithm, const std::string& password, Bytes data) {
    const OracleCipher o = MakeOracle(algorithm, password);
    const size_t b = static_cast<size_t>(o.BlockSize);
    // The register starts as the fill block itself, not as its encryption. This matches keying
    // with the cipher's own vector, and differs from keying with a null one.
    Bytes f(b, CipherVectorFillByte);
    // For 40 bytes this is 40 with 8-byte blocks, 32 with 16-byte blocks and 24 with 24-byte
    // blocks, leaving tails of 0, 8 and 16 bytes.
    const size_t whole = data.size() - data.size() % b;
    for (size_t i = 0; i < whole; i += b) {
        for (size_t j = 0; j < b; ++j) data[i + j] ^= f[j];
        o.E(data.data() + i);
        // Must follow the encryption, since the register takes in the ciphertext and not the
        // plaintext.
        for (size_t j = 0; j < b; ++j) f[j] ^= data[i + j];
    }
    Bytes k = f;
    o.E(k.data());
    for (size_t i = whole; i < data.size(); ++i) data[i] ^= k[i - whole];
    return data;
}

// Gives the bytes 7, 20, 33 and so on, repeating only after 256. As the result depends on n alone,
// tests build it again to compare instead of keeping a copy.
Bytes Plain(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 7);
    return b;
}

// 300 printable characters from '!' to 'z', far longer than the 64-byte block of the hashes.
const std::string kLongPassword = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += static_cast<char>('!' + i % 90);
    return s;
}();
const std::vector<std::string> kPasswords = {"", "a", kLongPassword};
// Sizes on and around the 8-, 16- and 24-byte blocks. 4056 is a whole number of 8- and 24-byte
// blocks but leaves 8 bytes over for the 16-byte ciphers.
const size_t kSizes[] = {0, 1, 7, 8, 15, 16, 17, 24, 40, 256, 4056};

TEST(Security, KnownAnswersOfTheEightChoices) {
    for (int a = 0; a < CryptoAlgorithmCount; ++a) {
        const auto algorithm = static_cast<TVexCryptoAlgorithm>(a);
        for (const std::string& password : kPasswords) {
            for (size_t size : kSizes) {
                SCOPED_TRACE(testing::Message() << CryptoAlgorithmNames[a] << " password length "
                                                << password.size() << " size " << size);
                const Bytes plain = Plain(size);
                Bytes data = plain;
                EncryptBuffer(algorithm, data.data(), static_cast<int32_t>(size), password);
                EXPECT_EQ(data, OracleEncrypt(algorithm, password, plain));
                if (size > 0) {
                    // For one byte this holds because the key byte is not 0 for these passwords. A
                    // newly added password could by chance, about once in 256, leave a single byte
                    // unchanged.
                    EXPECT_NE(data, plain);
                }
                DecryptBuffer(algorithm, data.data(), static_cast<int32_t>(size), password);
                EXPECT_EQ(data, plain);
            }
        }
    }
}

// The stored bytes of each choice: 40 bytes (whole blocks and, for the 16- and 24-byte
// ciphers, a tail) under the password "a". Encrypted files depend on these never changing.
TEST(Security, StoredFormatIsFixed) {
    // Indexed by the enumeration value, so the rows must keep the order of the choices.
    const char* expected[CryptoAlgorithmCount] = {
        "7f632498e5837170161be298c7416fc00ab733dba2533507a96308ad3bdf6028989d5938505336b7",
        "c81607d49678d7690cd3e53304b434e86e313b6e791df4401b2beeeb168e3b1e70de36bb3404c896",
        "07717727ee45975b5a316e74db1b3d315814581677bc2ff8020d3f8b9c1dcabb00f3da0da9b6183b",
        "a0abb605e4b92b426be6432b8588e5f6452560185d624f75284a1ab6f55c6abf6c721fc4ac2f3721",
        "936908b58469f4b1f78ddb46b723430b20cc21c1503c18c9abc939093932313740883509e504a36a",
        "f76f8dc11f80e3c616109c129cfa339a3bbb235d693c0074b63dffeb1e4628b6ea749e0ec8365c8f",
        "36935e18df67be75dd560dda95f781d95de59252737685dcc92eafbf753e65216beaca1134f25126",
        "516820b151aad6ff661d82c12082d6b14af70abf8eade6bdbfcf0b737050d12f71dda645548ac145",
    };
    for (int a = 0; a < CryptoAlgorithmCount; ++a) {
        Bytes data = Plain(40);
        EncryptBuffer(static_cast<TVexCryptoAlgorithm>(a), data.data(), 40, "a");
        std::string hex;
        // Writes the high half of each byte first, so 0x7f becomes "7f".
        for (uint8_t x : data) hex += "0123456789abcdef"[x >> 4], hex += "0123456789abcdef"[x & 15];
        EXPECT_EQ(hex, expected[a]) << CryptoAlgorithmNames[a];
    }
}

// Kept ciphers give exactly what the full sequence (create, hash class, key with the cipher's
// own vector, code, free) gives, also after other choices and passwords pushed them out.
TEST(Security, KeptCiphersMatchTheFullSequence) {
    // The second round asks again for choices that 15 other combinations have followed since, so
    // results from kept and newly built ciphers are both compared.
    for (int round = 0; round < 2; ++round) {
        for (int a = 0; a < CryptoAlgorithmCount; ++a) {
            for (const std::string& password : {std::string("one"), std::string("two")}) {
                const auto algorithm = static_cast<TVexCryptoAlgorithm>(a);
                const TVexCryptoChoice choice = CryptoChoice(algorithm);
                // Create keys the cipher with its default hash. The two lines below replace that
                // key: the hash class must be set first, and passing the cipher's own vector keeps
                // the fill block as the start.
                std::unique_ptr<TCipher> c = TCipher::Create(choice.CipherClass, password);
                c->SetHashClass(choice.HashClass);
                c->InitKey(password, c->Vector());
                // 100 bytes leave a 4-byte tail for 8-, 16- and 24-byte blocks alike, so each
                // choice uses both rules.
                Bytes expected = Plain(100);
                c->EncodeBuffer(expected.data(), expected.data(), 100);

                Bytes data = Plain(100);
                EncryptBuffer(algorithm, data.data(), 100, password);
                EXPECT_EQ(data, expected) << a << password;
            }
        }
    }
}

TEST(Security, UnknownChoiceRaisesAndLeavesBuffer) {
    // 8 is the first value after the eight choices.
    for (int id : {8, 9, 100, 255}) {
        const auto algorithm = static_cast<TVexCryptoAlgorithm>(id);
        EXPECT_FALSE(IsValidCryptoAlgorithm(algorithm));
        Bytes data = Plain(64);
        EXPECT_THROW(EncryptBuffer(algorithm, data.data(), 64, "pw"), ECipherException);
        EXPECT_THROW(DecryptBuffer(algorithm, data.data(), 64, "pw"), ECipherException);
        EXPECT_EQ(data, Plain(64));
    }
}

TEST(Security, BuffersAreIndependentAndPasswordSensitive) {
    // Shared leading whole blocks give shared leading ciphertext blocks.
    Bytes a = Plain(64), b = Plain(64);
    // Byte 40 lies in the third block, bytes 32 to 47. The two blocks before it do not depend on
    // it and stay equal; the third differs.
    b[40] ^= 1;
    EncryptBuffer(craRijndael_128, a.data(), 64, "pw");
    EncryptBuffer(craRijndael_128, b.data(), 64, "pw");
    EXPECT_EQ(Slice(a, 0, 32), Slice(b, 0, 32));
    EXPECT_NE(Slice(a, 32, 16), Slice(b, 32, 16));

    // A wrong password or another choice deciphers to other bytes, without an error.
    Bytes c = Plain(64);
    EncryptBuffer(craTwofish_256, c.data(), 64, "right");
    Bytes wrong = c;
    DecryptBuffer(craTwofish_256, wrong.data(), 64, "wrong");
    EXPECT_NE(wrong, Plain(64));
    Bytes other = c;
    // The same password gives another key here, because the 128-bit choice hashes it with a
    // different class.
    DecryptBuffer(craTwofish_128, other.data(), 64, "right");
    EXPECT_NE(other, Plain(64));
}

TEST(Security, ConcurrentCallersGetTheirOwnCiphers) {
    // Computed once before the threads start and then only read by them.
    const Bytes expected = OracleEncrypt(craBlowfish, "t", Plain(4056));
    std::vector<std::thread> threads;
    // Each thread writes just its own element, so no lock is needed. With vector<bool>
    // neighbouring elements would share a byte and the writes would collide.
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Bytes data = Plain(4056);
                EncryptBuffer(craBlowfish, data.data(), 4056, "t");
                ok[static_cast<size_t>(t)] += data == expected;
            }
        });
    // The counters may be read only after all threads have ended. They are compared here once,
    // instead of asserting inside the threads.
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, std::vector<int>(4, 50));
}

TEST(Security, CipherRegistry) {
    // Expects the single default entry, so tests that change the registry must put it back before
    // they end.
    const auto initial = CipherRegistry();
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_EQ(initial[0].Text, "Rijndael=");
    EXPECT_EQ(initial[0].CipherClass, CipherClassOf<TCipher_Rijndael>());

    EXPECT_FALSE(RegisterCipherClass(nullptr, "x", "y"));
    // Registering a class again replaces its entry instead of adding one, and the blanks around
    // the name are trimmed.
    EXPECT_TRUE(RegisterCipherClass(CipherClassOf<TCipher_Rijndael>(), "  AES ", "FIPS-197"));
    // With an empty name the entry takes the class name without its TCipher_ prefix.
    EXPECT_TRUE(RegisterCipherClass(CipherClassOf<TCipher_3TDES>(), "", "lanes"));
    const auto now = CipherRegistry();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].Text, "AES=FIPS-197");
    EXPECT_EQ(now[1].Text, "3TDES=lanes");
    // The registry is shared by the whole process, so the starting state is restored for other
    // tests.
    ClearCipherRegistry();
    RegisterDefaultCipher();
    EXPECT_EQ(CipherRegistry()[0].Text, "Rijndael=");
}

TEST(Security, Names) {
    // The name table is indexed by the enumeration, so the first and last entries show that the
    // two still line up.
    EXPECT_STREQ(CryptoAlgorithmNames[craRijndael_128], "Rijndael_128");
    EXPECT_STREQ(CryptoAlgorithmNames[craSquare], "Square");
    EXPECT_EQ(TVexPassword{}.CryptoAlgorithm, craRijndael_128);
}

}  // namespace
}  // namespace vex
