// The block ciphers against published known-answer vectors and, where OpenSSL has the algorithm,
// against OpenSSL as an independent oracle.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/blowfish.h>
#include <openssl/des.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/crypto/block_ciphers.h"

namespace vex {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives the ciphers through their class objects, so one loop can serve different block and key
// sizes: Blocks makes an instance, keys it and passes the data block by block. Expected bytes come
// from hex strings read by Hex, or from OpenSSL given the same key and data. Random input comes
// from generators with fixed seeds, so a failure repeats. Later tests go through EncodeBuffer and
// DecodeBuffer, where modes, tails and carried feedback matter. The choice between AES
// instructions and tables is shared by all instances, so tests that change it must put it back.
Bytes Hex(std::string_view s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    return out;
}

// Values wrap at 256 through the cast. Range(80, 7), for example, holds 7 to 86.
Bytes Range(int n, int from = 0) {
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(from + i);
    return b;
}

// The generator is taken by reference, so successive calls continue one sequence and give
// different bytes. The low eight bits of each output are kept.
Bytes Random(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// The order matters: TestVectorIsNotImplemented matches its messages to these entries by index.
const TCipherClass AllClasses[] = {
    CipherClassOf<TCipher_Rijndael>(), CipherClassOf<TCipher_Blowfish>(),
    CipherClassOf<TCipher_1DES>(),     CipherClassOf<TCipher_3DES>(),
    CipherClassOf<TCipher_3TDES>(),    CipherClassOf<TCipher_Twofish>(),
    CipherClassOf<TCipher_Square>()};

// Each block of data through EncodeBlock (or DecodeBlock) of a cipher keyed by Init with key.
Bytes Blocks(TCipherClass cls, const Bytes& key, Bytes data, bool decode = false) {
    // A new instance for each call means that no key or feedback from an earlier call can affect
    // the result.
    auto c = cls->NewInstance(nullptr);
    c->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    const auto b = static_cast<size_t>(c->BufSize());
    // A partial last block would make the loop below work past the end of data.
    EXPECT_EQ(data.size() % b, 0u);
    for (size_t i = 0; i < data.size(); i += b)
        decode ? c->DecodeBlock(data.data() + i) : c->EncodeBlock(data.data() + i);
    // data is the function's own copy, changed in place, so the caller's input stays as it was and
    // can be compared afterwards.
    return data;
}

// One known answer. The length of Key also selects the variant, as with the 16, 24 and 32 byte
// Rijndael rows.
struct Vector {
    TCipherClass Class;
    Bytes Key, Plain, Cipher;
};

TEST(BlockCiphers, PublishedVectors) {
    const auto aes = CipherClassOf<TCipher_Rijndael>();
    const auto des = CipherClassOf<TCipher_1DES>();
    const auto tdes = CipherClassOf<TCipher_3DES>();
    const auto bf = CipherClassOf<TCipher_Blowfish>();
    const auto tf = CipherClassOf<TCipher_Twofish>();
    const Bytes zero8(8), zero16(16);
    // These 24 bytes serve three rows: the first byte alone, the first seven, and the whole key.
    const Bytes bfKey = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const Bytes bfPlain = Hex("FEDCBA9876543210");
    const std::vector<Vector> vectors = {
        // FIPS-197 appendix C
        {aes, Range(16), Hex("00112233445566778899aabbccddeeff"),
         Hex("69c4e0d86a7b0430d8cdb78070b4c55a")},
        {aes, Range(24), Hex("00112233445566778899aabbccddeeff"),
         Hex("dda97ca4864cdfe06eaf70a0ec0d7191")},
        {aes, Range(32), Hex("00112233445566778899aabbccddeeff"),
         Hex("8ea2b7ca516745bfeafc49904b496089")},
        // DES: the classic worked example, FIPS 81, and the SP 800-17 tables
        {des, Hex("133457799BBCDFF1"), Hex("0123456789ABCDEF"), Hex("85E813540F0AB405")},
        {des, Hex("0123456789ABCDEF"), Hex("4E6F772069732074"), Hex("3FA40E8A984D4815")},
        {des, Hex("0E329232EA6D0D73"), Hex("8787878787878787"), Hex("0000000000000000")},
        {des, Hex("0101010101010101"), Hex("95F8A5E5DD31D900"), Hex("8000000000000000")},
        {des, Hex("8001010101010101"), Hex("0000000000000000"), Hex("95A8D72813DAA94D")},
        // Three-key triple DES, SP 800-67 example
        {tdes, Hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"), Hex("5468652071756663"),
         Hex("A826FD8CE53B855F")},
        {tdes, Hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"), Hex("6B2062726F776E20"),
         Hex("CCE21C8112256FE6")},
        // Blowfish: the designer's published set
        {bf, zero8, zero8, Hex("4EF997456198DD78")},
        {bf, Hex("FFFFFFFFFFFFFFFF"), Hex("FFFFFFFFFFFFFFFF"), Hex("51866FD5B85ECB8A")},
        {bf, Hex("3000000000000000"), Hex("1000000000000001"), Hex("7D856F9A613063F2")},
        {bf, Hex("0123456789ABCDEF"), Hex("1111111111111111"), Hex("61F9C3802281B096")},
        {bf, Hex("FEDCBA9876543210"), Hex("0123456789ABCDEF"), Hex("0ACEAB0FC6A0A28D")},
        {bf, Bytes(bfKey.begin(), bfKey.begin() + 1), bfPlain, Hex("F9AD597C49DB005E")},
        {bf, Bytes(bfKey.begin(), bfKey.begin() + 7), bfPlain, Hex("8BB77032F960629D")},
        {bf, bfKey, bfPlain, Hex("05044B62FA52D080")},
        // Twofish: the designers' known answers
        {tf, zero16, zero16, Hex("9F589F5CF6122C32B6BFEC2F2AE8C35A")},
        {tf, Hex("0123456789ABCDEFFEDCBA98765432100011223344556677"), zero16,
         Hex("CFD1D2E5A9BE9CDF501F13B892BD2248")},
        {tf, Hex("0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF"), zero16,
         Hex("37527BE0052334B89F0CFCCAE87CFA20")},
        // Square: the known answer of the designers' reference code, which pins the word order,
        // key schedule and tables of TCipher_Square
        {CipherClassOf<TCipher_Square>(), Range(16), Range(16),
         Hex("7C3491D94994E70F0EC2E7A5CCB5A14F")},
    };
    for (const auto& v : vectors) {
        // The loop shares its checks among the rows, so the trace names the cipher and key length
        // of a failing one.
        SCOPED_TRACE(std::string(v.Class->ClassName) + " key bytes " +
                     std::to_string(v.Key.size()));
        EXPECT_EQ(Blocks(v.Class, v.Key, v.Plain), v.Cipher);
        // Decoding starts from the published bytes, not from the output of the line above, so an
        // encoding error cannot hide a matching one in decoding.
        EXPECT_EQ(Blocks(v.Class, v.Key, v.Cipher, true), v.Plain);
    }
}

// The designers' chained table: key and plaintext of step i+1 come from steps i and i-1.
TEST(BlockCiphers, TwofishChainedKnownAnswers) {
    const auto tf = CipherClassOf<TCipher_Twofish>();
    const struct {
        size_t KeySize;
        const char* After49;
    } cases[] = {{16, "5D9D4EEFFA9151575524F115815A12E0"},
                 {24, "E75449212BEEF9F4A390BD860A640941"},
                 {32, "37FE26FF1CF66175F5DDF4C33B97A205"}};
    for (const auto& c : cases) {
        // The chain starts from an all-zero key and plaintext. The vectors are zero-filled by
        // their constructors, so nothing else is needed.
        Bytes key(c.KeySize), plain(16), cipher;
        for (int i = 1; i <= 49; ++i) {
            cipher = Blocks(tf, key, plain);
            // The new key is the old plaintext followed by the start of the old key.
            Bytes next(plain);
            // A 16-byte key takes nothing from the old key here, a 24-byte key takes its first 8
            // bytes, and a 32-byte key its first 16.
            next.insert(next.end(), key.begin(), key.begin() + static_cast<long>(c.KeySize - 16));
            key = next;
            // Must follow the building of the key, which still needs the old plaintext.
            plain = cipher;
        }
        // The single comparison covers the 49 steps together, because an error in an earlier step
        // changes the key and plaintext of those after it.
        EXPECT_EQ(cipher, Hex(c.After49)) << c.KeySize;
    }
}

TEST(BlockCiphers, ShortKeysAreZeroPadded) {
    const Bytes key = Hex("8B3F1C0A77D2E9456601F0C3A5B79D2E4C");
    // Holds 24 bytes, enough for one block of TCipher_3TDES. Ciphers with smaller blocks use the
    // front part.
    const Bytes plain = Hex("00112233445566778899AABBCCDDEEFF0123456789ABCDEF");
    const struct {
        TCipherClass Class;
        size_t Short, Padded;
    } cases[] = {
        {CipherClassOf<TCipher_Rijndael>(), 1, 16},  {CipherClassOf<TCipher_Rijndael>(), 11, 16},
        {CipherClassOf<TCipher_Rijndael>(), 17, 24}, {CipherClassOf<TCipher_Rijndael>(), 20, 24},
        {CipherClassOf<TCipher_Rijndael>(), 25, 32}, {CipherClassOf<TCipher_Twofish>(), 5, 16},
        {CipherClassOf<TCipher_Twofish>(), 20, 24},  {CipherClassOf<TCipher_Twofish>(), 30, 32},
        {CipherClassOf<TCipher_Square>(), 10, 16},   {CipherClassOf<TCipher_1DES>(), 5, 8},
        {CipherClassOf<TCipher_3DES>(), 16, 24},     {CipherClassOf<TCipher_3TDES>(), 16, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Class->ClassName) + " " + std::to_string(c.Short));
        Bytes k(key.begin(), key.begin() + static_cast<long>(c.Short));
        Bytes padded = k;
        padded.resize(c.Padded);
        Bytes p(plain.begin(), plain.begin() + c.Class->Sizes.BufSize);
        EXPECT_EQ(Blocks(c.Class, k, p), Blocks(c.Class, padded, p));
    }
    // A 20-byte key is AES-192 on it and 4 zero bytes, in 12 rounds.
    Bytes k(key.begin(), key.begin() + 20), padded = k;
    padded.resize(24);
    TCipher_Rijndael r;
    r.Init(k.data(), 20, nullptr);
    EXPECT_EQ(r.Rounds(), 12);
    AES_KEY ref;
    AES_set_encrypt_key(padded.data(), 192, &ref);
    Bytes expected(16);
    AES_encrypt(plain.data(), expected.data(), &ref);
    EXPECT_EQ(
        Blocks(CipherClassOf<TCipher_Rijndael>(), k, Bytes(plain.begin(), plain.begin() + 16)),
        expected);
}

TEST(BlockCiphers, LongKeysAreCut) {
    // Has to be at least as long as the KeySize of each class, or taking the cut copy below would
    // run past its end.
    const Bytes key = Range(80, 7);
    for (TCipherClass cls : AllClasses) {
        const Bytes plain = Range(cls->Sizes.BufSize, 100);
        // KeySize is the most a cipher takes from a key, so the bytes after it must make no
        // difference to the result.
        const Bytes cut(key.begin(), key.begin() + cls->Sizes.KeySize);
        EXPECT_EQ(Blocks(cls, key, plain), Blocks(cls, cut, plain)) << cls->ClassName;
    }
}

// Random keys and blocks against OpenSSL, both with and without the AES instructions.
TEST(BlockCiphers, RijndaelMatchesOpenSSLOnBothPaths) {
    std::mt19937 rng(1);
    // The call returns the setting it replaces, which is kept so that it can be put back at the
    // end.
    const bool saved = SetRijndaelHardware(true);
    for (int keyBytes : {16, 24, 32}) {
        for (int n = 0; n < 20; ++n) {
            const Bytes key = Random(rng, static_cast<size_t>(keyBytes));
            const Bytes plain = Random(rng, 64);
            AES_KEY ref;
            // OpenSSL counts the key in bits, hence 8 * 16 = 128 for a 16-byte key.
            AES_set_encrypt_key(key.data(), 8 * keyBytes, &ref);
            Bytes expected(plain.size());
            for (size_t i = 0; i < plain.size(); i += 16)
                AES_encrypt(plain.data() + i, expected.data() + i, &ref);
            for (bool hardware : {false, true}) {
                SetRijndaelHardware(hardware);
                EXPECT_EQ(Blocks(CipherClassOf<TCipher_Rijndael>(), key, plain), expected)
                    << keyBytes << (hardware ? " hardware" : " tables");
                // Decodes OpenSSL's output, so this direction is checked on its own.
                EXPECT_EQ(Blocks(CipherClassOf<TCipher_Rijndael>(), key, expected, true), plain);
            }
        }
    }
    // Must come before the skip below, which returns from the test.
    SetRijndaelHardware(saved);
    // Placed after the loops, so the comparisons have run by the time a machine without the
    // instructions reports the test as skipped.
    if (!RijndaelHardwareAvailable()) GTEST_SKIP() << "no AES instructions: tables only";
}

// Restores the AES-instruction setting when a test ends, however it ends.
class RijndaelPaths : public testing::Test {
  protected:
    // Also runs when an assertion has ended the test body early, so the setting does not leak into
    // later tests.
    void TearDown() override { SetRijndaelHardware(FSaved); }
    // Initialised when the fixture is constructed, ahead of the test body. The call switches the
    // instructions on and returns the former setting, which is what gets stored.
    const bool FSaved = SetRijndaelHardware(true);
};

// Batches of blocks against one block at a time and OpenSSL, on both paths. The counts straddle
// the eight blocks the instructions take at once; the block after the batch must stay untouched,
// and the batch starts off 16-byte alignment.
TEST_F(RijndaelPaths, DecodeBlocksMatchesSingleBlocks) {
    std::mt19937 rng(5);
    for (int keyBytes : {16, 24, 32}) {
        const Bytes key = Random(rng, static_cast<size_t>(keyBytes));
        AES_KEY ref;
        // OpenSSL uses a separate key schedule for decryption, so the one for encryption would not
        // do here.
        AES_set_decrypt_key(key.data(), 8 * keyBytes, &ref);
        for (int count : {1, 3, 7, 8, 9, 16, 100}) {
            // One spare byte in front shifts the batch off alignment, and one spare block follows
            // it. For a count of 8 that makes 16 * 9 + 1 = 145 bytes.
            const Bytes data = Random(rng, 16 * static_cast<size_t>(count + 1) + 1);
            // Starts as a copy of the input, so the spare byte and the spare block keep their
            // values, and comparing whole vectors also catches a write outside the batch.
            Bytes expected = data;
            for (int i = 0; i < count; ++i)
                AES_decrypt(data.data() + 1 + 16 * i, expected.data() + 1 + 16 * i, &ref);
            for (bool hardware : {false, true}) {
                SCOPED_TRACE(testing::Message() << keyBytes << " key bytes, " << count
                                                << (hardware ? " blocks, hardware" : " blocks"));
                // Chosen before the cipher is made and keyed, so that key setup and decoding run
                // under the same setting.
                SetRijndaelHardware(hardware);
                TCipher_Rijndael c;
                c.Init(key.data(), keyBytes, nullptr);
                // Both begin from the same input, as each kind of call decodes in place.
                Bytes batch = data, single = data;
                c.DecodeBlocks(batch.data() + 1, count);
                for (int i = 0; i < count; ++i) c.DecodeBlock(single.data() + 1 + 16 * i);
                EXPECT_EQ(batch, expected);
                EXPECT_EQ(single, expected);
            }
        }
    }
    if (!RijndaelHardwareAvailable()) GTEST_SKIP() << "no AES instructions: tables only";
}

// TCipher_Rijndael decoding one block per call, as the base class does: the reference for the
// modes that decode in batches.
class SingleBlockRijndael : public TCipher_Rijndael {
  public:
    // Steps past the batch version of TCipher_Rijndael to the one in TCipher. Key setup and
    // DecodeBlock are still inherited, so the two classes differ just in how blocks are grouped.
    void DecodeBlocks(void* data, int32_t count) override { TCipher::DecodeBlocks(data, count); }
};

// Every mode through EncodeBuffer and DecodeBuffer: output and feedback equal to the reference on
// both paths, over buffers of 1 to 100 blocks (past the mode's batch) with and without a tail,
// continued by a second buffer without Done so that the feedback carries over.
TEST_F(RijndaelPaths, BuffersMatchSingleBlockDecodingInEveryMode) {
    std::mt19937 rng(6);
    const Bytes key = Random(rng, 32);
    // Walks the modes as integers, which relies on the enumerators from cmCTS to cmCFBMAC being
    // consecutive.
    for (int m = cmCTS; m <= cmCFBMAC; ++m) {
        const auto mode = static_cast<TCipherMode>(m);
        for (int count : {1, 3, 7, 8, 9, 100}) {
            // A tail of 5 leaves the last block incomplete: 9 blocks and a tail make 149 bytes.
            for (int tail : {0, 5}) {
                const auto size = static_cast<int32_t>(16 * count + tail);
                const Bytes plain = Random(rng, static_cast<size_t>(size));
                // Stays empty until the first path has stored its result. Buffers have at least 16
                // bytes, so empty can stand for not yet set.
                Bytes firstOutput;
                for (bool hardware : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "mode " << m << " size " << size
                                                    << (hardware ? " hardware" : " tables"));
                    SetRijndaelHardware(hardware);
                    TCipher_Rijndael c;
                    SingleBlockRijndael ref;
                    // The casts give both objects one pointer type, so a single loop can key them
                    // and set the mode identically.
                    for (TCipher* x : {static_cast<TCipher*>(&c), static_cast<TCipher*>(&ref)}) {
                        x->Init(key.data(), 32, nullptr);
                        x->SetMode(mode);
                    }
                    // Both through the same history (ECB's tail rule keeps its scratch block).
                    Bytes cipherText(plain.size()), refCipherText(plain.size());
                    c.EncodeBuffer(plain.data(), cipherText.data(), size);
                    ref.EncodeBuffer(plain.data(), refCipherText.data(), size);
                    EXPECT_EQ(cipherText, refCipherText);
                    // Starts the feedback afresh, so decoding begins from the same state as
                    // encoding did.
                    c.Done();
                    ref.Done();
                    Bytes out = cipherText, expected = cipherText;
                    // The second round takes the output of the first as its input. Those bytes
                    // need not be meaningful, since the check is that both ciphers agree on output
                    // and feedback.
                    for (int part = 0; part < 2; ++part) {
                        // Input and output are the same buffer, so the modes must keep the
                        // ciphertext they need for feedback before overwriting it.
                        c.DecodeBuffer(out.data(), out.data(), size);
                        ref.DecodeBuffer(expected.data(), expected.data(), size);
                        EXPECT_EQ(out, expected) << "part " << part;
                        EXPECT_EQ(Bytes(c.Feedback(), c.Feedback() + 16),
                                  Bytes(ref.Feedback(), ref.Feedback() + 16));
                    }
                    // Decoding restores the plaintext where the mode is invertible.
                    if (mode < cmCTSMAC && (mode != cmECB || tail == 0)) {
                        Bytes back = cipherText;
                        // The two rounds above have moved the feedback on, so it has to be reset
                        // before decoding from the beginning.
                        c.Done();
                        c.DecodeBuffer(back.data(), back.data(), size);
                        EXPECT_EQ(back, plain);
                    }
                    // Both paths give the same bytes.
                    if (firstOutput.empty())
                        firstOutput = out;
                    else
                        EXPECT_EQ(out, firstOutput);
                }
            }
        }
    }
}

