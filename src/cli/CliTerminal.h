// korvella-unzip and its terminal: questions, hidden input and interrupts.
#pragma once

#include "unzip/UnZip.h"

#include <string>

namespace cli {

bool inputIsTerminal();
bool errorsGoToTerminal();

// Questions of the engine are asked on the terminal. Without one, a box's default button
// answers, except the question whether to replace a file: nobody agreed to that, so the file
// is kept (use -o to replace files).
int askOnTerminal(const std::string& text, const std::string& caption, unsigned flags);

// Reads a line from the terminal without showing it.
bool readHidden(const std::string& prompt, std::string& line);

// While it lives, an interrupt asks the run of zip to stop; a second one ends the program at
// once. A program started with interrupts ignored (in the background) keeps ignoring them.
class TInterruptGuard {
public:
    explicit TInterruptGuard(TUnZip& zip);
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;
};

// A file size limit fails the file being written (its write reports it), not the program.
void ignoreFileSizeLimitSignal();

} // namespace cli
