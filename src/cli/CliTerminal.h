// korvella-unzip and its terminal: questions, hidden input and interrupts.
#pragma once

#include "unzip/UnZip.h"

#include <string>
#include <string_view>

namespace cli {

// Text from an archive (names, comments, and the messages that quote them) as it may reach a
// terminal: nothing in it can steer the terminal or forge a line. C0 controls and DEL are shown
// as ^X (ESC as ^[, DEL as ^?), as Info-ZIP shows them; C1 controls as <U+009B> when they come
// as UTF-8, and the bytes 0x80 to 0x9F that are not part of a valid UTF-8 sequence as <9B>,
// which a terminal of 8-bit characters would take for controls. With keepLines, line feeds and
// tabs stay (a comment's lines); a carriage return is shown as ^M all the same.
// When neither standard output nor standard error is a terminal (a script reads them), the
// bytes above 0x7F are left as they are, as Info-ZIP leaves them, so that names keep their bytes.
std::string visibleText(std::string_view text, bool keepLines = false);

// Looks whether a terminal shows the output (see visibleText); once, at the start.
void keepHighBytesWithoutTerminal();

// A name with '/' between folders, shown as visibleText shows it, so that a name can neither
// break the one-per-line listing nor steer the terminal.
std::string visibleName(const std::string& name);

bool inputIsTerminal();
bool errorsGoToTerminal();

// Questions of the engine are asked on the terminal. Without one, a box's default button
// answers, except the question whether to replace a file: nobody agreed to that, so the file
// is kept (use -o to replace files).
int askOnTerminal(const std::string& text, const std::string& caption, unsigned flags);

enum class TReplaceAnswer { Yes, No, Rename };

// Info-ZIP's question whether to replace a file, asked on standard error and answered from
// standard input (a terminal or not). [A]ll and [N]one stand for the rest of the run. When input
// ends, the answer is [N]one, said so; Ended is then set. Rename reads a new name into NewName.
TReplaceAnswer askReplace(const std::string& ShownName, std::string& NewName, bool& Ended);

// Reads a line from the terminal without showing it.
bool readHidden(const std::string& prompt, std::string& line);

// While it lives, an interrupt (or SIGTERM, SIGHUP) asks the run of zip to stop; a second one
// ends the program at once. A program started with them ignored (in the background, under
// nohup) keeps ignoring them.
class TInterruptGuard {
public:
    explicit TInterruptGuard(korvella::TUnZip& zip);
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;
};

// A file size limit fails the file being written (its write reports it), not the program.
void ignoreFileSizeLimitSignal();

} // namespace cli
