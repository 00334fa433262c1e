/*
 * Keeps text from the archive from steering the terminal, and asks the engine's and the replace
 * questions there. visibleText and visibleName rewrite text before it is printed, with
 * keepHighBytesWithoutTerminal deciding once whether bytes above 0x7F pass through. askOnTerminal
 * and askReplace prompt on standard error and read standard input, each with its own standing All
 * or None answer for the rest of the run. TInterruptGuard points the signal handler at the running
 * TUnZip for as long as it lives.
 */
#include "cli/CliTerminal.h"

#include "platform/Platform.h"
#include "support/Exceptions.h"

#include <atomic>
#include <cstdio>
#include <iostream>

using namespace korvella;

namespace cli {

namespace {

// A yes/no question answered with "All" or "None" keeps that answer for the rest of the run.
int standingAnswer = 0;

// The run being made, for the interrupt handler.
std::atomic<TUnZip*> runningZip{nullptr};

// Does no more than pass a cancel request through the atomic pointer, which is null outside a
// TInterruptGuard's life, so a signal between runs cancels nothing.
void onInterrupt(int) {
    if (TUnZip* zip = runningZip.load()) zip->RequestCancel();
    // A second interrupt ends the program at once.
    platform::RestoreInterrupts();
    platform::RestoreTerminationRequests();
}

// Whether bytes above 0x7F go out as they are: when no terminal shows the output.
bool highBytesAsTheyAre = false;

} // namespace

// Bytes above 0x7F pass through only when neither standard output nor standard error is a
// terminal; a terminal on either side keeps the escaping.
void keepHighBytesWithoutTerminal() {
    highBytesAsTheyAre = !platform::IsTerminal(platform::StandardOutput) &&
                         !platform::IsTerminal(platform::StandardError);
}

std::string visibleText(std::string_view text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    // Works in runs: printable ASCII is copied in one append, and each other byte or UTF-8
    // sequence is then decided on its own.
    for (size_t i = 0; i < text.size();) {
        // A run of plain ASCII goes as it is.
        size_t plain = i;
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F)
            ++plain;
        if (plain != i) {
            out.append(text.substr(i, plain - i));
            i = plain;
            continue;
        }
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // A control byte becomes a caret and the byte xor 0x40: a tab (0x09) without keepLines
        // gives 0x49, shown as ^I.
        if (b < 0x20 || b == 0x7F) {
            if (keepLines && (b == '\n' || b == '\t')) {
                out += static_cast<char>(b);
            } else {
                out += '^';
                out += static_cast<char>(b ^ 0x40);
            }
            ++i;
            continue;
        }
        // When high bytes pass through, a UTF-8 sequence is copied one byte per turn of the loop.
        if (b < 0x80 || highBytesAsTheyAre) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t c = 0;
        // n is the length of the sequence at i, with c set to its code point; a zero length is
        // taken as no valid sequence there.
        const size_t n = platform::Utf8SequenceAt(text, i, c);
        if (n == 0) {
            // Not UTF-8: a byte that an 8-bit terminal reads as a control is shown by its value,
            // any other is left for the terminal to show as it can.
            if (b <= 0x9F)
                out += Format("<%02X>", b);
            else
                out += static_cast<char>(b);
            ++i;
        } else if (c <= 0x9F) {
            out += Format("<U+%04X>", static_cast<unsigned>(c));
            i += n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string visibleName(const std::string& name) {
    // The slashes are swapped after the escaping, so a backslash, which visibleText leaves as
    // printable ASCII, is shown as '/'.
    std::string out = visibleText(name);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

bool inputIsTerminal() {
    return platform::IsTerminal(platform::StandardInput);
}

bool errorsGoToTerminal() {
    return platform::IsTerminal(platform::StandardError);
}

int askOnTerminal(const std::string& rawText, const std::string& rawCaption, unsigned flags) {
    // The engine's questions quote names from the archive.
    const std::string text = visibleText(rawText);
    const std::string caption = visibleText(rawCaption);
    // The low four bits of flags choose the buttons, and only yes/no boxes take the standing
    // answer and the [A]ll and [N]one replies.
    unsigned buttons = flags & 0x0F;
    bool yesNo = buttons == platform::MB_YESNO || buttons == platform::MB_YESNOCANCEL;
    if (buttons == platform::MB_OK) {
        // A notice, not a question: nothing to wait for.
        std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ",
                     text.c_str());
        return platform::IDOK;
    }
    // A standing All or None answers every later yes/no question without a prompt.
    if (yesNo && standingAnswer != 0) return standingAnswer;
    // Without a terminal a yes/no box answers No, so nothing is agreed to; any other box takes its
    // default button.
    if (!inputIsTerminal()) return yesNo ? platform::IDNO : platform::DefaultButton(flags);
    for (;;) {
        std::fprintf(stderr, "%s%s%s %s ", caption.c_str(), caption.empty() ? "" : ": ",
                     text.c_str(), yesNo ? "[y]es, [n]o, [A]ll, [N]one:" : "[o]k, [c]ancel:");
        std::string answer;
        // End of input gives the refusing answer, No or Cancel.
        if (!std::getline(std::cin, answer)) return yesNo ? platform::IDNO : platform::IDCANCEL;
        char c = answer.empty() ? '\0' : answer[0];
        if (yesNo) {
            // 'A' and 'N' are read case-sensitively: upper-case 'N' sets None for the run,
            // lower-case 'n' answers only this question, and 'y' and 'Y' both mean yes. Any other
            // reply asks again.
            if (c == 'A') standingAnswer = platform::IDYES;
            if (c == 'N') standingAnswer = platform::IDNO;
            if (standingAnswer != 0) return standingAnswer;
            if (c == 'y' || c == 'Y') return platform::IDYES;
            if (c == 'n') return platform::IDNO;
            continue;
        }
        // In an OK/Cancel box anything but 'c' or 'C', an empty line included, means OK.
        return c == 'c' || c == 'C' ? platform::IDCANCEL : platform::IDOK;
    }
}

namespace {

// The standing answer of the replace question: 0, 'A' or 'N'.
char replaceStanding = 0;

// Flushes standard error so the prompt is out before the read waits, and drops a trailing CR so
// that answers typed with CR LF line ends read the same.
bool readLine(std::string& line) {
    std::fflush(stderr);
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace

// replaceStanding is kept apart from askOnTerminal's standingAnswer, so an All given to one
// question does not answer the other.
TReplaceAnswer askReplace(const std::string& ShownName, std::string& NewName, bool& Ended) {
    Ended = false;
    if (replaceStanding == 'A') return TReplaceAnswer::Yes;
    if (replaceStanding == 'N') return TReplaceAnswer::No;
    for (;;) {
        std::fprintf(stderr,
                     "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", ShownName.c_str());
        std::string answer;
        // End of input turns into a standing None, so later files are kept without asking again,
        // and Ended tells the caller why.
        if (!readLine(answer)) {
            std::fputs(" NULL\n(EOF or read error, treating as \"[N]one\" ...)\n", stderr);
            replaceStanding = 'N';
            Ended = true;
            return TReplaceAnswer::No;
        }
        const char c = answer.empty() ? '\0' : answer[0];
        switch (c) {
        case 'y':
        case 'Y':
            return TReplaceAnswer::Yes;
        case 'n':
            return TReplaceAnswer::No;
        case 'A':
            replaceStanding = 'A';
            return TReplaceAnswer::Yes;
        case 'N':
            replaceStanding = 'N';
            return TReplaceAnswer::No;
        case 'r':
        case 'R':
            // An empty new name asks again, and only end of input leaves this loop without a name.
            for (;;) {
                std::fputs("new name: ", stderr);
                if (!readLine(NewName)) {
                    std::fputs(" NULL\n(EOF or read error, treating as \"[N]one\" ...)\n", stderr);
                    replaceStanding = 'N';
                    Ended = true;
                    return TReplaceAnswer::No;
                }
                if (!NewName.empty()) return TReplaceAnswer::Rename;
            }
        default:
            // The reply came from input, so it is escaped before it is echoed back.
            std::fprintf(stderr, "error:  invalid response [%s]\n", visibleText(answer).c_str());
            break;
        }
    }
}

bool readHidden(const std::string& prompt, std::string& line) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    bool echoed = false;
    // Echo is turned off only for the read; restore is false when echo could not be changed, and
    // then nothing is put back afterwards.
    const bool restore = platform::SetInputEcho(false, &echoed);
    bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (restore) platform::SetInputEcho(echoed);
    // The line end is printed because the user's Enter was not echoed.
    std::fputc('\n', stderr);
    return ok;
}

// The run is published before the handlers go in, so a signal arriving right after finds it.
TInterruptGuard::TInterruptGuard(TUnZip& zip) {
    runningZip.store(&zip);
    platform::CatchInterrupts(onInterrupt);
    platform::CatchTerminationRequests(onInterrupt);
}

// Only clears the pointer: the handlers stay, and a later signal finds no run to cancel.
TInterruptGuard::~TInterruptGuard() {
    runningZip.store(nullptr);
}

void ignoreFileSizeLimitSignal() {
    platform::IgnoreFileSizeLimit();
}

} // namespace cli
