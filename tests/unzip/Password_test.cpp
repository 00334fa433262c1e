// Encrypted entries: archives encrypted by zip and 7zz, wrong passwords (also the rare one that
// passes the check), the password question, and crafted WinZip AES entries of both versions.
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/ExtractTestSupport.h"
#include "unzip/codecs/UnZipCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

using namespace korvella;

namespace {

using Lines = std::vector<std::string>;

std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
    return s;
}

// The traditional cipher run forwards: each plain byte is hidden by the key stream, then
// drives the keys.
std::string zipCrypto(TCipherKeys& keys, const std::string& plain) {
    std::string out = plain;
    for (char& c : out) {
        uint8_t p = static_cast<uint8_t>(c);
        c = static_cast<char>(p ^ keys.CipherKeyByte());
        keys.UpdateCipherKeys(p);
    }
    return out;
}

// A traditionally encrypted entry. With PassesFor, the header is chosen (by trying) so that
// this other password (the empty one too) also passes the one-byte check.
void addZipCrypto(TestZipWriter& w, const std::string& name, const std::string& data,
                  uint16_t method, const std::string& password,
                  const std::optional<std::string>& passesFor = std::nullopt) {
    const std::string packed = method == 8 ? TestZipWriter::Deflate(data) : data;
    const uint32_t crc = TestZipWriter::Crc32(data);
    const uint8_t check = static_cast<uint8_t>(crc >> 24);
    std::mt19937 rng(11);
    for (int attempt = 0;; ++attempt) {
        std::string header(12, '\0');
        for (int i = 0; i < 11; ++i)
            header[i] = static_cast<char>(rng());
        header[11] = static_cast<char>(check);
        TCipherKeys keys;
        keys.InitCipherKeys(password);
        std::string encrypted = zipCrypto(keys, header);
        if (passesFor) {
            uint8_t copy[12];
            std::memcpy(copy, encrypted.data(), 12);
            TCipherKeys other;
            if (other.DecryptHeader(*passesFor, copy) != check) continue;
        }
        auto& e = w.Add(name, data, method);
        e.packed = encrypted + zipCrypto(keys, packed);
        e.method = method == 8 ? 99 : method; // keeps the writer from deflating again
        e.local.method = e.central.method = method;
        e.flags = 1;
        return;
    }
}

// A WinZip AES entry, as AE-1 (the CRC kept) or AE-2 (CRC 0).
struct AesEntry {
    std::string packed; // salt, verifier, data, code
    size_t dataOffset = 0;
};

AesEntry aesEncrypt(const std::string& password, int strength, const std::string& plain,
                    unsigned saltSeed = 0) {
    const int keyLength = 8 * strength + 8;
    const int saltLength = keyLength / 2;
    std::string salt = noise(static_cast<size_t>(saltLength), 5 + strength + 16 * saltSeed);
    uint8_t derived[66];
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const uint8_t*>(salt.data()), saltLength, 1000,
                           2 * keyLength + 2, derived);
    const EVP_CIPHER* type = keyLength == 16   ? EVP_aes_128_ecb()
                             : keyLength == 24 ? EVP_aes_192_ecb()
                                               : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, type, nullptr, derived, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string data = plain;
    uint64_t counter = 0;
    for (size_t at = 0; at < data.size(); at += 16) {
        uint8_t block[16] = {}, stream[16];
        ++counter;
        for (int k = 0; k < 8; ++k)
            block[k] = static_cast<uint8_t>(counter >> (8 * k));
        int n = 0;
        EVP_EncryptUpdate(ctx, stream, &n, block, 16);
        for (size_t k = 0; k < 16 && at + k < data.size(); ++k)
            data[at + k] = static_cast<char>(data[at + k] ^ stream[k]);
    }
    EVP_CIPHER_CTX_free(ctx);
    uint8_t mac[20];
    unsigned macLength = 0;
    HMAC(EVP_sha1(), derived + keyLength, keyLength, reinterpret_cast<const uint8_t*>(data.data()),
         data.size(), mac, &macLength);
    AesEntry e;
    e.packed = salt + std::string(reinterpret_cast<char*>(derived + 2 * keyLength), 2);
    e.dataOffset = e.packed.size();
    e.packed += data + std::string(reinterpret_cast<char*>(mac), 10);
    return e;
}

