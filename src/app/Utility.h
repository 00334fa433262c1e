// The reader's folders, folder removal and its way to the user's browser.
#pragma once

#include <atomic>
#include <string>

// S with one '\' added unless it is empty or already ends in one. Only '\' counts: the reader
// builds its folder names with '\' and hands them to the system through platform::NativePath.
std::string IncludeBackslash(const std::string& S);

// The temporary folder as the system gives it, with its trailing separator.
std::string GetTempDirectory();
// The user's data folder (stands for the machine-wide application data), no trailing separator.
std::string GetCommonAppDataDirectory();

// Deletes the folder Dir (given with or without a trailing separator) with everything in it,
// hidden files included. A symbolic link is removed as a link: its target is never entered.
// Nothing is reported: whatever cannot be removed stays, with every folder above it.
void DeleteDirectoryTree(const std::string& Dir);
// The same for a path in native form ('\' belongs to a name), which may also be a file or a
// link (removed as such). With Stop, it ends before the next name once *Stop is set, and
// returns false then; true otherwise.
bool DeleteNativeTree(const std::string& Path, const std::atomic<bool>* Stop = nullptr);

// Opens a document or web address with the desktop's default application, without waiting.
// A relative file name is taken from the program's own folder. Returns false when the desktop
// could not be asked; callers are free to ignore it.
bool OpenWithShell(const std::string& FileName, const std::string& Parameters = {});

// The reader's own folder under the temporary folder is private to the user. These are the
// answers of PreparePrivateDirectory.
enum class TPrivateDirState { Ready, NotCreated, NotAFolder, SymbolicLink, ForeignOwner };

// Creates Dir with mode 0700 when it is missing; an existing one must be a real folder (not a
// symbolic link) owned by the current user, and is then made private (0700) again. Anything
// else is left untouched and reported, so no other account can steer what the reader deletes.
TPrivateDirState PreparePrivateDirectory(const std::string& Dir);
// A sentence for the user telling why Dir cannot be used.
std::string PrivateDirectoryMessage(const std::string& Dir, TPrivateDirState State);

// FileName made absolute from the current folder (the reader never leaves the one it was
// started in), without "." or ".." parts. An empty name stays empty.
std::string ExpandFileName(const std::string& FileName);

// A path as the user should read it: native separators, no doubled or trailing ones.
std::string DisplayPath(const std::string& path);

// The message boxes of the reader and of the engine are shown with Qt on the user-interface
// thread; a worker thread that asks waits for the answer. Call once QApplication exists.
void InstallMessageBoxHook();

// The engine's "?" for ZipName and DestDir asks with Qt's file and folder dialogs, on the
// user-interface thread like the message boxes.
namespace korvella {
class TUnZip;
}
void InstallChooserHooks(korvella::TUnZip& UnZip);
