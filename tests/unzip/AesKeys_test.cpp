// WinZip AES key derivation in each of its ways, and the keys derived ahead on a second thread.
#include "support/TestTempDir.h"
#include "unzip/codecs/uzAES.h"
#include "unzip/workers/AesKeyAhead.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

using namespace korvella;

namespace {

std::vector<uint8_t> reference(const std::string& password, const uint8_t* salt, int strength) {
    std::vector<uint8_t> out(static_cast<size_t>(AesDerivedLength(strength)));
    EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt,
                                     AesSaltLength(strength), 1000, static_cast<int>(out.size()),
                                     out.data()),
              1);
    return out;
}

std::vector<uint8_t> saltFor(int seed) {
    std::vector<uint8_t> salt(16);
    for (int i = 0; i < 16; ++i)
        salt[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 37 + i * 11 + 1);
    return salt;
}

// Keeps the derivation at a level for one scope.
struct DerivationLevel {
    int previous;
    explicit DerivationLevel(int level) : previous(AesSetDerivationLevel(level)) {}
    ~DerivationLevel() { AesSetDerivationLevel(previous); }
};

} // namespace

// Passwords up to and past the 64-byte HMAC block (hashed first), every strength, one entry and
// thirteen at once (sixteen lanes with some left empty, then the rest four at a time).
TEST(AesKeyDerivation, EveryWayMatchesOpenSsl) {
    const std::vector<std::string> passwords = {"", "p", std::string(64, 'x'), std::string(65, 'y'),
                                                std::string(128, 'z')};
    for (int level : {AesDerivePortable, AesDeriveSha, AesDeriveWide}) {
        DerivationLevel use(level);
        SCOPED_TRACE("level " + std::to_string(level));
        for (const std::string& password : passwords) {
            SCOPED_TRACE("password of " + std::to_string(password.size()));
            for (int strength = 1; strength <= 3; ++strength) {
                const std::vector<uint8_t> salt = saltFor(strength);
                std::vector<uint8_t> derived(AesDerivedMaxLength);
                AesDeriveKeys(password, salt.data(), strength, derived.data());
                derived.resize(static_cast<size_t>(AesDerivedLength(strength)));
                EXPECT_EQ(derived, reference(password, salt.data(), strength)) << strength;
            }
        }
        std::vector<std::vector<uint8_t>> salts, out;
        std::vector<TAesDerivation> items;
        for (int i = 0; i < 13; ++i) {
            salts.push_back(saltFor(100 + i));
            out.emplace_back(AesDerivedMaxLength);
        }
        for (int i = 0; i < 13; ++i)
            items.push_back({salts[i].data(), i == 5 ? 7 : 1 + i % 3, out[i].data()});
        AesDeriveKeysMany("many", items.data(), static_cast<int>(items.size()));
        for (int i = 0; i < 13; ++i) {
            if (i == 5) {
                EXPECT_EQ(out[i], std::vector<uint8_t>(AesDerivedMaxLength)) << "unknown strength";
                continue;
            }
            out[i].resize(static_cast<size_t>(AesDerivedLength(items[i].Strength)));
            EXPECT_EQ(out[i], reference("many", salts[i].data(), items[i].Strength)) << i;
        }
    }
}

namespace {

// A file of local headers, each followed by a salt: what the thread reads. Entry i has the
// run index 2 * i, and names of varying length move the salts about.
struct SaltFile {
    TestTempDir dir;
    std::vector<TAesKeyAhead::TJob> jobs;
    std::vector<std::vector<uint8_t>> salts;

    explicit SaltFile(int count) {
        std::string file;
        for (int i = 0; i < count; ++i) {
            const int strength = 1 + i % 3;
            const std::string name(static_cast<size_t>(i % 7 + 1), 'n');
            std::string header("PK\x03\x04", 4);
            header.resize(30, '\0');
            header[26] = static_cast<char>(name.size());
            header[28] = 4; // an extra field of four bytes
            jobs.push_back({2 * i, static_cast<int64_t>(file.size()), strength});
            salts.push_back(saltFor(i));
            file += header + name + "xxxx";
            file.append(reinterpret_cast<const char*>(salts.back().data()),
                        static_cast<size_t>(AesSaltLength(strength)));
            file += "data";
        }
        jobs.push_back({2 * count, static_cast<int64_t>(file.size()), 3}); // no header there
        salts.push_back(saltFor(count));
        file += std::string(40, 'Q');
        TestTempDir::WriteFile(dir / "salts.bin", file);
    }
    std::string path() { return dir / "salts.bin"; }
};

// Asks for the keys of a job with what the caller read (or other input) and checks them.
void expectKeys(TAesKeyAhead& ahead, const SaltFile& f, int job, const std::string& password,
                const std::vector<uint8_t>& salt, int strength) {
    uint8_t out[AesDerivedMaxLength];
    ahead.Keys(f.jobs[static_cast<size_t>(job)].EntryIndex, password, salt.data(), strength, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + AesDerivedLength(strength)),
              reference(password, salt.data(), strength))
        << "job " << job;
}

} // namespace

// The keys handed out are always those of the caller's password, salt and strength, whoever
// derived them, in whatever order they are asked for.
TEST(AesKeyAhead, HandsOutTheKeysOfTheCallersInput) {
    SaltFile f(40);
    auto strength = [&](int job) { return f.jobs[static_cast<size_t>(job)].Strength; };
    {
        // In order, with a window of three; the last job's header is missing.
        TAesKeyAhead ahead(FileArchiveSource().OpenPositional(f.path()), "pw", f.jobs, 3);
        for (int job = 0; job <= 40; ++job)
            expectKeys(ahead, f, job, "pw", f.salts[static_cast<size_t>(job)], strength(job));
    }
    {
        TAesKeyAhead ahead(FileArchiveSource().OpenPositional(f.path()), "pw", f.jobs);
        expectKeys(ahead, f, 0, "other", f.salts[0], strength(0)); // another password
        expectKeys(ahead, f, 1, "pw", f.salts[1], 3);              // another strength
        expectKeys(ahead, f, 2, "pw", saltFor(99), strength(2));   // another salt
        expectKeys(ahead, f, 30, "pw", f.salts[30], strength(30)); // ahead of the thread
        expectKeys(ahead, f, 10, "pw", f.salts[10], strength(10)); // already passed
        for (int job = 31; job < 40; ++job)
            expectKeys(ahead, f, job, "pw", f.salts[static_cast<size_t>(job)], strength(job));
    }
    {
        // Ended with its work unasked for; and on a file that cannot be opened.
        TAesKeyAhead busy(FileArchiveSource().OpenPositional(f.path()), "pw", f.jobs, 1000);
        TAesKeyAhead none(FileArchiveSource().OpenPositional(f.dir / "missing.bin"), "pw", f.jobs);
        expectKeys(none, f, 0, "pw", f.salts[0], strength(0));
    }
}
