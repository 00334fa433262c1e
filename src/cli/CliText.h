// Line ends of text entries (-a): CR LF and a lone CR become LF, and the Ctrl+Z of DOS texts go,
// as Info-ZIP converts them on Unix.
#pragma once

#include "support/uzSStrm.h"

#include <functional>
#include <string>

namespace cli {

// Converts Data, a piece of one entry's text; a CR at its end waits in Held for the next piece
// (or the end, given by Last).
std::string ConvertLineEnds(const std::string& Data, std::string& Held, bool Last);

// Rewrites a text file made from an entry with this system's line ends, keeping its time and
// mode; false when it cannot be.
bool ConvertTextFile(const std::string& Path);

// Standard output for -p and -c: the entries' bytes as they are, or converted when the entry is
// text.
class TConsoleStream : public korvella::TStream {
public:
    std::string ClassName() const override { return "TConsoleStream"; }
    void SetTarget(korvella::TStream* ATarget) { FTarget = ATarget; }
    void StartEntry(bool Text);
    // Called once, before the entry's first bytes go out.
    void BeforeFirstWrite(std::function<void()> Hook) { FBefore = std::move(Hook); }
    void EndEntry();
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t, int) override { return FPosition; }

private:
    TStream* FTarget = nullptr;
    bool FText = false;
    std::string FHeld;
    std::function<void()> FBefore;
    int64_t FPosition = 0;
};

} // namespace cli
