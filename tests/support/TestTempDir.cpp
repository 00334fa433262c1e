/*
 * Gives each test its own folder, made by mkdtemp under the system temp directory and removed with
 * its contents on destruction, plus static file helpers and repeatable random bytes; FixturesDir
 * and HaveTool let tests skip when fixtures or a peer program are missing.
 */
#include "support/TestTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

TestTempDir::TestTempDir() {
    std::string pattern = (fs::temp_directory_path() / "kvtest-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the string it is given must be writable.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TestTempDir::~TestTempDir() {
    std::error_code ec;
    // Give back write permission first, so read-only leftovers go too.
    for (auto it = fs::recursive_directory_iterator(FPath, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Each directory gets its permission back before the iterator descends into it; links are
        // skipped because chmod would follow them to their target.
        if (!it->is_symlink()) chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(FPath, ec);
}

void TestTempDir::WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string TestTempDir::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool HaveTool(const std::string& name) {
    return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

std::string FixturesDir() {
    // A non-empty KORVELLA_FIXTURES wins over the built-in KV_FIXTURES_DIR.
    if (const char* env = std::getenv("KORVELLA_FIXTURES"); env && *env) return env;
    std::error_code ec;
    if (fs::is_directory(KV_FIXTURES_DIR, ec)) return fs::canonical(KV_FIXTURES_DIR, ec).string();
    return {};
}

std::string TestTempDir::Noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    // Each byte is the low eight bits of one draw, so a longer call with the same seed begins with
    // the bytes of a shorter one.
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}
