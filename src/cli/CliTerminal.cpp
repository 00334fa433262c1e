#include "cli/CliTerminal.h"

#include "platform/Platform.h"

#include <atomic>
#include <cstdio>
#include <iostream>

namespace cli {

namespace {

// A yes/no question answered with "All" or "None" keeps that answer for the rest of the run.
int standingAnswer = 0;

// The run being made, for the interrupt handler.
std::atomic<TUnZip*> runningZip{nullptr};

void onInterrupt(int) {
    if (TUnZip* zip = runningZip.load()) zip->RequestCancel();
    // A second interrupt ends the program at once.
    platform::RestoreInterrupts();
}

} // namespace

bool inputIsTerminal() {
    return platform::IsTerminal(platform::StandardInput);
}

bool errorsGoToTerminal() {
    return platform::IsTerminal(platform::StandardError);
}

int askOnTerminal(const std::string& text, const std::string& caption, unsigned flags) {
    unsigned buttons = flags & 0x0F;
    bool yesNo = buttons == platform::MB_YESNO || buttons == platform::MB_YESNOCANCEL;
    if (buttons == platform::MB_OK) {
        // A notice, not a question: nothing to wait for.
        std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ",
                     text.c_str());
        return platform::IDOK;
    }
    if (yesNo && standingAnswer != 0) return standingAnswer;
    if (!inputIsTerminal()) return yesNo ? platform::IDNO : platform::DefaultButton(flags);
    for (;;) {
        std::fprintf(stderr, "%s%s%s %s ", caption.c_str(), caption.empty() ? "" : ": ",
                     text.c_str(), yesNo ? "[y]es, [n]o, [A]ll, [N]one:" : "[o]k, [c]ancel:");
        std::string answer;
        if (!std::getline(std::cin, answer)) return yesNo ? platform::IDNO : platform::IDCANCEL;
        char c = answer.empty() ? '\0' : answer[0];
        if (yesNo) {
            if (c == 'A') standingAnswer = platform::IDYES;
            if (c == 'N') standingAnswer = platform::IDNO;
            if (standingAnswer != 0) return standingAnswer;
            if (c == 'y' || c == 'Y') return platform::IDYES;
            if (c == 'n') return platform::IDNO;
            continue;
        }
        return c == 'c' || c == 'C' ? platform::IDCANCEL : platform::IDOK;
    }
}

bool readHidden(const std::string& prompt, std::string& line) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    bool echoed = false;
    const bool restore = platform::SetInputEcho(false, &echoed);
    bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (restore) platform::SetInputEcho(echoed);
    std::fputc('\n', stderr);
    return ok;
}

TInterruptGuard::TInterruptGuard(TUnZip& zip) {
    runningZip.store(&zip);
    platform::CatchInterrupts(onInterrupt);
}

TInterruptGuard::~TInterruptGuard() {
    runningZip.store(nullptr);
}

void ignoreFileSizeLimitSignal() {
    platform::IgnoreFileSizeLimit();
}

} // namespace cli
