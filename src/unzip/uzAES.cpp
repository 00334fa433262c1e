/*
 * Decrypts AES-encrypted entries in counter mode and authenticates them with HMAC-SHA1 over the
 * ciphertext. A start call comes first: StartAesEntry reads the salt and the two-byte verifier,
 * StartWithSalt derives keys from the password, and StartWithKeys checks the verifier and sets up
 * the ECB cipher and the MAC. AesDecryptBuffer can then be called any number of times; the Impl's
 * counter, saved block and position carry a partial key-stream block from one buffer to the next.
 * FinishAesEntry ends the entry with the first ten MAC bytes.
 */
#include "unzip/uzAES.h"

#include "support/uzSStrm.h"

#include <algorithm>
#include <cstring>
#include <endian.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

// Strengths 1, 2 and 3 give salts of 8, 12 and 16 bytes; the key length is twice the salt length.
int AesSaltLength(int Strength) {
    switch (Strength) {
    case 1:
        return 8;
    case 2:
        return 12;
    case 3:
        return 16;
    default:
        return 0;
    }
}

struct TAesContext::Impl {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* macAlgorithm = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    uint64_t counter = 0;
    uint8_t block[16] = {};
    // Index into block of the next key-stream byte to use; 16 means block is used up.
    int position = 16; // 16: the next byte needs a new key-stream block
    // Key stream for a whole chunk is made in one call: counter blocks in, key stream out.
    std::vector<uint8_t> counters;
    std::vector<uint8_t> stream;

    Impl() {
        cipher = EVP_CIPHER_CTX_new();
        macAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (cipher == nullptr || macAlgorithm == nullptr) throw std::bad_alloc();
    }
    ~Impl() {
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(macAlgorithm);
        EVP_CIPHER_CTX_free(cipher);
        OPENSSL_cleanse(block, sizeof block);
        if (!stream.empty()) OPENSSL_cleanse(stream.data(), stream.size());
    }

    void clear() {
        EVP_MAC_CTX_free(mac);
        mac = nullptr;
        counter = 0;
        position = 16;
        std::memset(block, 0, sizeof block);
    }

    // Encrypts the next n counter blocks into stream: the counter in the first eight bytes of
    // a block, least significant byte first, the other eight zero.
    void makeKeyStream(size_t blocks) {
        // Buffers only grow; since later calls rewrite only the first eight bytes of each block,
        // the zeroed upper eight bytes stay zero.
        if (counters.size() < blocks * 16) {
            counters.assign(blocks * 16, 0);
            stream.resize(blocks * 16);
        }
        uint8_t* c = counters.data();
        for (size_t i = 0; i < blocks; ++i, c += 16) {
            // Pre-incremented, so the first block of an entry uses counter 1.
            const uint64_t value = htole64(++counter);
            std::memcpy(c, &value, 8);
        }
        int out = 0;
        // ECB without padding turns each counter block into one key-stream block, so the output
        // length equals the input length.
        EVP_EncryptUpdate(cipher, stream.data(), &out, counters.data(),
                          static_cast<int>(blocks * 16));
    }
};

namespace {

// Buffer ^= KeyStream, eight bytes at a time.
void xorInto(uint8_t* __restrict Buffer, const uint8_t* __restrict KeyStream, size_t Length) {
    size_t i = 0;
    for (; i + 8 <= Length; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, Buffer + i, 8);
        std::memcpy(&b, KeyStream + i, 8);
        a ^= b;
        std::memcpy(Buffer + i, &a, 8);
    }
    for (; i < Length; ++i)
        Buffer[i] ^= KeyStream[i];
}

} // namespace

TAesContext::TAesContext() : FImpl(std::make_unique<Impl>()) {}
TAesContext::~TAesContext() = default;

bool TAesContext::StartAesEntry(const std::string& Password, TStream& Archive, int Strength) {
    int saltLength = AesSaltLength(Strength);
    int64_t start = Archive.Position();
    uint8_t salt[16];
    uint8_t verifier[2];
    // The salt-length check comes first, so an unknown strength reads nothing from Archive.
    bool ok = saltLength > 0 && Archive.Read(salt, saltLength) == saltLength &&
              Archive.Read(verifier, 2) == 2 && StartWithSalt(Password, salt, Strength, verifier);
    if (!ok) Archive.Seek(start, soFromBeginning);
    return ok;
}

