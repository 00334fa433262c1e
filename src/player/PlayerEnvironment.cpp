#include "player/PlayerEnvironment.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <cerrno>
#include <unistd.h>

bool SandboxMustBeDisabled(unsigned uid) {
    return uid == 0;
}

bool PreparePlayerEnvironment(unsigned uid, std::FILE* messages) {
    // The browser engine shares its GL context with the widgets; Qt wants this said early.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (!SandboxMustBeDisabled(uid)) return false;
    static bool told = false;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!told && messages) {
        std::fprintf(messages, "%s: running as root, so the book player's sandbox is off\n",
                     program_invocation_short_name);
        std::fflush(messages);
        told = true;
    }
    return true;
}

bool PreparePlayerEnvironment() {
    return PreparePlayerEnvironment(unsigned(::geteuid()), stderr);
}
