// list ARCHIVE: the archive's entries, one stored name per line.
#include <korvella/unzip/UnZipJobs.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    // Exactly one argument; exit code 2 means wrong usage, 1 a listing that failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: list ARCHIVE\n");
        return 2;
    }
    // Any exception ListArchive throws is printed with the archive's name.
    try {
        for (const korvella::TArchiveEntry& entry : korvella::ListArchive(argv[1]))
            std::printf("%s\n", entry.Name.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "list: %s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
