// extract ARCHIVE DIR [PATTERN...]: extracts the archive (or the entries matching the patterns)
// beneath DIR and says what became of every entry that was not made.
#include <korvella/unzip/UnZipJobs.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: extract ARCHIVE DIR [PATTERN...]\n");
        return 2;
    }
    korvella::TExtractOptions options;
    for (int i = 3; i < argc; ++i)
        options.Patterns.push_back(argv[i]);
    try {
        const korvella::TJobReport report = korvella::ExtractArchive(argv[1], argv[2], options);
        for (const korvella::TEntryOutcome& entry : report.Entries)
            if (entry.Result != korvella::TEntryResult::Made)
                std::printf("%s: %s\n", entry.Name.c_str(), entry.Reason.c_str());
        std::printf("%zu made, %zu not\n", report.Done(), report.Problems());
        return report.Ok() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "extract: %s: %s\n", argv[1], error.what());
        return 1;
    }
}