// Builds the schedule for the eight key bytes numbered by part. Bytes beyond the end of the key
// stay zero: part 2 of a 16-byte key starts at 16 and is therefore all zeros.
void DesSchedule(const Bytes& key, size_t part, DES_key_schedule& ks) {
    DES_cblock k{};
    for (size_t i = 0; i < 8 && 8 * part + i < key.size(); ++i) k[i] = key[8 * part + i];
    // The unchecked call takes the key as it is. Random keys rarely have the odd parity that the
    // checked one demands.
    DES_set_key_unchecked(&k, &ks);
}

// Replaces eight bytes in place. Passing them through DES_cblock objects lets lane point anywhere
// into a larger buffer.
void DesLane(uint8_t* lane, DES_key_schedule& ks, int enc) {
    DES_cblock in, out;
    std::memcpy(in, lane, 8);
    DES_ecb_encrypt(&in, &out, &ks, enc);
    std::memcpy(lane, out, 8);
}

TEST(BlockCiphers, DesAndBlowfishMatchOpenSSL) {
    std::mt19937 rng(2);
    for (int n = 0; n < 30; ++n) {
        const Bytes plain = Random(rng, 8);
        Bytes expected = plain;
        // Single DES.
        const Bytes k1 = Random(rng, 8);
        DES_key_schedule a, b, c;
        DesSchedule(k1, 0, a);
        DesLane(expected.data(), a, DES_ENCRYPT);
        EXPECT_EQ(Blocks(CipherClassOf<TCipher_1DES>(), k1, plain), expected);
        // Triple DES with 24- and 16-byte keys: the latter's K3 is zero, not K1.
        for (size_t keyBytes : {24u, 16u}) {
            const Bytes k = Random(rng, keyBytes);
            // Parts 0, 1 and 2 are key bytes 0 to 7, 8 to 15 and 16 to 23. The schedules a and b
            // are simply overwritten for the next key.
            DesSchedule(k, 0, a), DesSchedule(k, 1, b), DesSchedule(k, 2, c);
            // A copy that can be modified, because the OpenSSL call takes its input through a
            // pointer to non-const data.
            Bytes in = plain;
            expected = plain;
            DES_ecb3_encrypt(reinterpret_cast<DES_cblock*>(in.data()),
                             reinterpret_cast<DES_cblock*>(expected.data()), &a, &b, &c,
                             DES_ENCRYPT);
            EXPECT_EQ(Blocks(CipherClassOf<TCipher_3DES>(), k, plain), expected) << keyBytes;
            // Decodes the bytes made by OpenSSL, so the check does not depend on the encoding
            // above.
            EXPECT_EQ(Blocks(CipherClassOf<TCipher_3DES>(), k, expected, true), plain);
        }
        // Blowfish over every key length.
        const Bytes kb = Random(rng, 1 + static_cast<size_t>(n) % 56);
        BF_KEY bk;
        BF_set_key(&bk, static_cast<int>(kb.size()), kb.data());
        expected.assign(8, 0);
        BF_ecb_encrypt(plain.data(), expected.data(), &bk, BF_ENCRYPT);
        EXPECT_EQ(Blocks(CipherClassOf<TCipher_Blowfish>(), kb, plain), expected) << kb.size();
    }
}