// Trailing bytes follow the end of the deflate stream inside the encrypted data.
TestZipEntry& addAes(TestZipWriter& w, const std::string& name, const std::string& plain,
                     uint16_t method, const std::string& password, int version, int strength = 3,
                     const std::string& trailing = "", unsigned saltSeed = 0) {
    AesEntry a =
        aesEncrypt(password, strength,
                   (method == 8 ? TestZipWriter::Deflate(plain) : plain) + trailing, saltSeed);
    auto& e = w.Add(name, plain, 99);
    e.packed = a.packed;
    e.flags = 1;
    e.localExtra = e.centralExtra = TestZipWriter::AesBlock(method, static_cast<uint8_t>(strength),
                                                            static_cast<uint16_t>(version));
    if (version == 2) e.local.crc = e.central.crc = 0;
    return e;
}

struct Extraction {
    TestTempDir dir;
    TUnZip zip;
    TEventLog log;
    std::string out;

    explicit Extraction(const TestZipWriter& w) {
        w.Write(dir / "a.zip");
        out = dir / "out";
        zip.SetZipName(dir / "a.zip");
        zip.SetDestDir(out);
        zip.DoAll = true;
        zip.RecreateDirs = true;
        zip.OverwriteMode = TUZOverwriteMode::Always;
        log.Attach(zip, false);
        zip.OnStartUnZipInfo = nullptr;
        zip.OnStartUnZip = nullptr;
        zip.OnUnZipComplete = nullptr;
    }
    std::string file(const std::string& name) const { return out + "/" + name; }
};

} // namespace

TEST(Passwords, ArchivesEncryptedByZipAnd7zzExtract) {
    if (!HaveTool("zip") || !HaveTool("7zz")) GTEST_SKIP() << "zip or 7zz is not installed";
    TestTempDir dir;
    // Longer than 4080 bytes, so the AES counter carries into its second byte.
    const std::string plain = noise(300000, 1);
    TestTempDir::WriteFile(dir / "book.bin", plain);
    struct Case {
        const char* maker;
        const char* command;
    } cases[] = {
        {"7zz AES-128", "7zz a -tzip -bd -mem=AES128 -p'pa ss' a.zip book.bin"},
        {"7zz AES-192", "7zz a -tzip -bd -mem=AES192 -p'pa ss' a.zip book.bin"},
        {"7zz AES-256", "7zz a -tzip -bd -mem=AES256 -p'pa ss' a.zip book.bin"},
        {"7zz AES-256 stored", "7zz a -tzip -bd -mx0 -mem=AES256 -p'pa ss' a.zip book.bin"},
        {"7zz ZipCrypto", "7zz a -tzip -bd -mem=ZipCrypto -p'pa ss' a.zip book.bin"},
        {"zip -P", "zip -q -P 'pa ss' a.zip book.bin"},
        {"zip -0 -P", "zip -q -0 -P 'pa ss' a.zip book.bin"},
        // From a pipe: a data descriptor, so the check byte comes from the file time.
        {"zip -P from a pipe", "cat book.bin | zip -q -P 'pa ss' a.zip - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maker);
        std::remove((dir / "a.zip").c_str());
        ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && " + c.command + " >/dev/null").c_str()),
                  0);
        TUnZip zip;
        zip.SetZipName(dir / "a.zip");
        zip.SetDestDir(dir / "out");
        zip.DoAll = true;
        zip.OverwriteMode = TUZOverwriteMode::Always;
        zip.Password = "pa ss";
        zip.OnEndUnZip = [&](TObject*, int, const std::string& name) {
            EXPECT_EQ(TestTempDir::ReadFile(platform::NativePath(name)), plain);
        };
        EXPECT_EQ(zip.ExtractFiles(), 1);
    }
}

