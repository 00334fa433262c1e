// The build's inflate backend against zlib, the reference: on every deflated entry of the
// fixtures and on a seeded corpus of deflate streams (stored, fixed and dynamic Huffman blocks,
// mixed in one stream, and damaged), both give the same bytes in the same flushes with the same
// progress, or both fail.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <random>

#include "support/TestTempDir.h"
#include "unzip/DecodeTestSupport.h"
#include "unzip/UnZipErrors.h"

using namespace korvella;

namespace {

struct TOutcome {
    bool Ok = false;
    // The output side refused data past the declared size.
    bool TooBig = false;
    std::string Bytes;
    std::vector<int32_t> Writes;
    std::vector<int> FilePercents;
    std::vector<int> TotalPercents;
    uint32_t Crc = 0;
};

// How one entry's data is fed to the decoder.
struct TFeed {
    std::string Data;
    int64_t Unpacked = 0;
    // Cut the data over two volumes at this offset (none when negative).
    int64_t SplitAt = -1;
    // The data is XOR-ed with this byte and "decrypted" chunk by chunk as the input side reads.
    uint8_t Mask = 0;
};

TOutcome DecodeWith(void (*Decode)(TDecodeState&), const TFeed& F) {
    TDecodeRun run;
    std::string data = F.Data;
    for (char& c : data)
        c = static_cast<char>(c ^ F.Mask);
    run.Prepare(data, 8, F.Unpacked);
    TMemoryStream second;
    if (F.SplitAt >= 0) {
        run.Archive.Data() = data.substr(0, static_cast<size_t>(F.SplitAt));
        second.Data() = data.substr(static_cast<size_t>(F.SplitAt));
        run.Host.MultiDisk = true;
        run.Host.FollowingVolumes = {&second};
    }
    if (F.Mask != 0) {
        run.Host.Encrypted = true;
        run.Host.Password = "x";
        run.Host.OnBuiltInDecrypt = [&](uint8_t* Buffer, int32_t Count) {
            for (int32_t i = 0; i < Count; ++i)
                Buffer[i] ^= F.Mask;
        };
    }
    TOutcome o;
    run.Host.TotalBytes = F.Unpacked;
    run.Host.OnFilePercentDone = [&](int P) { o.FilePercents.push_back(P); };
    run.Host.OnTotalPercentDone = [&](int P) { o.TotalPercents.push_back(P); };
    try {
        Decode(*run.State);
        o.Ok = true;
    } catch (const EZCompressionError&) {
    } catch (const EBiggerThanUncompressed&) {
        o.TooBig = true;
    }
    o.Bytes = run.Written();
    o.Writes = run.Output.Writes;
    o.Crc = run.Crc();
    return o;
}

// zlib's own verdict on a whole raw stream: empty when it decodes, else zlib's message.
std::string ZlibVerdict(const std::string& Data) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    z.avail_in = static_cast<uInt>(Data.size());
    std::vector<Bytef> out(1 << 16);
    int r;
    do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        r = inflate(&z, Z_FINISH);
    } while (r == Z_OK || (r == Z_BUF_ERROR && z.avail_out == 0));
    std::string verdict = r == Z_STREAM_END ? "" : (z.msg ? z.msg : "stream ends early");
    inflateEnd(&z);
    return verdict;
}

// Compares the backend with zlib on one feed. ISA-L does not check that a block's Huffman codes
// are complete, which zlib does; on such a stream it decodes what the codes say, and the entry's
// CRC-32 decides. That is the one difference allowed.
void ExpectSameAsZlib(const TFeed& F) {
    const TOutcome ref = DecodeWith(DecodeDeflatedZlib, F);
    const TOutcome got = DecodeWith(DecodeDeflated, F);
    if (!ref.Ok && got.Ok) {
        const std::string verdict = ZlibVerdict(F.Data);
        EXPECT_TRUE(verdict == "invalid literal/lengths set" || verdict == "invalid distances set")
            << "zlib refused the stream: " << verdict;
        return;
    }
    ASSERT_EQ(got.Ok, ref.Ok);
    // A stream that fails only shows where it fails; one refused for its size shows everything
    // the output side took before.
    if (!ref.Ok && !(ref.TooBig && got.TooBig)) return;
    EXPECT_EQ(got.Bytes, ref.Bytes);
    EXPECT_EQ(got.Crc, ref.Crc);
    EXPECT_EQ(got.Writes, ref.Writes);
    EXPECT_EQ(got.FilePercents, ref.FilePercents);
    EXPECT_EQ(got.TotalPercents, ref.TotalPercents);
}

