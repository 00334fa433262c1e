// Environment variables a test changes, put back as they were when the guard goes.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TestEnvironment {
public:
    TestEnvironment() = default;
    ~TestEnvironment() { Restore(); }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    void Set(const std::string& name, const std::string& value) {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }

    void Unset(const std::string& name) {
        remember(name);
        unsetenv(name.c_str());
    }

    // Every variable as it was before its first change, last changed first.
    void Restore() {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        FSaved.clear();
    }

private:
    void remember(const std::string& name) {
        for (const auto& saved : FSaved)
            if (saved.first == name) return;
        const char* value = std::getenv(name.c_str());
        FSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};
