// The application object: its default error handler, and what the process sets before Qt
// starts.
#pragma once

#include <QApplication>

#include <utility>

// The application's default error handler. Call it inside a catch block: it shows the message
// of the exception being handled in an error box, and the reader goes on.
void HandleException();

// Runs Handler; an exception it raises goes to HandleException instead of on into Qt, which
// cannot pass exceptions through its own code.
template <class Handler> void RunGuarded(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        HandleException();
    }
}

// Every event the reader handles goes through notify: an exception that leaves a handler ends
// there, in HandleException, instead of ending the program.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Quiet by default: Qt's and the browser engine's informational messages (GL set-up, the
// engine's parameters, WebGL refused on a virtual screen, the player page's console) stay off
// the terminal; warnings and errors of Qt and the reader still print. KORVELLA_DEBUG=1 keeps
// everything; a rule the user sets in QT_LOGGING_RULES wins over ours. Call before QApplication.
void PrepareLogging();
