// korvella-unzip: the engine on the command line.
#include <cstdio>
#include <cstring>

namespace {

void printUsage(FILE* out) {
    std::fputs("korvella-unzip 1.0.0: list, test and extract ZIP archives\n"
               "\n"
               "usage: korvella-unzip [-l | -v | -1 | -t] [-d DIR] [-j] [-o | -n] [-P PASSWORD] [-q]\n"
               "                      ARCHIVE [PATTERN ...]\n"
               "\n"
               "  (no option)  extract every entry, recreating its folders\n"
               "  -l           list entries (length, date, time, name)\n"
               "  -v           list verbosely (method, sizes, ratio, CRC-32)\n"
               "  -1           list stored names only, one per line\n"
               "  -t           test entries without writing anything\n"
               "  -d DIR       extract into DIR (default: the current folder)\n"
               "  -j           junk folders: extract every file into DIR itself\n"
               "  -o           overwrite existing files without asking\n"
               "  -n           never overwrite existing files\n"
               "  -P PASSWORD  password for encrypted entries\n"
               "  -q           quiet\n",
               out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        return 0;
    }
    std::fprintf(stderr, "korvella-unzip: not yet able to read archives\n");
    return 9;
}
