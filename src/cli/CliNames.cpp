#include "cli/CliNames.h"

#include "cli/CliTerminal.h"
#include "platform/Platform.h"
#include "support/ByteOrder.h"
#include "unzip/extract/UnZipLinks.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>

using namespace korvella;

namespace cli {

namespace {

// Systems whose names come in upper case only: MS-DOS's FAT, VM/CMS, CP/M and MVS.
bool upperCaseHost(const TZipHeaderInfo& e) {
    const int host = e.CreatorVersion >> 8;
    return host == 0 || host == 4 || host == 9 || host == 15;
}

// Systems whose names are in an OEM code page when they are not marked as UTF-8: FAT, HPFS,
// NTFS.
bool oemHost(const TZipHeaderInfo& e) {
    const int host = e.CreatorVersion >> 8;
    return host == 0 || host == 6 || host == 11 || host == 14;
}

// Text in Charset converted to UTF-8; the text as it is when it is not valid there.
std::string fromCharset(const std::string& Text, const std::string& Charset) {
    iconv_t cd = iconv_open("UTF-8", Charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return Text;
    std::string in = Text;
    std::string out(in.size() * 4 + 16, '\0');
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || srcLeft != 0) return Text;
    out.resize(out.size() - dstLeft);
    return out;
}

std::string lower(std::string Text) {
    for (char& c : Text)
        if (static_cast<unsigned char>(c) < 0x80)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Text;
}

} // namespace

void TOutputNames::Configure(const TUnZip&, const Options& Opt) {
    lowerCase = Opt.lowerCase;
    oemCharset = Opt.oemCharset;
    isoCharset = Opt.isoCharset;
    for (std::string* charset : {&oemCharset, &isoCharset}) {
        if (charset->empty()) continue;
        iconv_t cd = iconv_open("UTF-8", charset->c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            std::fprintf(stderr, "korvella-unzip: warning: unknown character set %s: names kept\n",
                         visibleText(*charset).c_str());
            charset->clear();
        } else {
            iconv_close(cd);
        }
    }
}

std::string TOutputNames::StoredName(const TZipHeaderInfo& Entry) const {
    std::string name = Entry.FullName();
    if ((Entry.BitFlags & 0x800) != 0) return name;
    if (oemHost(Entry) && !oemCharset.empty()) {
        // The engine read the name in code page 437; its bytes are had back from there.
        name = fromCharset(platform::AnsiToOem(name), oemCharset);
    } else if (!oemHost(Entry) && !isoCharset.empty() && !platform::IsValidUtf8(name)) {
        name = fromCharset(name, isoCharset);
    }
    return name;
}

std::string TOutputNames::Output(const TUnZip& Zip, int Index, const std::string& FName) const {
    if (!Active()) return FName;
    const TZipHeaderInfo& e = *Zip.EntryAt(Index);
    const std::string stored = e.FullName();
    // The engine's name ends in the entry's own name (its folders junked with -j).
    std::string tail = Zip.RecreateDirs ? stored : e.BaseName;
    if (tail.empty() || FName.size() < tail.size() ||
        FName.compare(FName.size() - tail.size(), tail.size(), tail) != 0)
        return FName;
    std::string changed = StoredName(e);
    if (!Zip.RecreateDirs) {
        const size_t cut = changed.find_last_of("\\/");
        if (cut != std::string::npos) changed.erase(0, cut + 1);
    }
    if (lowerCase > 1 || (lowerCase == 1 && upperCaseHost(e))) changed = lower(changed);
    // A converted name is a name like any other: no folder of it may climb out.
    for (const std::string& bad : {std::string("..\\"), std::string("../")})
        if (changed.rfind(bad, 0) == 0 || changed.find("\\" + bad) != std::string::npos ||
            changed.find("/" + bad) != std::string::npos)
            return FName;
    if (changed.find('\0') != std::string::npos) return FName;
    return FName.substr(0, FName.size() - tail.size()) + changed;
}

std::string TOutputNames::Renamed(const TUnZip& Zip, const std::string& Typed) const {
    if (!Typed.empty() && Typed[0] == '/') return Typed;
    return (Zip.DestDir.empty() ? std::string(".") : Zip.DestDir) + "/" + Typed;
}

std::map<int, std::string> ReadLinkTargets(TUnZip& Zip, const std::vector<int>& Indexes) {
    std::map<int, std::string> targets;
    // The links' data are short: the whole entry is decoded into memory by a test run of their
    // own on a second view of the archive.
    TUnZip reader;
    reader.DoProcessMessages = false;
    reader.OEMConvert = Zip.OEMConvert;
    reader.IncompleteZipMode = Zip.IncompleteZipMode;
    reader.BlockMode = Zip.BlockMode;
    reader.Password = Zip.Password;
    try {
        reader.SetZipName(Zip.ZipName());
        reader.LoadZipDirectory();
        for (int index : Indexes) {
            if (index >= reader.EntryCount()) continue;
            const TZipHeaderInfo& e = *Zip.EntryAt(index);
            if (e.IsEncrypted() || e.UnpackedSize() > 4096) continue;
            TMemoryStream data;
            reader.TestOutput = &data;
            std::string name = e.FullName();
            std::string pattern;
            for (char c : name) {
                if (c == '*' || c == '?' || c == '<' || c == '>')
                    pattern += std::string("<") + c + ">";
                else
                    pattern += c;
            }
            reader.DoAll = false;
            reader.SetFilesList({pattern});
            reader.CaseSensitiveMatch = true;
            reader.TestFiles();
            const std::string& bytes = data.Data();
            // A pattern may choose several entries of one name: this one's bytes are the last.
            if (bytes.size() >= e.UnpackedSize())
                targets[index] = bytes.substr(bytes.size() - e.UnpackedSize());
        }
    } catch (const Exception&) {
    }
    return targets;
}

void KeepSpecialBits(const TZipHeaderInfo& Entry, const std::string& Path) {
    const unsigned mode = Entry.ExternalAttr >> 16;
    if ((Entry.CreatorVersion >> 8) != 3 || (mode & 07000) == 0) return;
    platform::FileStatus st = platform::StatPath(Path);
    if (!st.exists) return;
    platform::SetPermissions(Path, (st.mode & 0777) | (mode & 07000));
}

void RestoreOwner(TUnZip& Zip, const TZipHeaderInfo& Entry, const std::string& Path,
                  int& Problems) {
    if (Entry.CentralExtraLen == 0 || Entry.ExtraPos <= 0) return;
    const int fd = platform::OpenFileHandle(Zip.ZipName(), platform::FileAccess::Read);
    if (fd < 0) return;
    std::string extra(Entry.CentralExtraLen, '\0');
    const int64_t n = platform::ReadHandleAt(fd, extra.data(), extra.size(), Entry.ExtraPos);
    platform::CloseHandle(fd);
    if (n != static_cast<int64_t>(extra.size())) return;
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    bool found = false;
    unsigned uid = 0, gid = 0;
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t tag = le16(p + at);
        const uint16_t size = le16(p + at + 2);
        const uint8_t* body = p + at + 4;
        if (at + 4 + size > extra.size()) break;
        if (tag == 0x7875 && size >= 3 && body[0] == 1) {
            // Version 1: the sizes of the user and group numbers, each before its number.
            size_t k = 1;
            auto number = [&](unsigned& out) {
                if (k >= size) return false;
                const size_t len = body[k++];
                if (len > 4 || k + len > size) return false;
                out = 0;
                for (size_t b = 0; b < len; ++b)
                    out |= static_cast<unsigned>(body[k + b]) << (8 * b);
                k += len;
                return true;
            };
            found = number(uid) && number(gid);
        } else if (tag == 0x5855 && size >= 12) {
            uid = le16(body + 8);
            gid = le16(body + 10);
            found = true;
        }
        at += 4 + size;
    }
    if (!found) return;
    if (!platform::SetOwner(Path, uid, gid)) {
        ++Problems;
        std::fprintf(stderr, "warning:  cannot set UID %u and/or GID %u for %s\n", uid, gid,
                     visibleName(Path).c_str());
    }
}

} // namespace cli
