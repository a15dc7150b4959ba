// Buffer encryption by database choice, with a cache of keyed ciphers guarded by its own mutex;
// a cipher is taken out while in use and wiped when dropped.
#include "engine/foundation/crypto/security.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>

#include "engine/foundation/crypto/block_ciphers.h"
#include "platform/rtl/format.h"

namespace vex {

namespace {

// Zeroing comes first because clear only drops the length and would leave the old characters in
// the string's storage.
void Wipe(std::string& s) {
    WipeKey(s.data(), s.size());
    s.clear();
}

// Keyed ciphers, most recently used first. A caller takes a cipher out while using it, so two
// threads never share one.
class TCipherCache {
  public:
    static constexpr size_t Capacity = 8;

    ~TCipherCache() { Clear(); }

    // Finds a keyed cipher by algorithm and password, searching from the most recently used end,
    // and moves it out of the list. The caller then owns it outright and hands it back through
    // Give. On a miss a new cipher is keyed, so two threads asking for the same pair at once each
    // get their own.
    std::unique_ptr<TCipher> Take(TVexCryptoAlgorithm algorithm, const std::string& password) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
                if (it->Algorithm == algorithm && it->Password == password) {
                    std::unique_ptr<TCipher> cipher = std::move(it->Cipher);
                    Wipe(it->Password);
                    FEntries.erase(it);
                    return cipher;
                }
        }
        // The inner block has already released the lock here, so building and keying a cipher does
        // not hold up other threads that use the cache.
        return CreateKeyedCipher(algorithm, password);
    }

    // Puts a cipher at the front without looking for an equal entry, so one algorithm and password
    // may be held several times after parallel use. Each copy counts towards Capacity.
    void Give(TVexCryptoAlgorithm algorithm, const std::string& password,
              std::unique_ptr<TCipher> cipher) {
        std::lock_guard<std::mutex> guard(FLock);
        FEntries.push_front(Entry{algorithm, password, std::move(cipher)});
        // With eight entries kept, the push makes nine and the one at the back, the least recently
        // used, is dropped. Its password is wiped by hand because the string's destructor frees
        // the storage without zeroing it.
        while (FEntries.size() > Capacity) {
            Wipe(FEntries.back().Password);
            FEntries.pop_back();
        }
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(FLock);
        for (Entry& e : FEntries) Wipe(e.Password);
        FEntries.clear();
    }

  private:
    struct Entry {
        TVexCryptoAlgorithm Algorithm;
        std::string Password;
        std::unique_ptr<TCipher> Cipher;
    };
    std::mutex FLock;
    std::list<Entry> FEntries;
};

TCipherCache& Cache() {
    static TCipherCache cache;
    return cache;
}

// The cipher belongs to this function between Take and Give. If coding throws, it is destroyed
// here and never goes back to the cache, so a later call cannot pick up one stopped halfway.
void CodePageBuffer(TVexCryptoAlgorithm algorithm, void* buffer, int32_t size,
                    const std::string& password, bool encrypt) {
    std::unique_ptr<TCipher> cipher = Cache().Take(algorithm, password);
    // Back to the initial vector: the same state as a freshly keyed cipher.
    cipher->Done();
    if (encrypt)
        cipher->EncodeBuffer(buffer, buffer, size);
    else
        cipher->DecodeBuffer(buffer, buffer, size);
    Cache().Give(algorithm, password, std::move(cipher));
}

std::mutex RegistryLock;
// The reference is to shared data: hold RegistryLock for as long as it is used, as the callers
// below do.
std::vector<TCipherRegistryEntry>& Registry() {
    static std::vector<TCipherRegistryEntry> registry;
    return registry;
}

// Strips spaces, tabs and line ends from both ends and keeps those inside. For "  a b " first is 2
// and last is 4, so three characters, "a b", are returned; a blank text gives an empty one.
std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

bool IsValidCryptoAlgorithm(TVexCryptoAlgorithm algorithm) {
    // The enum's underlying type is unsigned, so a byte read from a file cannot be negative and
    // the upper bound is the only test needed.
    return static_cast<int32_t>(algorithm) < CryptoAlgorithmCount;
}

