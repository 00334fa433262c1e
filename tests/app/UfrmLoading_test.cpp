// The unpacking dialog and its worker: results, progress, "Open Errors", and the close box
// in the middle of the work.
#include "TestBooks.h"
#include "app/UfrmLoading.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace korvella;

using namespace testbooks;

namespace {

struct ShownBox {
    QString text;
    QString caption;
    unsigned flags;
    bool onUiThread;
};

// What the dialog showed of one unpacking.
struct Outcome {
    int result = -1;
    int maximum = -1;
    int position = -1;
    QList<int> positions; // every position the bar took, in order
    bool barOnUiThread = true;
};

} // namespace

class LoadingDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir FHome;
    std::mutex FBoxLock;
    std::vector<ShownBox> FBoxes;

    // The preview folder in the form the main window gives it: '\' between the reader's folders.
    QString PreviewDir() const { return FHome.path() + "/tmp\\Preview\\"; }
    QString PreviewFolder() const { return FHome.path() + "/tmp/Preview"; }
    QString Book(const char* name) const { return FHome.filePath(name); }

    std::vector<ShownBox> Boxes() {
        std::lock_guard<std::mutex> guard(FBoxLock);
        return FBoxes;
    }

    void Watch(TfrmLoading& dialog, Outcome& out) {
        connect(dialog.pbload, &QProgressBar::valueChanged, this, [&out](int value) {
            out.positions << value;
            if (QThread::currentThread() != qApp->thread()) out.barOnUiThread = false;
        });
    }

    Outcome Unpack(const QString& book) {
        Outcome out;
        TfrmLoading dialog(book.toStdString(), PreviewDir().toStdString());
        Watch(dialog, out);
        out.result = dialog.exec();
        out.maximum = dialog.pbload->maximum();
        out.position = dialog.pbload->value();
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        if (!HaveTools()) QSKIP("zip and python3 are needed to make books");
        platform::SetMessageBoxHook(
            [this](const std::string& text, const std::string& caption, unsigned flags) {
                std::lock_guard<std::mutex> guard(FBoxLock);
                FBoxes.push_back({QString::fromStdString(text), QString::fromStdString(caption),
                                  flags, QThread::currentThread() == qApp->thread()});
                return platform::IDOK;
            });
    }

    void init() {
        std::lock_guard<std::mutex> guard(FBoxLock);
        FBoxes.clear();
        QDir(PreviewFolder()).removeRecursively();
        QDir().mkpath(PreviewFolder());
    }

    void cleanupTestCase() { platform::SetMessageBoxHook({}); }

    void looks() {
        TfrmLoading dialog("", PreviewDir().toStdString());
        QCOMPARE(frmLoading, &dialog);
        QCOMPARE(dialog.windowTitle(), QString("Loading"));
        QCOMPARE(dialog.size(), QSize(418, 78));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.pbload->geometry(), QRect(16, 24, 380, 25));
        QCOMPARE(dialog.pbload->minimum(), 0);
        QCOMPARE(dialog.pbload->maximum(), 100);
        QCOMPARE(dialog.pbload->value(), 0);
        const Qt::WindowFlags flags = dialog.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(dialog.UnZipPrj->ThisReleaseLevel(), std::string("Release"));
        QVERIFY(!dialog.WorkerRunning()); // nothing starts before the dialog is shown
    }

    // The engine's "?" names open the reader's file and folder dialogs, also when asked from a
    // worker thread; Cancel there cancels the setting, which keeps its value.
    void questionMarkNamesAskWithDialogs() {
        TfrmLoading dialog("", PreviewDir().toStdString());
        TUnZip& zip = *dialog.UnZipPrj;
        zip.SetDestDir(PreviewDir().toStdString());
        const std::string kept = zip.DestDir;
        QStringList titles;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                titles << box->windowTitle();
                box->reject();
            }
        });
        closer.start(20);
        bool folderCanceled = false;
        std::thread worker([&] {
            try {
                zip.SetDestDir("?");
            } catch (const EUserCanceled&) {
                folderCanceled = true;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(titles.size() == 1, 10000);
        worker.join();
        QVERIFY(folderCanceled);
        QCOMPARE(zip.DestDir, kept);
        QVERIFY_EXCEPTION_THROWN(zip.SetZipName("?"), EUserCanceled);
        QCOMPARE(titles, QStringList({"Choose the destination folder", "Open a Zip File"}));
    }

    void unpack_data() {
        QTest::addColumn<QString>("book");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QStringList>("files");

        const QByteArray movie = "FWS\x08";
        QVERIFY(MakeBook(Book("folders.kvb"), {{"files/Quirelle3DMain.swf", movie},
                                               {"files/pages/page1.jpg", "jpeg"},
                                               {"docs.v1/notes", "dot in the folder"},
                                               {"README", "no dot anywhere: not unpacked"}}));
        QTest::newRow("book with folders")
            << Book("folders.kvb") << int(QDialog::Accepted) << 3
            << QStringList({"docs.v1/notes", "files/Quirelle3DMain.swf", "files/pages/page1.jpg"});

        // Zipped on Linux: the name is UTF-8 and nothing in the archive says so.
        QVERIFY(MakeBook(Book("utf8.kvb"),
                         {{"files/Quirelle3DMain.swf", movie}, {"files/pagé 1.jpg", "jpeg"}}));
        QTest::newRow("UTF-8 name from zip")
            << Book("utf8.kvb") << int(QDialog::Accepted) << 2
            << QStringList({"files/Quirelle3DMain.swf", "files/pagé 1.jpg"});

        QMap<QString, QByteArray> many{{"files/Quirelle3DMain.swf", movie}};
        for (int i = 1; i < 250; ++i)
            many.insert(QString("files/pages/%1.txt").arg(i, 3, 10, QChar('0')),
                        QByteArray(100 + i, char('a' + i % 26)));
        QVERIFY(MakeBook(Book("many.kvb"), many));
        QTest::newRow("250 entries")
            << Book("many.kvb") << int(QDialog::Accepted) << 250 << QStringList();

        QVERIFY(WriteFile(Book("empty.kvb"), {}));
        QTest::newRow("0 bytes") << Book("empty.kvb") << int(QDialog::Accepted) << 0
                                 << QStringList();

        // An archive with no entries: its end record alone.
        QVERIFY(
            WriteFile(Book("noentries.kvb"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')));
        QTest::newRow("no entries")
            << Book("noentries.kvb") << int(QDialog::Accepted) << 0 << QStringList();

        QVERIFY(WriteFile(Book("text.kvb"), "This is a letter, not a book.\n"));
        QTest::newRow("text file")
            << Book("text.kvb") << int(QDialog::Rejected) << 100 << QStringList();
        QTest::newRow("missing book")
            << Book("gone.kvb") << int(QDialog::Rejected) << 100 << QStringList();
    }

    void unpack() {
        QFETCH(QString, book);
        QFETCH(int, result);
        QFETCH(int, maximum);
        QFETCH(QStringList, files);

        const Outcome out = Unpack(book);
        QCOMPARE(out.result, result);
        // Nothing unpacked: an empty bar, not Qt's busy one of a 0..0 range.
        QCOMPARE(out.maximum, std::max(maximum, 1));
        if (maximum == 0) QCOMPARE(out.position, 0);
        QVERIFY(out.barOnUiThread);
        QVERIFY(frmLoading == nullptr);
        // The bar follows the work in the order it was reported, up to 100; only the new
        // maximum may bring it down after that.
        const qsizetype done = out.positions.indexOf(100);
        for (qsizetype i = 1; i < out.positions.size() && (done < 0 || i <= done); ++i)
            QVERIFY2(out.positions[i] >= out.positions[i - 1], "progress went backwards");
        if (done >= 0) QVERIFY(out.positions.size() - done <= 2);

        const std::vector<ShownBox> boxes = Boxes();
        if (result == QDialog::Accepted) {
            QVERIFY(boxes.empty());
            if (maximum > 0) {
                QVERIFY(out.positions.contains(100));
                // A full bar when there are at most 100 entries; else the last percentage.
                QCOMPARE(out.position, std::min(100, maximum));
            }
        } else {
            QCOMPARE(boxes.size(), size_t(1));
            QCOMPARE(boxes[0].text, QString("Open Errors"));
            QCOMPARE(boxes[0].caption, QString("3D Korvella Reader"));
            QCOMPARE(boxes[0].flags, unsigned(platform::MB_OK)); // no icon, one button
            QVERIFY(boxes[0].onUiThread);
        }
        if (!files.isEmpty()) QCOMPARE(FilesUnder(PreviewFolder()), files);
        if (maximum == 250) QCOMPARE(FilesUnder(PreviewFolder()).size(), 250);
    }

    // The close box in the middle of a large book: the worker stops, nothing is reported, and
    // the dialog ends with Rejected.
    void closeBoxStopsTheWork() {
        const QString book = Book("large.kvb");
        QVERIFY(MakeLargeBook(book, 48, 2 << 20));
        Outcome out;
        TfrmLoading dialog(book.toStdString(), PreviewDir().toStdString());
        Watch(dialog, out);
        // However slow the machine, the worker is still at work when the close box is clicked:
        // it holds at the third entry until the click has been made.
        std::atomic<bool> clicked{false};
        dialog.UnZipPrj->OnStartUnZip = [&](TObject*, int FileIndex, std::string&, bool&) {
            while (FileIndex >= 2 && !clicked.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        QElapsedTimer sinceClose;
        bool asked = false;
        connect(dialog.pbload, &QProgressBar::valueChanged, this, [&](int value) {
            if (value <= 0 || asked) return;
            asked = true;
            QTimer::singleShot(0, &dialog, [&] {
                sinceClose.start();
                // Let go of the worker while the close box waits for it.
                QTimer::singleShot(20, &dialog, [&] { clicked.store(true); });
                dialog.close();
            });
        });
        const int result = dialog.exec();
        const qint64 stopMs = sinceClose.elapsed();
        QVERIFY(asked);
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!dialog.WorkerRunning());
        QVERIFY(Boxes().empty());
        qInfo() << "the worker stopped" << stopMs << "ms after the close box";

        const qint64 written = BytesUnder(PreviewFolder());
        QVERIFY2(written < QFileInfo(book).size(), "the whole book was unpacked");
        QTest::qWait(200);
        QCOMPARE(BytesUnder(PreviewFolder()), written);
        QVERIFY(out.barOnUiThread);
    }

    // Destroyed while the worker runs, as when the program goes away: the component stays
    // until the worker has let go of it.
    void destroyedDuringTheWork() {
        const QString book = Book("large.kvb");
        QVERIFY(QFileInfo(book).isFile());
        auto dialog = std::make_unique<TfrmLoading>(book.toStdString(), PreviewDir().toStdString());
        dialog->show();
        QTRY_VERIFY(dialog->pbload->value() > 0);
        dialog.reset();
        QVERIFY(frmLoading == nullptr);
        const qint64 written = BytesUnder(PreviewFolder());
        QTest::qWait(200);
        QCOMPARE(BytesUnder(PreviewFolder()), written);
        QVERIFY(Boxes().empty());
    }
};

QTEST_MAIN(LoadingDialogTest)
#include "UfrmLoading_test.moc"
