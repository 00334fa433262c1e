// Books made at test time with Info-ZIP zip or Python's zipfile.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "platform/Platform.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace testbooks {

// The user's temporary, data and settings folders inside Home, for as long as Environment
// lives: what the reader makes and deletes stays there.
inline void UseFoldersIn(TestEnvironment& Environment, const QString& Home) {
    Environment.Set("TMPDIR", (Home + "/tmp").toStdString());
    Environment.Set("XDG_DATA_HOME", (Home + "/data").toStdString());
    Environment.Set("XDG_CONFIG_HOME", (Home + "/config").toStdString());
    QDir().mkpath(Home + "/tmp");
}

inline bool HaveTools() {
    return !QStandardPaths::findExecutable("zip").isEmpty() &&
           !QStandardPaths::findExecutable("python3").isEmpty();
}

inline bool WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Adds Files (stored name -> contents) to the book with Info-ZIP zip, which stores names as the
// file system gives them (UTF-8 here) and no folder entries (-D); encrypted with the
// traditional cipher when a password is given.
inline bool AddToBook(const QString& book, const QMap<QString, QByteArray>& files,
                      const QString& password = {}) {
    const QString stage = book + ".stage";
    QDir(stage).removeRecursively();
    for (auto it = files.begin(); it != files.end(); ++it)
        if (!WriteFile(stage + "/" + it.key(), it.value())) return false;
    QProcess zip;
    zip.setWorkingDirectory(stage);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    zip.setProcessEnvironment(env);
    QStringList args = {"-q", "-r", "-D", "-X"};
    if (!password.isEmpty()) args << "-P" << password;
    zip.start("zip", args << book << ".");
    const bool ok = zip.waitForFinished(60000) && zip.exitCode() == 0;
    QDir(stage).removeRecursively();
    return ok;
}

// A new book of Files, as AddToBook makes it.
inline bool MakeBook(const QString& book, const QMap<QString, QByteArray>& files,
                     const QString& password = {}) {
    QFile::remove(book);
    return AddToBook(book, files, password);
}

// A large book: the main movie and Count stored files of Size random bytes each.
inline bool MakeLargeBook(const QString& book, int count, qint64 size) {
    QProcess python;
    python.start(
        "python3",
        {"-c",
         "import os, sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
         "    z.writestr('files/Quirelle3DMain.swf', b'FWS')\n"
         "    for i in range(int(sys.argv[2])):\n"
         "        z.writestr('files/pages/page%03d.bin' % i, os.urandom(int(sys.argv[3])))\n",
         book, QString::number(count), QString::number(size)});
    return python.waitForFinished(300000) && python.exitCode() == 0;
}

// Every file under Dir, by its path relative to Dir, sorted.
inline QStringList FilesUnder(const QString& dir) {
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(dir).relativeFilePath(it.next());
    found.sort();
    return found;
}

inline qint64 BytesUnder(const QString& dir) {
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Holds every removal the platform layer is asked for (on whichever thread) until Release(),
// then lets it go on (Removed) or refuses it; counts the removals that came. While it lives it
// stands in for the platform's removal hook. The hook keeps its own share of the state, so a
// removal still under way when this goes does not wait on anything destroyed.
class THeldRemovals {
public:
    explicit THeldRemovals(bool Removed = true) : FState(std::make_shared<TState>()) {
        FState->Removed = Removed;
        korvella::platform::SetRemoveHook([state = FState](const std::string&, bool) {
            ++state->Seen;
            std::unique_lock<std::mutex> lock(state->Lock);
            state->Changed.wait(lock, [&] { return state->Released; });
            return state->Removed;
        });
    }
    ~THeldRemovals() {
        Release();
        korvella::platform::SetRemoveHook({});
    }
    THeldRemovals(const THeldRemovals&) = delete;
    THeldRemovals& operator=(const THeldRemovals&) = delete;

    void Release() {
        {
            std::lock_guard<std::mutex> lock(FState->Lock);
            FState->Released = true;
        }
        FState->Changed.notify_all();
    }
    int Seen() const { return FState->Seen.load(); }

private:
    struct TState {
        bool Removed = true;
        std::mutex Lock;
        std::condition_variable Changed;
        bool Released = false;
        std::atomic<int> Seen{0};
    };
    std::shared_ptr<TState> FState;
};

} // namespace testbooks
