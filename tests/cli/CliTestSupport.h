// Running korvella-unzip and the peer tools from tests.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "support/TestTempDir.h"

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
