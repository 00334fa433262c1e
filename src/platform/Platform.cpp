/*
 * Wraps POSIX and Linux calls behind a portable interface: backslashes in paths become slashes,
 * text is converted between UTF-8 and IBM437 through iconv, and file, folder, time, signal,
 * terminal, drive and memory operations report failure as false, -1 or an empty value. Five hooks
 * (removal, drive probe, drive tables, message box, pump) live in file-scope variables under one
 * mutex; the Set functions replace them, and each use calls a copy taken under the lock. The
 * descriptor-based functions (OpenFolderBeneath and the ...In family) work relative to an open
 * folder and open each path component without following links.
 */
#include "platform/Platform.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <mutex>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <wctype.h>

namespace korvella::platform {

namespace {

// Guards the five hook variables below. It is held only while one is assigned or copied, never
// while a hook runs, so a running hook may call a Set function without deadlocking.
std::mutex hookLock;
RemoveHook removeHook;
DriveProbe driveProbe;
DriveTables driveTables;
MessageBoxHook messageBoxHook;
PumpHook pumpHook;

// Returns a copy taken under the lock; callers call the copy with the lock released, and the copy
// of an unset hook tests false.
template <typename T> T copyHook(const T& hook) {
    std::lock_guard<std::mutex> guard(hookLock);
    return hook;
}

// An empty path becomes "/", and a path already ending in '/' is returned unchanged.
std::string withTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Converts between two code pages with iconv; bytes that cannot be converted become '?'.
std::string convert(std::string_view text, const char* to, const char* from) {
    // Empty input returns at once; if iconv has no converter for this pair, the text comes back
    // unconverted rather than empty.
    if (text.empty()) return {};
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    std::string out;
    // Room for four output bytes per input byte plus 16, so growing the buffer is rarely needed.
    out.resize(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
        // iconv returns something other than (size_t)-1 only after consuming all input, so success
        // ends the loop.
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            // Resizing may move the buffer, so dst is rebuilt from the count already written and
            // outLeft becomes the new free space.
            size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: replace one input byte and go on.
        ++in;
        --inLeft;
        // The '?' needs one byte of room, so a full buffer is doubled first, in the same way as
        // for E2BIG.
        if (outLeft == 0) {
            size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = out.size() - used;
        }
        *dst++ = '?';
        --outLeft;
    }
    iconv_close(cd);
    // Cuts the string down to the bytes actually written.
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
}

// Made once on first call and shared by the whole process; function-static initialisation is
// thread-safe in C++. It covers only LC_CTYPE, and it is the null locale_t 0 when C.UTF-8 is not
// installed, which AnsiLowerCase checks.
locale_t utf8Locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

// Picks 1 to 4 bytes by range. For example, U+00E9 is below 0x800, so it gives 0xC0|0x03 = 0xC3,
// then 0x80|0x29 = 0xA9. No range check is made.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when it is not valid.
size_t decodeUtf8(std::string_view text, size_t i, char32_t& c) {
    // The caller must pass i < text.size(); Utf8SequenceAt checks this for outside callers.
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t len;
    char32_t min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this length, so overlong forms are refused.
        // For C3 A9, c starts at 0x03 and becomes (0x03<<6)|0x29 = 0xE9, which is at least 0x80,
        // so 2 is returned. C1 81 gives 0x41, below 0x80, so it is refused.
        len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, c = b & 0x07, min = 0x10000;
    } else {
        // A continuation byte (10xxxxxx), or any byte from F8 up, cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; nothing is read past the end.
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char n = static_cast<unsigned char>(text[i + k]);
        if ((n & 0xC0) != 0x80) return 0;
        c = (c << 6) | (n & 0x3F);
    }
    // Surrogate halves and values above U+10FFFF are refused even when well formed.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

} // namespace

// An unset or empty TMPDIR falls back to /tmp; the result always ends with '/'.
std::string TempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    return withTrailingSlash(dir);
}

