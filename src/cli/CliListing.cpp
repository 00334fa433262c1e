#include "cli/CliListing.h"

#include "cli/CliSelection.h"
#include "cli/CliTerminal.h"
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>

using namespace korvella;

namespace cli {

namespace {

std::string displayName(const TZipHeaderInfo& e) {
    return visibleName(e.FullName());
}

// The time a listing shows: the entry's UTC time in this zone when it has one, as Info-ZIP shows
// it, else its DOS stamp as stored.
uint32_t listedStamp(const TZipHeaderInfo& e) {
    return e.HasUnixModified ? platform::UnixToDosDateTime(e.UnixModified) : e.DosStamp;
}

// The date and time of a listing's line, "YYYY-MM-DD hh:mm", written straight into the line.
void addStamp(std::string& Out, uint32_t dos) {
    const unsigned fields[5] = {((dos >> 25) & 0x7F) + 1980, (dos >> 21) & 0x0F, (dos >> 16) & 0x1F,
                                (dos >> 11) & 0x1F, (dos >> 5) & 0x3F};
    char text[17];
    text[0] = static_cast<char>('0' + fields[0] / 1000);
    text[1] = static_cast<char>('0' + fields[0] / 100 % 10);
    text[2] = static_cast<char>('0' + fields[0] / 10 % 10);
    text[3] = static_cast<char>('0' + fields[0] % 10);
    const char separators[4] = {'-', '-', ' ', ':'};
    for (int i = 0; i < 4; ++i) {
        text[4 + 3 * i] = separators[i];
        text[5 + 3 * i] = static_cast<char>('0' + fields[1 + i] / 10 % 10);
        text[6 + 3 * i] = static_cast<char>('0' + fields[1 + i] % 10);
    }
    Out.append(text, 16);
}

std::string methodName(const TZipHeaderInfo& e) {
    switch (e.EffectiveMethod()) {
    case 0:
        return "Stored";
    case 1:
        return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5:
        return Format("Reduce%d", e.EffectiveMethod() - 1);
    case 6:
        return "Implode";
    case 7:
        return "Token";
    case 8:
    case 9: {
        // Deflate64 as Info-ZIP names it, with the compression level in the last letter too.
        static const char level[] = {'N', 'X', 'F', 'S'};
        return Format(e.EffectiveMethod() == 8 ? "Defl:%c" : "Def64%c",
                      level[(e.BitFlags >> 1) & 3]);
    }
    case 12:
        return "BZip2";
    case 14:
        return "LZMA";
    case 98:
        return "PPMd";
    // Info-ZIP does not know these two: the names 7-Zip lists them by.
    case 93:
        return "zstd";
    case 95:
        return "xz";
    default:
        return Format("Unk:%03u", e.EffectiveMethod());
    }
}

// Space saved in whole percent, rounded as Info-ZIP rounds it: to tenths first, then to whole
// percent, so that both listings agree to the digit.
int savedPercent(uint64_t packed, uint64_t unpacked) {
    if (unpacked == 0) return 0;
    uint64_t diff = unpacked >= packed ? unpacked - packed : packed - unpacked;
    uint64_t permille;
    if (unpacked > 2000000) {
        uint64_t denom = unpacked / 1000;
        permille = (diff + denom / 2) / denom;
    } else {
        permille = (1000 * diff + unpacked / 2) / unpacked;
    }
    int percent = static_cast<int>((permille + 5) / 10);
    // Info-ZIP shows an entry twice its size as 100%, without the sign, and so does this.
    return unpacked >= packed || percent == 100 ? percent : -percent;
}

// The compressed size as Info-ZIP shows it: without the traditional encryption's 12-byte header.
uint64_t packedData(const TZipHeaderInfo& e) {
    const uint64_t packed = e.PackedSize();
    if (e.IsEncrypted() && e.AesKeyStrength == 0 && !e.HasStrongEncryption() && packed >= 12)
        return packed - 12;
    return packed;
}

std::string filesWord(size_t n) {
    return n == 1 ? "file" : "files";
}

} // namespace

// The archive comment as it is shown, ending in a line feed; nothing when there is none.
std::string commentLines(TUnZip& zip) {
    std::string comment = zip.ArchiveComment();
    // Comments are stored with DOS line ends; show them with this system's.
    for (size_t at; (at = comment.find("\r\n")) != std::string::npos;)
        comment.erase(at, 1);
    if (comment.empty()) return comment;
    comment = visibleText(comment, true);
    if (comment.back() != '\n') comment += '\n';
    return comment;
}

int list(TUnZip& zip, const Options& opt) {
    if (!opt.destDir.empty()) std::fputs("caution:  not extracting; -d ignored\n", stderr);
    // Info-ZIP names the archive as it was given.
    if (opt.mode == Mode::Comment) {
        const std::string out = "Archive:  " + opt.archive + "\n" + commentLines(zip);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return kOk;
    }
    const TSelection selection(opt);
    std::vector<TZipHeaderInfo*> chosen;
    chosen.reserve(static_cast<size_t>(zip.EntryCount()));
    for (int i = 0; i < zip.EntryCount(); ++i) {
        TZipHeaderInfo* e = zip.EntryAt(i);
        if (selection.Takes(e->FullName())) chosen.push_back(e);
    }
    const bool anyMatched = selection.ReportUnmatched(zip, opt);

    // The listing goes out a block at a time: a directory of millions of entries is neither
    // held whole nor kept back until its end.
    constexpr size_t kBlock = 1 << 16;
    std::string out;
    out.reserve(kBlock + 4096);
    auto spill = [](std::string& Text) {
        if (Text.size() < kBlock) return;
        std::fwrite(Text.data(), 1, Text.size(), stdout);
        Text.clear();
    };
    if (opt.mode == Mode::NamesOnly) {
        for (TZipHeaderInfo* e : chosen) {
            out += displayName(*e);
            out += '\n';
            spill(out);
        }
    } else {
        // -q leaves out the archive's name and comment, -qq the heading and totals too.
        const bool frame = opt.quiet < 2;
        if (opt.quiet == 0) {
            out += "Archive:  " + opt.archive + "\n";
            out += commentLines(zip);
        }
        uint64_t totalUnpacked = 0, totalPacked = 0;
        if (opt.mode == Mode::List) {
            if (frame)
                out += "  Length      Date    Time    Name\n"
                       "---------  ---------- -----   ----\n";
            for (TZipHeaderInfo* e : chosen) {
                totalUnpacked += e->UnpackedSize();
                out += Format("%9llu  ", static_cast<unsigned long long>(e->UnpackedSize()));
                addStamp(out, listedStamp(*e));
                out += "   ";
                out += displayName(*e);
                out += '\n';
                spill(out);
            }
            if (frame) {
                out += "---------                     -------\n";
                out += Format("%9llu                     %zu %s\n",
                              static_cast<unsigned long long>(totalUnpacked), chosen.size(),
                              filesWord(chosen.size()).c_str());
            }
        } else {
            if (frame)
                out += " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
                       "--------  ------  ------- ---- ---------- ----- --------  ----\n";
            for (TZipHeaderInfo* e : chosen) {
                totalUnpacked += e->UnpackedSize();
                totalPacked += packedData(*e);
                out += Format(
                    "%8llu  %-7s%8llu %3d%% ", static_cast<unsigned long long>(e->UnpackedSize()),
                    methodName(*e).c_str(), static_cast<unsigned long long>(packedData(*e)),
                    savedPercent(packedData(*e), e->UnpackedSize()));
                addStamp(out, listedStamp(*e));
                out += Format(" %08x  ", e->Checksum);
                out += displayName(*e);
                out += '\n';
                spill(out);
            }
            if (frame) {
                out += "--------          -------  ---                            -------\n";
                out += Format("%8llu         %8llu %3d%%                            %zu %s\n",
                              static_cast<unsigned long long>(totalUnpacked),
                              static_cast<unsigned long long>(totalPacked),
                              savedPercent(totalPacked, totalUnpacked), chosen.size(),
                              filesWord(chosen.size()).c_str());
            }
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return !anyMatched && chosen.empty() ? kNothingMatched : kOk;
}

} // namespace cli
