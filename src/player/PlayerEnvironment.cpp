#include "player/PlayerEnvironment.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QtGlobal>
#include <cerrno>
#include <ctime>
#include <initializer_list>

using namespace korvella;

bool SandboxMustBeDisabled(unsigned uid) {
    return uid == 0;
}

void AddEmulatorEngineFlags() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray before = flags;
    const auto has = [&](std::initializer_list<const char*> names) {
        for (const QByteArray& token : flags.split(' ')) {
            const qsizetype equals = token.indexOf('=');
            const QByteArray name = equals < 0 ? token : token.left(equals);
            for (const char* wanted : names)
                if (name == wanted) return true;
        }
        return false;
    };
    const auto add = [&](const char* flag) {
        if (!flags.isEmpty()) flags += ' ';
        flags += flag;
    };
    // The emulator is one WebAssembly module of some 14 MB. Compiled whole before it starts,
    // it holds the first frame back by seconds on a slow machine; compiled a function at a
    // time as each first runs, it starts at once.
    if (!has({"--js-flags"})) add("--js-flags=--wasm-lazy-compilation");
    // The emulator draws filters and blend modes only with WebGL. The engine refuses WebGL
    // where the system's GL is on its block list, and the list holds every software GL: so on
    // a machine without a graphics card (a virtual machine, a remote desktop) and on one whose
    // driver is listed, movies would lose their blur, glow and shadows. Past the list, the
    // engine takes the graphics card where there is one and the system's software GL where
    // there is none. A user's own choice about the GPU stands.
    if (!has({"--disable-gpu", "--ignore-gpu-blocklist", "--ignore-gpu-blacklist", "--use-gl",
              "--use-angle", "--disable-webgl", "--disable-3d-apis"}))
        add("--ignore-gpu-blocklist");
    if (flags != before) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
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
