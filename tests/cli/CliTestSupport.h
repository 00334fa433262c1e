// Running korvella-unzip and the peer tools from tests.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "platform/Platform.h"
#include "support/TestTempDir.h"

#include <gtest/gtest.h>

struct TRunResult {
    int status = -1;
    std::string out;
};

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; standard output and standard error together.
inline TRunResult RunCommand(const std::string& command) {
    TRunResult r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 65536> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline std::string KorvellaUnzip() {
    const char* dir = std::getenv("KV_BIN_DIR");
    return ShellQuote(std::string(dir && *dir ? dir : KV_BINARY_DIR "/bin") + "/korvella-unzip");
}

#define KV_REQUIRE_TOOLS(...)                                                                      \
    for (const char* tool : {__VA_ARGS__})                                                         \
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";

// Expects no character in Out that a terminal (of UTF-8 or of 8-bit characters) takes for a
// control, but those of Allowed: no C0 control, DEL, C1 control as UTF-8, nor byte 0x80 to 0x9F
// outside a valid UTF-8 sequence.
inline void ExpectNoControls(const std::string& Out, const std::string& Allowed = "\n") {
    for (size_t i = 0; i < Out.size();) {
        char32_t c = 0;
        size_t n = korvella::platform::Utf8SequenceAt(Out, i, c);
        if (n == 0) {
            c = static_cast<unsigned char>(Out[i]);
            n = 1;
        }
        const bool allowed = c < 0x80 && Allowed.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_FALSE(!allowed && (c < 0x20 || (c >= 0x7f && c <= 0x9f)))
            << "control " << std::hex << static_cast<unsigned>(c) << std::dec << " at " << i
            << " in:\n"
            << Out;
        i += n;
    }
}

// Runs a shell command on a terminal of its own (script(1)), typing Input into it; what the
// terminal showed, the typed text echoed where the program let it be.
inline TRunResult RunOnTerminal(const std::string& Command, const std::string& Input) {
    return RunCommand("printf %s " + ShellQuote(Input) + " | script -qec " + ShellQuote(Command) +
                      " /dev/null");
}