TEST(Passwords, WrongPasswordLeavesNothingAndTouchesNothing) {
    // Stored and deflated, once failing the check and once passing it by chance; a plain entry
    // after them is still extracted.
    struct Case {
        const char* what;
        uint16_t method;
        bool passesCheck;
    } cases[] = {
        {"stored, check fails", 0, false},
        {"deflated, check fails", 8, false},
        {"stored, check passes by chance", 0, true},
        {"deflated, check passes by chance", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestZipWriter w;
        addZipCrypto(w, "secret/doc.txt", noise(40000, 2), c.method, "right",
                     c.passesCheck ? std::optional<std::string>("wrong") : std::nullopt);
        w.Add("plain.txt", "plain");
        Extraction x(w);
        const std::string existing = x.file("secret/doc.txt");
        platform::ForceDirectories(x.out + "/secret");
        TestTempDir::WriteFile(existing, "keep me");
        platform::SetFileModified(existing, 1000000000);
        x.zip.Password = "wrong";
        EXPECT_EQ(x.zip.ExtractFiles(), 1);
        EXPECT_EQ(x.log.Lines,
                  (Lines{"Skip srBadPassword secret\\doc.txt 0", "End 1 D\\plain.txt"}));
        // Passing the check by chance, the garbage went to a new file, which never took the
        // old one's place.
        EXPECT_EQ(TestTempDir::ReadFile(existing), "keep me");
        EXPECT_EQ(platform::StatPath(existing).modified, 1000000000);
        EXPECT_EQ(TreeOf(x.out), (std::set<std::string>{"plain.txt", "secret/", "secret/doc.txt"}));
        // The right password opens the same entry.
        x.zip.Password = "right";
        x.zip.DoAll = true;
        x.log.Lines.clear();
        EXPECT_EQ(x.zip.ExtractFiles(), 2);
    }
}

TEST(Passwords, EntryThatLeavesNoFileLeavesNoFolderMadeForIt) {
    // Whatever path an entry takes (decoded as it is written, decoded ahead as a small file,
    // decoded by the workers), when it leaves no file the folders made on its way go too; a
    // folder that was there, or that another entry's file lies in, stays.
    const std::optional<std::string> noPassword = std::string();
    struct Case {
        const char* what;
        std::function<void(TestZipWriter&)> add;
        std::string password;
        bool quiet; // no per-entry handlers: small files are made in batches
        std::vector<std::string> before;
        std::set<std::string> after;
    } cases[] = {
        {"no password, the empty one passing the check by chance",
         [&](TestZipWriter& w) {
             addZipCrypto(w, "tree/readme.txt", noise(600, 1), 8, "secret", noPassword);
             addZipCrypto(w, "tree/data.bin", noise(5000, 2), 0, "secret", noPassword);
         },
         "",
         false,
         {},
         {}},
        {"wrong password passing by chance, several levels deep, large",
         [&](TestZipWriter& w) {
             addZipCrypto(w, "a/b/c/doc.txt", noise(700000, 3), 8, "right", "wrong");
         },
         "wrong",
         false,
         {},
         {}},
        {"a folder that was there stays",
         [&](TestZipWriter& w) {
             addZipCrypto(w, "tree/x/doc.txt", noise(900, 4), 8, "right", "wrong");
         },
         "wrong",
         false,
         {"tree"},
         {"tree/"}},
        {"a folder another entry's file lies in stays",
         [&](TestZipWriter& w) {
             w.Add("keep/plain.txt", "plain", 8);
             addZipCrypto(w, "keep/sub/secret.txt", noise(900, 5), 8, "right", "wrong");
             w.Add("keep/sub2/plain.txt", "plain", 8);
         },
         "wrong",
         false,
         {},
         {"keep/", "keep/plain.txt", "keep/sub2/", "keep/sub2/plain.txt"}},
        {"WinZip AES, wrong password",
         [&](TestZipWriter& w) { addAes(w, "aes/doc.txt", noise(900, 6), 8, "right", 2); },
         "wrong",
         false,
         {},
         {}},
        {"WinZip AES, damaged data, large (the workers decode it)",
         [&](TestZipWriter& w) {
             auto& e = addAes(w, "aes/big/doc.txt", noise(700000, 7), 8, "right", 1);
             (*e.packed)[e.packed->size() / 2] ^= 0x20;
         },
         "right",
         false,
         {},
         {}},
        {"bad CRC, small (decoded ahead)",
         [&](TestZipWriter& w) { w.Add("crc/small.txt", noise(3000, 8), 8).central.crc = 1; },
         "",
         false,
         {},
         {}},
        {"bad CRC, small, in batches",
         [&](TestZipWriter& w) {
             w.Add("one/ok.txt", "fine", 8);
             w.Add("two/small.txt", noise(3000, 9), 8).central.crc = 1;
             w.Add("three/ok.txt", "fine", 8);
         },
         "",
         true,
         {},
         {"one/", "one/ok.txt", "three/", "three/ok.txt"}},
        {"a small file that cannot be made (its name is too long)",
         [&](TestZipWriter& w) { w.Add("long/way/" + std::string(300, 'n'), "data", 8); },
         "",
         false,
         {},
         {}},
        {"files that cannot be made, in batches; a folder entry keeps the folder it names",
         [&](TestZipWriter& w) {
             w.Add("one/ok.txt", "fine", 8);
             w.Add("gone/deep/" + std::string(300, 'n'), "data", 8);
             w.Add("named/" + std::string(300, 'm'), "data", 8);
             w.Add("named/", "");
             w.Add("named/inner/" + std::string(300, 'o'), "data", 8);
             w.Add("three/ok.txt", "fine", 8);
         },
         "",
         true,
         {},
         {"one/", "one/ok.txt", "named/", "three/", "three/ok.txt"}},
        {"bad CRC, large (the workers decode it)",
         [&](TestZipWriter& w) {
             w.Add("crc/big/large.bin", noise(700000, 10), 8).central.crc = 1;
         },
         "",
         true,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestZipWriter w;
        c.add(w);
        Extraction x(w);
        for (const std::string& folder : c.before)
            platform::ForceDirectories(x.file(folder));
        x.zip.Password = c.password;
        if (c.quiet) {
            x.zip.OnStartUnZip = nullptr;
            x.zip.OnEndUnZip = nullptr;
            x.zip.OnFilePercentDone = nullptr;
            x.zip.OnTotalPercentDone = nullptr;
        }
        // Damaged entries are raised when the run ends, after everything else is done.
        try {
            x.zip.ExtractFiles();
        } catch (const EUnZipException&) {
        }
        EXPECT_EQ(TreeOf(x.out), c.after);
    }
}

TEST(Passwords, BadPasswordHandlerIsAskedAndItsAnswerKept) {
    TestZipWriter w;
    addZipCrypto(w, "a.txt", "first secret", 8, "open sesame");
    addZipCrypto(w, "b.txt", "second secret", 0, "open sesame");
    {
        // A new wrong password, then the same one: two checks, then the skip.
        Extraction x(w);
        std::vector<std::string> offered;
        x.zip.OnBadPassword = [&](TObject*, int i, std::string& p) {
            offered.push_back(std::to_string(i) + ":" + p);
            if (p.empty()) p = "guess";
        };
        EXPECT_EQ(x.zip.ExtractFiles(), 0);
        EXPECT_EQ(offered, (Lines{"0:", "0:guess", "1:guess"}));
        EXPECT_EQ(x.zip.Password, "guess");
        EXPECT_EQ(x.log.Lines, (Lines{"Skip srBadPassword a.txt 0", "Skip srBadPassword b.txt 1"}));
    }
    {
        // The right answer opens the entry and stays for the next one.
        Extraction x(w);
        int asked = 0;
        x.zip.OnBadPassword = [&](TObject*, int, std::string& p) {
            ++asked;
            p = "open sesame";
        };
        EXPECT_EQ(x.zip.ExtractFiles(), 2);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(TestTempDir::ReadFile(x.file("b.txt")), "second secret");
    }
    {
        // Tag lets every traditional check pass: the wrong key's output then fails the CRC.
        Extraction x(w);
        x.zip.Password = "nope";
        x.zip.Tag = 1;
        EXPECT_EQ(x.zip.ExtractFiles(), 0);
        EXPECT_FALSE(platform::FileExists(x.file("b.txt")));
    }
}

TEST(Passwords, CraftedAesEntries) {
    const std::string long129(129, 'k'), long128(128, 'k');
    struct Case {
        const char* what;
        int version;
        uint16_t method;
        size_t size;
        std::string password; // encrypted with
        std::string given;    // extracted with
        int alterAt;          // -1: nothing; else an offset into the packed bytes
        bool wrongCrc;        // AE-1 with a CRC that does not match
        // 'o' opens; 'p' fails its password check; 'd' passes it and is then damaged.
        char outcome;
        std::string trailing = ""; // after the deflate stream, inside the encrypted data
    } cases[] = {
        {"AE-2 stored across the counter carry", 2, 0, 5000, "pw", "pw", -1, false, 'o'},
        {"AE-2 deflated", 2, 8, 70000, "pw", "pw", -1, false, 'o'},
        {"AE-1 deflated", 1, 8, 70000, "pw", "pw", -1, false, 'o'},
        // The code still covers, and follows, the bytes the decoder never needed.
        {"AE-2 deflated, bytes after the stream", 2, 8, 70000, "pw", "pw", -1, false, 'o',
         std::string(40000, 'z')},
        {"AE-2 data byte altered", 2, 0, 5000, "pw", "pw", 100, false, 'd'},
        {"AE-2 code byte altered", 2, 0, 5000, "pw", "pw", -2, false, 'd'},
        {"AE-1 CRC wrong, code right", 1, 0, 5000, "pw", "pw", -1, true, 'd'},
        {"wrong password", 2, 8, 5000, "pw", "pW", -1, false, 'p'},
        // Large entries have their code computed on another thread, in blocks.
        {"AE-2 stored, large", 2, 0, 700000, "pw", "pw", -1, false, 'o'},
        {"AE-1 deflated, large", 1, 8, 1000000, "pw", "pw", -1, false, 'o'},
        {"AE-2 stored, large, last data byte altered", 2, 0, 700000, "pw", "pw", 699999, false,
         'd'},
        {"AE-2 stored, large, code byte altered", 2, 0, 700000, "pw", "pw", -2, false, 'd'},
        {"AE-1 deflated, large, CRC wrong", 1, 8, 1000000, "pw", "pw", -1, true, 'd'},
        {"128-byte password", 2, 0, 100, long128, long128, -1, false, 'o'},
        {"129-byte password", 2, 0, 100, long129, long129, -1, false, 'p'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestZipWriter w;
        auto& e =
            addAes(w, "s.bin", noise(c.size, 3), c.method, c.password, c.version, 3, c.trailing);
        if (c.alterAt == -2) e.packed->back() ^= 1;
        if (c.alterAt >= 0) (*e.packed)[18 + static_cast<size_t>(c.alterAt)] ^= 1;
        if (c.wrongCrc) e.local.crc = e.central.crc = 0xDEADBEEF;
        w.Add("after.txt", "after");
        Extraction x(w);
        x.zip.Password = c.given;
        // Data that fails after its password passed is damaged, not a wrong password.
        std::vector<std::string> failed;
        x.zip.OnEntryFailed = [&](TObject*, int, const std::string& Name, const std::string&) {
            failed.push_back(Name);
        };
        const bool opens = c.outcome == 'o';
        EXPECT_EQ(x.zip.ExtractFiles(), opens ? 2 : 1);
        EXPECT_EQ(platform::FileExists(x.file("s.bin")), opens);
        EXPECT_EQ(failed.size(), c.outcome == 'd' ? 1u : 0u);
        if (opens) {
            EXPECT_EQ(TestTempDir::ReadFile(x.file("s.bin")), noise(c.size, 3));
        } else if (c.outcome == 'p') {
            EXPECT_EQ(x.log.Lines.front(), "Skip srBadPassword s.bin 0");
        } else {
            for (const std::string& line : x.log.Lines)
                EXPECT_EQ(line.find("srBadPassword"), std::string::npos) << line;
        }
    }
}

// Many AES entries: their keys are derived ahead while earlier entries decode. Whatever the order
// of asking, a change of password part-way or entries left out, each entry gets its own keys.
TEST(Passwords, ManyAesEntriesEachGetTheirOwnKeys) {
    TestZipWriter w;
    const int count = 60;
    for (int i = 0; i < count; ++i) {
        // Strengths and versions mixed; a large entry now and then lets the keys run ahead.
        const std::string password = i < 40 ? "first" : "second";
        addAes(w, "f" + std::to_string(i) + ".bin", noise(i % 10 == 0 ? 300000 : 50 + i, i),
               i % 2 ? 8 : 0, password, 1 + i % 2, 1 + i % 3, "", static_cast<unsigned>(i));
    }
    struct Case {
        const char* what;
        std::vector<std::string> only; // patterns; empty: every entry
        int extracted;
    } cases[] = {
        {"all, the password changed at entry 40", {}, count},
        {"those ending in 0, 3, 6 or 9", {"f*0.bin", "f*3.bin", "f*6.bin", "f*9.bin"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extraction x(w);
        x.zip.Password = "first";
        std::vector<int> asked;
        x.zip.OnBadPassword = [&](TObject*, int i, std::string& p) {
            asked.push_back(i);
            p = "second";
        };
        int expected = c.extracted;
        if (!c.only.empty()) {
            x.zip.DoAll = false;
            for (const std::string& pattern : c.only)
                x.zip.FilesList().push_back(pattern);
            expected = 0;
            for (int i = 0; i < count; ++i)
                if (std::string("0369").find(std::to_string(i).back()) != std::string::npos)
                    ++expected;
        }
        EXPECT_EQ(x.zip.ExtractFiles(), expected);
        EXPECT_EQ(asked, std::vector<int>{40});
        for (int i = 0; i < count; ++i) {
            const std::string name = x.file("f" + std::to_string(i) + ".bin");
            if (!platform::FileExists(name)) continue;
            EXPECT_EQ(TestTempDir::ReadFile(name), noise(i % 10 == 0 ? 300000 : 50 + i, i)) << i;
        }
        for (const std::string& line : x.log.Lines)
            EXPECT_EQ(line.rfind("Skip", 0), std::string::npos) << line;
    }
}
