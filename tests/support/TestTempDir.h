// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TestTempDir {
public:
    TestTempDir();
    ~TestTempDir();
    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;

    // The folder, without a trailing '/'.
    const std::string& Path() const { return FPath; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

    // Small file helpers for tests.
    static void WriteFile(const std::string& path, const std::string& data);
    static std::string ReadFile(const std::string& path);
    // Size bytes that do not compress, the same for the same seed.
    static std::string Noise(size_t size, uint32_t seed);

private:
    std::string FPath;
};

// The shared fixtures folder, or "" when it is absent (tests then skip).
std::string FixturesDir();

// True when a program of that name is on the PATH (tests that need a peer tool skip without it).
bool HaveTool(const std::string& name);
