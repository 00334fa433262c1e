// WinZip AES (AE-1, AE-2) decryption: key derivation, password verifier, counter-mode key
// stream with a little-endian counter, and the HMAC-SHA1 authentication code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TStream;

// Salt length of a key strength (1, 2, 3 give 8, 12, 16); 0 for any other value.
int AesSaltLength(int Strength);
// Length of the stored authentication code.
constexpr int AesAuthCodeLength = 10;
// The longest password the key derivation takes.
constexpr size_t AesMaxPasswordLength = 128;

class TAesContext {
public:
    TAesContext();
    ~TAesContext();
    TAesContext(const TAesContext&) = delete;
    TAesContext& operator=(const TAesContext&) = delete;

    // Reads the salt and the stored verifier from Archive and sets the keys up from Password.
    // True when the verifier matches; otherwise the stream is put back where it was.
    bool StartAesEntry(const std::string& Password, TStream& Archive, int Strength);
    // The same, with the salt and verifier already in hand.
    bool StartWithSalt(const std::string& Password, const uint8_t* Salt, int Strength,
                       const uint8_t Verifier[2]);
    // Authenticates Buffer as it is, then decrypts it in place.
    void AesDecryptBuffer(uint8_t* Buffer, size_t Length);
    // The first 10 bytes of the HMAC-SHA1 over every encrypted byte seen since the start.
    std::string FinishAesEntry();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
