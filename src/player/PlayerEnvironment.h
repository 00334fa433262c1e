// Process set-up the book player needs before Qt starts.
#pragma once

#include <cstdio>

// Call in main() before QApplication is created. Chromium, under the player, will not run as
// root with its sandbox on, so for root it switches the sandbox off
// (QTWEBENGINE_DISABLE_SANDBOX=1) and says so once on standard error; other users keep it.
// It also sets the engine's flags the player needs (see AddEmulatorEngineFlags). Returns true when
// it switched the sandbox off.
bool PreparePlayerEnvironment();

// Adds the engine's flags the player wants to QTWEBENGINE_CHROMIUM_FLAGS: lazy WebAssembly
// compilation unless the variable already sets --js-flags, and WebGL past the GPU block list
// (hardware GL where there is a graphics card, the system's software GL where there is none)
// unless the user's flags already decide about the GPU or WebGL.
void AddEmulatorEngineFlags();

// The decision and its effect with the user id and the message stream given, for tests.
bool SandboxMustBeDisabled(unsigned uid);
bool PreparePlayerEnvironment(unsigned uid, std::FILE* messages);

// Marks a step of the way from launch to a book's first frame on the logging category
// "korvella.timing" (off unless QT_LOGGING_RULES turns it on), with the monotonic clock's
// milliseconds, which other processes on the machine read alike. bench/first_frame.sh reads it.
void TraceStartup(const char* step);
