// Helpers shared by the extraction tests: an event recorder and a walk over a folder tree.
#pragma once

#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "unzip/UnZip.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

// Records every event of a run as a short line; output paths are shown relative to the
// destination, which reads as "D".
struct TEventLog {
    std::vector<std::string> Lines;
    std::string Dest;

    std::string Rel(const std::string& Path) const {
        if (!Dest.empty() && Path.rfind(Dest, 0) == 0) return "D" + Path.substr(Dest.size());
        return Path;
    }

    void Attach(korvella::TUnZip& Zip, bool Percentages = true) {
        Dest = Zip.DestDir;
        Zip.OnStartUnZipInfo = [this](korvella::TObject*, int n, int64_t bytes, bool&) {
            Lines.push_back("Info " + std::to_string(n) + " " + std::to_string(bytes));
        };
        Zip.OnStartUnZip = [this](korvella::TObject*, int i, std::string& name, bool&) {
            Lines.push_back("Start " + std::to_string(i) + " " + Rel(name));
        };
        Zip.OnEndUnZip = [this](korvella::TObject*, int i, const std::string& name) {
            Lines.push_back("End " + std::to_string(i) + " " + Rel(name));
        };
        Zip.OnSkippingFile = [this](korvella::TObject*, korvella::TSkipReason r,
                                    const std::string& name, int i, bool&) {
            static const char* reasons[] = {"srBadPassword", "srNoOverwrite", "srFileOpenError",
                                            "srCreateError"};
            Lines.push_back(std::string("Skip ") + (r < 4 ? reasons[r] : "?") + " " + Rel(name) +
                            " " + std::to_string(i));
        };
        Zip.OnBadCRC = [this](korvella::TObject*, uint32_t calc, uint32_t stored, int i) {
            char text[64];
            std::snprintf(text, sizeof text, "BadCRC %08x %08x %d", calc, stored, i);
            Lines.push_back(text);
        };
        Zip.OnUnZipComplete = [this](korvella::TObject*, int n) {
            Lines.push_back("Complete " + std::to_string(n));
        };
        Zip.OnHandleMessage = [this](korvella::TObject*, int id, const std::string& m1,
                                     const std::string& m2, uint32_t flags, int& ret) {
            Lines.push_back("Msg " + std::to_string(id) + " " + m1 + " | " + m2 + " " +
                            std::to_string(flags));
            ret = korvella::platform::IDOK;
        };
        if (Percentages) {
            Zip.OnFilePercentDone = [this](korvella::TObject*, int p) {
                Lines.push_back("File% " + std::to_string(p));
            };
            Zip.OnTotalPercentDone = [this](korvella::TObject*, int p) {
                Lines.push_back("Total% " + std::to_string(p));
            };
        }
    }
};

// Sets Zip up to extract the whole of Archive into Dest, folders made and files replaced.
inline void SetUpWholeExtraction(korvella::TUnZip& Zip, const std::string& Archive,
                                 const std::string& Dest) {
    Zip.SetZipName(Archive);
    Zip.SetDestDir(Dest);
    Zip.DoAll = true;
    Zip.RecreateDirs = true;
    Zip.OverwriteMode = korvella::TUZOverwriteMode::Always;
    Zip.DoProcessMessages = false;
}

// An extraction of a whole archive into Dest, files replaced, with every event logged
// (failures included).
struct TLoggedRun {
    korvella::TUnZip Zip;
    TEventLog Log;

    TLoggedRun(const std::string& Archive, const std::string& Dest) {
        SetUpWholeExtraction(Zip, Archive, Dest);
        Log.Attach(Zip);
        Zip.OnEntryFailed = [this](korvella::TObject*, int i, const std::string& name,
                                   const std::string& reason) {
            Log.Lines.push_back("Failed " + std::to_string(i) + " " + Log.Rel(name) + " " + reason);
        };
    }
};

// Text-like bytes that deflate shrinks without flattening, the same for the same seed.
inline std::string TextBytes(size_t Count, uint32_t Seed) {
    std::string s(Count, '\0');
    for (size_t i = 0; i < Count; ++i) {
        Seed = Seed * 1103515245u + 12345u;
        s[i] = "abcdefgh \n"[(Seed >> 16) % 10];
    }
    return s;
}

// Every file and folder under Root, as paths relative to it ('/' between folders, folders
// ending in '/').
inline std::set<std::string> TreeOf(const std::string& Root) {
    namespace fs = std::filesystem;
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), Root).generic_string();
        out.insert(it->is_directory() ? rel + "/" : rel);
    }
    return out;
}

// Everything under Root with its mode, and each file's date and a digest of its contents
// (folders made for the files take the time they were made, so theirs is left out).
inline std::map<std::string, std::string> TreeFactsOf(const std::string& Root) {
    std::map<std::string, std::string> out;
    for (const std::string& name : TreeOf(Root)) {
        const std::string path = Root + "/" + name;
        struct stat st {};
        lstat(path.c_str(), &st);
        std::string facts = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            const std::string data{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            facts += " " + std::to_string(st.st_mtime) + " " +
                     std::to_string(std::hash<std::string>{}(data));
        }
        out[name] = facts;
    }
    return out;
}

inline std::string MessageOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const korvella::Exception& e) {
        return e.Message();
    }
    return "(nothing raised)";
}
