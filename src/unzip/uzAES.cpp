// The key derivation hashes with SHA-1's block function directly (below); OpenSSL 3 still
// offers it, marked as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "unzip/uzAES.h"

#include "support/uzSStrm.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <stdexcept>
#include <vector>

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

namespace {

// One SHA-1 compression of a block holding a 20-byte message after a 64-byte key pad, started
// from the state the pad left (Start); the digest comes out big-endian. Only the five chaining
// words of Work are used.
inline void finishPaddedDigest(SHA_CTX& Work, const SHA_CTX& Start, const uint8_t Block[64],
                               uint8_t Digest[20]) {
    Work.h0 = Start.h0;
    Work.h1 = Start.h1;
    Work.h2 = Start.h2;
    Work.h3 = Start.h3;
    Work.h4 = Start.h4;
    SHA1_Transform(&Work, Block);
    const uint32_t h[5] = {__builtin_bswap32(Work.h0), __builtin_bswap32(Work.h1),
                           __builtin_bswap32(Work.h2), __builtin_bswap32(Work.h3),
                           __builtin_bswap32(Work.h4)};
    std::memcpy(Digest, h, sizeof h);
}

// PBKDF2 with HMAC-SHA1. Every entry of an archive derives its keys anew with 1000 iterations,
// so the pads are hashed once and each iteration costs exactly two block compressions.
void pbkdf2HmacSha1(const std::string& Password, const uint8_t* Salt, int SaltLength,
                    int Iterations, uint8_t* Out, int OutLength) {
    uint8_t key[SHA_CBLOCK] = {};
    if (Password.size() > SHA_CBLOCK)
        SHA1(reinterpret_cast<const uint8_t*>(Password.data()), Password.size(), key);
    else
        std::memcpy(key, Password.data(), Password.size());
    uint8_t pad[SHA_CBLOCK];
    SHA_CTX inner, outer;
    for (int i = 0; i < SHA_CBLOCK; ++i)
        pad[i] = key[i] ^ 0x36;
    SHA1_Init(&inner);
    SHA1_Update(&inner, pad, SHA_CBLOCK);
    for (int i = 0; i < SHA_CBLOCK; ++i)
        pad[i] = key[i] ^ 0x5C;
    SHA1_Init(&outer);
    SHA1_Update(&outer, pad, SHA_CBLOCK);

    // A 20-byte message after the 64-byte pad, padded as SHA-1 pads: 84 bytes = 672 bits.
    uint8_t block[SHA_CBLOCK] = {};
    block[20] = 0x80;
    block[62] = 0x02;
    block[63] = 0xA0;
    uint8_t u[SHA_DIGEST_LENGTH], t[SHA_DIGEST_LENGTH];
    SHA_CTX work;
    SHA1_Init(&work);
    for (uint32_t number = 1; OutLength > 0; ++number) {
        const uint8_t be[4] = {static_cast<uint8_t>(number >> 24),
                               static_cast<uint8_t>(number >> 16),
                               static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
        SHA_CTX c = inner;
        SHA1_Update(&c, Salt, static_cast<size_t>(SaltLength));
        SHA1_Update(&c, be, 4);
        SHA1_Final(block, &c); // the first message goes into the block's first 20 bytes
        finishPaddedDigest(work, outer, block, u);
        std::memcpy(t, u, sizeof t);
        for (int i = 1; i < Iterations; ++i) {
            std::memcpy(block, u, sizeof u);
            finishPaddedDigest(work, inner, block, u);
            std::memcpy(block, u, sizeof u);
            finishPaddedDigest(work, outer, block, u);
            for (int k = 0; k < SHA_DIGEST_LENGTH; ++k)
                t[k] ^= u[k];
        }
        const int n = std::min(OutLength, SHA_DIGEST_LENGTH);
        std::memcpy(Out, t, static_cast<size_t>(n));
        Out += n;
        OutLength -= n;
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(&work, sizeof work);
}

} // namespace

struct TAesContext::Impl {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* macAlgorithm = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    uint64_t counter = 0;
    uint8_t block[16] = {};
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

    // Encrypts the next n counter blocks into stream.
    void makeKeyStream(size_t blocks) {
        counters.resize(blocks * 16);
        stream.resize(blocks * 16 + 16);
        for (size_t i = 0; i < blocks; ++i) {
            ++counter;
            uint8_t* c = counters.data() + i * 16;
            for (int k = 0; k < 8; ++k)
                c[k] = static_cast<uint8_t>(counter >> (8 * k));
            std::memset(c + 8, 0, 8);
        }
        int out = 0;
        EVP_EncryptUpdate(cipher, stream.data(), &out, counters.data(),
                          static_cast<int>(blocks * 16));
    }
};

TAesContext::TAesContext() : FImpl(std::make_unique<Impl>()) {}
TAesContext::~TAesContext() = default;

bool TAesContext::StartAesEntry(const std::string& Password, TStream& Archive, int Strength) {
    int saltLength = AesSaltLength(Strength);
    int64_t start = Archive.Position();
    uint8_t salt[16];
    uint8_t verifier[2];
    bool ok = saltLength > 0 && Archive.Read(salt, saltLength) == saltLength &&
              Archive.Read(verifier, 2) == 2 && StartWithSalt(Password, salt, Strength, verifier);
    if (!ok) Archive.Seek(start, soFromBeginning);
    return ok;
}

bool TAesContext::StartWithSalt(const std::string& Password, const uint8_t* Salt, int Strength,
                                const uint8_t Verifier[2]) {
    Impl& s = *FImpl;
    s.clear();
    int saltLength = AesSaltLength(Strength);
    if (saltLength == 0 || Password.size() > AesMaxPasswordLength) return false;
    const int keyLength = saltLength * 2; // 16, 24, 32
    uint8_t derived[66];
    const int derivedLength = 2 * keyLength + 2;
    pbkdf2HmacSha1(Password, Salt, saltLength, 1000, derived, derivedLength);
    bool match = derived[2 * keyLength] == Verifier[0] && derived[2 * keyLength + 1] == Verifier[1];
    if (match) {
        const EVP_CIPHER* type = keyLength == 16   ? EVP_aes_128_ecb()
                                 : keyLength == 24 ? EVP_aes_192_ecb()
                                                   : EVP_aes_256_ecb();
        EVP_EncryptInit_ex(s.cipher, type, nullptr, derived, nullptr);
        EVP_CIPHER_CTX_set_padding(s.cipher, 0);
        s.mac = EVP_MAC_CTX_new(s.macAlgorithm);
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                               OSSL_PARAM_construct_end()};
        if (s.mac == nullptr ||
            EVP_MAC_init(s.mac, derived + keyLength, static_cast<size_t>(keyLength), params) != 1)
            match = false;
    }
    OPENSSL_cleanse(derived, sizeof derived);
    return match;
}

void TAesContext::AesDecryptBuffer(uint8_t* Buffer, size_t Length) {
    Impl& s = *FImpl;
    if (Length == 0) return;
    if (s.mac != nullptr) EVP_MAC_update(s.mac, Buffer, Length);
    size_t i = 0;
    // Finish the block begun by the previous buffer.
    while (i < Length && s.position < 16)
        Buffer[i++] ^= s.block[s.position++];
    if (i == Length) return;
    size_t rest = Length - i;
    size_t blocks = (rest + 15) / 16;
    s.makeKeyStream(blocks);
    const uint8_t* ks = s.stream.data();
    for (size_t k = 0; k < rest; ++k)
        Buffer[i + k] ^= ks[k];
    // Keep the last block for the bytes of the next buffer.
    std::memcpy(s.block, ks + (blocks - 1) * 16, 16);
    s.position = static_cast<int>(rest - (blocks - 1) * 16);
}

std::string TAesContext::FinishAesEntry() {
    Impl& s = *FImpl;
    uint8_t code[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (s.mac == nullptr || EVP_MAC_final(s.mac, code, &length, sizeof code) != 1 ||
        length < AesAuthCodeLength)
        return std::string(AesAuthCodeLength, '\0');
    EVP_MAC_CTX_free(s.mac);
    s.mac = nullptr;
    return std::string(reinterpret_cast<char*>(code), AesAuthCodeLength);
}