// The 128 and 256 variants of Rijndael and Twofish share one cipher class and differ only in the
// hash. A byte above 7 matches no case and reaches the throw.
TVexCryptoChoice CryptoChoice(TVexCryptoAlgorithm algorithm) {
    const THashClass rmd128 = HashClassOf<THash_RipeMD128>();
    const THashClass rmd256 = HashClassOf<THash_RipeMD256>();
    switch (algorithm) {
        case craRijndael_128:
            return {CipherClassOf<TCipher_Rijndael>(), rmd128};
        case craRijndael_256:
            return {CipherClassOf<TCipher_Rijndael>(), rmd256};
        case craDES_Single:
            return {CipherClassOf<TCipher_1DES>(), rmd128};
        case craDES_Triple:
            return {CipherClassOf<TCipher_3TDES>(), rmd128};
        case craBlowfish:
            return {CipherClassOf<TCipher_Blowfish>(), rmd256};
        case craTwofish_128:
            return {CipherClassOf<TCipher_Twofish>(), rmd128};
        case craTwofish_256:
            return {CipherClassOf<TCipher_Twofish>(), rmd256};
        case craSquare:
            return {CipherClassOf<TCipher_Square>(), rmd128};
    }
    throw ECipherException(
        0, rtl::Format("Unknown encryption algorithm %d", static_cast<int32_t>(algorithm)));
}

std::unique_ptr<TCipher> CreateKeyedCipher(TVexCryptoAlgorithm algorithm,
                                           const std::string& password) {
    const TVexCryptoChoice choice = CryptoChoice(algorithm);
    // Keying in the constructor would be overridden by InitKey below: create unkeyed.
    std::unique_ptr<TCipher> cipher = TCipher::Create(choice.CipherClass, std::string());
    // The hash class has to be in place before InitKey, which turns the password into the key.
    cipher->SetHashClass(choice.HashClass);
    cipher->InitKey(password, cipher->Vector());
    return cipher;
}

void EncryptBuffer(TVexCryptoAlgorithm algorithm, void* buffer, int32_t size,
                   const std::string& password) {
    CodePageBuffer(algorithm, buffer, size, password, true);
}

void DecryptBuffer(TVexCryptoAlgorithm algorithm, void* buffer, int32_t size,
                   const std::string& password) {
    CodePageBuffer(algorithm, buffer, size, password, false);
}

void ClearCipherCache() {
    Cache().Clear();
}

bool RegisterCipherClass(TCipherClass cipherClass, const std::string& name,
                         const std::string& description) {
    if (cipherClass == nullptr) return false;
    std::string n = Trim(name);
    if (n.empty()) {
        // For TCipher_1DES, dropping the T leaves Cipher_1DES, and cutting through the underscore
        // leaves 1DES. A class name without an underscore loses only its leading T.
        n = cipherClass->ClassName;
        if (!n.empty() && n[0] == 'T') n.erase(0, 1);
        const size_t underscore = n.find('_');
        if (underscore != std::string::npos) n.erase(0, underscore + 1);
    }
    std::lock_guard<std::mutex> guard(RegistryLock);
    auto& registry = Registry();
    const std::string text = n + "=" + description;
    // Entries are matched by class and not by name, so registering a class again changes its text
    // in place, while two classes may carry the same name.
    for (auto& entry : registry)
        if (entry.CipherClass == cipherClass) {
            entry.Text = text;
            return true;
        }
    registry.push_back({text, cipherClass});
    return true;
}

std::vector<TCipherRegistryEntry> CipherRegistry() {
    std::lock_guard<std::mutex> guard(RegistryLock);
    // The vector is copied while the lock is held, so the caller can walk the result without
    // locking.
    return Registry();
}

void RegisterDefaultCipher() {
    RegisterCipherClass(CipherClassOf<TCipher_Rijndael>(), "", "");
}

void ClearCipherRegistry() {
    std::lock_guard<std::mutex> guard(RegistryLock);
    Registry().clear();
}

}  // namespace vex
