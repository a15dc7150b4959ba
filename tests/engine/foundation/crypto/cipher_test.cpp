// Tests of the cipher framework and modes against known answers.
#include "engine/foundation/crypto/cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/foundation/core/streams.h"
#include "engine/foundation/crypto/block_ciphers.h"

namespace vex {
namespace {

using Bytes = std::vector<uint8_t>;

// AES block primitive of libcrypto, the independent oracle for the mode equations below.
class AesOracle {
  public:
    // A 16-byte key selects AES-128 and a key of another length selects AES-256, which reads 32
    // bytes, so callers pass 16 or 32 bytes. The member initializers have created both contexts
    // before this body runs.
    explicit AesOracle(const Bytes& key) {
        const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
        EVP_EncryptInit_ex(FEnc, c, nullptr, key.data(), nullptr);
        EVP_DecryptInit_ex(FDec, c, nullptr, key.data(), nullptr);
        // With padding on, decryption would hold back the last full block until a final call, and
        // Run would see 0 bytes instead of 16. Off, each 16-byte update yields its block at once,
        // so one context serves any number of independent blocks.
        EVP_CIPHER_CTX_set_padding(FEnc, 0);
        EVP_CIPHER_CTX_set_padding(FDec, 0);
    }
    ~AesOracle() {
        EVP_CIPHER_CTX_free(FEnc);
        EVP_CIPHER_CTX_free(FDec);
    }
    void E(uint8_t* b) const { Run(FEnc, b); }
    void D(uint8_t* b) const { Run(FDec, b); }

  private:
    // Transforms one block in place through a local buffer. ASSERT_EQ leaves only this function,
    // so after a failure b keeps its old bytes and the test goes on to its own comparison.
    static void Run(EVP_CIPHER_CTX* ctx, uint8_t* b) {
        int n = 0;
        uint8_t out[16];
        ASSERT_EQ(EVP_CipherUpdate(ctx, out, &n, b, 16), 1);
        ASSERT_EQ(n, 16);
        std::memcpy(b, out, 16);
    }
    EVP_CIPHER_CTX* FEnc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* FDec = EVP_CIPHER_CTX_new();
};

constexpr int B = 16;

// The length of a decides the length of the result; b must be at least as long.
Bytes Xor(const Bytes& a, const Bytes& b) {
    Bytes r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] ^ b[i];
    return r;
}

// The modes written from their defining equations. data becomes the output (for the MAC modes it
// is left alone); f is the feedback register.
struct ModeOracle {
    // Held by reference, so the AesOracle must outlive this object.
    const AesOracle& A;
    // Used only by the ECB tail. It lasts from one Run to the next, so a decoding run starts with
    // the block the encoding run left.
    Bytes Scratch;

    // The argument is taken by value, so encrypting the feedback register yields a key block
    // without changing the register itself.
    Bytes Enc(Bytes f) const {
        A.E(f.data());
        return f;
    }
    Bytes Dec(Bytes c) const {
        A.D(c.data());
        return c;
    }
    // Handles the r bytes left after the whole blocks: they are xored with the start of E(f), then
    // f becomes E(f) xor f. The data never enters the register here, so the same call serves
    // encoding and decoding.
    void Tail(uint8_t* p, int r, Bytes& f) const {
        const Bytes k = Enc(f);
        for (int i = 0; i < r; ++i) p[i] ^= k[i];
        f = Xor(k, f);
    }
    // Drops the oldest byte and appends x, so the register keeps its 16 bytes.
    static void ShiftIn(Bytes& f, uint8_t x) {
        f.erase(f.begin());
        f.push_back(x);
    }