bool TAesContext::StartWithSalt(const std::string& Password, const uint8_t* Salt, int Strength,
                                const uint8_t Verifier[2]) {
    // Resets the counter and the position, so every entry's key stream starts again at counter 1.
    FImpl->clear();
    if (AesSaltLength(Strength) == 0 || Password.size() > AesMaxPasswordLength) return false;
    uint8_t derived[AesDerivedMaxLength];
    AesDeriveKeys(Password, Salt, Strength, derived);
    const bool match = StartWithKeys(derived, Strength, Verifier);
    OPENSSL_cleanse(derived, sizeof derived);
    return match;
}

bool TAesContext::StartWithKeys(const uint8_t* Derived, int Strength, const uint8_t Verifier[2]) {
    Impl& s = *FImpl;
    s.clear();
    const int keyLength = AesSaltLength(Strength) * 2; // 16, 24, 32
    if (keyLength == 0) return false;
    // The derived bytes hold the cipher key, then the MAC key, then the verifier; at strength 3
    // these are bytes 0–31, 32–63 and 64–65.
    bool match = Derived[2 * keyLength] == Verifier[0] && Derived[2 * keyLength + 1] == Verifier[1];
    if (match) {
        const EVP_CIPHER* type = keyLength == 16   ? EVP_aes_128_ecb()
                                 : keyLength == 24 ? EVP_aes_192_ecb()
                                                   : EVP_aes_256_ecb();
        EVP_EncryptInit_ex(s.cipher, type, nullptr, Derived, nullptr);
        EVP_CIPHER_CTX_set_padding(s.cipher, 0);
        s.mac = EVP_MAC_CTX_new(s.macAlgorithm);
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                               OSSL_PARAM_construct_end()};
        if (s.mac == nullptr ||
            EVP_MAC_init(s.mac, Derived + keyLength, static_cast<size_t>(keyLength), params) != 1)
            match = false;
    }
    return match;
}

void TAesContext::AesDecryptBuffer(uint8_t* Buffer, size_t Length) {
    Impl& s = *FImpl;
    if (Length == 0) return;
    // The MAC must see the ciphertext, so it is updated before the buffer is decrypted in place.
    if (s.mac != nullptr) EVP_MAC_update(s.mac, Buffer, Length);
    size_t i = 0;
    // Finish the block begun by the previous buffer.
    while (i < Length && s.position < 16)
        Buffer[i++] ^= s.block[s.position++];
    if (i == Length) return;
    size_t rest = Length - i;
    // Example: with position 16 and Length 40, rest is 40 and 3 blocks (48 stream bytes) are made;
    // the last block is saved and position becomes 40 − 32 = 8, so the next buffer first uses its
    // bytes 8–15.
    size_t blocks = (rest + 15) / 16;
    s.makeKeyStream(blocks);
    const uint8_t* ks = s.stream.data();
    xorInto(Buffer + i, ks, rest);
    // Keep the last block for the bytes of the next buffer.
    std::memcpy(s.block, ks + (blocks - 1) * 16, 16);
    s.position = static_cast<int>(rest - (blocks - 1) * 16);
}

std::string TAesContext::FinishAesEntry() {
    Impl& s = *FImpl;
    uint8_t code[EVP_MAX_MD_SIZE];
    size_t length = 0;
    // With no MAC, or when the MAC fails, the result is ten zero bytes.
    if (s.mac == nullptr || EVP_MAC_final(s.mac, code, &length, sizeof code) != 1 ||
        length < AesAuthCodeLength)
        return std::string(AesAuthCodeLength, '\0');
    // The MAC is freed, so a second call returns zeros until the next start.
    EVP_MAC_CTX_free(s.mac);
    s.mac = nullptr;
    return std::string(reinterpret_cast<char*>(code), AesAuthCodeLength);
}
