#include "player/PlayerEnvironment.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QtGlobal>
#include <cerrno>
#include <ctime>

bool SandboxMustBeDisabled(unsigned uid) {
    return uid == 0;
}

void AddEmulatorEngineFlags() {
    // The emulator is one WebAssembly module of some 14 MB. Compiled whole before it starts,
    // it holds the first frame back by seconds on a slow machine; compiled a function at a
    // time as each first runs, it starts at once. Flags of the user's own for the script
    // engine win.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--js-flags")) return;
    if (!flags.isEmpty()) flags += ' ';
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--js-flags=--wasm-lazy-compilation");
}

bool PreparePlayerEnvironment(unsigned uid, std::FILE* messages) {
    // The browser engine shares its GL context with the widgets; Qt wants this said early.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    AddEmulatorEngineFlags();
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
    return PreparePlayerEnvironment(platform::EffectiveUserId(), stderr);
}

Q_LOGGING_CATEGORY(lcTiming, "korvella.timing", QtWarningMsg)

void TraceStartup(const char* step) {
    if (!lcTiming().isInfoEnabled()) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    qCInfo(lcTiming, "timing %s %lld", step,
           static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}
