// The reader's folder routines: the trailing separator, deleting a tree and the private folder.
#include "app/Utility.h"
#include "platform/Platform.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace korvella;

namespace {

// Creates any missing parent folders first, so a test can name a file deep in the tree in one
// call. If the open fails, QVERIFY records the failure and returns only from this helper, so the
// calling test keeps running.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("data");
}

bool exists(const QString& path) {
    return platform::StatPath(path.toStdString()).exists;
}

} // namespace

// Each test function gets a fresh temporary folder holding an empty folder "tree" and a sibling
// folder "outside". Several tests delete "tree" and then check that "outside" was left alone.
class UtilityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString root; // the tree to delete
    // Holds precious.txt. It lies beside the tree, never inside it, so any deletion that reaches
    // it has crossed the tree's boundary.
    QString outside;

private slots:
    // QtTest calls this before every test function, so no test sees folders or links left by
    // another.
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        root = tmp->filePath("tree");
        outside = tmp->filePath("outside");
        QDir().mkpath(root);
        touch(outside + "/precious.txt");
    }

    // The remove hook is cleared before the folder goes, so a refusing hook set by one test cannot
    // reach later tests.
    void cleanup() {
        platform::SetRemoveHook({});
        tmp.reset();
    }

    // Names are made absolute from the current folder, with no "." or ".." left in them.
    void expandFileName_data() {
        // An "out" value starting with "@" stands for the test's current folder, which is filled
        // in at run time.
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out"); // relative to the current folder, or absolute
        QTest::newRow("empty stays empty") << ""
                                           << "";
        QTest::newRow("bare name") << "one.kvb"
                                   << "@/one.kvb";
        QTest::newRow("dot and folders") << "./books/../one.kvb"
                                         << "@/one.kvb";
        QTest::newRow("parent folder") << "../one.kvb"
                                       << "@/../one.kvb";
        QTest::newRow("absolute") << "/books//two.kvb"
                                  << "/books/two.kvb";
        QTest::newRow("a name with blanks") << "my books/Sea.kvb"
                                            << "@/my books/Sea.kvb";
    }

    // The test makes root the current folder so that relative names have a known expected result.
    void expandFileName() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root));
        // For example, with root at /t/tree, "@/one.kvb" becomes /t/tree/one.kvb, and
        // "@/../one.kvb" cleans to /t/one.kvb.
        if (out.startsWith('@')) out = QDir::cleanPath(root + out.mid(1));
        const QString got = QString::fromStdString(ExpandFileName(in.toStdString()));
        // The old current folder is restored before QCOMPARE. A failing QCOMPARE returns at once
        // and would otherwise leave later tests in root.
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(got, out);
    }

    void includeBackslash_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("empty stays empty") << ""
                                           << "";
        // A bare drive name counts as not ending in a separator, so a backslash is appended.
        QTest::newRow("drive") << "C:"
                               << "C:\\";
        QTest::newRow("already ends in one") << "a\\b\\"
                                             << "a\\b\\";
        // Only a backslash counts as the trailing separator, so a path ending in "/" still gets
        // one added.
        QTest::newRow("a slash is not a backslash") << "/tmp/"
                                                    << "/tmp/\\";
    }

    void includeBackslash() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(QString::fromStdString(IncludeBackslash(in.toStdString())), out);
    }

    void tempDirectoryFollowsTheSystem() {
        TestEnvironment environment;
        // Both answers come from environment variables: the temp folder gains a trailing "/",
        // while the data folder is returned exactly as set.
        environment.Set("TMPDIR", tmp->path().toStdString());
        QCOMPARE(QString::fromStdString(GetTempDirectory()), tmp->path() + "/");
        environment.Set("XDG_DATA_HOME", outside.toStdString());
        QCOMPARE(QString::fromStdString(GetCommonAppDataDirectory()), outside);
    }

    // The same tree must go whether its name ends in nothing, "/" or "\".
    void deletesHiddenFilesAndDeepFolders_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << "";
        QTest::newRow("trailing slash") << "/";
        QTest::newRow("trailing backslash") << "\\";
    }

    void deletesHiddenFilesAndDeepFolders() {
        QFETCH(QString, suffix);
        touch(root + "/.hidden");
        touch(root + "/one/two/three/.deep");
        touch(root + "/one/two/three/file.swf");
        QDir().mkpath(root + "/empty/.hidden-folder");
        touch(root + "/readonly.txt");
        // The read-only file must still be removed, so deletion cannot depend on the file's own
        // write permission.
        QVERIFY(chmod(QFile::encodeName(root + "/readonly.txt").constData(), 0444) == 0);
        DeleteDirectoryTree((root + suffix).toStdString());
        QVERIFY(!exists(root));
        // Only the named tree goes; its parent stays.
        QVERIFY(exists(tmp->path()));
    }

    void aFileThatResistsKeepsItsFolders() {
        touch(root + "/a/b/keep.txt");
        touch(root + "/a/b/other.txt");
        touch(root + "/a/sibling.txt");
        touch(root + "/c/d.txt");
        // Removal is refused through the platform layer, so this holds as root too.
        platform::SetRemoveHook([](const std::string& path, bool) {
            // The hook returns false only for keep.txt, and the test expects that file to stay.
            // Its second argument is ignored.
            return QString::fromStdString(path).endsWith("/keep.txt") == false;
        });
        DeleteDirectoryTree(root.toStdString());
        // Because keep.txt stays, its folders a and a/b must stay too. Everything else goes,
        // including the whole folder c.
        QVERIFY(exists(root + "/a/b/keep.txt"));
        for (const char* gone : {"/a/b/other.txt", "/a/sibling.txt", "/c"})
            QVERIFY2(!exists(root + gone), gone);
    }

    void aMissingOrEmptyPathDoesNothing() {
        // A path that does not exist must simply return.
        DeleteDirectoryTree(tmp->filePath("nothing here").toStdString());
        // An empty name must not be taken for the current folder.
        QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(outside));
        DeleteDirectoryTree("");
        // The current folder is restored before checking, so a failure does not leave the run
        // inside "outside".
        QDir::setCurrent(previous);
        QVERIFY(exists(outside + "/precious.txt"));
    }

    void linksAreRemovedNeverFollowed() {
        // One link points at a folder outside the tree and one at a file there. Deletion must
        // remove the links themselves, not what they point to.
        QVERIFY(QFile::link(outside, root + "/folder-link"));
        QVERIFY(QFile::link(outside + "/precious.txt", root + "/file-link"));
        // A link named directly as the tree to delete is removed as a link; the folder it points
        // to keeps its contents.
        QVERIFY(QFile::link(outside, tmp->filePath("top-link")));
        DeleteDirectoryTree(root.toStdString());
        DeleteDirectoryTree(tmp->filePath("top-link").toStdString());
        QVERIFY(!exists(root));
        QVERIFY(!exists(tmp->filePath("top-link")));
        QVERIFY(exists(outside + "/precious.txt"));
    }

    void aBackslashInANameStaysInTheName() {
        // The name "..\outside\precious.txt" must not be read as a path leading out of the tree.
        touch(root + "/..\\outside\\precious.txt");
        // On this platform the backslashes are ordinary characters, so the file sits directly in
        // root and goes with it.
        DeleteDirectoryTree(root.toStdString());
        QVERIFY(!exists(root));
        QVERIFY(exists(outside + "/precious.txt"));
    }

    void privateFolder() {
        const QString dir = tmp->filePath("private");
        // The trailing backslash is accepted, and the folder is created with mode 0700.
        QCOMPARE(PreparePrivateDirectory((dir + "\\").toStdString()), TPrivateDirState::Ready);
        QCOMPARE(platform::StatPath(dir.toStdString()).mode & 0777, 0700u);
        // An own folder left open by someone is closed again.
        QVERIFY(chmod(QFile::encodeName(dir).constData(), 0777) == 0);
        QCOMPARE(PreparePrivateDirectory(dir.toStdString()), TPrivateDirState::Ready);
        QCOMPARE(platform::StatPath(dir.toStdString()).mode & 0777, 0700u);

        // A link put in its place is refused, and what it points to is left as it was.
        QVERIFY(chmod(QFile::encodeName(outside).constData(), 0755) == 0);
        QVERIFY(QFile::link(outside, tmp->filePath("planted")));
        QCOMPARE(PreparePrivateDirectory(tmp->filePath("planted").toStdString()),
                 TPrivateDirState::SymbolicLink);
        QCOMPARE(platform::StatPath(outside.toStdString()).mode & 0777, 0755u);
        // An existing regular file is reported as NotAFolder rather than replaced.
        QCOMPARE(PreparePrivateDirectory((outside + "/precious.txt").toStdString()),
                 TPrivateDirState::NotAFolder);

        QString foreign = tmp->filePath("foreign");
        QDir().mkpath(foreign);
        // Root owns nothing by default, so as root the folder is handed to user and group 65534.
        // Otherwise "/" serves, since a normal user does not own it.
        if (platform::RunningAsRoot())
            QVERIFY(chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        else
            foreign = "/"; // a folder of the superuser's
        mode_t before = platform::StatPath(foreign.toStdString()).mode;
        QCOMPARE(PreparePrivateDirectory(foreign.toStdString()), TPrivateDirState::ForeignOwner);
        // A foreign folder is reported, and its mode bits are left exactly as they were.
        QCOMPARE(platform::StatPath(foreign.toStdString()).mode, before);
        QVERIFY(QString::fromStdString(
                    PrivateDirectoryMessage(foreign.toStdString(), TPrivateDirState::ForeignOwner))
                    .contains("belongs to another account"));
    }
};

QTEST_MAIN(UtilityTest)
#include "Utility_test.moc"
