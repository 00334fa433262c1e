// Writes seeds for the archive fuzz targets: archives of the test writer, each framed as
// FuzzArchive.h describes (an options byte, the archive, the side file, the volumes).
//
// usage: fuzz_seeds OUT_DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../fuzz/FuzzArchive.h"
#include "support/TestZipWriter.h"

using namespace korvella;

namespace {

int written = 0;

void save(const std::string& Dir, uint8_t Options, const std::vector<std::string>& Parts) {
    std::string framed(1, static_cast<char>(Options));
    for (size_t i = 0; i < Parts.size(); ++i) {
        if (i > 0) framed += kPartSeparator;
        framed += Parts[i];
    }
    std::ofstream(Dir + Format("/writer%03d", written++), std::ios::binary) << framed;
}

std::string text(int lines) {
    std::string t;
    for (int i = 0; i < lines; ++i)
        t += Format("line %d of a page of the book\n", i);
    return t;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<TestZipWriter> archives;

    TestZipWriter plain;
    plain.Add("files/", "");
    plain.Add("files/Quirelle3DMain.swf", text(50), 8);
    plain.Add("files/readme.txt", "hello", 0).comment = "an entry comment";
    plain.Add("empty", "");
    plain.comment = "the archive comment";
    archives.push_back(plain);

    TestZipWriter z64;
    z64.zip64End = true;
    z64.Add("big.bin", text(20), 8).zip64 = true;
    z64.Add("small.txt", "small").zip64 = true;
    archives.push_back(z64);

    TestZipWriter descriptors;
    descriptors.Add("a.txt", text(10), 8).descriptor = true;
    descriptors.Add("b.txt", "bee").descriptor = true;
    archives.push_back(descriptors);

    TestZipWriter unicode;
    unicode.Add("caf\x82.txt", "oem");
    unicode.entries.back().centralExtra =
        TestZipWriter::UnicodePathBlock("caf\xc3\xa9.txt", TestZipWriter::Crc32("caf\x82.txt"));
    archives.push_back(unicode);

    TestZipWriter aes;
    auto& a = aes.Add("secret.txt", "not really encrypted", 99);
    a.flags = 1;
    a.localExtra = a.centralExtra = TestZipWriter::AesBlock(0, 3);
    archives.push_back(aes);

    TestZipWriter sfx;
    sfx.prefix = std::string(300, 'M');
    sfx.offsetsIgnorePrefix = true;
    sfx.Add("inside.txt", text(5), 8);
    archives.push_back(sfx);

    TestZipWriter headless;
    headless.omitEnd = true;
    headless.Add("x.txt", text(3), 8);
    headless.Add("y.txt", "why");
    archives.push_back(headless);

    for (const TestZipWriter& w : archives) {
        const std::string bytes = w.Build().bytes;
        save(dir, 0, {bytes});
        save(dir, 1 | 4, {bytes});
    }

    // Streamed entries (their sizes in descriptors after the data, narrow and ZIP64) with the
    // directory lost: for the rebuild.
    TestZipWriter streamed;
    streamed.Add("s1.txt", text(8), 8).descriptor = true;
    TestZipEntry& wide = streamed.Add("s2.bin", text(4));
    wide.descriptor = true;
    wide.zip64 = true;
    streamed.Add("s3.txt", "end").descriptor = true;
    const TestZipArchive lost = streamed.Build();
    save(dir, 1, {lost.bytes.substr(0, lost.centralOffset)});

    // The directory in a side file beside an archive without one.
    TestZipArchive full = plain.Build();
    std::string body = full.bytes.substr(0, full.centralOffset);
    std::string side = full.bytes.substr(full.centralOffset);
    save(dir, 4, {body, side});

    // A set split in three volumes: the end record says it is the third disk.
    TestZipWriter split = plain;
    split.end.thisDisk = 2;
    split.end.dirStartDisk = 2;
    TestZipArchive whole = split.Build();
    std::string first = whole.bytes.substr(0, whole.centralOffset / 2);
    std::string second = whole.bytes.substr(whole.centralOffset / 2, whole.centralOffset / 2);
    save(dir, 0, {whole.bytes.substr(2 * (whole.centralOffset / 2)), "", first, second});

    std::printf("%d seeds\n", written);
    return 0;
}