// XDG_DATA_HOME is used only when it starts with '/'. Otherwise HOME is used, then the password
// entry's home, with /.local/share appended.
std::string DataDirectory() {
    std::string dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        dir = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') {
            if (passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
        }
        // With no home from either source, the result is the absolute path /.local/share.
        dir = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    // Trailing slashes are stripped, but a lone "/" is kept; for example, /data/ gives /data.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Only replaces each backslash with '/'. Nothing is resolved, and a backslash that belongs to a
// POSIX name is replaced too.
std::string NativePath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Pure ASCII is returned as it is without opening iconv; anything else is read as IBM437 and
// returned as UTF-8.
std::string OemToAnsi(std::string_view oem) {
    bool ascii = true;
    for (char c : oem)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return std::string(oem);
    return convert(oem, "UTF-8", "IBM437");
}

// The reverse direction: UTF-8 bytes that iconv cannot map to IBM437 come out as '?', one per
// skipped byte.
std::string AnsiToOem(std::string_view ansi) {
    bool ascii = true;
    for (char c : ansi)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return std::string(ansi);
    return convert(ansi, "IBM437", "UTF-8");
}

// Returns 0 for an index at or past the end, so decodeUtf8's precondition holds for any caller.
size_t Utf8SequenceAt(std::string_view text, size_t i, char32_t& c) {
    return i < text.size() ? decodeUtf8(text, i, c) : 0;
}

// Steps over whole sequences. Empty text is valid; one bad or truncated sequence anywhere makes
// the result false.
bool IsValidUtf8(std::string_view text) {
    char32_t c;
    for (size_t i = 0; i < text.size();) {
        size_t n = decodeUtf8(text, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// ASCII letters are lowered by adding 32, whatever the locale; other characters go through
// towlower_l in C.UTF-8. The output never differs in length from the input.
std::string AnsiLowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t loc = utf8Locale();
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t c;
        size_t n = decodeUtf8(text, i, c);
        // Also taken when the C.UTF-8 locale could not be made; then every non-ASCII byte is
        // copied one at a time.
        if (n == 0 || loc == static_cast<locale_t>(0)) {
            out += static_cast<char>(b); // not UTF-8: keep the byte as it is
            ++i;
            continue;
        }
        char32_t lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        // For example, 'É' (C3 89) lowers to 'é' (C3 A9), also two bytes, so the lowered form is
        // used.
        std::string enc;
        appendUtf8(enc, lower);
        // Keep byte lengths stable where a folding would change them.
        if (enc.size() == n)
            out += enc;
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

namespace {

// Callers return a default FileStatus on failure, while this one sets exists to true.
FileStatus statusOf(const struct stat& sb) {
    FileStatus st;
    st.exists = true;
    // With lstat input, a link is reported as a link, not as its target.
    st.isSymlink = S_ISLNK(sb.st_mode);
    st.isDirectory = S_ISDIR(sb.st_mode);
    st.isRegular = S_ISREG(sb.st_mode);
    st.isSocket = S_ISSOCK(sb.st_mode);
    st.size = static_cast<uint64_t>(sb.st_size);
    st.modified = static_cast<int64_t>(sb.st_mtime);
    st.mode = sb.st_mode;
    st.owner = sb.st_uid;
    return st;
}

} // namespace

// Converts the path and then uses lstat, so a symbolic link is described rather than followed.
FileStatus StatPath(const std::string& path) {
    return StatNativePath(NativePath(path));
}

FileStatus StatNativePath(const std::string& path) {
    struct stat sb {};
    if (lstat(path.c_str(), &sb) != 0) return {};
    return statusOf(sb);
}

// stat follows links: a link to a file counts, a dangling link does not, and any non-folder such
// as a socket counts as a file.
bool FileExists(const std::string& path) {
    struct stat sb {};
    return stat(NativePath(path).c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode);
}

// Follows links too, so a link to a folder is reported as a folder.
bool DirectoryExists(const std::string& path) {
    struct stat sb {};
    return stat(NativePath(path).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// lstat, so the link's own owner is compared with the effective user id.
bool OwnedByCurrentUser(const std::string& path) {
    struct stat sb {};
    return lstat(NativePath(path).c_str(), &sb) == 0 && sb.st_uid == geteuid();
}

bool RunningAsRoot() {
    return geteuid() == 0;
}

// Creates one level only; the mode is further reduced by the umask, and an existing entry makes it
// fail.
bool CreateDirectory(const std::string& path, unsigned mode) {
    return mkdir(NativePath(path).c_str(), static_cast<mode_t>(mode)) == 0;
}

// Creates missing ancestors first by recursion; for a/b/c with only a present, it makes a/b and
// then a/b/c.
bool ForceDirectories(const std::string& path) {
    std::string native = NativePath(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    // Input that is empty after trimming slashes fails; "/" is kept and found by DirectoryExists.
    if (native.empty()) return false;
    if (DirectoryExists(native)) return true;
    size_t slash = native.find_last_of('/');
    // slash > 0 stops at the root: /x has no parent to recurse into.
    if (slash != std::string::npos && slash > 0) {
        if (!ForceDirectories(native.substr(0, slash))) return false;
    }
    if (mkdir(native.c_str(), 0777) == 0) return true;
    // The folder may appear between the check and mkdir; EEXIST is accepted only when what exists
    // is a folder.
    return errno == EEXIST && DirectoryExists(native);
}

// An empty hook removes the check, so removals go straight to the system.
void SetRemoveHook(RemoveHook hook) {
    std::lock_guard<std::mutex> guard(hookLock);
    removeHook = std::move(hook);
}

// The hook sees the path as given, not converted, with false for a file; if it returns false,
// nothing is removed and the result is false.
bool RemoveFile(const std::string& path) {
    if (auto hook = copyHook(removeHook); hook && !hook(path, false)) return false;
    return unlink(NativePath(path).c_str()) == 0;
}

// Same as RemoveFile, with true for a folder; rmdir removes only empty folders.
bool RemoveDirectory(const std::string& path) {
    if (auto hook = copyHook(removeHook); hook && !hook(path, true)) return false;
    return rmdir(NativePath(path).c_str()) == 0;
}

// The Native variants skip NativePath but consult the same hook.
bool RemoveNativeFile(const std::string& path) {
    if (auto hook = copyHook(removeHook); hook && !hook(path, false)) return false;
    return unlink(path.c_str()) == 0;
}

bool RemoveNativeDirectory(const std::string& path) {
    if (auto hook = copyHook(removeHook); hook && !hook(path, true)) return false;
    return rmdir(path.c_str()) == 0;
}

// O_NOFOLLOW makes a link in place of the folder give an empty list, the same as a missing or
// unreadable folder. "." and ".." are left out, and the order is readdir's.
std::vector<std::string> NativeFolderNames(const std::string& path) {
    std::vector<std::string> names;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return names;
    // Once fdopendir succeeds, the DIR owns fd and closedir closes it; only on failure is fd
    // closed directly.
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return names;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(d);
    return names;
}

// lchown changes a link itself, not its target.
bool SetOwner(const std::string& path, unsigned uid, unsigned gid) {
    return lchown(NativePath(path).c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0;
}

// chmod follows links, unlike SetOwner.
bool SetPermissions(const std::string& path, unsigned mode) {
    return chmod(NativePath(path).c_str(), static_cast<mode_t>(mode)) == 0;
}

// The DOS word holds 7 bits of years since 1980, then 4 of month, 5 of day, 5 of hour, 6 of minute
// and 5 of seconds halved. tm_year counts from 1900, hence the +80.
int64_t DosDateTimeToUnix(uint32_t dos) {
    std::tm tm{};
    tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    // A seconds field of 29 gives 58 seconds; odd seconds cannot be stored.
    tm.tm_sec = static_cast<int>((dos & 0x1F) * 2);
    // -1 lets mktime work out daylight saving, since the value is local time; mktime returns -1
    // for a time it cannot represent.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// out is written only when the conversion succeeds; on false it is left untouched.
bool BreakDownTime(int64_t unixTime, bool utc, CalendarTime& out) {
    const time_t t = static_cast<time_t>(unixTime);
    std::tm tm{};
    if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) return false;
    out.Year = tm.tm_year + 1900;
    out.Month = tm.tm_mon + 1;
    out.Day = tm.tm_mday;
    out.Hour = tm.tm_hour;
    out.Minute = tm.tm_min;
    out.Second = tm.tm_sec;
    return true;
}

// Packs local time, the reverse of DosDateTimeToUnix; seconds lose their lowest bit.
uint32_t UnixToDosDateTime(int64_t unixTime) {
    time_t t = static_cast<time_t>(unixTime);
    std::tm tm{};
    // A time the C library cannot convert gives 0.
    if (localtime_r(&t, &tm) == nullptr) return 0;
    int year = tm.tm_year + 1900;
    if (year < 1980) return (1u << 21) | (1u << 16); // 1980-01-01 00:00
    // 2107 is 1980 + 127, the most the 7-bit year field holds; later times keep their month, day
    // and time in that year.
    if (year > 2107) year = 2107;
    return (static_cast<uint32_t>(year - 1980) << 25) |
           (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
           (static_cast<uint32_t>(tm.tm_min) << 5) | (static_cast<uint32_t>(tm.tm_sec / 2));
}

// UTIME_OMIT leaves the access time alone. Only the modification time is set, in whole seconds,
// and AT_SYMLINK_NOFOLLOW sets a link's own time.
bool SetFileModified(const std::string& path, int64_t unixTime) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unixTime);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, NativePath(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// The permissions an entry's attributes give a file or folder that now has `current`.
mode_t modeFromAttributes(mode_t current, uint32_t externalAttr, uint8_t hostSystem) {
    // Starts from the current permission, set-id and sticky bits.
    mode_t mode = current & 07777;
    // The high 16 bits may carry a Unix mode; it replaces the current bits only when hostSystem is
    // 3 and it is non-zero.
    uint32_t unixMode = externalAttr >> 16;
    if (hostSystem == 3 && unixMode != 0) mode = static_cast<mode_t>(unixMode & 0777);
    // Read-only clears write for everyone: 0644 becomes 0444, and for a folder the owner bits
    // below then make it 0744.
    if (externalAttr & faReadOnly) mode &= static_cast<mode_t>(~0222);
    mode &= 0777;                       // never set-user-id, set-group-id or sticky
    if (S_ISDIR(current)) mode |= 0700; // a folder must stay usable by its owner
    return mode;
}

} // namespace

// Returns false for a link without changing anything, since chmod would act on the link's target.
bool ApplyFileAttributes(const std::string& path, uint32_t externalAttr, uint8_t hostSystem) {
    std::string native = NativePath(path);
    struct stat sb {};
    if (lstat(native.c_str(), &sb) != 0 || S_ISLNK(sb.st_mode)) return false;
    return chmod(native.c_str(), modeFromAttributes(sb.st_mode, externalAttr, hostSystem)) == 0;
}

// Keeps set-id and sticky bits from Mode, unlike modeFromAttributes, which drops them.
bool SetHandleMode(int fd, unsigned Mode) {
    return fchmod(fd, static_cast<mode_t>(Mode & 07777)) == 0;
}

// Same rule as ApplyFileAttributes, on an open descriptor, which names the file itself.
bool ApplyHandleAttributes(int fd, uint32_t externalAttr, uint8_t hostSystem) {
    struct stat sb {};
    if (fstat(fd, &sb) != 0) return false;
    return fchmod(fd, modeFromAttributes(sb.st_mode, externalAttr, hostSystem)) == 0;
}

bool SetHandleModified(int fd, int64_t unixTime) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unixTime);
    times[1].tv_nsec = 0;
    return futimens(fd, times) == 0;
}

// Builds DOS-style attributes, or -1 when stat fails. A folder gets faDirectory and anything else
// faArchive; read-only is set only when no write bit is set at all.
int32_t GetFileAttributes(const std::string& path) {
    struct stat sb {};
    if (stat(NativePath(path).c_str(), &sb) != 0) return -1;
    int32_t attr = 0;
    if (S_ISDIR(sb.st_mode)) attr |= static_cast<int32_t>(faDirectory);
    if ((sb.st_mode & 0222) == 0) attr |= static_cast<int32_t>(faReadOnly);
    if (!S_ISDIR(sb.st_mode)) attr |= static_cast<int32_t>(faArchive);
    return attr;
}

// Adds owner write to the permission bits; set-id and sticky bits are dropped because only 0777 is
// kept.
bool ClearReadOnly(const std::string& path) {
    std::string native = NativePath(path);
    struct stat sb {};
    if (stat(native.c_str(), &sb) != 0) return false;
    return chmod(native.c_str(), (sb.st_mode & 0777) | S_IWUSR) == 0;
}

// Walks Relative one component at a time from Root, opening each with openat and O_NOFOLLOW. The
// returned descriptor belongs to the caller; on failure the result is -1 with errno set. An empty
// Relative returns Root itself.
int OpenFolderBeneath(const std::string& Root, const std::string& Relative, bool Create,
                      std::vector<std::string>* Made) {
    // An empty Root means "/"; Root itself is opened with links followed.
    int fd =
        open(Root.empty() ? "/" : NativePath(Root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string rel = NativePath(Relative);
    // i <= size lets the part after the last '/' be handled. Empty parts from doubled or trailing
    // slashes, and ".", are skipped.
    for (size_t i = 0; i <= rel.size();) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos) j = rel.size();
        std::string part = rel.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        // ".." is refused with EINVAL, so the walk cannot climb above Root.
        if (part == "..") {
            close(fd);
            errno = EINVAL;
            return -1;
        }
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Missing parts are made only when Create is set; EEXIST means the folder appeared
        // meanwhile, and it is then opened like any other.
        if (next < 0 && errno == ENOENT && Create) {
            const bool made = mkdirat(fd, part.c_str(), 0777) == 0;
            if (!made && errno != EEXIST) {
                int error = errno;
                close(fd);
                errno = error;
                return -1;
            }
            // Made gets only folders this call created, as paths relative to Root, shallowest
            // first.
            if (made && Made != nullptr) Made->push_back(rel.substr(0, j));
            next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // With O_DIRECTORY a link may report ENOTDIR as well: a link is a link.
            int error = errno;
            // errno is saved first because fstatat and close may change it.
            struct stat sb {};
            if (fstatat(fd, part.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(sb.st_mode))
                error = ELOOP;
            close(fd);
            errno = error;
            return -1;
        }
        // The previous descriptor is closed at each step, so only one is open at a time.
        close(fd);
        fd = next;
    }
    return fd;
}

// O_EXCL with O_NOFOLLOW fails if any entry already has Name, a link included. The mode is masked
// to permission bits and then by the umask.
int CreateNewFileIn(int folder, const std::string& Name, unsigned Mode) {
    return openat(folder, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(Mode & 0777));
}

// O_TMPFILE makes a file with no name in the folder. It disappears on close unless
// LinkUnnamedFileIn names it, and it fails on file systems without support.
int CreateUnnamedFileIn(int folder, unsigned Mode) {
    return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(Mode & 0777));
}

namespace {

// Set once an unnamed file has been named: the process may name them (a privilege, or /proc).
std::atomic<bool> unnamedFilesNamed{false};

} // namespace

// Tries AT_EMPTY_PATH first, then the /proc/self/fd path. Either way Name must not exist yet,
// since linkat never replaces an entry.
bool LinkUnnamedFileIn(int fd, int folder, const std::string& Name) {
    bool linked = linkat(fd, "", folder, Name.c_str(), AT_EMPTY_PATH) == 0;
    // Naming an open file directly takes a privilege most users lack; its entry under /proc
    // does the same for anyone who may write to the folder.
    if (!linked && (errno == EPERM || errno == ENOENT)) {
        // 64 bytes hold the prefix plus any int descriptor.
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        linked = linkat(AT_FDCWD, self, folder, Name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    // Relaxed order is enough: the flag guards no other data and only picks the order of steps in
    // ReplaceWithUnnamedFileIn.
    if (linked) unnamedFilesNamed.store(true, std::memory_order_relaxed);
    return linked;
}

namespace {

// A hidden name that no extracted file is likely to have, different at every call.
std::string temporaryName() {
    // The counter makes two calls in one process differ even when they get the same fallback
    // value.
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    // getrandom with GRND_NONBLOCK may fail or return fewer bytes; then a value built from the
    // process id and the time is used.
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(time(nullptr));
    bits += counter.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03ull;
    char name[32];
    // Sixteen hex digits after a prefix that starts with '.', so the name is hidden from ordinary
    // listings.
    snprintf(name, sizeof name, ".korvella-%016llx", static_cast<unsigned long long>(bits));
    return name;
}

// Gives something a fresh hidden name: Make(name) is tried with one name after another until
// it succeeds (the name is returned) or fails for another reason than the name being taken
// (empty, with Make's errno).
template <class TMake> std::string underHiddenName(TMake Make) {
    // At most 100 names are tried; only EEXIST moves on to another name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        if (Make(name)) return name;
        // Make must leave errno set when it fails; if every try hits EEXIST, the result is empty
        // with errno EEXIST.
        if (errno != EEXIST) break;
    }
    return {};
}

} // namespace

// Name is set only when a file was made; otherwise it is unchanged and -1 comes back with the last
// open's errno.
int CreateTemporaryFileIn(int folder, std::string& Name, unsigned Mode) {
    int fd = -1;
    std::string name = underHiddenName([&](const std::string& Try) {
        fd = openat(folder, Try.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(Mode & 0777));
        return fd >= 0;
    });
    if (fd >= 0) Name = std::move(name);
    return fd;
}

// renameat replaces an existing To in one step, within the one folder.
bool RenameIn(int folder, const std::string& From, const std::string& To) {
    return renameat(folder, From.c_str(), folder, To.c_str()) == 0;
}

// Gives the unnamed file fd the name Name in folder, replacing whatever has that name.
bool ReplaceWithUnnamedFileIn(int fd, int folder, const std::string& Name, bool InOneStep) {
    // Unless asked for one step, the old name goes before the new file takes it: a file system
    // that writes a file's data out before it is renamed over another does not hold the run
    // up then. Straight away once this process is known to name unnamed files, so that the
    // old name is not lost for nothing.
    if (!InOneStep && unnamedFilesNamed.load(std::memory_order_relaxed)) {
        // A missing old name is fine; any other failure to remove it returns false.
        if (unlinkat(folder, Name.c_str(), 0) != 0 && errno != ENOENT) return false;
        // If this link fails after the old name is gone, the general path below is tried, with
        // nothing left to remove.
        if (LinkUnnamedFileIn(fd, folder, Name)) return true;
    }
    // No call names a file in place of another: it is named aside first (from then on it
    // cannot be lost), then renamed.
    const std::string aside =
        underHiddenName([&](const std::string& Try) { return LinkUnnamedFileIn(fd, folder, Try); });
    // No hidden name could be linked, so false is returned.
    if (aside.empty()) return false;
    // With InOneStep, the rename replaces Name in one call; otherwise Name is removed first, and a
    // missing Name counts as removed.
    const bool cleared = InOneStep || unlinkat(folder, Name.c_str(), 0) == 0 || errno == ENOENT;
    if (cleared && RenameIn(folder, aside, Name)) return true;
    // The hidden name is removed so nothing is left behind, and the failing step's errno is kept.
    const int error = errno;
    unlinkat(folder, aside.c_str(), 0);
    errno = error;
    return false;
}

// AT_EACCESS checks with the effective ids rather than the real ones.
bool WritableIn(int folder, const std::string& Name) {
    return faccessat(folder, Name.c_str(), W_OK, AT_EACCESS) == 0;
}

// Copies the first size bytes by explicit offsets, so neither descriptor's position moves.
// copy_file_range advances in and out itself; if the source ends early, n is 0 and in falls short
// of size, giving false.
bool CopyFileData(int from, int to, int64_t size) {
    off_t in = 0, out = 0;
    while (in < size) {
        const ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(size - in), 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        // Other errors end the copy. Only these four, meaning the kernel cannot copy between these
        // files, switch to the buffer.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        // Not between these two files: through a buffer, from where the kernel's copy stopped.
        char buffer[65536];
        while (in < size) {
            const int64_t got = ReadHandleAt(from, buffer, sizeof buffer, in);
            // 0 means the source ended before size, which is a failure, like a read error.
            if (got <= 0) return false;
            for (int64_t done = 0; done < got;) {
                const ssize_t put =
                    pwrite(to, buffer + done, static_cast<size_t>(got - done), out + done);
                // An interrupted write is retried at the same place; a zero-byte write counts as
                // failure so the loop cannot spin.
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return false;
                done += put;
            }
            in += got;
            out += got;
        }
    }
    return in == size;
}

// Returns the umask from 0 to 0777, or -1 when the status file cannot be opened or has no Umask
// line.
int FileCreationMask() {
    // umask() itself would change the mask for every thread while it is read.
    FILE* status = fopen("/proc/self/status", "re");
    if (status == nullptr) return -1;
    int mask = -1;
    char line[256];
    while (fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        // The value is octal: "Umask:\t0022" gives 022.
        if (sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<int>(value & 0777);
            break;
        }
    }
    fclose(status);
    return mask;
}

// Runs modeFromAttributes as for a regular file with Current's bits, so the folder owner rule
// never applies.
unsigned FileModeFromAttributes(unsigned Current, uint32_t externalAttr, uint8_t hostSystem) {
    return modeFromAttributes(static_cast<mode_t>(S_IFREG | (Current & 07777)), externalAttr,
                              hostSystem);
}

// A link in the folder is described, not followed.
FileStatus StatIn(int folder, const std::string& Name) {
    struct stat sb {};
    if (fstatat(folder, Name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return statusOf(sb);
}

// Without AT_REMOVEDIR, only non-folders are removed; no hook is consulted.
bool RemoveFileIn(int folder, const std::string& Name) {
    return unlinkat(folder, Name.c_str(), 0) == 0;
}

// Opens the parent through OpenFolderBeneath without creating anything, then removes the leaf only
// if it is an empty folder; for a/b/c it opens a/b and removes c.
bool RemoveEmptyFolderBeneath(const std::string& Root, const std::string& Relative) {
    const std::string rel = NativePath(Relative);
    const size_t slash = rel.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    // A trailing slash leaves an empty leaf and is refused, as are "." and "..".
    if (leaf.empty() || leaf == "." || leaf == "..") return false;
    const int parent =
        OpenFolderBeneath(Root, slash == std::string::npos ? "" : rel.substr(0, slash), false);
    if (parent < 0) return false;
    // A link of that name is not a folder: unlinkat refuses it with ENOTDIR.
    const bool removed = unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0;
    close(parent);
    return removed;
}

// Target is stored as given and never checked; an existing Name makes it fail.
bool MakeSymbolicLinkIn(int folder, const std::string& Name, const std::string& Target) {
    return symlinkat(Target.c_str(), folder, Name.c_str()) == 0;
}

// Negative descriptors are ignored, so the -1 from a failed open can be passed.
void CloseHandle(int fd) {
    if (fd >= 0) close(fd);
}

// Follows links. A folder can open read-only under POSIX, so it is closed again and reported as
// EISDIR.
int OpenFileHandle(const std::string& path, FileAccess access) {
    const int flags = access == FileAccess::Write       ? O_WRONLY
                      : access == FileAccess::ReadWrite ? O_RDWR
                                                        : O_RDONLY;
    int fd = open(NativePath(path).c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        struct stat sb {};
        if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
            close(fd);
            fd = -1;
            errno = EISDIR;
        }
    }
    return fd;
}

// Follows links and truncates an existing file to zero; a new file gets 0666 less the umask.
int CreateFileHandle(const std::string& path) {
    return open(NativePath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Retries only on EINTR. A short count is returned as it is: 0 at end of file, -1 with errno on
// error.
int64_t ReadHandle(int fd, void* buffer, size_t count) {
    ssize_t n;
    do {
        n = read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<int64_t>(n);
}

// Same retry rule; a partial count is returned for the caller to continue.
int64_t WriteHandle(int fd, const void* buffer, size_t count) {
    ssize_t n;
    do {
        n = write(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<int64_t>(n);
}

// pread leaves the file position unchanged, which lets CopyFileData read by offset.
int64_t ReadHandleAt(int fd, void* buffer, size_t count, int64_t offset) {
    ssize_t n;
    do {
        n = pread(fd, buffer, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return static_cast<int64_t>(n);
}

// Returns the new offset or -1; any origin other than Begin or Current is treated as End.
int64_t SeekHandle(int fd, int64_t offset, SeekOrigin origin) {
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), whence));
}

// A negative fd gives a default FileStatus without calling fstat.
FileStatus StatHandle(int fd) {
    struct stat sb {};
    if (fd < 0 || fstat(fd, &sb) != 0) return {};
    return statusOf(sb);
}

// ftruncate extends with zero bytes or cuts the file down to size.
bool SetHandleSize(int fd, int64_t size) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool IsTerminal(int fd) {
    return isatty(fd) != 0;
}

// Works on standard input only. It is false only when the settings cannot be read, and *wasOn
// receives the earlier state for restoring.
bool SetInputEcho(bool on, bool* wasOn) {
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return false;
    if (wasOn != nullptr) *wasOn = (mode.c_lflag & ECHO) != 0;
    if (on)
        mode.c_lflag |= ECHO;
    else
        mode.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // TCSAFLUSH also discards input typed but not yet read.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
    return true;
}

// An already ignored SIGINT stays ignored and gives false; otherwise handler is installed.
bool CatchInterrupts(void (*handler)(int)) {
    struct sigaction previous {};
    if (sigaction(SIGINT, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return false;
    std::signal(SIGINT, handler);
    return true;
}

// Sets the default action, not whatever was in place before CatchInterrupts.
void RestoreInterrupts() {
    std::signal(SIGINT, SIG_DFL);
}

// SIGTERM and SIGHUP are each caught only if not already ignored.
void CatchTerminationRequests(void (*handler)(int)) {
    for (int sig : {SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            std::signal(sig, handler);
    }
}

// Sets the defaults, which also undoes an ignore that CatchTerminationRequests left in place.
void RestoreTerminationRequests() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

// With SIGXFSZ ignored, a write past the file size limit fails with EFBIG instead of ending the
// process.
void IgnoreFileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
}

// Only when TZ is unset; the leading ':' makes TZ name a zone file to read.
void PinLocalTimeZone() {
    if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
}

unsigned EffectiveUserId() {
    return static_cast<unsigned>(geteuid());
}

// The descriptor is checked to fit an int before the cast. SO_PEERCRED gives the peer's
// credentials, compared with this process's effective user id.
bool SocketPeerIsCurrentUser(intptr_t descriptor) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return descriptor >= 0 && descriptor <= INT_MAX &&
           getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 &&
           cred.uid == geteuid();
}

// Replaces the whole probe under the lock; GetDriveType and GetVolumeLabel take a fresh copy on
// each call.
void SetDriveProbe(DriveProbe probe) {
    std::lock_guard<std::mutex> guard(hookLock);
    driveProbe = std::move(probe);
}

void SetDriveTables(DriveTables tables) {
    std::lock_guard<std::mutex> guard(hookLock);
    driveTables = std::move(tables);
}

namespace {

// The mount table's fields escape space, tab, newline and backslash as \ooo; labels under
// /dev/disk/by-label escape bytes as \xHH.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Exactly three digits are read after the backslash; \040 gives byte 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string unescapeLabel(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // Only \x followed by two hex digits is decoded, so \x20 gives a space; any other
        // backslash stays.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out += static_cast<char>(std::strtol(name.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// The mount that holds a path: its file system type and its device's numbers.
struct MountOf {
    // Stays false when the table cannot be opened or no line matches.
    bool found = false;
    std::string fsType;
    std::string device; // "major:minor"
};

// The path made absolute with its links resolved; a name that does not exist yet stands for
// the folder it would be made in.
std::string resolvedPath(const std::string& path) {
    // Drops the last component until realpath succeeds, at most 64 times. For a missing
    // /mnt/x/new/file it tries /mnt/x/new, then /mnt/x; a bare name falls back to ".".
    std::string p = path.empty() ? std::string(".") : path;
    for (int depth = 0; depth < 64 && !p.empty(); ++depth) {
        if (char* real = realpath(p.c_str(), nullptr)) {
            std::string out = real;
            std::free(real);
            return out;
        }
        const size_t slash = p.find_last_of('/');
        if (slash == std::string::npos)
            p = ".";
        else if (slash == 0)
            p = "/";
        else
            p = p.substr(0, slash);
    }
    // If nothing resolves, "/" is assumed, which every mount matches.
    return "/";
}

// Matches whole components only: /mnt/a is under /mnt, but /mntx is not.
bool underMount(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// Splits each line of the mountinfo-format file on spaces. fields[2] holds the device numbers,
// fields[4] the mount point, and the field after the lone "-" the type.
MountOf findMount(const DriveTables& tables, const std::string& path) {
    MountOf best;
    size_t bestLength = 0;
    FILE* f = std::fopen(tables.mountInfo.c_str(), "re");
    if (!f) return best;
    const std::string where = resolvedPath(path);
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, f) > 0) {
        // id parent major:minor root mount-point options [optional...] - type source super
        std::vector<std::string> fields;
        std::string field;
        for (const char* c = line; *c && *c != '\n'; ++c) {
            if (*c == ' ') {
                if (!field.empty()) fields.push_back(field);
                field.clear();
            } else {
                field += *c;
            }
        }
        if (!field.empty()) fields.push_back(field);
        // The optional fields start at index 6, so the search for "-" begins there.
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        // Lines that are too short, or have nothing after the separator, are skipped.
        if (fields.size() < 5 || dash + 1 >= fields.size()) continue;
        const std::string mountPoint = unescapeMountField(fields[4]);
        // The last mount of the longest matching point wins: later mounts hide earlier ones.
        if (!underMount(where, mountPoint) || mountPoint.size() < bestLength) continue;
        bestLength = mountPoint.size();
        best.found = true;
        best.device = fields[2];
        best.fsType = fields[dash + 1];
    }
    // getline's buffer is reused for every line and freed once here.
    std::free(line);
    std::fclose(f);
    return best;
}

// Reads at most 256 bytes and strips trailing newlines and spaces; a missing file gives "".
std::string readSmallFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "re")) {
        char buf[256];
        size_t n = std::fread(buf, 1, sizeof buf, f);
        text.assign(buf, n);
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The sysfs folder of a block device given by its numbers, and of the whole disk it is part of.
struct BlockDevice {
    std::string self;
    std::string disk;
};

// Resolves sysRoot/dev/block/<numbers> to a sysfs folder. Numbers containing '/' are refused, so
// the path stays in that folder.
BlockDevice blockDevice(const DriveTables& tables, const std::string& numbers) {
    BlockDevice device;
    if (numbers.empty() || numbers.find('/') != std::string::npos) return device;
    char* real = realpath((tables.sysRoot + "/dev/block/" + numbers).c_str(), nullptr);
    if (!real) return device;
    device.self = real;
    std::free(real);
    struct stat st {};
    // A partition has a partition attribute, and its disk is the parent folder: .../sda/sda1 gives
    // .../sda.
    const bool partition = ::stat((device.self + "/partition").c_str(), &st) == 0;
    device.disk = partition ? device.self.substr(0, device.self.find_last_of('/')) : device.self;
    return device;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// A probe hook, when set, decides alone. Otherwise the mount's type decides, then the disk's sysfs
// attributes; anything unknown, including a path on no listed mount, is Fixed.
DriveType GetDriveType(const std::string& path) {
    DriveProbe probe = copyHook(driveProbe);
    if (probe.type) return probe.type(path);
    const DriveTables tables = copyHook(driveTables);
    const MountOf mount = findMount(tables, path);
    if (!mount.found) return DriveType::Fixed;
    const std::string& type = mount.fsType;
    if (type == "iso9660" || type == "udf") return DriveType::CDRom;
    // rfind at 0 tests a prefix, so any type beginning fuse.sshfs matches.
    if (type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" || type == "smbfs" ||
        type == "9p" || type.rfind("fuse.sshfs", 0) == 0)
        return DriveType::Remote;
    if (type == "tmpfs" || type == "ramfs") return DriveType::RamDisk;
    const BlockDevice device = blockDevice(tables, mount.device);
    // When the device numbers have no sysfs entry, the type stays Fixed.
    if (device.disk.empty()) return DriveType::Fixed;
    // SCSI peripheral type 5 is a CD or DVD drive.
    if (readSmallFile(device.disk + "/device/type") == "5") return DriveType::CDRom;
    if (readSmallFile(device.disk + "/removable") == "1") return DriveType::Removable;
    return DriveType::Fixed;
}

// Looks for an entry in the labels folder that resolves to the same device name as the mount's
// device. That entry's unescaped name is the label; "" means none was found.
std::string GetVolumeLabel(const std::string& path) {
    DriveProbe probe = copyHook(driveProbe);
    if (probe.label) return probe.label(path);
    const DriveTables tables = copyHook(driveTables);
    const BlockDevice device = blockDevice(tables, findMount(tables, path).device);
    if (device.self.empty()) return {};
    const std::string wanted = baseName(device.self);
    DIR* dir = opendir(tables.labels.c_str());
    if (!dir) return {};
    std::string label;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        char* real = realpath((tables.labels + "/" + name).c_str(), nullptr);
        if (!real) continue;
        // Only the final names are compared, for example both ending in sdb1.
        const bool same = baseName(real) == wanted;
        std::free(real);
        if (same) {
            label = unescapeLabel(name);
            break;
        }
    }
    closedir(dir);
    return label;
}

// The button set is in the low four bits and the default index in bits 8 to 11; MB_YESNOCANCEL
// with index 2 gives IDCANCEL. An index the set lacks falls back to the first button.
int DefaultButton(unsigned flags) {
    unsigned def = (flags >> 8) & 0x0F; // 0 first, 1 second, 2 third button
    switch (flags & 0x0F) {
    case MB_OKCANCEL:
        return def == 1 ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE:
        return def == 1 ? IDRETRY : def == 2 ? IDIGNORE : IDABORT;
    case MB_YESNOCANCEL:
        return def == 1 ? IDNO : def == 2 ? IDCANCEL : IDYES;
    case MB_YESNO:
        return def == 1 ? IDNO : IDYES;
    case MB_RETRYCANCEL:
        return def == 1 ? IDCANCEL : IDRETRY;
    default:
        return IDOK;
    }
}

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard<std::mutex> guard(hookLock);
    messageBoxHook = std::move(hook);
}

// True only when a hook is installed; without one, ShowMessageBox shows nothing and returns the
// default button.
bool CanShowMessageBox() {
    return static_cast<bool>(copyHook(messageBoxHook));
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    if (auto hook = copyHook(messageBoxHook)) return hook(text, caption, flags);
    return DefaultButton(flags);
}

void SetPumpHook(PumpHook hook) {
    std::lock_guard<std::mutex> guard(hookLock);
    pumpHook = std::move(hook);
}

// False when no hook is set; otherwise the hook's own result.
bool RunPumpHook() {
    if (auto hook = copyHook(pumpHook)) return hook();
    return false;
}

// fsync returns once the file's data and metadata are written to the device.
bool FlushFileBuffers(int fd) {
    return fsync(fd) == 0;
}

namespace {
// 2 MiB, the size used for aligning large blocks.
constexpr size_t kHugePage = size_t{2} << 20;

// Rounds up to the system page size; with 4096-byte pages, 5000 becomes 8192 and 0 stays 0.
size_t pageRounded(size_t size) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}
} // namespace

void* AllocateLargeBlock(size_t size) {
    // Zero is refused, and the limit keeps length plus the spare huge page within size_t.
    if (size == 0 || size > SIZE_MAX - 2 * kHugePage) return nullptr;
    const size_t length = pageRounded(size);
    // Mapped with a huge page to spare, so that the block can start on a huge page's boundary;
    // what lies before and after it is given back at once.
    const size_t mapped = length + kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(p);
    // Rounds up to a 2 MiB multiple; if mmap gives 0x7f0000100000, the block starts at
    // 0x7f0000200000 and the 1 MiB in front is unmapped.
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned != start) munmap(p, aligned - start);
    // What is cut before and after the block together always comes to one huge page.
    const size_t tail = mapped - (aligned - start) - length;
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block works all the same.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

// size must be the value given to AllocateLargeBlock, so that the same rounded length is unmapped.
void FreeLargeBlock(void* block, size_t size) {
    if (block != nullptr) munmap(block, pageRounded(size));
}

// Asks the kernel to fault in writable pages now, so later first writes skip the page faults;
// without MADV_POPULATE_WRITE at build time it does nothing.
void PrefaultLargeBlock(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
    // Only whole pages: the block's last page is its own all the same.
    if (block != nullptr) madvise(block, pageRounded(size), MADV_POPULATE_WRITE);
#else
    (void)block, (void)size;
#endif
}

} // namespace korvella::platform
