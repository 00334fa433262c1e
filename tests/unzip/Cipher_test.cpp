// The traditional cipher and WinZip AES against archives made by real tools.
#include "support/TestTempDir.h"
#include "support/uzSStrm.h"
#include "unzip/codecs/UnZipCipher.h"
#include "unzip/codecs/uzAES.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <random>

using namespace korvella;

namespace {

// Reads two bytes as a little-endian value, so bytes 0x01 then 0x99 give 0x9901. Each char is cast
// to uint8_t first so that a byte with its top bit set does not sign-extend into the high half.
uint16_t le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1])
                                                                   << 8);
}
// Joins two little-endian halves with the lower address as the low half, so bytes 01 02 03 04 give
// 0x04030201.
uint32_t le32(const std::string& s, size_t at) {
    return le16(s, at) | uint32_t(le16(s, at + 2)) << 16;
}

// The first entry of a one-entry archive, found through its central directory.
struct FirstEntry {
    // The flags, method, DOS time and CRC come from the central directory rather than the local
    // header, because when bit 3 is set the local header may leave the CRC and sizes empty and put
    // them in a trailing data descriptor.
    uint16_t flags = 0, method = 0, time = 0;
    uint32_t crc = 0;
    std::string extra; // the local header's extra field
    std::string data;  // the entry's compressed (and encrypted) bytes
    // This is the absolute offset of the first data byte. It comes after the 30-byte local header,
    // the name and the extra field, so a nine-byte name and no extra field put it at local + 39.
    int64_t dataOffset = 0;
};

FirstEntry readFirstEntry(const std::string& zip) {
    // The end-of-central-directory record is searched for from the back. Its field at offset 16
    // gives where the central directory starts.
    size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    // ASSERT_* may only be used in functions returning void, so this check reports a missing
    // record without stopping the function.
    EXPECT_NE(end, std::string::npos);
    size_t cd = le32(zip, end + 16);
    FirstEntry e;
    e.flags = le16(zip, cd + 8);
    e.method = le16(zip, cd + 10);
    e.time = le16(zip, cd + 12);
    e.crc = le32(zip, cd + 16);
    uint32_t packed = le32(zip, cd + 20);
    // The name and extra lengths are read from the local header itself, since its extra field need
    // not match the central one and decides where the data starts.
    size_t local = le32(zip, cd + 42);
    size_t nameLength = le16(zip, local + 26), extraLength = le16(zip, local + 28);
    e.extra = zip.substr(local + 30 + nameLength, extraLength);
    e.dataOffset = static_cast<int64_t>(local + 30 + nameLength + extraLength);
    e.data = zip.substr(static_cast<size_t>(e.dataOffset), packed);
    return e;
}

std::string randomText(size_t n) {
    // The seed is fixed, so every call with the same n yields the same lowercase-only text on
    // every run.
    std::mt19937 rng(3);
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + rng() % 26);
    return s;
}

} // namespace

TEST(TraditionalCipher, OpensWhatInfoZipEncrypted) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    TestTempDir dir;
    const std::string plain = randomText(5000);
    TestTempDir::WriteFile(dir / "plain.txt", plain);
    // Stored, so the decrypted bytes are the file; once from a file, once from a pipe
    // (which writes a data descriptor, so the check byte comes from the file time).
    struct {
        const char* command;
    } cases[] = {{"cd '%s' && zip -q -0 -P 'sécret' a.zip plain.txt"},
                 {"cd '%s' && cat plain.txt | zip -q -0 -P 'sécret' a.zip - "}};
    for (auto& c : cases) {
        // zip adds to an archive that already exists, so the previous case's archive is removed
        // first.
        std::remove((dir / "a.zip").c_str());
        char cmd[512];
        std::snprintf(cmd, sizeof cmd, c.command, dir.Path().c_str());
        ASSERT_EQ(std::system(cmd), 0);
        FirstEntry e = readFirstEntry(TestTempDir::ReadFile(dir / "a.zip"));
        // Bit 0 of the general-purpose flags marks the entry as encrypted.
        ASSERT_TRUE(e.flags & 1);
        // With -0 nothing is compressed, so the packed size is exactly the plain text plus the
        // cipher header.
        ASSERT_EQ(e.data.size(), plain.size() + CipherHeaderLength);

        // The check byte is the high byte of the DOS time when bit 3 says a data descriptor
        // follows, and otherwise the high byte of the CRC. For example, a CRC of 0x1234ABCD gives
        // 0x12.
        uint8_t expected =
            (e.flags & 8) ? static_cast<uint8_t>(e.time >> 8) : static_cast<uint8_t>(e.crc >> 24);
        TCipherKeys keys;
        std::string header = e.data.substr(0, CipherHeaderLength);
        // DecryptHeader keys the cipher from the password and the header, and its result is
        // compared with the check byte.
        EXPECT_EQ(keys.DecryptHeader("sécret", reinterpret_cast<uint8_t*>(header.data())),
                  expected);
        std::string body = e.data.substr(CipherHeaderLength);
        // Decrypted in uneven pieces, the key stream carries on.
        keys.DecryptBuffer(reinterpret_cast<uint8_t*>(body.data()), 7);
        // This second piece continues from the key state left by the first seven bytes. If the
        // keys were reset between calls, the body would not match.
        keys.DecryptBuffer(reinterpret_cast<uint8_t*>(body.data()) + 7, body.size() - 7);
        EXPECT_EQ(body, plain) << c.command;

        // Only the body is compared here, not the check byte. A one-byte check can match a wrong
        // password by chance, whereas the whole body cannot.
        TCipherKeys wrong;
        header = e.data.substr(0, CipherHeaderLength);
        wrong.DecryptHeader("secret", reinterpret_cast<uint8_t*>(header.data()));
        body = e.data.substr(CipherHeaderLength);
        wrong.DecryptBuffer(reinterpret_cast<uint8_t*>(body.data()), body.size());
        EXPECT_NE(body, plain);
    }
}

