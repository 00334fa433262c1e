// Opening a book from the main window: the Open action, the "Recent" menu and the command
// line, each through the unpacking dialog into the preview folder.
#include "TestBooks.h"
#include "app/UfrmLoading.h"
#include "app/UfrmMain.h"
#include "history/HistoryFiles.h"
#include "platform/Platform.h"
#include "player/PlayerEnvironment.h"
#include "player/ShockwaveFlash.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace korvella;

using namespace testbooks;

namespace {

// The reader's first argument, fixed before the application exists: a name relative to the
// folder the test starts in. The book it names (CommandLineBook, in full) is made by the tests
// that want it and is absent otherwise.
QString CommandLineBook;

// The smallest movie the player takes: header, an empty stage, one frame, the end tag.
QByteArray PlayableMovie() {
    return QByteArray("FWS\x08\x0f\x00\x00\x00" // signature, version, length
                      "\x00"                    // stage rectangle with no bits
                      "\x00\x0c\x01\x00"        // frame rate, frame count
                      "\x00\x00",               // end tag
                      15);
}

} // namespace

class OpenBookTest : public QObject {
    Q_OBJECT

    QTemporaryDir FHome;          // the user's temporary and data folders
    TestEnvironment FEnvironment; // what the tests set, put back afterwards
    QStringList FBoxes;
    std::unique_ptr<TfrmMain> FWindow;