// Raw deflate of Data in pieces, each compressed with its own level and strategy, so that one
// stream holds stored, fixed and dynamic blocks.
std::string DeflateMixed(const std::string& Data, std::mt19937& Gen) {
    static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE,
                                     Z_FILTERED};
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    std::vector<Bytef> buf(1 << 16);
    size_t at = 0;
    auto drain = [&](int Flush) {
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, Flush);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    while (at < Data.size()) {
        size_t piece = std::min<size_t>(Data.size() - at, 1 + Gen() % 60000);
        deflateParams(&z, static_cast<int>(Gen() % 10), strategies[Gen() % 5]);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data() + at));
        z.avail_in = static_cast<uInt>(piece);
        drain(Z_NO_FLUSH);
        at += piece;
    }
    drain(Z_FINISH);
    deflateEnd(&z);
    return out;
}

std::string Sample(std::mt19937& Gen, size_t N) {
    static const char* words[] = {"page ", "turn ", "book ", "reader ", "movie\n", "aaaaaaaa"};
    std::string s;
    switch (Gen() % 3) {
    case 0:
        while (s.size() < N)
            s += static_cast<char>(Gen());
        break;
    case 1:
        while (s.size() < N)
            s += words[Gen() % 6];
        break;
    default:
        while (s.size() < N)
            s += (Gen() % 4 == 0) ? static_cast<char>(Gen()) : 'z';
        break;
    }
    s.resize(N);
    return s;
}

// The archives under the fixtures folder, one level of subfolders deep.
std::vector<std::string> FixtureArchives() {
    const std::string root = FixturesDir();
    std::vector<std::string> found;
    if (root.empty()) return found;
    auto scan = [&](const std::string& Dir, auto& Self, int Depth) -> void {
        DIR* d = opendir(Dir.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = Dir + "/" + name;
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0)
                found.push_back(path);
            else if (Depth < 2)
                Self(path, Self, Depth + 1);
        }
        closedir(d);
    };
    scan(root, scan, 0);
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

TEST(InflateBackends, AgreeWithZlibOnEveryDeflatedFixtureEntry) {
    const std::vector<std::string> archives = FixtureArchives();
    if (archives.empty()) GTEST_SKIP() << "fixtures absent";
    int entries = 0;
    for (const std::string& path : archives) {
        // Encrypted data is given as it stands, which is a damaged stream as far as the
        // inflaters can tell.
        for (const TLocalEntry& e : WalkLocalHeaders(TestTempDir::ReadFile(path))) {
            if (e.Method != 8) continue;
            SCOPED_TRACE(path + ": " + e.Name);
            ExpectSameAsZlib({e.Data, e.Unpacked});
            ++entries;
        }
    }
    EXPECT_GT(entries, 0);
}

TEST(InflateBackends, AgreeWithZlibOnASeededCorpus) {
    std::mt19937 gen(20261215);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const size_t size = (i % 10 == 0) ? gen() % 400000 : gen() % 20000;
        const std::string plain = Sample(gen, size);
        std::string packed = DeflateMixed(plain, gen);
        TFeed feed{packed, static_cast<int64_t>(size)};
        switch (i % 6) {
        case 0: // the declared size is short: the output side refuses the excess
            feed.Unpacked = static_cast<int64_t>(size / 2);
            break;
        case 1: // across two volumes
            feed.SplitAt = packed.empty() ? 0 : static_cast<int64_t>(gen() % packed.size());
            break;
        case 2: // decrypted as the chunks arrive
            feed.Mask = static_cast<uint8_t>(1 + gen() % 255);
            break;
        case 3: // bytes after the end of the stream
            feed.Data += Sample(gen, gen() % 70000);
            break;
        default:
            break;
        }
        ExpectSameAsZlib(feed);
    }
}

TEST(InflateBackends, AgreeWithZlibOnDamagedStreams) {
    std::mt19937 gen(77);
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(i);
        const size_t size = gen() % 6000;
        std::string packed = DeflateMixed(Sample(gen, size), gen);
        switch (gen() % 4) {
        case 0: // flipped bits
            for (int k = 1 + static_cast<int>(gen() % 3); k > 0 && !packed.empty(); --k)
                packed[gen() % packed.size()] ^= static_cast<char>(1 << (gen() % 8));
            break;
        case 1: // cut short
            packed.resize(packed.empty() ? 0 : gen() % packed.size());
            break;
        case 2: // overwritten bytes
            for (int k = 1 + static_cast<int>(gen() % 4); k > 0 && !packed.empty(); --k)
                packed[gen() % packed.size()] = static_cast<char>(gen());
            break;
        default: // noise
            packed = Sample(gen, gen() % 64);
            break;
        }
        // Declared sizes well above the data, so that only the stream itself decides.
        ExpectSameAsZlib({packed, static_cast<int64_t>(size) * 4 + 1000});
    }
}
