// korvella-unzip: the engine on the command line.
#include "cli/CliDisks.h"
#include "cli/CliExtract.h"
#include "cli/CliListing.h"
#include "cli/CliOptions.h"
#include "cli/CliTerminal.h"
#include "cli/CliZipInfo.h"
#include "platform/Platform.h"
#include "unzip/UnZip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace korvella;

using namespace cli;

namespace {

// Lists, tests or extracts one archive; the exit status.
int processArchive(const Options& given) {
    Options opt = given;
    TUnZip zip;
    zip.DoProcessMessages = false;
    // One large read after another: the directory is read in one pass.
    zip.StreamBufferSize = 65536;
    // Names made on Unix are already in this system's character set.
    zip.OEMConvert = oemFlexible;
    zip.IncompleteZipMode = opt.recover ? izAssumeBad : izAssumeNotAZip;
    zip.SortMode = opt.sort;
    opt.archive = existingArchiveName(opt.archive);
    // A split archive is read from the volume that ends it, whichever volume is named.
    std::string archive = lastSplitVolume(opt.archive);
    if (opt.classic || endsInPartNumber(archive)) {
        zip.BlockMode = bmClassic;
        if (endsInPartNumber(archive)) {
            std::string first;
            std::unique_ptr<TArchiveSource> pieces;
            if (!opt.disks) pieces = piecesCutBySize(archive, first);
            if (pieces) {
                // Read as the one archive they were cut from.
                archive = first;
                zip.CustomSource = std::move(pieces);
            } else {
                archive = lastClassicPart(archive);
            }
        }
    }
    try {
        zip.SetZipName(archive);
        if (opt.disks) zip.SetSpanMode(1);
        answerDiskRequests(zip);
        zip.LoadZipDirectory();
        // The engine takes an empty file for an archive still to be written; here it is none.
        if (zip.EntryCount() == 0 && platform::StatNativePath(archive).isRegular &&
            platform::StatNativePath(archive).size == 0) {
            if (opt.quiet == 0 && opt.mode != Mode::Pipe && opt.mode != Mode::NamesOnly)
                std::printf("Archive:  %s\n", visibleName(opt.archive).c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "korvella-unzip: %s: %s (an empty file is not an archive)\n",
                         visibleName(archive).c_str(), EngineMessage(msgNotAZipFile));
            return kCannotOpen;
        }
        // An archive of no entries: said so, and not a clean run, as with Info-ZIP.
        if (zip.EntryCount() == 0 && opt.mode != Mode::Comment && opt.mode != Mode::NamesOnly) {
            if (opt.quiet == 0 && opt.mode != Mode::Pipe)
                std::printf("Archive:  %s\n", visibleName(opt.archive).c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "warning [%s]:  zipfile is empty\n",
                         visibleName(opt.archive).c_str());
            return kEntryProblems;
        }
        // Whatever was read around damage is said so, and never ends as a clean run.
        if (zip.IrregularArchive)
            std::fprintf(stderr, "korvella-unzip: warning: %s: %s\n", visibleName(archive).c_str(),
                         zip.IrregularNote.c_str());
        const bool run = opt.mode == Mode::Extract || opt.mode == Mode::Test ||
                         opt.mode == Mode::Pipe || opt.mode == Mode::Console;
        const int status = run ? extract(zip, opt) : list(zip, opt);
        return zip.IrregularArchive && status == kOk ? kEntryProblems : status;
    } catch (const EFOpenError& e) {
        std::fprintf(stderr, "korvella-unzip: cannot find or open %s: %s\n",
                     visibleName(archive).c_str(), visibleText(e.Message()).c_str());
        return kCannotOpen;
    } catch (const ENotAZipFile& e) {
        if (opt.quiet == 0 && opt.mode != Mode::Pipe && opt.mode != Mode::NamesOnly)
            std::printf("Archive:  %s\n", visibleName(opt.archive).c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "korvella-unzip: %s: %s (no end-of-central-directory record)\n",
                     visibleName(archive).c_str(), visibleText(e.Message()).c_str());
        return kCannotOpen;
    } catch (const EBadZipFile& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "korvella-unzip: %s: %s\n", visibleName(archive).c_str(),
                     visibleText(e.Message()).c_str());
        return kDamagedArchive;
    } catch (const EUserCanceled& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "korvella-unzip: %s\n", visibleText(e.Message()).c_str());
        return kInterrupted;
    } catch (const Exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "korvella-unzip: %s: %s\n", visibleName(archive).c_str(),
                     visibleText(e.Message()).c_str());
        return kBadArchive;
    }
}

const char* plural(int n, const char* one, const char* many) {
    return n == 1 ? one : many;
}

int runCommand(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-Z") == 0) return zipInfoMain(argc, argv);
    Options opt;
    if (int status = parseOptions(argc, argv, opt); status >= 0) return status;
    platform::SetMessageBoxHook(askOnTerminal);
    keepHighBytesWithoutTerminal();
    ignoreFileSizeLimitSignal();
    // Local time is asked for every extracted file's date.
    platform::PinLocalTimeZone();

    // A wildcard in the archive's name takes every archive it matches in turn.
    bool wildcard = false;
    const std::vector<std::string> archives = archivesNamed(opt.archive, wildcard);
    if (!wildcard) return processArchive(opt);
    if (archives.empty()) {
        const std::string name = visibleName(opt.archive);
        std::fprintf(stderr,
                     "korvella-unzip:  cannot find or open %s, %s.zip or %s.ZIP.\n\n"
                     "No zipfiles found.\n",
                     name.c_str(), name.c_str(), name.c_str());
        return kCannotOpen;
    }
    int worst = kOk, good = 0, warned = 0, failed = 0;
    for (size_t i = 0; i < archives.size(); ++i) {
        Options one = opt;
        one.archive = archives[i];
        one.severalArchives = true;
        if (i > 0 && opt.quiet == 0 && opt.mode != Mode::Pipe && opt.mode != Mode::NamesOnly)
            std::printf("\n");
        std::fflush(stdout);
        const int status = processArchive(one);
        std::fflush(stdout);
        if (status == kOk)
            ++good;
        else if (status == kEntryProblems)
            ++warned;
        else
            ++failed;
        if (status > worst) worst = status;
        if (status == kInterrupted) break;
    }
    // A test's summary is part of its report; the others' are messages.
    FILE* out = opt.mode == Mode::Test ? stdout : stderr;
    std::fflush(stdout);
    std::fprintf(out, "\n%d %s successfully processed.\n", good,
                 plural(good, "archive was", "archives were"));
    if (warned > 0)
        std::fprintf(out, "%d %s warnings but no fatal errors.\n", warned,
                     plural(warned, "archive had", "archives had"));
    if (failed > 0)
        std::fprintf(out, "%d %s fatal errors.\n", failed,
                     plural(failed, "archive had", "archives had"));
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    int status = runCommand(argc, argv);
    // A listing or a report cut short by a full disk (or a closed output) is not a success.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // The reason is known when the last write was the one that failed.
        const int error = errno;
        std::fprintf(stderr, "korvella-unzip: error writing to the standard output%s%s\n",
                     error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
        if (status < kBadArchive) status = kBadArchive;
    }
    return status;
}