TEST(WinZipAes, OpensWhat7ZipEncryptedAtEveryStrength) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
    TestTempDir dir;
    const std::string plain = randomText(10000); // past 4080 bytes: the counter carries
    TestTempDir::WriteFile(dir / "plain.txt", plain);
    // The key size passed to 7zz is 64 + 64 × strength, so strengths 1, 2 and 3 ask for AES128,
    // AES192 and AES256.
    for (int strength = 1; strength <= 3; ++strength) {
        std::remove((dir / "a.zip").c_str());
        std::string cmd = "cd '" + dir.Path() + "' && 7zz a -tzip -mx0 -pPa55word -mem=AES" +
                          std::to_string(64 + 64 * strength) + " a.zip plain.txt >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::string zip = TestTempDir::ReadFile(dir / "a.zip");
        FirstEntry e = readFirstEntry(zip);
        // Method 99 marks a WinZip AES entry. Its extra block has the id 0x9901 and is at least 11
        // bytes long: id, size, version and vendor (two bytes each), the strength byte at offset
        // 8, then the real method.
        ASSERT_EQ(e.method, 99);
        ASSERT_GE(e.extra.size(), 11u);
        ASSERT_EQ(le16(e.extra, 0), 0x9901);
        ASSERT_EQ(static_cast<uint8_t>(e.extra[8]), strength);
        int salt = AesSaltLength(strength);

        // Through the archive stream, as the engine reads it.
        TBufferedFileStream archive(dir / "a.zip", fmOpenRead, false, 8192);
        archive.Seek(e.dataOffset, soFromBeginning);
        TAesContext aes;
        // A wrong password must fail and leave the stream where it was. That is what lets the
        // right password be tried again from the same offset.
        EXPECT_FALSE(aes.StartAesEntry("wrong", archive, strength));
        EXPECT_EQ(archive.Position(), e.dataOffset); // put back
        ASSERT_TRUE(aes.StartAesEntry("Pa55word", archive, strength));
        // On success, exactly the salt and the two-byte password verifier have been consumed.
        EXPECT_EQ(archive.Position(), e.dataOffset + salt + 2);

        // The body lies between the salt plus verifier at the front and the authentication code at
        // the end.
        std::string body =
            e.data.substr(static_cast<size_t>(salt) + 2,
                          e.data.size() - static_cast<size_t>(salt) - 2 - AesAuthCodeLength);
        std::string code = e.data.substr(e.data.size() - AesAuthCodeLength);
        auto* p = reinterpret_cast<uint8_t*>(body.data());
        // Uneven pieces: 5, 4091, then the rest.
        aes.AesDecryptBuffer(p, 5);
        // The first two pieces add up to 4096, so one boundary falls five bytes into a 16-byte
        // block and the next lands on a block edge.
        aes.AesDecryptBuffer(p + 5, 4091);
        aes.AesDecryptBuffer(p + 4096, body.size() - 4096);
        EXPECT_EQ(body, plain) << "strength " << strength;
        // The code the context finishes with must equal the one stored after the data in the
        // archive.
        EXPECT_EQ(aes.FinishAesEntry(), code);
    }
}

// The verifier a password would have, derived here independently.
static void deriveVerifier(const std::string& pw, const uint8_t* salt, int strength,
                           uint8_t out[2]) {
    // PBKDF2 yields the encryption key, then the authentication key, then the two verifier bytes.
    // At strength 3 the salt is 16, the key is 32, and 66 bytes are drawn with the verifier at 64
    // and 65, which is why the buffer holds 66.
    int keyLength = AesSaltLength(strength) * 2;
    uint8_t derived[66];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(pw.data(), static_cast<int>(pw.size()), salt,
                                     AesSaltLength(strength), 1000, 2 * keyLength + 2, derived),
              1);
    out[0] = derived[2 * keyLength];
    out[1] = derived[2 * keyLength + 1];
}

TEST(WinZipAes, AlteredDataFailsItsCodeAndLongPasswordsNeverOpen) {
    // Strengths below 3 read only the first AesSaltLength bytes of this salt.
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t verifier[2];
    TAesContext aes;
    // The lengths straddle AesMaxPasswordLength. Because the verifier is derived for each exact
    // password, a refusal can come only from the length limit. One context is reused for every
    // try.
    for (size_t length : {128u, 129u, 300u}) {
        std::string pw(length, 'p');
        deriveVerifier(pw, salt, 3, verifier);
        EXPECT_EQ(aes.StartWithSalt(pw, salt, 3, verifier), length <= AesMaxPasswordLength)
            << length;
    }

    const std::string pw = "pw";
    deriveVerifier(pw, salt, 1, verifier);
    std::string data = randomText(100), altered = data;
    // Flipping one bit at byte 50 must be enough to change the authentication code.
    altered[50] ^= 1;
    // Both contexts are started from the same password, salt and verifier, so any difference in
    // their codes comes from the data alone.
    TAesContext a, b;
    ASSERT_TRUE(a.StartWithSalt(pw, salt, 1, verifier));
    ASSERT_TRUE(b.StartWithSalt(pw, salt, 1, verifier));
    a.AesDecryptBuffer(reinterpret_cast<uint8_t*>(data.data()), data.size());
    b.AesDecryptBuffer(reinterpret_cast<uint8_t*>(altered.data()), altered.size());
    EXPECT_NE(a.FinishAesEntry(), b.FinishAesEntry());
}
