// Page encryption of the eight choices against libcrypto's AES-128 on the same 4,096-byte page.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "engine/foundation/crypto/security.h"

namespace {

// Times encrypting and decrypting a single page in place, for the algorithm numbers 0 to 7 and for
// libcrypto's AES-128 as a yardstick. A run starts from the same patterned page, and each
// iteration then works on the output of the one before. BM_Encrypt beside BM_EncryptKeyingEachPage
// shows what creating and keying a cipher adds to a page.
constexpr int32_t kPage = 4096;

std::vector<uint8_t> Page() {
    std::vector<uint8_t> b(kPage);
    // The cast keeps the low byte: i = 37 gives 259, stored as 3. As 7 is odd, all 256 byte values
    // occur before the pattern repeats.
    for (int32_t i = 0; i < kPage; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
    return b;
}

void SetLabel(benchmark::State& state) {
    // The benchmark's argument is both the algorithm's enum value and the index of its name, so
    // the two must keep the same order.
    state.SetLabel(vex::CryptoAlgorithmNames[static_cast<size_t>(state.range(0))]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}

void BM_Encrypt(benchmark::State& state) {
    const auto algorithm = static_cast<vex::TVexCryptoAlgorithm>(state.range(0));
    std::vector<uint8_t> page = Page();
    for (auto _ : state) {
        vex::EncryptBuffer(algorithm, page.data(), kPage, "password");
        benchmark::DoNotOptimize(page.data());
    }
    SetLabel(state);
}
BENCHMARK(BM_Encrypt)->DenseRange(0, 7);

void BM_Decrypt(benchmark::State& state) {
    const auto algorithm = static_cast<vex::TVexCryptoAlgorithm>(state.range(0));
    std::vector<uint8_t> page = Page();
    for (auto _ : state) {
        // The page was never encrypted, so the output means nothing; only the work of decrypting
        // is measured.
        vex::DecryptBuffer(algorithm, page.data(), kPage, "password");
        benchmark::DoNotOptimize(page.data());
    }
    SetLabel(state);
}
BENCHMARK(BM_Decrypt)->DenseRange(0, 7);

// What every page would cost if the cipher were created and keyed for it.
void BM_EncryptKeyingEachPage(benchmark::State& state) {
    const auto algorithm = static_cast<vex::TVexCryptoAlgorithm>(state.range(0));
    std::vector<uint8_t> page = Page();
    for (auto _ : state) {
        // The cipher is created, keyed and destroyed inside the timed loop.
        auto cipher = vex::CreateKeyedCipher(algorithm, "password");
        cipher->EncodeBuffer(page.data(), page.data(), kPage);
        benchmark::DoNotOptimize(page.data());
    }
    SetLabel(state);
}
BENCHMARK(BM_EncryptKeyingEachPage)->DenseRange(0, 7);

// Reference: libcrypto AES-128 in CBC (chained like the page mode), restarted at every page.
void OpenSslAes128(benchmark::State& state, bool encrypt) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    // The page is exactly 256 blocks of 16 bytes, so no padding is needed. With padding on,
    // decryption would hold back the last block until a final call, which this loop does not make.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> page = Page();
    for (auto _ : state) {
        int n = 0;
        // The null arguments keep the cipher and the key schedule, and -1 keeps the direction.
        // Only the chain restarts from the IV, so the loop pays no keying cost.
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1);
        EVP_CipherUpdate(ctx, page.data(), &n, page.data(), kPage);
        benchmark::DoNotOptimize(page.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}
void BM_OpenSSL_AES128_CBC_Encrypt(benchmark::State& state) {
    OpenSslAes128(state, true);
}
void BM_OpenSSL_AES128_CBC_Decrypt(benchmark::State& state) {
    OpenSslAes128(state, false);
}
BENCHMARK(BM_OpenSSL_AES128_CBC_Encrypt);
BENCHMARK(BM_OpenSSL_AES128_CBC_Decrypt);

}  // namespace
