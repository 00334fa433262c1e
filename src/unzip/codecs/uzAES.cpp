#include "unzip/codecs/uzAES.h"

#include "support/WorkQueue.h"
#include "support/uzSStrm.h"
#include "unzip/UnZipErrors.h"

#include <algorithm>
#include <cstring>
#include <endian.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace korvella {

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

// Feeds the authentication code of an entry on a thread of its own: the encrypted chunks (no
// secret: they are the archive's bytes) are copied into blocks, and the thread hashes whole
// blocks while the caller decrypts and decodes. For entries large enough that the hashing
// outweighs the hand-over.
class TAuthenticator {
public:
    // Takes every byte given from now on into Mac, until Finish.
    void Start(EVP_MAC_CTX* Mac) {
        FQueue.Start(1);
        FMac = Mac;
        FFilling = takeSpare();
    }

    void Add(const uint8_t* Data, size_t Length) {
        while (Length > 0) {
            const size_t n = std::min(Length, kBlock - FFilling.Data.size());
            FFilling.Data.insert(FFilling.Data.end(), Data, Data + n);
            Data += n;
            Length -= n;
            if (FFilling.Data.size() == kBlock) HandOver();
        }
    }

    // Hands over what is left and waits until the thread has hashed everything.
    void Finish() {
        if (FMac == nullptr) return;
        if (!FFilling.Data.empty()) HandOver();
        while (FQueue.Pending() > 0)
            FSpare.push_back(FQueue.TakeOldest());
        FSpare.push_back(std::move(FFilling));
        FFilling = {};
        FMac = nullptr;
    }

private:
    static constexpr size_t kBlock = 128 * 1024;
    static constexpr size_t kQueued = 4; // at most this many blocks wait for the thread

    struct TBlock {
        std::vector<uint8_t> Data;
        EVP_MAC_CTX* Mac = nullptr;
    };

    TBlock takeSpare() {
        TBlock block;
        if (!FSpare.empty()) {
            block = std::move(FSpare.back());
            FSpare.pop_back();
        }
        block.Data.clear();
        block.Data.reserve(kBlock);
        block.Mac = FMac;
        return block;
    }

    void HandOver() {
        if (FQueue.Full()) FSpare.push_back(FQueue.TakeOldest());
        FQueue.Submit(std::move(FFilling));
        FFilling = takeSpare();
    }

