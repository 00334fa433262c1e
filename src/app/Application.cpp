#include "app/Application.h"

#include "platform/Platform.h"
#include "support/Exceptions.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QtGlobal>

#include <cstdio>
#include <exception>

using namespace korvella;

void HandleException() {
    std::string message;
    try {
        throw;
    } catch (const Exception& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "An unexpected error occurred.";
    }
    try {
        platform::ShowMessageBox(message, "", platform::MB_OK | platform::MB_ICONERROR);
    } catch (...) {
        // No box could be shown: the message still reaches the user somewhere.
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
    }
    return false;
}

void PrepareLogging() {
    if (qEnvironmentVariable("KORVELLA_DEBUG") == QLatin1String("1")) return;
    // Debug and info of every category off. Rules set here rank below QT_LOGGING_RULES and
    // QT_LOGGING_CONF, so the user's own still win; and Qt has read the environment before
    // main() already.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // Chromium logs its own errors that are nothing of the kind for us (no WebGL under a
    // virtual screen, GPU features refused); only its fatal ones print, unless a level is set.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--log-level")) {
        if (!flags.isEmpty()) flags += ' ';
        flags += "--log-level=3";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
}
