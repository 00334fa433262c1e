/*
 * Converts the line ends of text entries to LF, both for files already written to disk and for
 * bytes streamed to standard output. ConvertLineEnds is the shared step, carrying a trailing CR
 * from one piece to the next through a held string. ConvertTextFile reads a whole file through it
 * and rewrites the file in place. TConsoleStream feeds each Write of a text entry through it
 * between StartEntry and EndEntry, and EndEntry flushes what is held.
 */
#include "cli/CliText.h"

#include "platform/Platform.h"

using namespace korvella;

namespace cli {

// Held is prepended and cleared first, so it holds at most the one CR that ends this piece.
// Example: pieces "a\r" then "\nb" give "a" (with the CR held) and then "\nb", one LF where there
// would otherwise be two.
std::string ConvertLineEnds(const std::string& Data, std::string& Held, bool Last) {
    std::string in = Held + Data;
    Held.clear();
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '\r') {
            // Only a CR that ends a piece other than the last one waits; with Last it becomes LF
            // at once.
            if (i + 1 == in.size() && !Last) {
                Held = "\r";
                break;
            }
            out += '\n';
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else if (c == '\x1a') {
            // Ctrl+Z marks the end of a DOS text: it has no place in a Unix one.
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the whole file into memory, converts it as one last piece, and rewrites it only when the
// conversion changed something.
bool ConvertTextFile(const std::string& Path) {
    const platform::FileStatus before = platform::StatPath(Path);
    if (!before.isRegular) return false;
    const int fd = platform::OpenFileHandle(Path, platform::FileAccess::Read);
    if (fd < 0) return false;
    std::string data;
    char buffer[65536];
    for (int64_t n; (n = platform::ReadHandle(fd, buffer, sizeof buffer)) > 0;)
        data.append(buffer, static_cast<size_t>(n));
    platform::CloseHandle(fd);
    std::string held;
    const std::string converted = ConvertLineEnds(data, held, true);
    if (converted == data) return true;
    // A read-only file is written by its owner all the same, then given its mode back.
    const bool readOnly = (before.mode & 0200) == 0;
    // The owner's write bit is added for the rewrite, and the first mode is put back afterwards
    // even when the rewrite failed.
    if (readOnly) platform::SetPermissions(Path, (before.mode & 07777) | 0200);
    const int out = platform::OpenFileHandle(Path, platform::FileAccess::ReadWrite);
    // The output is never longer than the input, so the file is written over from the start and
    // then cut to the new length; its modified time is set back last.
    bool ok = out >= 0 &&
              platform::WriteHandle(out, converted.data(), converted.size()) ==
                  static_cast<int64_t>(converted.size()) &&
              platform::SetHandleSize(out, static_cast<int64_t>(converted.size())) &&
              platform::SetHandleModified(out, before.modified);
    platform::CloseHandle(out);
    if (readOnly) platform::SetPermissions(Path, before.mode & 07777);
    return ok;
}

void TConsoleStream::StartEntry(bool Text) {
    FText = Text;
    FHeld.clear();
    FBefore = nullptr;
}

// A CR held from the entry's last piece is written out here as LF, so an entry that ends in a lone
// CR does not lose it.
void TConsoleStream::EndEntry() {
    FBefore = nullptr;
    if (FText && !FHeld.empty()) {
        const std::string rest = ConvertLineEnds("", FHeld, true);
        if (!rest.empty()) FTarget->Write(rest.data(), static_cast<int32_t>(rest.size()));
    }
    FHeld.clear();
}

// Without a target nothing is written and 0 is returned.
int32_t TConsoleStream::Write(const void* Buffer, int32_t Count) {
    if (FTarget == nullptr) return 0;
    // The hook is moved out before it runs, so it runs once, on the entry's first Write, binary
    // entries included.
    if (FBefore) {
        auto before = std::move(FBefore);
        FBefore = nullptr;
        before();
    }
    // FPosition counts the bytes handed in, not those written after conversion.
    FPosition += Count;
    if (!FText) {
        const int32_t n = FTarget->Write(Buffer, Count);
        return n;
    }
    const std::string out = ConvertLineEnds(
        std::string(static_cast<const char*>(Buffer), static_cast<size_t>(Count)), FHeld, false);
    // A text Write reports all of Count taken even when conversion shrank it, and 0 when the
    // target took fewer converted bytes than it was given.
    if (!out.empty() && FTarget->Write(out.data(), static_cast<int32_t>(out.size())) !=
                            static_cast<int32_t>(out.size()))
        return 0;
    return Count;
}

} // namespace cli
