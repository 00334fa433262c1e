// Process set-up the book player needs before Qt starts.
#pragma once

#include <cstdio>

// Call in main() before QApplication is created. Chromium, under the player, will not run as
// root with its sandbox on, so for root it switches the sandbox off
// (QTWEBENGINE_DISABLE_SANDBOX=1) and says so once on standard error; other users keep it.
// Returns true when it switched the sandbox off.
bool PreparePlayerEnvironment();

// The decision and its effect with the user id and the message stream given, for tests.
bool SandboxMustBeDisabled(unsigned uid);
bool PreparePlayerEnvironment(unsigned uid, std::FILE* messages);
