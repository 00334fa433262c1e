// Folders deleted in the background: moved aside at once, deleted on the remover's thread,
// never through a link, and stopped at once when the reader ends.
#include "TestBooks.h"
#include "app/FolderRemover.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace korvella;

namespace {

void touch(const QString& path) {
    QVERIFY(testbooks::WriteFile(path, "data"));
}

bool exists(const QString& path) {
    return platform::StatNativePath(QFile::encodeName(path).toStdString()).exists;
}

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

class FolderRemoverTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString root;    // stands for the reader's temporary folder
    QString outside; // what links lead to

private slots:
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        root = tmp->filePath("root");
        outside = tmp->filePath("outside");
        touch(outside + "/precious.txt");
        touch(outside + "/deeper/precious.txt");
    }

    void cleanup() {
        platform::SetRemoveHook({});
        tmp.reset();
    }

    // The folder's name is free at once, for the next book, while its files go later; what
    // lies in it goes whatever it is, and links are removed as links at every level.
    void movedAsideThenDeleted() {
        const QString preview = root + "/Preview";
        touch(preview + "/files/Quirelle3DMain.swf");
        touch(preview + "/.hidden");
        touch(preview + "/a/b/c/d/deep.txt");
        touch(preview + "/..\\outside\\precious.txt");
        QDir().mkpath(preview + "/empty");
        touch(preview + "/readonly/file.txt");
        QVERIFY(QFile::setPermissions(preview + "/readonly/file.txt", QFileDevice::ReadOwner));
        QVERIFY(QFile::link(outside, preview + "/folder-link"));
        QVERIFY(QFile::link(outside, preview + "/a/b/nested-link"));
        QVERIFY(QFile::link(outside + "/precious.txt", preview + "/a/file-link"));
        QVERIFY(QFile::link(outside + "/gone", preview + "/dangling"));

        testbooks::THeldRemovals gate;
        TFolderRemover remover;
        const QString aside = QString::fromStdString(remover.MoveAside(native(preview)));
        QVERIFY(aside.startsWith(preview + ".removing-"));
        QVERIFY(TFolderRemover::IsAsideName(QFileInfo(aside).fileName().toStdString()));
        QVERIFY(!exists(preview));
        QVERIFY(exists(aside + "/files/Quirelle3DMain.swf"));
        QVERIFY(!remover.Done());
        QVERIFY(!remover.WaitUntilDone(50)); // held at its first removal
        QVERIFY(QDir().mkpath(preview));     // the name is free for the next book

        gate.Release();
        QVERIFY(remover.WaitUntilDone(10000));
        QVERIFY(remover.Done());
        QVERIFY(!exists(aside));
        QVERIFY(exists(preview));
        QVERIFY(exists(outside + "/precious.txt"));
        QVERIFY(exists(outside + "/deeper/precious.txt"));
    }

    // What MoveAside takes: a folder, a file, a link (moved as a link, its target untouched);
    // a name that is not there gives "" and queues nothing.
    void moveAsideTakesAnything_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("file") << "file";
        QTest::newRow("link to a folder") << "link";
        QTest::newRow("nothing") << "nothing";
    }

    void moveAsideTakesAnything() {
        QFETCH(QString, kind);
        const QString path = root + "/Preview";
        QDir().mkpath(root);
        if (kind == "folder") touch(path + "/x");
        if (kind == "file") touch(path);
        if (kind == "link") QVERIFY(QFile::link(outside, path));
        TFolderRemover remover;
        const std::string aside = remover.MoveAside(native(path) + "/");
        QCOMPARE(aside.empty(), kind == "nothing");
        QVERIFY(remover.WaitUntilDone(10000));
        QVERIFY(!exists(path));
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot |
                                      QDir::System),
                 QStringList());
        QVERIFY(exists(outside + "/precious.txt"));
    }

    // Two in a row get two names: the second book's folder does not meet the first's.
    void namesAreNeverReused() {
        TFolderRemover remover;
        testbooks::THeldRemovals gate;
        touch(root + "/Preview/one");
        const std::string first = remover.MoveAside(native(root + "/Preview"));
        touch(root + "/Preview/two");
        const std::string second = remover.MoveAside(native(root + "/Preview"));
        QVERIFY(!first.empty() && !second.empty());
        QVERIFY(first != second);
        QVERIFY(exists(QString::fromStdString(second) + "/two"));
        gate.Release();
        QVERIFY(remover.WaitUntilDone(10000));
        QVERIFY(!exists(QString::fromStdString(first)));
        QVERIFY(!exists(QString::fromStdString(second)));
    }

    // The end of the run: the wait is bounded, a stop ends the work at the next file, and
    // what was not deleted stays for the next start.
    void stopLeavesTheRest() {
        for (int i = 0; i < 50; ++i)
            touch(root + QStringLiteral("/Preview/f%1").arg(i));
        testbooks::THeldRemovals gate;
        QString aside;
        {
            TFolderRemover remover;
            aside = QString::fromStdString(remover.MoveAside(native(root + "/Preview")));
            remover.RemoveWhenEmpty(native(root));
            QElapsedTimer waited;
            waited.start();
            QVERIFY(!remover.WaitUntilDone(200));
            QVERIFY(waited.elapsed() < 5000);
            QTRY_COMPARE(gate.Seen(), 1);
            remover.Stop();
            gate.Release();
            // The destructor waits for the thread, which stops before the next name.
        }
        QVERIFY(exists(aside));
        QVERIFY(exists(root));
        QVERIFY(QDir(aside).entryList(QDir::Files).size() >= 49);
        QCOMPARE(gate.Seen(), 1);

        // Requests after a stop are dropped.
        TFolderRemover stopped;
        stopped.Stop();
        stopped.Remove(native(aside));
        stopped.WaitUntilDone(50);
        QVERIFY(exists(aside));
    }

    // The folder itself goes only once it is empty: something put there meanwhile stays.
    void removeWhenEmpty() {
        touch(root + "/Preview/x");
        touch(root + "/kept-by-another/y");
        TFolderRemover remover;
        remover.MoveAside(native(root + "/Preview"));
        remover.RemoveWhenEmpty(native(root));
        QVERIFY(remover.WaitUntilDone(10000));
        QVERIFY(exists(root + "/kept-by-another/y"));
        remover.Remove(native(root + "/kept-by-another"));
        remover.RemoveWhenEmpty(native(root));
        QVERIFY(remover.WaitUntilDone(10000));
        QVERIFY(!exists(root));
    }
};

QTEST_MAIN(FolderRemoverTest)
#include "FolderRemover_test.moc"