    std::vector<TBlock> FSpare;
    TBlock FFilling;             // the caller's block being filled
    EVP_MAC_CTX* FMac = nullptr; // the entry's code; null between entries
    // One thread: the blocks are hashed in their order.
    TWorkQueue<TBlock> FQueue{[](TBlock& Block, unsigned, const std::atomic<bool>&) {
                                  EVP_MAC_update(Block.Mac, Block.Data.data(), Block.Data.size());
                              },
                              kQueued};
};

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
    // The current entry's code is fed on the authenticator's thread (see AuthenticateAside).
    bool aside = false;
    std::unique_ptr<TAuthenticator> authenticator;

    Impl() {
        cipher = EVP_CIPHER_CTX_new();
        macAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (cipher == nullptr || macAlgorithm == nullptr) throw std::bad_alloc();
    }
    ~Impl() {
        clear();
        EVP_MAC_free(macAlgorithm);
        EVP_CIPHER_CTX_free(cipher);
        OPENSSL_cleanse(block, sizeof block);
        if (!stream.empty()) OPENSSL_cleanse(stream.data(), stream.size());
    }

    // Ends the entry; the authenticator's thread lets go of its code first.
    void clear() {
        if (aside) authenticator->Finish();
        aside = false;
        EVP_MAC_CTX_free(mac);
        mac = nullptr;
        counter = 0;
        position = 16;
        std::memset(block, 0, sizeof block);
    }

    // Encrypts the next n counter blocks into stream: the counter in the first eight bytes of
    // a block, least significant byte first, the other eight zero.
    void makeKeyStream(size_t blocks) {
        if (counters.size() < blocks * 16) {
            counters.assign(blocks * 16, 0);
            stream.resize(blocks * 16);
        }
        uint8_t* c = counters.data();
        for (size_t i = 0; i < blocks; ++i, c += 16) {
            const uint64_t value = htole64(++counter);
            std::memcpy(c, &value, 8);
        }
        int out = 0;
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

bool TAesContext::StartAesEntry(const std::string& Password, TStream& Archive, int Strength,
                                const TKeySource& Keys) {
    int saltLength = AesSaltLength(Strength);
    int64_t start = Archive.Position();
    uint8_t salt[16];
    uint8_t verifier[2];
    bool ok = saltLength > 0 && Archive.Read(salt, saltLength) == saltLength &&
              Archive.Read(verifier, 2) == 2 &&
              StartWithSalt(Password, salt, Strength, verifier, Keys);
    if (!ok) Archive.Seek(start, soFromBeginning);
    return ok;
}

bool TAesContext::StartWithSalt(const std::string& Password, const uint8_t* Salt, int Strength,
                                const uint8_t Verifier[2], const TKeySource& Keys) {
    FImpl->clear();
    if (AesSaltLength(Strength) == 0 || Password.size() > AesMaxPasswordLength) return false;
    uint8_t derived[AesDerivedMaxLength];
    if (Keys)
        Keys(Salt, derived);
    else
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
    if (s.aside)
        s.authenticator->Add(Buffer, Length);
    else if (s.mac != nullptr)
        EVP_MAC_update(s.mac, Buffer, Length);
    size_t i = 0;
    // Finish the block begun by the previous buffer.
    while (i < Length && s.position < 16)
        Buffer[i++] ^= s.block[s.position++];
    if (i == Length) return;
    size_t rest = Length - i;
    size_t blocks = (rest + 15) / 16;
    s.makeKeyStream(blocks);
    const uint8_t* ks = s.stream.data();
    xorInto(Buffer + i, ks, rest);
    // Keep the last block for the bytes of the next buffer.
    std::memcpy(s.block, ks + (blocks - 1) * 16, 16);
    s.position = static_cast<int>(rest - (blocks - 1) * 16);
}

void TAesContext::AuthenticateAside() {
    Impl& s = *FImpl;
    if (s.mac == nullptr || s.aside) return;
    if (!s.authenticator) s.authenticator = std::make_unique<TAuthenticator>();
    s.authenticator->Start(s.mac);
    s.aside = true;
}

std::string TAesContext::FinishAesEntry() {
    Impl& s = *FImpl;
    if (s.aside) {
        s.authenticator->Finish();
        s.aside = false;
    }
    uint8_t code[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (s.mac == nullptr || EVP_MAC_final(s.mac, code, &length, sizeof code) != 1 ||
        length < AesAuthCodeLength)
        return std::string(AesAuthCodeLength, '\0');
    EVP_MAC_CTX_free(s.mac);
    s.mac = nullptr;
    return std::string(reinterpret_cast<char*>(code), AesAuthCodeLength);
}

bool AesCodeMatches(
    TStream& Archive, TAesContext& Aes, int64_t Left, uint8_t* Buffer, int32_t Room,
    const std::function<void(uint8_t* Chunk, int32_t Count, int64_t Left)>& Decrypt) {
    while (Left > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(Left, Room));
        if (Archive.Read(Buffer, n) != n) throw EFatalUnzipError(EngineMessage(msgPrematureEnd));
        Left -= n;
        Decrypt(Buffer, n, Left);
    }
    const std::string computed = Aes.FinishAesEntry();
    char stored[AesAuthCodeLength];
    if (Archive.Read(stored, AesAuthCodeLength) != AesAuthCodeLength)
        throw EFatalUnzipError(EngineMessage(msgPrematureEnd));
    return computed == std::string(stored, AesAuthCodeLength);
}

} // namespace korvella
