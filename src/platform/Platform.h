// The one place where the engine and the reader talk to the operating system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvella::platform {

// ---- folders ------------------------------------------------------------------------------

// The per-user temporary folder: $TMPDIR when set, else /tmp; always with a trailing '/'.
std::string TempDirectory();
// The user's data folder: $XDG_DATA_HOME when set, else ~/.local/share; no trailing '/'.
std::string DataDirectory();

// Stored names keep '\' between folders; every path handed to the system passes through here.
std::string NativePath(std::string_view path);

// ---- code pages ---------------------------------------------------------------------------

// OEM is CP437, ANSI is UTF-8.
std::string OemToAnsi(std::string_view oem);
std::string AnsiToOem(std::string_view ansi);
bool IsValidUtf8(std::string_view text);
// The length of the valid UTF-8 sequence at text[i], with its code point in c; 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
size_t Utf8SequenceAt(std::string_view text, size_t i, char32_t& c);
// Lower-cases letters, ASCII and beyond, of a UTF-8 string (the "ANSI lower-case mapping").
std::string AnsiLowerCase(std::string_view text);

// ---- files, attributes and times ------------------------------------------------------------

struct FileStatus {
    bool exists = false;
    bool isDirectory = false;
    bool isSymlink = false; // the path itself is a symbolic link
    bool isRegular = false;
    bool isSocket = false; // a local socket
    uint64_t size = 0;
    int64_t modified = 0; // seconds since 1970, UTC
    uint32_t mode = 0;    // st_mode
    uint32_t owner = 0;   // st_uid
};

// Looks at the path itself (a symbolic link is reported as one, not followed).
FileStatus StatPath(const std::string& path);
// As StatPath for a path already in native form (a '\' in it belongs to a name).
FileStatus StatNativePath(const std::string& path);
bool FileExists(const std::string& path);      // anything but a folder (links followed)
bool DirectoryExists(const std::string& path); // a folder (links followed)
bool OwnedByCurrentUser(const std::string& path);
bool RunningAsRoot();

bool CreateDirectory(const std::string& path, unsigned mode = 0777);
// Creates every missing folder of the path; true when the folder exists afterwards.
bool ForceDirectories(const std::string& path);
bool RemoveFile(const std::string& path);
bool RemoveDirectory(const std::string& path);

// As RemoveFile and RemoveDirectory for a path already in native form: a '\' in it belongs to
// a name (another program may make such names), so it is not turned into a separator.
bool RemoveNativeFile(const std::string& path);
bool RemoveNativeDirectory(const std::string& path);
// The names in a folder given in native form, without "." and "..", read in one go. The folder
// is opened without following a symbolic link put in its place. Empty when it cannot be read.
std::vector<std::string> NativeFolderNames(const std::string& path);
// Sets a file's or folder's permission bits.
bool SetPermissions(const std::string& path, unsigned mode);
// Gives a file or folder (a link itself, not what it leads to) another owner and group.
bool SetOwner(const std::string& path, unsigned uid, unsigned gid);

// Tests stand in for the system's removal calls here, to make a removal fail even as root.
// The hook receives the path and returns false to make the removal fail; unset it with {}.
using RemoveHook = std::function<bool(const std::string& path, bool isDirectory)>;
void SetRemoveHook(RemoveHook hook);

// Local-time DOS stamps (date in the high word) to and from seconds since 1970 (UTC).
int64_t DosDateTimeToUnix(uint32_t dosDateTime);
uint32_t UnixToDosDateTime(int64_t unixTime);
// A time in seconds since 1970 as a calendar date and time, in this zone or in UTC; false when
// the system cannot break it down (out of its range).
struct CalendarTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
bool BreakDownTime(int64_t unixTime, bool utc, CalendarTime& out);

// The last-write time, to the second; true when it was set.
bool SetFileModified(const std::string& path, int64_t unixTime);

// DOS attribute bits as archives store them.
constexpr uint32_t faReadOnly = 0x01;
constexpr uint32_t faHidden = 0x02;
constexpr uint32_t faSysFile = 0x04;
constexpr uint32_t faVolumeID = 0x08;
constexpr uint32_t faDirectory = 0x10;
constexpr uint32_t faArchive = 0x20;

// Applies an entry's external attributes. The read-only bit takes away every write permission;
// when the entry was made on Unix (hostSystem 3) and the high 16 bits hold a mode, its
// permission bits (0777 only) are applied first. Hidden, system and archive mean nothing here.
bool ApplyFileAttributes(const std::string& path, uint32_t externalAttr, uint8_t hostSystem);
// The same through an open descriptor, so that no path (and no link on it) is followed again.
bool ApplyHandleAttributes(int fd, uint32_t externalAttr, uint8_t hostSystem);
// Gives the open file fd the permissions Mode (the low 12 bits).
bool SetHandleMode(int fd, unsigned Mode);
// The last-write time of an open file, to the second; true when it was set.
bool SetHandleModified(int fd, int64_t unixTime);
// DOS-style attributes of an existing file: read-only when no write permission, directory.
// Returns -1 when the path does not exist.
int32_t GetFileAttributes(const std::string& path);
// Makes a file writable again (the owner's write permission).
bool ClearReadOnly(const std::string& path);

