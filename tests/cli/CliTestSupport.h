// Running korvella-unzip and the peer tools from tests.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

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

// Runs Command (a zip -P that makes Archive) in Dir until Info-ZIP refuses every one of Wrong as
// an incorrect password for each of the archive's Encrypted entries. zip writes a random
// encryption header, and a wrong password passes its one-byte check in about one archive in 256
// per entry; a test that expects the refusal needs an archive where it comes. Returns whether
// such an archive was made.
inline bool MakeArchiveRefusing(const std::string& Dir, const std::string& Archive,
                                const std::string& Command, const std::vector<std::string>& Wrong,
                                size_t Encrypted) {
    const std::string path = Dir + "/" + Archive;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::remove(path.c_str());
        if (RunCommand("cd " + ShellQuote(Dir) + " && " + Command).status != 0) return false;
        bool refused = true;
        for (const std::string& password : Wrong) {
            const std::string out = RunCommand("unzip -t -P " + ShellQuote(password) + " " +
                                               ShellQuote(path) + " </dev/null")
                                        .out;
            // One line for each entry refused: "skipping: NAME  incorrect password".
            size_t count = 0;
            for (size_t at = 0; at < out.size();) {
                size_t end = out.find('\n', at);
                if (end == std::string::npos) end = out.size();
                const std::string line = out.substr(at, end - at);
                if (line.find("skipping:") != std::string::npos &&
                    line.find("incorrect password") != std::string::npos)
                    ++count;
                at = end + 1;
            }
            refused = refused && count == Encrypted;
        }
        if (refused) return true;
    }
    return false;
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
