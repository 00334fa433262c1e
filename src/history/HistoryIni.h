// The recent-files list's INI text: parsed, read and changed in memory, and written back as
// text. No file and no Qt here; THistoryFiles does the file work.
#pragma once

#include <memory>
#include <string>

class THistoryIni {
public:
    explicit THistoryIni(const std::string& Section);
    ~THistoryIni();
    THistoryIni(const THistoryIni&) = delete;
    THistoryIni& operator=(const THistoryIni&) = delete;

    // Replaces the contents with the parsed Text; text that is not INI leaves what it can read.
    void Load(const std::string& Text);
    // Reads the file; a missing or unreadable file reads as empty.
    void LoadFile(const std::string& NativePath);
    // The value of the numbered key of the section; "" when it is absent.
    std::string Read(int Key) const;
    void Write(int Key, const std::string& Value);
    // The whole text; false when it cannot be made.
    bool Save(std::string& Text) const;

private:
    struct TImpl;
    std::string FSection;
    std::unique_ptr<TImpl> FImpl;
};