// ---- folders and files beneath a root, never through a symbolic link ----------------------------

// Opens the folder Root (as given: links on the way to it are followed, the caller chose it),
// then each folder of Relative ('/' between folders; "" and "." parts are passed over) beneath
// it without following a symbolic link, making the missing ones when Create is set. Returns
// the descriptor of the last folder, or -1 with errno set: ELOOP when a link is in the way,
// ENOTDIR when a file is, EINVAL for a ".." part. The folders it made are added to Made, when
// given, as paths beneath Root, outer ones first.
int OpenFolderBeneath(const std::string& Root, const std::string& Relative, bool Create,
                      std::vector<std::string>* Made = nullptr);
// Creates the file Name in an open folder for writing only when nothing has that name (a link
// counts), with the permissions Mode less the file-creation mask: -1 with errno set otherwise.
int CreateNewFileIn(int folder, const std::string& Name, unsigned Mode);
// Creates a file with no name in an open folder, for reading and writing, with the permissions
// Mode less the file-creation mask; it goes away when closed unless LinkUnnamedFileIn names it
// first. -1 with errno set (EOPNOTSUPP, EISDIR) where the file system has no such files.
int CreateUnnamedFileIn(int folder, unsigned Mode = 0666);
// Gives the unnamed file fd the name Name in an open folder on the same file system; false
// with errno set (EEXIST when something has that name, EXDEV for another file system).
bool LinkUnnamedFileIn(int fd, int folder, const std::string& Name);
// Creates a file for reading and writing in an open folder, under a hidden name of its own that
// nothing had (Name receives it), with the permissions Mode less the file-creation mask: for
// file systems without unnamed files. -1 with errno set.
int CreateTemporaryFileIn(int folder, std::string& Name, unsigned Mode);
// Gives the unnamed file fd the name Name in an open folder, in place of the file (or link, or
// anything else but a folder) that has that name: the file that had it is not written, and
// keeps its data under any other name it has. InOneStep, the name passes from one to the other
// at once, even across a crash of the system; otherwise the old name is removed just before
// the new file takes it, which some file systems do much faster. False with errno set (EXDEV
// for another file system, EISDIR for a folder of that name).
bool ReplaceWithUnnamedFileIn(int fd, int folder, const std::string& Name, bool InOneStep);
// Gives the file From in an open folder the name To there, in place of what has that name (as
// ReplaceWithUnnamedFileIn); false with errno set.
bool RenameIn(int folder, const std::string& From, const std::string& To);
// Whether this process may write the file Name in an open folder (its permissions, as the
// system judges them for the process's effective user).
bool WritableIn(int folder, const std::string& Name);
// Copies the first size bytes of the file from to the start of the file to (both open, their
// positions untouched); false with errno set when they could not all be copied.
bool CopyFileData(int from, int to, int64_t size);
// The process's file-creation mask, read without changing it; -1 when the system does not say.
int FileCreationMask();
// The permissions ApplyHandleAttributes gives a regular file whose permissions are Current.
unsigned FileModeFromAttributes(unsigned Current, uint32_t externalAttr, uint8_t hostSystem);
// Looks at Name in an open folder itself (a link is reported as one, not followed).
FileStatus StatIn(int folder, const std::string& Name);
// Removes the file Name from an open folder (never a folder; a link is removed, not followed).
bool RemoveFileIn(int folder, const std::string& Name);
// Removes the folder Relative beneath Root when it is empty (never through a link); false
// when it is not there, not empty, or not a folder.
bool RemoveEmptyFolderBeneath(const std::string& Root, const std::string& Relative);
// Makes a symbolic link Name in an open folder holding Target as it is; errno tells why when it
// fails (EEXIST when something has that name).
bool MakeSymbolicLinkIn(int folder, const std::string& Name, const std::string& Target);
void CloseHandle(int fd);

// ---- open files ------------------------------------------------------------------------------

// The process's standard handles.
constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;
constexpr int StandardError = 2;