    // Splits the data into whole blocks and a tail of r bytes: for 40 bytes whole is 32 and r is
    // 8. Both data and f are updated in place, so f afterwards is the register the cipher should
    // hold.
    void Run(TCipherMode mode, bool encode, Bytes& data, Bytes& f) {
        const int n = static_cast<int>(data.size());
        const int whole = n - n % B;
        const int r = n - whole;
        auto block = [&](int i) { return Bytes(data.begin() + i, data.begin() + i + B); };
        auto put = [&](int i, const Bytes& v) { std::copy(v.begin(), v.end(), data.begin() + i); };
        switch (mode) {
            case cmCTS:
                for (int i = 0; i < whole; i += B) {
                    // The input block is copied before put overwrites it, because the decoding
                    // branch still needs the ciphertext to advance f.
                    const Bytes x = block(i);
                    if (encode) {
                        const Bytes c = Enc(Xor(x, f));
                        put(i, c);
                        // The register collects every ciphertext block so far, unlike CBC, where
                        // it holds just the last one. Decoding does the same with the incoming x.
                        f = Xor(c, f);
                    } else {
                        put(i, Xor(Dec(x), f));
                        f = Xor(x, f);
                    }
                }
                if (r > 0) Tail(data.data() + whole, r, f);
                break;
            case cmCBC:
                for (int i = 0; i < whole; i += B) {
                    const Bytes x = block(i);
                    if (encode) {
                        put(i, Enc(Xor(x, f)));
                        // Read after put, so this is the ciphertext just written, not the
                        // plaintext. Swapping the two lines would chain on the plaintext.
                        f = block(i);
                    } else {
                        put(i, Xor(Dec(x), f));
                        f = x;
                    }
                }
                if (r > 0) Tail(data.data() + whole, r, f);
                break;
            case cmCFB:
                // One block encryption per byte, using only its first byte as key. There is no
                // tail case, since each length is handled bytewise.
                for (int i = 0; i < n; ++i) {
                    const uint8_t k = Enc(f)[0];
                    // The ciphertext byte feeds the register in both directions, and it must be
                    // taken before data[i] changes: when encoding it is the result, when decoding
                    // the input.
                    const uint8_t c = encode ? data[i] ^ k : data[i];
                    data[i] ^= k;
                    ShiftIn(f, c);
                }
                break;
            case cmOFB:
                for (int i = 0; i < n; ++i) {
                    const uint8_t k = Enc(f)[0];
                    data[i] ^= k;
                    // The key byte itself is fed back, so the key stream does not depend on the
                    // data and encoding equals decoding.
                    ShiftIn(f, k);
                }
                break;
            case cmECB:
                // f is neither read nor changed in this mode, so the expected feedback stays equal
                // to the vector.
                for (int i = 0; i < whole; i += B) put(i, encode ? Enc(block(i)) : Dec(block(i)));
                if (r > 0) {
                    // The tail is encrypted over the scratch block, whose other bytes are
                    // left from before; the test sets them to a known state first.
                    Bytes t = Scratch;
                    std::copy(data.begin() + whole, data.end(), t.begin());
                    // The tail is encrypted in the decoding direction too, which is why decoding
                    // does not give the plaintext back when r is not 0.
                    t = Enc(t);
                    std::copy(t.begin(), t.begin() + r, data.begin() + whole);
                    Scratch = t;
                }
                break;
            case cmCTSMAC:
            case cmCBCMAC:
                for (int i = 0; i < whole; i += B) {
                    // data is only read; the result of a MAC mode is the register. CTSMAC and
                    // CBCMAC differ in whether the old register is mixed into the new one.
                    const Bytes e = Enc(Xor(block(i), f));
                    f = mode == cmCTSMAC ? Xor(e, f) : e;
                }
                // The same register step as in Tail, but no key bytes are applied to the data.
                if (r > 0) f = Xor(Enc(f), f);
                break;
            case cmCFBMAC:
                // The argument is computed from the old register before ShiftIn changes it, so the
                // byte shifted in is the one CFB would have output.
                for (int i = 0; i < n; ++i) ShiftIn(f, data[i] ^ Enc(f)[0]);
                break;
        }
    }
};

// A fixed seed gives the same bytes on each run, so a failure can be repeated. The low 8 bits of
// each generator value are kept.
Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes Hash128(const std::string& s) {
    THash_RipeMD128 h;
    h.Init();
    h.Calc(s.data(), static_cast<int32_t>(s.size()));
    h.Done();
    return Bytes(h.DigestKey(), h.DigestKey() + 16);
}

// Copies the register, so a value taken now is not changed by later calls on c.
Bytes FeedbackOf(const TCipher& c) {
    return Bytes(c.Feedback(), c.Feedback() + c.BufSize());
}

TEST(Cipher, ModesFollowTheirEquations) {
    const Bytes key = RandomBytes(16, 1);
    const Bytes iv = RandomBytes(16, 2);
    const AesOracle aes(key);
    // The loop and the mac test rely on the enumerators being consecutive, with the MAC modes
    // after all the others.
    for (int m = cmCTS; m <= cmCFBMAC; ++m) {
        const auto mode = static_cast<TCipherMode>(m);
        const bool mac = mode >= cmCTSMAC;
        // The sizes lie around the 16-byte block: empty, a tail alone, exact blocks, and blocks
        // with a tail, such as 17 = 16 + 1 and 100 = 96 + 4.
        for (int size : {0, 1, 15, 16, 17, 40, 64, 100}) {
            SCOPED_TRACE(testing::Message() << "mode " << m << " size " << size);
            const Bytes plain = RandomBytes(static_cast<size_t>(size), 3 + size);
            TCipher_Rijndael c;
            c.Init(key.data(), 16, iv.data());
            c.SetMode(mode);
            // A known scratch block for the ECB tail rule: encrypting a whole block leaves it.
            ModeOracle oracle{aes, Bytes(16, 0)};  // FBuffer is zero after Init

            Bytes expected = plain;
            Bytes f = iv;
            oracle.Run(mode, true, expected, f);
            // The 0xEE fill makes an untouched output visible: a MAC mode must leave it as it is,
            // and the other modes must replace it.
            Bytes out(plain.size(), 0xEE);
            c.EncodeBuffer(plain.data(), out.data(), size);
            // The MAC modes write nothing.
            EXPECT_EQ(out, mac ? Bytes(plain.size(), 0xEE) : expected);
            EXPECT_EQ(FeedbackOf(c), f);
            if (mac) continue;

            // Decoding in place restores the plaintext and leaves the same feedback as the
            // encoder (in ECB, where the tail rule is not invertible, only whole blocks).
            c.Done();
            // The encoder left its register at the end of the chain. Done brings it back to the
            // vector, which is where the oracle's f2 starts as well.
            Bytes back = out;
            c.DecodeBuffer(back.data(), back.data(), size);
            Bytes f2 = iv;
            Bytes oracleBack = out;
            oracle.Run(mode, false, oracleBack, f2);
            EXPECT_EQ(back, oracleBack);
            EXPECT_EQ(FeedbackOf(c), f2);
            if (mode != cmECB) {
                EXPECT_EQ(back, plain);
            }
        }
    }
}

TEST(Cipher, InitKeyDerivesKeyAndVector) {
    const Bytes key = Hash128("secret");
    const AesOracle aes(key);
    Bytes fill(16, CipherVectorFillByte);

    TCipher_Rijndael c;
    // Must come before InitKey, which hashes the password with this class. RIPEMD-128 gives 16
    // bytes, hence AES-128 and the 10 rounds checked below; the default hash would give a 32-byte
    // key.
    c.SetHashClass(HashClassOf<THash_RipeMD128>());
    c.InitKey("secret", nullptr);
    EXPECT_TRUE(c.Initialized());
    EXPECT_TRUE(c.GetFlag(CipherFlagKeyFromInitKey));
    EXPECT_EQ(static_cast<TCipher_Rijndael&>(c).Rounds(), 10);
    Bytes vector = fill;
    aes.E(vector.data());  // a nil vector argument: the encrypted fill block
    EXPECT_EQ(Bytes(c.Vector(), c.Vector() + 16), vector);
    EXPECT_EQ(FeedbackOf(c), vector);
    // The digest is overwritten by its own encryption.
    Bytes digest = Xor(key, vector);
    // This is the first chaining step applied to the digest, E(P xor F) with P the key and F the
    // vector. The register checked above is nevertheless back at the vector.
    aes.E(digest.data());
    EXPECT_EQ(Bytes(c.GetHash()->DigestKey(), c.GetHash()->DigestKey() + 16), digest);

    // Its own vector as argument keeps the fill block.
    c.InitKey("secret", c.Vector());
    EXPECT_EQ(Bytes(c.Vector(), c.Vector() + 16), fill);
    Bytes block = RandomBytes(16, 9);
    // The first block is E(P xor F) with F now the plain fill block. No Done is needed, because
    // InitKey has just set the register.
    Bytes expected = Xor(block, fill);
    aes.E(expected.data());
    c.EncodeBuffer(block.data(), block.data(), 16);
    EXPECT_EQ(block, expected);
}

// Create with a password keys through the default hash (RIPEMD-256: a 32-byte key).
TEST(Cipher, CreateWithPasswordUsesDefaultHash) {
    auto c = TCipher::Create(CipherClassOf<TCipher_Rijndael>(), "pw");
    EXPECT_EQ(c->HashClass(), HashClassOf<THash_RipeMD256>());
    THash_RipeMD256 h;
    h.Init();
    h.Calc("pw", 2);
    h.Done();
    const AesOracle aes(Bytes(h.DigestKey(), h.DigestKey() + 32));
    Bytes vector(16, CipherVectorFillByte);
    // Encrypted twice in all: once here to get the vector, and once more below to get the key
    // bytes for the tail. The 8 data bytes are less than a block, so only the tail rule applies.
    aes.E(vector.data());
    Bytes data(8, 0x11);
    Bytes expected = data;
    aes.E(vector.data());  // tail rule: xor with E(F), F = vector
    for (int i = 0; i < 8; ++i) expected[i] ^= vector[i];
    c->EncodeBuffer(data.data(), data.data(), 8);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(TCipher::MaxKeySize(CipherClassOf<TCipher_Rijndael>()), 32);
}

TEST(Cipher, NotInitializedRaisesAndLeavesBuffer) {
    // An empty password leaves the new cipher without a key, unlike the "pw" case above.
    auto c = TCipher::Create(CipherClassOf<TCipher_Rijndael>(), "");
    // 20 bytes are one whole block and a 4-byte tail, so a write on either path would show in the
    // comparison after the three failing calls.
    Bytes data(20, 0x42);
    try {
        c->EncodeBuffer(data.data(), data.data(), 20);
        FAIL();
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 3);
        EXPECT_STREQ(e.what(),
                     "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    }
    EXPECT_THROW(c->DecodeBuffer(data.data(), data.data(), 20), ECipherException);
    EXPECT_THROW(c->CodeBuffer(data.data(), 20, paEncode), ECipherException);
    EXPECT_EQ(data, Bytes(20, 0x42));
    c->InitKey("k", nullptr);
    // Protect discards the keyed state, so coding fails again until the next Init or InitKey.
    c->Protect();
    EXPECT_FALSE(c->Initialized());
    EXPECT_THROW(c->EncodeBuffer(data.data(), data.data(), 20), ECipherException);
}

TEST(Cipher, FeedbackContinuesUntilDone) {
    TCipher_Rijndael c;
    c.InitKey("chain", nullptr);
    const Bytes plain = RandomBytes(32, 5);
    Bytes once = plain;
    c.EncodeBuffer(once.data(), once.data(), 32);
    c.Done();
    Bytes twice = plain;
    // Splitting at 16 keeps both pieces whole blocks. A split inside a block would apply the tail
    // rule in the middle and give other bytes than the single call.
    c.EncodeBuffer(twice.data(), twice.data(), 16);
    c.EncodeBuffer(twice.data() + 16, twice.data() + 16, 16);
    EXPECT_EQ(twice, once);
    c.Done();
    Bytes restart = plain;
    c.EncodeBuffer(restart.data(), restart.data(), 16);
    c.Done();
    // After Done the second half is coded from the vector instead of from the first half's
    // register, so it must equal the same bytes coded alone, as second is below.
    c.EncodeBuffer(restart.data() + 16, restart.data() + 16, 16);
    EXPECT_EQ(Bytes(restart.begin(), restart.begin() + 16), Bytes(once.begin(), once.begin() + 16));
    Bytes second = Bytes(plain.begin() + 16, plain.end());
    c.Done();
    c.EncodeBuffer(second.data(), second.data(), 16);
    EXPECT_EQ(Bytes(restart.begin() + 16, restart.end()), second);
}

TEST(Cipher, KeySizeIsCutNeverRefused) {
    const Bytes key = RandomBytes(40, 6);
    TCipher_Rijndael a, b, z, zero;
    // With no vector given, the vector is derived by encrypting with the key, so equal vectors
    // show that equal keys were used: 40 bytes are cut to 32, and a size of -5 counts as 0.
    a.Init(key.data(), 40, nullptr);
    b.Init(key.data(), 32, nullptr);
    EXPECT_EQ(Bytes(a.Vector(), a.Vector() + 16), Bytes(b.Vector(), b.Vector() + 16));
    z.Init(key.data(), -5, nullptr);
    const Bytes none(16, 0);
    zero.Init(none.data(), 0, nullptr);
    EXPECT_EQ(Bytes(z.Vector(), z.Vector() + 16), Bytes(zero.Vector(), zero.Vector() + 16));
}

// A chain encodes from the far end inwards and decodes the other way round.
TEST(Cipher, BlowfishRoundTrip) {
    auto b = TCipher::Create(CipherClassOf<TCipher_Blowfish>(), "inner");
    // With 8-byte blocks, 50 bytes are six blocks and a 2-byte tail, so both rules are covered.
    const Bytes plain = RandomBytes(50, 7);
    Bytes data = plain;
    b->EncodeBuffer(data.data(), data.data(), 50);
    b->Done();
    b->DecodeBuffer(data.data(), data.data(), 50);
    EXPECT_EQ(data, plain);
    Bytes blk = plain;
    // Works on the bare block without the feedback register, so no Done is needed between the two
    // calls. Only the first 8 bytes of blk change.
    b->EncodeBlock(blk.data());
    b->DecodeBlock(blk.data());
    EXPECT_EQ(Bytes(blk.begin(), blk.begin() + 8), Bytes(plain.begin(), plain.begin() + 8));
}

TEST(Cipher, ChainedProtections) {
    auto a = TCipher::Create(CipherClassOf<TCipher_Rijndael>(), "outer");
    TCipher* b = TCipher::Create(CipherClassOf<TCipher_Blowfish>(), "inner").release();
    // Ownership passes from the released pointer to the reference count: a holds the only
    // reference, and b stays usable as a raw pointer only while a lives.
    a->SetProtection(b);
    EXPECT_EQ(b->RefCount(), 1);

    const Bytes plain = RandomBytes(50, 7);
    Bytes data = plain;
    a->CodeBuffer(data.data(), 50, paEncode);

    auto refA = TCipher::Create(CipherClassOf<TCipher_Rijndael>(), "outer");
    auto refB = TCipher::Create(CipherClassOf<TCipher_Blowfish>(), "inner");
    Bytes expected = plain;
    // The protection runs first and the outer cipher over its result. Two separate ciphers
    // reproduce the order, each with its own register.
    refB->EncodeBuffer(expected.data(), expected.data(), 50);
    refA->EncodeBuffer(expected.data(), expected.data(), 50);
    EXPECT_EQ(data, expected);

    // Works straight after the encoding without Done, so CodeBuffer starts each call from the
    // vector.
    a->CodeBuffer(data.data(), 50, paDecode);
    EXPECT_EQ(data, plain);

    EXPECT_THROW(a->CodeBuffer(data.data(), 50, paWipe), rtl::Exception);

    try {
        // a already leads to b, so this link would close a ring that neither the coding walk nor
        // the reference counts could end. The refused link leaves b without a protection.
        b->SetProtection(a.get());
        FAIL();
    } catch (const EProtection& e) {
        EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
    }
    EXPECT_EQ(b->GetProtection(), nullptr);
    // a's destruction releases b (its only reference): the leak checker sees the rest.
}

TEST(Cipher, CodeStringRoundTrip) {
    auto c = TCipher::Create(CipherClassOf<TCipher_Rijndael>(), "text");
    std::string source(5000, 'x');
    // 31 is odd, so each run of 256 characters holds all byte values, zero included: the length
    // must come from the string and not from a terminator.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 31);
    const std::string text = c->CodeString(source, paEncode, -1);
    // Base64 writes 4 characters for each 3 bytes begun: 5000 bytes give 1667 groups, so 6668
    // characters.
    EXPECT_EQ(text.size(), (source.size() + 2) / 3 * 4);
    EXPECT_EQ(c->CodeString(text, paDecode, -1), source);
    EXPECT_EQ(c->CodeString("", paEncode, -1), "");
    // paCalc runs the cipher over the bytes (the feedback moves) but gives them back unchanged.
    c->Done();
    EXPECT_EQ(c->CodeString("abc", paCalc, -1), "YWJj");
    EXPECT_NE(FeedbackOf(*c), Bytes(c->Vector(), c->Vector() + 16));
}

// Streams are coded in 4096-byte pieces with the feedback running on; a 24-byte cipher thus
// applies its tail rule at every piece. Source and dest may be one stream.
TEST(Cipher, CodeStreamInPlaceAndCodeFile) {
    const Bytes plain = RandomBytes(10000, 11);
    TVexMemoryStream stream;
    stream.Write(plain.data(), 10000);
    auto c = TCipher::Create(CipherClassOf<TCipher_3TDES>(), "stream");
    // A null destination means the stream is rewritten in place, and -1 means its whole length,
    // although the write above left the position at the end.
    c->CodeStream(&stream, nullptr, -1, paEncode);

    auto ref = TCipher::Create(CipherClassOf<TCipher_3TDES>(), "stream");
    Bytes expected = plain;
    // The pieces are 4096, 4096 and 1808 bytes. As 4096 is 170 blocks of 24 plus 16, each full
    // piece ends in a 16-byte tail and the last in an 8-byte one. One call over all 10000 bytes
    // would give other output.
    for (int32_t i = 0; i < 10000; i += 4096)
        ref->EncodeBuffer(expected.data() + i, expected.data() + i, std::min(4096, 10000 - i));
    Bytes coded(10000);
    stream.SetPosition(0);
    ASSERT_EQ(stream.Read(coded.data(), 10000), 10000);
    EXPECT_EQ(coded, expected);

    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/vex_cipher_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string src = std::string(dir) + "/plain.bin", dst = std::string(dir) + "/coded.bin";
    {
        // The inner scope closes the file before CodeFile opens it.
        TVexFileStream f(src, fmCreate);
        f.Write(plain.data(), 10000);
    }
    c->CodeFile(src, dst, paEncode);
    c->CodeFile(dst, "", paDecode);  // in place
    {
        TVexFileStream f(dst, fmOpenRead);
        Bytes back(10000);
        ASSERT_EQ(f.Size(), 10000);
        ASSERT_EQ(f.Read(back.data(), 10000), 10000);
        EXPECT_EQ(back, plain);
    }
    EXPECT_EQ(THash::CalcFile(HashClassOf<THash_RipeMD128>(), dst),
              THash::CalcBuffer(HashClassOf<THash_RipeMD128>(), plain.data(), 10000));
    // Both files go first, because rmdir removes only an empty directory.
    std::remove(src.c_str());
    std::remove(dst.c_str());
    rmdir(dir);
}

TEST(Cipher, FrameworkMessages) {
    TCipher_Rijndael c;
    try {
        TCipher::SelfTest(CipherClassOf<TCipher_Rijndael>());
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Not implemented 14");
    }
    try {
        TProtection::Identity();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Not implemented 13");
    }
    const uint8_t x[3] = {1, 2, 3}, y[3] = {1, 5, 0};
    // The first differing pair decides: index 1 gives 2 - 5 = -3, and the later 3 against 0 is not
    // looked at.
    EXPECT_EQ(CompareBytes(x, y, 3), -3);
    EXPECT_EQ(CompareBytes(x, x, 3), 0);
}

}  // namespace
}  // namespace vex