// 3TDES: three DES lanes; bytes 4-7 and 8-11 change places between the passes. The expected
// bytes are built lane by lane with OpenSSL's single DES.
Bytes ThreeLanesReference(const Bytes& key, Bytes b) {
    DES_key_schedule ks[3];
    // With a 16-byte key the third schedule comes from eight zero bytes, as DesSchedule fills in
    // what the key lacks.
    for (size_t i = 0; i < 3; ++i) DesSchedule(key, i, ks[i]);
    // Encrypt, decrypt, encrypt: the direction and the key depend on the pass and are the same for
    // the three lanes.
    const int dir[3] = {DES_ENCRYPT, DES_DECRYPT, DES_ENCRYPT};
    for (int pass = 0; pass < 3; ++pass) {
        // Exchanges the second half of the first lane with the first half of the second one. It
        // happens before passes 1 and 2, not before pass 0, so there are two exchanges in all.
        // Bytes 16 to 23 are not moved.
        if (pass > 0) std::swap_ranges(b.begin() + 4, b.begin() + 8, b.begin() + 8);
        for (int lane = 0; lane < 3; ++lane) DesLane(b.data() + 8 * lane, ks[pass], dir[pass]);
    }
    return b;
}

TEST(BlockCiphers, ThreeLaneTripleDesArrangement) {
    const auto cls = CipherClassOf<TCipher_3TDES>();
    std::mt19937 rng(3);
    for (size_t keyBytes : {16u, 24u}) {
        // The plaintext of 48 bytes makes two blocks of 24, so the loop below also shows that the
        // second block does not depend on the first.
        const Bytes key = Random(rng, keyBytes), plain = Random(rng, 48);
        Bytes expected;
        for (size_t i = 0; i < plain.size(); i += 24) {
            const Bytes e =
                ThreeLanesReference(key, Bytes(plain.begin() + i, plain.begin() + i + 24));
            expected.insert(expected.end(), e.begin(), e.end());
        }
        EXPECT_EQ(Blocks(cls, key, plain), expected);
        EXPECT_EQ(Blocks(cls, key, expected, true), plain);

        // Lane C is plain triple DES; lanes A and B mix, C does not.
        const Bytes c0 = Blocks(cls, key, Bytes(plain.begin(), plain.begin() + 24));
        EXPECT_EQ(Bytes(c0.begin() + 16, c0.end()),
                  Blocks(CipherClassOf<TCipher_3DES>(), key,
                         Bytes(plain.begin() + 16, plain.begin() + 24)));
        // Byte 0 lies in the two mixed lanes, bytes 0 to 15, and byte 20 in the separate lane,
        // bytes 16 to 23.
        for (int changed : {0, 20}) {
            Bytes p(plain.begin(), plain.begin() + 24);
            // Flips a single bit, the smallest change there is.
            p[static_cast<size_t>(changed)] ^= 1;
            const Bytes c1 = Blocks(cls, key, p);
            for (int i = 0; i < 24; ++i) {
                const bool inMixedLanes = i < 16;
                // Byte 20 may affect indices from 16 on, and byte 0 those below 16. For changed =
                // 0 and i = 17 the result is false, so that output byte must be equal.
                const bool mayChange = changed == 20 ? !inMixedLanes : inMixedLanes;
                if (!mayChange) {
                    EXPECT_EQ(c0[static_cast<size_t>(i)], c1[static_cast<size_t>(i)])
                        << changed << " " << i;
                }
            }
            // A change reaches every lane it can reach.
            if (changed == 0) {
                // Whole lanes are compared, because single bytes may agree by chance. The change
                // in byte 0 spreads through its lane in the first pass and reaches the second lane
                // by the exchange.
                EXPECT_NE(Bytes(c0.begin(), c0.begin() + 8), Bytes(c1.begin(), c1.begin() + 8));
                EXPECT_NE(Bytes(c0.begin() + 8, c0.begin() + 16),
                          Bytes(c1.begin() + 8, c1.begin() + 16));
            } else {
                EXPECT_NE(Bytes(c0.begin() + 16, c0.end()), Bytes(c1.begin() + 16, c1.end()));
            }
        }
    }
}