enum class FileAccess { Read, Write, ReadWrite };
// Opens an existing file for reading, writing or both; never a folder (EISDIR). -1 with errno
// set when it cannot.
int OpenFileHandle(const std::string& path, FileAccess access);
// Creates (or empties) a file for reading and writing; -1 with errno set when it cannot.
int CreateFileHandle(const std::string& path);
// One read or write of at most count bytes, made again when a signal interrupts it: the bytes
// moved, 0 at the end of the file, -1 with errno set on an error.
int64_t ReadHandle(int fd, void* buffer, size_t count);
int64_t WriteHandle(int fd, const void* buffer, size_t count);
// As ReadHandle, from an offset and without moving the file's position.
int64_t ReadHandleAt(int fd, void* buffer, size_t count, int64_t offset);
enum class SeekOrigin { Begin, Current, End };
// The new position, or -1.
int64_t SeekHandle(int fd, int64_t offset, SeekOrigin origin);
// An open file's status; exists is false when it cannot be had.
FileStatus StatHandle(int fd);
// Cuts or extends an open file to size bytes; errno tells why when it fails.
bool SetHandleSize(int fd, int64_t size);

// ---- the terminal and the process -------------------------------------------------------------

bool IsTerminal(int fd);
// Switches the echo of what is typed at the terminal on standard input on or off. False when
// standard input is no terminal; WasOn, when given, receives the echo's state before.
bool SetInputEcho(bool on, bool* wasOn = nullptr);
// Interrupts (Ctrl+C) call Handler, which may do only what a signal handler may. False, and
// nothing changes, when the program was started with interrupts ignored (in the background).
bool CatchInterrupts(void (*handler)(int));
// The next interrupt ends the program; safe to call from the handler.
void RestoreInterrupts();
// The same for the requests to end that come from elsewhere (SIGTERM) or from a terminal that
// went away (SIGHUP); each one that was not ignored when the program started.
void CatchTerminationRequests(void (*handler)(int));
void RestoreTerminationRequests();
// A file size limit fails the write that meets it instead of ending the program.
void IgnoreFileSizeLimit();
// Unless TZ says otherwise, names the local time zone's file once, so that the C library does not
// look at it again for every conversion to local time.
void PinLocalTimeZone();
unsigned EffectiveUserId();
// Whether the process at the other end of the connected local socket `descriptor` runs as the
// same user as this one.
bool SocketPeerIsCurrentUser(intptr_t descriptor);

// ---- drives -----------------------------------------------------------------------------------

enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CDRom, RamDisk };

// The kind of drive and the label of the file system that hold `path` (a file, or a folder;
// a name that does not exist yet is looked up by its folder). Linux has no drive letters: the
// mount table names the file system and its device, and the device's entry in sysfs says
// whether the medium is removable or optical; the label is the one udev lists the device
// under. Unknown devices count as fixed, file systems without a label have an empty one.
DriveType GetDriveType(const std::string& path);
std::string GetVolumeLabel(const std::string& path);
// Stands in for the calls above (tests).
struct DriveProbe {
    std::function<DriveType(const std::string& path)> type;
    std::function<std::string(const std::string& path)> label;
};
void SetDriveProbe(DriveProbe probe);
// Where the lookups above read: the process's mount table, the root of sysfs and the folder of
// labels. Tests point them at a stand-in tree; empty members keep the system's.
struct DriveTables {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysRoot = "/sys";
    std::string labels = "/dev/disk/by-label";
};
void SetDriveTables(DriveTables tables);

// ---- message boxes and the message pump -------------------------------------------------------

// Styles and answers of message boxes, with the values the engine's message numbers rely on.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The answer a box with these flags gives when nobody can be asked: its default button.
int DefaultButton(unsigned flags);

// The program installs how a message box is shown: the reader asks on its user-interface
// thread, korvella-unzip on the terminal. Without a hook, the default button is the answer.
using MessageBoxHook =
    std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;
void SetMessageBoxHook(MessageBoxHook hook);
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags);
// Whether a message box reaches anyone: false when no hook is set and the default button is
// all ShowMessageBox can answer.
bool CanShowMessageBox();

// Keeps the calling thread's events moving during long work; true when the program is quitting.
using PumpHook = std::function<bool()>;
void SetPumpHook(PumpHook hook);
bool RunPumpHook();

// Asks the system to write a file's buffers to disk.
bool FlushFileBuffers(int fd);

// ---- memory -------------------------------------------------------------------------------

// A zeroed block of at least size bytes for a large table that is read all over (a decoder's
// model), on huge pages where the system offers them: far fewer misses of the address
// translation than with small pages. nullptr when the memory is not there.
void* AllocateLargeBlock(size_t size);
// Gives back a block of AllocateLargeBlock with the size it was asked for.
void FreeLargeBlock(void* block, size_t size);
// Maps in the first size bytes of a block of AllocateLargeBlock before they are first used,
// without changing what they hold, so that another thread may use the block meanwhile. Takes
// as long as the system needs to give the pages (zeroing them among it); does nothing where the
// system cannot do it.
void PrefaultLargeBlock(void* block, size_t size);

} // namespace korvella::platform