    QString Book(const QString& name) const { return FHome.filePath("books/" + name); }
    QString TempRoot() const { return FHome.filePath("tmp/3DKORVELLA READER"); }
    QString Preview() const { return FHome.filePath("tmp/3DKORVELLA READER/Preview"); }
    // What lies in the reader's temporary folder, by name.
    QStringList InTempRoot() const {
        return QDir(TempRoot())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QString MainMovie() const { return Preview() + "/files/Quirelle3DMain.swf"; }
    // The movie the player was given, without the doubled '/' where the temporary folder's
    // name (which ends in one) meets the reader's folder.
    QString Movie() const { return QDir::cleanPath(FWindow->flsPreview->Movie()); }
    QStringList Recent() const {
        QStringList names;
        for (QAction* item : FWindow->Recent1->actions())
            names << item->text().section(' ', 1);
        return names;
    }

    // Runs the Open action, answering its file dialog with Path, or cancelling it when empty.
    // StartFolder receives the folder the dialog started in.
    bool Open(const QString& path, QString* startFolder = nullptr) {
        bool asked = false;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            asked = true;
            if (startFolder != nullptr) *startFolder = dialog->directory().absolutePath();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        FWindow->actOpen->trigger();
        return asked;
    }

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        if (!HaveTools()) QSKIP("zip and python3 are needed to make books");
        UseFoldersIn(FEnvironment, FHome.path());
        // A stand-in for the player's files: movies are set and played, nothing is drawn.
        QVERIFY(WriteFile(FHome.filePath("ruffle/ruffle.js"), "// stand-in\n"));
        FEnvironment.Set("KORVELLA_RUFFLE_DIR", FHome.filePath("ruffle").toStdString());
        InitializeApplication();
        platform::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            FBoxes << QString::fromStdString(text);
            return platform::IDOK;
        });

        const QByteArray movie = PlayableMovie();
        QVERIFY(MakeBook(Book("first.kvb"), {{"files/Quirelle3DMain.swf", movie},
                                             {"files/pages/one.jpg", "1"},
                                             {"first-only.txt", "first"}}));
        QVERIFY(MakeBook(Book("second.kvb"),
                         {{"files/Quirelle3DMain.swf", movie}, {"files/pages/two.jpg", "2"}}));
        QVERIFY(MakeBook(Book("nomovie.kvb"), {{"pages/page.jpg", "no files folder"}}));
        QVERIFY(WriteFile(Book("letter.kvb"), "Dear reader,\n"));
    }

    void init() {
        FBoxes.clear();
        QFile::remove(CommandLineBook);
        QDir(Preview()).removeRecursively();
        FWindow = std::make_unique<TfrmMain>();
        QVERIFY(FWindow->TempDirUsable());
    }

    void cleanup() { FWindow.reset(); }

    void cleanupTestCase() { platform::SetMessageBoxHook({}); }

    // One Open from the welcome panel: cancelled, a book without its movie (unpacked with OK:
    // the panel goes, and the player is given a movie that is not there), and no book at all.
    void openOnce_data() {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("played");
        QTest::newRow("cancelled") << QString() << QStringList() << QStringList() << false;
        QTest::newRow("not a book")
            << "letter.kvb" << QStringList({"Open Errors"}) << QStringList() << false;
    }

    void openOnce() {
        QFETCH(QString, book);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, files);
        QFETCH(bool, played);
        QVERIFY(Open(book.isEmpty() ? QString() : Book(book)));
        QCOMPARE(FBoxes, boxes);
        QCOMPARE(FilesUnder(Preview()), files);
        QCOMPARE(FWindow->pnlTopProject->isHidden(), played);
        QCOMPARE(Movie(), played ? MainMovie() : QString());
        // A book chosen is remembered, whatever became of it.
        if (!book.isEmpty()) QCOMPARE(Recent().value(0), Book(book));
    }

    void openThenCancelShowsTheLastBookAgain() {
        QVERIFY(Open(Book("first.kvb")));
        QVERIFY(FWindow->pnlTopProject->isHidden());
        QCOMPARE(Movie(), MainMovie());
        QCOMPARE(Recent().value(0), Book("first.kvb"));
        QCOMPARE(FilesUnder(Preview()), QStringList({"files/Quirelle3DMain.swf",
                                                     "files/pages/one.jpg", "first-only.txt"}));

        QString movieWhileAsked = "unchanged";
        QTimer::singleShot(0, this, [&] { movieWhileAsked = FWindow->flsPreview->Movie(); });
        QVERIFY(Open({}));
        QCOMPARE(movieWhileAsked, QString()); // the player was emptied while the dialog was up
        QVERIFY(FWindow->pnlTopProject->isHidden());
        QCOMPARE(Movie(), MainMovie());
        QVERIFY(FBoxes.isEmpty());
    }

    void secondBookLeavesNothingOfTheFirst() {
        QVERIFY(Open(Book("first.kvb")));
        QVERIFY(Open(Book("second.kvb")));
        QCOMPARE(FilesUnder(Preview()),
                 QStringList({"files/Quirelle3DMain.swf", "files/pages/two.jpg"}));
        QCOMPARE(Recent().mid(0, 2), QStringList({Book("second.kvb"), Book("first.kvb")}));
        QCOMPARE(FWindow->ProjectFile(), Book("second.kvb").toStdString());
    }

    void historyItems() {
        QVERIFY(Open(Book("first.kvb")));
        QVERIFY(QFile::copy(Book("second.kvb"), Book("gone.kvb")));
        FWindow->hsfiles->AddFile(Book("gone.kvb").toStdString());
        FWindow->hsfiles->AddFile(Book("second.kvb").toStdString());
        QVERIFY(QFile::remove(Book("gone.kvb")));
        const QStringList before = Recent();
        QCOMPARE(before.mid(0, 3),
                 QStringList({Book("second.kvb"), Book("gone.kvb"), Book("first.kvb")}));

        // A book deleted since: nothing happens, nothing is said.
        FWindow->Recent1->actions()[1]->trigger();
        QVERIFY(FBoxes.isEmpty());
        QCOMPARE(FilesUnder(Preview()), QStringList({"files/Quirelle3DMain.swf",
                                                     "files/pages/one.jpg", "first-only.txt"}));
        QCOMPARE(FWindow->ProjectFile(), Book("first.kvb").toStdString());

        // Another book: unpacked and shown; the menu keeps its order.
        FWindow->pnlTopProject->show();
        FWindow->Recent1->actions()[0]->trigger();
        QCOMPARE(FilesUnder(Preview()),
                 QStringList({"files/Quirelle3DMain.swf", "files/pages/two.jpg"}));
        QVERIFY(FWindow->pnlTopProject->isHidden());
        QCOMPARE(Movie(), MainMovie());
        QCOMPARE(Recent(), before);
    }

    // The close box in the middle of a large book ends the load with nothing shown and no
    // message; the next book opens as usual.
    void closedDuringTheWork() {
        QVERIFY(MakeLargeBook(Book("large.kvb"), 48, 2 << 20));
        bool closed = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (closed || frmLoading == nullptr || frmLoading->pbload->value() <= 0) return;
            closed = true;
            frmLoading->close();
        });
        poll.start(1);
        QVERIFY(Open(Book("large.kvb")));
        poll.stop();
        QVERIFY(closed);
        QVERIFY(frmLoading == nullptr);
        QVERIFY(FBoxes.isEmpty());
        QVERIFY(!FWindow->pnlTopProject->isHidden());
        QCOMPARE(FWindow->flsPreview->Movie(), QString());
        QVERIFY(BytesUnder(Preview()) < QFileInfo(Book("large.kvb")).size());

        QVERIFY(Open(Book("second.kvb")));
        QCOMPARE(FilesUnder(Preview()),
                 QStringList({"files/Quirelle3DMain.swf", "files/pages/two.jpg"}));
        QVERIFY(FWindow->pnlTopProject->isHidden());
        QCOMPARE(Movie(), MainMovie());
        QFile::remove(Book("large.kvb"));
    }

    // A book handed over by a second reader while the open dialog is up waits for the dialog,
    // then opens as the command line would; one handed over while idle opens at once.
    void handedOverBooks() {
        bool handed = false;
        QStringList underTheDialog;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            FWindow->BookHandedOver(Book("second.kvb").toStdString());
            handed = true;
            QTest::qWait(300);
            underTheDialog = FilesUnder(Preview());
            dialog->reject();
        });
        FWindow->actOpen->trigger();
        QVERIFY(handed);
        QCOMPARE(underTheDialog, QStringList());
        QTRY_COMPARE(FilesUnder(Preview()),
                     QStringList({"files/Quirelle3DMain.swf", "files/pages/two.jpg"}));
        QCOMPARE(Recent().value(0), Book("second.kvb"));
        QVERIFY(FWindow->pnlTopProject->isHidden());

        FWindow->BookHandedOver(Book("first.kvb").toStdString());
        QCOMPARE(Recent().value(0), Book("first.kvb"));
        QCOMPARE(FWindow->ProjectFile(), Book("first.kvb").toStdString());
        // No book, or one that does not exist: nothing happens, nothing is said.
        FWindow->BookHandedOver("");
        FWindow->BookHandedOver(Book("gone.kvb").toStdString());
        QCOMPARE(FWindow->ProjectFile(), Book("first.kvb").toStdString());
        QVERIFY(FBoxes.isEmpty());
    }

    // A book that unpacks but has no movie to play says why in the player, instead of a black
    // window; the headline is the one a damaged movie gets.
    void movieProblems_data() {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("reason");
        const QByteArray movie = PlayableMovie();
        QTest::newRow("no movie") << "nomovie.kvb"
                                  << "The book holds no movie (files/Quirelle3DMain.swf).";
        QVERIFY(WriteFile(Book("empty.kvb"), {}));
        QTest::newRow("empty book file") << "empty.kvb"
                                         << "The book file is empty.";
        // The end record alone: a ZIP archive with nothing in it.
        QVERIFY(WriteFile(Book("nofiles.kvb"), QByteArray("PK\x05\x06", 4) + QByteArray(18, 0)));
        QTest::newRow("archive with no files") << "nofiles.kvb"
                                               << "The book holds no files.";
        QVERIFY(MakeBook(Book("encrypted.kvb"),
                         {{"files/Quirelle3DMain.swf", movie}, {"files/pages/one.jpg", "1"}},
                         "secret"));
        QTest::newRow("everything encrypted") << "encrypted.kvb"
                                              << "The book's movie is encrypted.";
        QVERIFY(MakeBook(Book("movie-encrypted.kvb"), {{"files/pages/one.jpg", "1"}}));
        QVERIFY(AddToBook(Book("movie-encrypted.kvb"), {{"files/Quirelle3DMain.swf", movie}},
                          "secret"));
        QTest::newRow("only the movie encrypted") << "movie-encrypted.kvb"
                                                  << "The book's movie is encrypted.";
        if (!QStandardPaths::findExecutable("7zz").isEmpty()) {
            const QString stage = FHome.filePath("aes-stage");
            QVERIFY(WriteFile(stage + "/files/Quirelle3DMain.swf", movie));
            QProcess sevenZip;
            sevenZip.setWorkingDirectory(stage);
            sevenZip.start("7zz", {"a", "-tzip", "-mem=AES256", "-psecret", "-bd", "-y",
                                   Book("aes.kvb"), "files"});
            QVERIFY(sevenZip.waitForFinished(60000) && sevenZip.exitCode() == 0);
            QTest::newRow("movie encrypted with AES") << "aes.kvb"
                                                      << "The book's movie is encrypted.";
        }
        QVERIFY(MakeBook(Book("emptymovie.kvb"),
                         {{"files/Quirelle3DMain.swf", {}}, {"files/pages/one.jpg", "1"}}));
        QTest::newRow("empty movie") << "emptymovie.kvb"
                                     << "The book's movie (files/Quirelle3DMain.swf) is empty.";
        QVERIFY(MakeBook(Book("lettercase.kvb"), {{"Files/quirelle3dmain.SWF", movie}}));
        QTest::newRow("movie in other letters")
            << "lettercase.kvb"
            << "The book holds its movie as Files/quirelle3dmain.SWF, but a book's movie must be "
               "files/Quirelle3DMain.swf (the letter case counts).";
        QVERIFY(MakeBook(Book("deeper.kvb"), {{"book/files/Quirelle3DMain.swf", movie}}));
        QTest::newRow("movie one folder too deep")
            << "deeper.kvb"
            << "The book holds no movie (files/Quirelle3DMain.swf).";
    }

    void movieProblems() {
        QFETCH(QString, book);
        QFETCH(QString, reason);
        QVERIFY(Open(Book(book)));
        QCOMPARE(FBoxes, QStringList());
        QVERIFY(FWindow->pnlTopProject->isHidden());
        QCOMPARE(QString::fromStdString(FWindow->MovieProblem()), reason);
        QCOMPARE(FWindow->flsPreview->Problem(),
                 "This book's movie could not be played. " + reason);
        QCOMPARE(FWindow->flsPreview->Movie(), QString());

        // Shown again when the Open action is cancelled; gone with the next good book.
        QVERIFY(Open({}));
        QCOMPARE(FWindow->flsPreview->Problem(),
                 "This book's movie could not be played. " + reason);
        QVERIFY(Open(Book("first.kvb")));
        QCOMPARE(FWindow->flsPreview->Problem(), QString());
        QCOMPARE(Movie(), MainMovie());
    }

    // A "Recent" book that fails to unpack is still handed to the player, which says so.
    void historyBookThatFails() {
        FWindow->hsfiles->AddFile(Book("letter.kvb").toStdString());
        FWindow->Recent1->actions()[0]->trigger();
        QCOMPARE(FBoxes, QStringList({"Open Errors"}));
        QCOMPARE(FWindow->flsPreview->Problem(),
                 QString("This book's movie could not be played. The book could not be opened."));
    }

    // The open dialog starts in the folder of the last book: this run's, else the history's
    // newest; a folder that is gone is not offered.
    void openDialogStartsWhereTheLastBookWas() {
        QVERIFY(QDir().mkpath(Book("shelf")));
        QVERIFY(QFile::copy(Book("second.kvb"), Book("shelf/third.kvb")));
        FWindow->hsfiles->AddFile(Book("first.kvb").toStdString());
        FWindow.reset();
        FWindow = std::make_unique<TfrmMain>();
        QString folder;
        QVERIFY(Open({}, &folder));
        QCOMPARE(folder, QFileInfo(Book("first.kvb")).absolutePath());

        QVERIFY(Open(Book("shelf/third.kvb")));
        QVERIFY(Open({}, &folder));
        QCOMPARE(folder, Book("shelf"));

        // Moved away since: the dialog does not start in a folder that is not there.
        QVERIFY(QDir(Book("shelf")).removeRecursively());
        QVERIFY(Open({}, &folder));
        QVERIFY(folder != Book("shelf"));
        QVERIFY(QFileInfo(folder).isDir());
    }

    // The last book's files are deleted in the background: the next book is unpacked and shown
    // while the deletion is held up, in a folder of its own name, and the old files go after.
    void lastBookDeletedInTheBackground() {
        QVERIFY(Open(Book("first.kvb")));
        THeldRemovals held;
        QVERIFY(Open(Book("second.kvb")));
        QCOMPARE(FilesUnder(Preview()),
                 QStringList({"files/Quirelle3DMain.swf", "files/pages/two.jpg"}));
        QCOMPARE(Movie(), MainMovie());
        QTRY_VERIFY(held.Seen() > 0);
        const QStringList aside = InTempRoot().filter(".removing-");
        QCOMPARE(aside.size(), 1);
        QVERIFY(FilesUnder(TempRoot() + "/" + aside[0]).contains("first-only.txt"));

        held.Release();
        QTRY_COMPARE(InTempRoot(), QStringList({"Preview"}));
    }

    // The end of the run waits a bounded time for the deletion; what is left then is deleted
    // at the next start, and so is anything else an earlier run left behind.
    void leftoversGoAtTheNextStart() {
        QVERIFY(Open(Book("first.kvb")));
        // The first removal is held until the wait is over, and then refused.
        auto held = std::make_unique<THeldRemovals>(false);
        FWindow->close();
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!FWindow->FinishRemovals(300));
        QVERIFY(waited.elapsed() < 10000);
        held.reset();
        FWindow.reset();
        const QStringList aside = InTempRoot().filter(".removing-");
        QCOMPARE(aside.size(), 1);
        QVERIFY(FilesUnder(TempRoot() + "/" + aside[0]).contains("first-only.txt"));
        WriteFile(TempRoot() + "/left by another program/x", "x");

        FWindow = std::make_unique<TfrmMain>();
        QVERIFY(FWindow->TempDirUsable());
        QCOMPARE(FilesUnder(Preview()), QStringList());
        QTRY_COMPARE(InTempRoot(), QStringList({"Preview"}));
        FWindow->close();
        QVERIFY(FWindow->FinishRemovals(10000));
        QVERIFY(!QFileInfo::exists(TempRoot()));
    }

    // What goes wrong while the book of the command line is opened is shown by the
    // application's error handler, and the window comes up all the same: the history cannot be
    // saved (then the book is not loaded), or the player's files are missing (then it is
    // unpacked but cannot play).
    void startUpErrors_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("unpacked");
        // A file where the data folder should be: the history's folder cannot be made.
        QVERIFY(WriteFile(FHome.filePath("not-a-folder"), "x"));
        QTest::newRow("history folder cannot be made")
            << "XDG_DATA_HOME" << FHome.filePath("not-a-folder") << "Unable to write to" << false;
        QTest::newRow("player files missing")
            << "KORVELLA_RUFFLE_DIR" << FHome.filePath("no-player-here") << "book player" << true;
    }

    void startUpErrors() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, message);
        QFETCH(bool, unpacked);
        FWindow.reset();
        FBoxes.clear();
        QVERIFY(QFile::copy(Book("second.kvb"), CommandLineBook));
        {
            TestEnvironment env;
            env.Set(variable.toStdString(), value.toStdString());
            FWindow = std::make_unique<TfrmMain>();
        }
        QCOMPARE(FBoxes.size(), 1);
        QVERIFY2(FBoxes[0].contains(message), qPrintable(FBoxes[0]));
        QCOMPARE(FWindow->ProjectFile(), CommandLineBook.toStdString());
        QCOMPARE(FilesUnder(Preview()),
                 unpacked ? QStringList({"files/Quirelle3DMain.swf", "files/pages/two.jpg"})
                          : QStringList());
        FWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
        // The reader goes on as usual, and cleans up at the end.
        FWindow->close();
        QVERIFY(FWindow->FinishRemovals(10000));
        QVERIFY(!QFileInfo::exists(Preview()));
    }

    // Named on the command line: unpacked and shown before the window first shows, and on top
    // of the "Recent" menu, by its full name although it was given relative to the folder the
    // reader was started in.
    void commandLineBook() {
        FWindow.reset();
        QVERIFY(QFile::copy(Book("second.kvb"), CommandLineBook));
        bool dialogShown = false;
        bool windowShownFirst = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (frmLoading == nullptr) return;
            dialogShown = true;
            if (frmMain != nullptr && frmMain->isVisible()) windowShownFirst = true;
        });
        poll.start(1);
        FWindow = std::make_unique<TfrmMain>();
        poll.stop();
        QVERIFY(dialogShown || !FilesUnder(Preview()).isEmpty());
        QVERIFY(!windowShownFirst);
        QCOMPARE(FilesUnder(Preview()),
                 QStringList({"files/Quirelle3DMain.swf", "files/pages/two.jpg"}));
        QVERIFY(FWindow->pnlTopProject->isHidden());
        QCOMPARE(Movie(), MainMovie());
        QCOMPARE(Recent().value(0), CommandLineBook);
        QCOMPARE(FWindow->ProjectFile(), CommandLineBook.toStdString());
    }
};

int main(int argc, char** argv) {
    // The application is given a first argument of its own; the test runner keeps argv.
    QTemporaryDir argumentDir;
    CommandLineBook = argumentDir.filePath("command line.kvb");
    QByteArray program(
        QFile::encodeName(QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath()));
    // Started in the book's folder, with the book's bare name.
    if (!QDir::setCurrent(argumentDir.path())) return 1;
    QByteArray book("command line.kvb");
    int appArgc = 2;
    char* appArgv[] = {program.data(), book.data(), nullptr};
    PreparePlayerEnvironment();
    QApplication app(appArgc, appArgv);
    OpenBookTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "OpenBook_test.moc"
