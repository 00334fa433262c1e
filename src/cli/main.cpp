// korvella-unzip: the engine on the command line.
#include "cli/CliDisks.h"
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
        if (opt.disks) zip.SetSpanMode(1);
        answerDiskRequests(zip);
        zip.LoadZipDirectory();
        // The engine takes an empty file for an archive still to be written; here it is none.
        if (zip.EntryCount() == 0 && platform::StatNativePath(archive).isRegular &&
            platform::StatNativePath(archive).size == 0) {
            std::fprintf(stderr, "korvella-unzip: %s: %s (an empty file is not an archive)\n",
                         visibleName(archive).c_str(), EngineMessage(msgNotAZipFile));
            return kCannotOpen;
        }
        // Whatever was read around damage is said so, and never ends as a clean run.
        if (zip.IrregularArchive)
            std::fprintf(stderr, "korvella-unzip: warning: %s: %s\n", visibleName(archive).c_str(),
                         zip.IrregularNote.c_str());
        const int status =
            opt.mode == Mode::Extract || opt.mode == Mode::Test || opt.mode == Mode::Pipe
                ? extract(zip, opt)
                : list(zip, opt);
        return zip.IrregularArchive && status == kOk ? kEntryProblems : status;
    } catch (const EFOpenError& e) {
        std::fprintf(stderr, "korvella-unzip: cannot find or open %s: %s\n", archive.c_str(),
                     visibleText(e.Message()).c_str());
        return kCannotOpen;
    } catch (const ENotAZipFile& e) {
        std::fprintf(stderr, "korvella-unzip: %s: %s (no end-of-central-directory record)\n",
                     archive.c_str(), visibleText(e.Message()).c_str());
        return kCannotOpen;
    } catch (const EBadZipFile& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "korvella-unzip: %s: %s\n", archive.c_str(), e.Message().c_str());
        return kDamagedArchive;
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
