// korvella-unzip: the engine on the command line.
#include "cli/CliExtract.h"
#include "cli/CliListing.h"
#include "cli/CliOptions.h"
#include "cli/CliTerminal.h"
#include "platform/Platform.h"
#include "unzip/UnZip.h"

#include <cstdlib>
#include <cstring>

using namespace cli;

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        return 0;
    }
    // -v alone asks for the version, as with Info-ZIP; with an archive it lists verbosely.
    if (std::strcmp(argv[1], "--version") == 0 || (argc == 2 && std::strcmp(argv[1], "-v") == 0)) {
        printVersion();
        return 0;
    }
    Options opt;
    if (int status = parseOptions(argc, argv, opt); status >= 0) return status;
    platform::SetMessageBoxHook(askOnTerminal);
    ignoreFileSizeLimitSignal();
    // Local time is asked for every extracted file's date.
    platform::PinLocalTimeZone();

    TUnZip zip;
    zip.DoProcessMessages = false;
    // One large read after another: the directory is read in one pass.
    zip.StreamBufferSize = 65536;
    // Names made on Unix are already in this system's character set.
    zip.OEMConvert = oemFlexible;
    zip.IncompleteZipMode = opt.recover ? izAssumeBad : izAssumeNotAZip;
    zip.SortMode = opt.sort;
    opt.archive = existingArchiveName(opt.archive);
    std::string archive = opt.archive;
    if (opt.classic || endsInThreeDigits(archive)) {
        zip.BlockMode = bmClassic;
        if (endsInThreeDigits(archive)) archive = lastClassicPart(archive);
    }
    try {
        zip.SetZipName(archive);
        zip.LoadZipDirectory();
        if (opt.mode == Mode::Extract || opt.mode == Mode::Test || opt.mode == Mode::Pipe)
            return extract(zip, opt);
        return list(zip, opt);
    } catch (const EFOpenError& e) {
        std::fprintf(stderr, "korvella-unzip: cannot find or open %s: %s\n", archive.c_str(),
                     visibleText(e.Message()).c_str());
        return kCannotOpen;
    } catch (const ENotAZipFile& e) {
        std::fprintf(stderr, "korvella-unzip: %s: %s (no end-of-central-directory record)\n",
                     archive.c_str(), visibleText(e.Message()).c_str());
        return kCannotOpen;
    } catch (const EUserCanceled& e) {
        std::fprintf(stderr, "korvella-unzip: %s\n", visibleText(e.Message()).c_str());
        return kInterrupted;
    } catch (const Exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "korvella-unzip: %s: %s\n", archive.c_str(),
                     visibleText(e.Message()).c_str());
        return kBadArchive;
    }
}