// Through the framework as the page manager drives it: password key, buffers with a tail.
TEST(BlockCiphers, BuffersRoundTripThroughEveryCipher) {
    std::mt19937 rng(4);
    // 4109 bytes leave a tail for each block size in use: 5 bytes with blocks of 8 or 24, and 13
    // with blocks of 16.
    const Bytes plain = Random(rng, 4096 + 13);
    for (TCipherClass cls : AllClasses) {
        SCOPED_TRACE(cls->ClassName);
        auto c = TCipher::Create(cls, "secret");
        // Keys the cipher from the password again, passing the vector the instance itself holds.
        c->InitKey("secret", c->Vector());
        Bytes data = plain;
        c->EncodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
        // Without this check, ciphers that left the buffer unchanged would pass the round trip.
        EXPECT_NE(data, plain);
        // A second instance does the decoding, so the data must be recoverable from the password
        // alone, with nothing carried over from the encoder.
        auto d = TCipher::Create(cls, "secret");
        d->InitKey("secret", d->Vector());
        d->DecodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(data, plain);
        // An empty key still gives a working cipher.
        const Bytes block = Range(cls->Sizes.BufSize);
        // The inner call encodes and the outer one decodes, each with its own instance, so Init
        // must derive the same key from zero bytes of input both times.
        EXPECT_EQ(Blocks(cls, {}, Blocks(cls, {}, block), true), block);
    }
}

TEST(BlockCiphers, TestVectorIsNotImplemented) {
    // Listed in the order of AllClasses, since the loop uses one index for both arrays.
    const char* messages[] = {"TCipher_Rijndael.TestVector not implemented 20",
                              "TCipher_Blowfish.TestVector not implemented 21",
                              "TCipher_1DES.TestVector not implemented",
                              "TCipher_3DES.TestVector not implemented 24",
                              "TCipher_3TDES.TestVector not implemented 25",
                              "TCipher_Twofish.TestVector not implemented 26",
                              "TCipher_Square.TestVector not implemented 27"};
    for (size_t i = 0; i < std::size(AllClasses); ++i) {
        auto c = AllClasses[i]->NewInstance(nullptr);
        try {
            c->TestVector();
            // Records the failure and carries on, so the remaining ciphers are still tried. FAIL
            // would leave the test here.
            ADD_FAILURE() << messages[i];
        } catch (const rtl::Exception& e) {
            EXPECT_STREQ(e.what(), messages[i]);
        }
    }
}

}  // namespace
}  // namespace vex
