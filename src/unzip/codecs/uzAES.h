// WinZip AES (AE-1, AE-2) decryption: key derivation, password verifier, counter-mode key
// stream with a little-endian counter, and the HMAC-SHA1 authentication code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvella {

class TStream;

// Salt length of a key strength (1, 2, 3 give 8, 12, 16); 0 for any other value.
int AesSaltLength(int Strength);
// Length of the stored authentication code.
constexpr int AesAuthCodeLength = 10;
// The longest password the key derivation takes.
constexpr size_t AesMaxPasswordLength = 128;
// What the key derivation yields: the AES key, the HMAC key and the two verifier bytes.
constexpr int AesDerivedMaxLength = 66;
// Its length for a key strength (34, 50, 66); 0 for an unknown strength.
int AesDerivedLength(int Strength);
// PBKDF2-HMAC-SHA1 with 1000 iterations of Password over the entry's salt into Derived
// (AesDerivedLength(Strength) bytes). Safe to call from any thread.
void AesDeriveKeys(const std::string& Password, const uint8_t* Salt, int Strength,
                   uint8_t* Derived);
// One entry's derivation for AesDeriveKeysMany.
struct TAesDerivation {
    const uint8_t* Salt;
    int Strength;
    uint8_t* Derived;
};
// The keys of several entries with one password at once; cheaper per entry than one at a time
// where the processor has wide vectors. Items with an unknown strength are left alone.
void AesDeriveKeysMany(const std::string& Password, const TAesDerivation* Items, int Count);
// How the derivation runs: OpenSSL's SHA-1 one chain at a time, the processor's SHA
// instructions, or those and 512-bit vectors for several entries at once. The default is the
// fastest the processor has; the setter (for tests and benchmarks) caps the level at it and
// returns the previous one.
enum { AesDerivePortable = 0, AesDeriveSha = 1, AesDeriveWide = 2 };
int AesSetDerivationLevel(int Level);

class TAesContext {
public:
    TAesContext();
    ~TAesContext();
    TAesContext(const TAesContext&) = delete;
    TAesContext& operator=(const TAesContext&) = delete;

    // Derives the keys of Password for a salt (AesDerivedLength(Strength) bytes into Derived),
    // in place of AesDeriveKeys: keys made ahead, say.
    using TKeySource = std::function<void(const uint8_t* Salt, uint8_t* Derived)>;

    // Reads the salt and the stored verifier from Archive and sets the keys up from Password
    // (through Keys when given). True when the verifier matches; otherwise the stream is put
    // back where it was.
    bool StartAesEntry(const std::string& Password, TStream& Archive, int Strength,
                       const TKeySource& Keys = nullptr);
    // The same, with the salt and verifier already in hand.
    bool StartWithSalt(const std::string& Password, const uint8_t* Salt, int Strength,
                       const uint8_t Verifier[2], const TKeySource& Keys = nullptr);
    // The same, with the keys already derived from the salt (AesDeriveKeys).
    bool StartWithKeys(const uint8_t* Derived, int Strength, const uint8_t Verifier[2]);
    // From now on until FinishAesEntry, the authentication code is computed on a thread of the
    // context's own, on copies of the buffers, while the caller goes on. Worth it for entries
    // of some hundred kilobytes and more.
    void AuthenticateAside();
    // Authenticates Buffer as it is, then decrypts it in place.
    void AesDecryptBuffer(uint8_t* Buffer, size_t Length);
    // The first 10 bytes of the HMAC-SHA1 over every encrypted byte seen since the start.
    std::string FinishAesEntry();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// The end of an AES entry's data: reads what is left of it through Archive (Left bytes: those
// a decoder left after the end of its stream, the code covering every encrypted byte), a chunk
// of at most Room bytes at a time into Buffer, hands each chunk to Decrypt (which passes it
// through Aes, feeding the code; Left then counts what is still to come), and reads the stored
// code. True when it matches the code computed; EFatalUnzipError when the archive ends first.
bool AesCodeMatches(
    TStream& Archive, TAesContext& Aes, int64_t Left, uint8_t* Buffer, int32_t Room,
    const std::function<void(uint8_t* Chunk, int32_t Count, int64_t Left)>& Decrypt);

} // namespace korvella
