// The recent-files list: what it stores, byte for byte, and what the menu shows.
#include "history/HistoryFiles.h"
#include "platform/Platform.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace korvella;

namespace {

// Gives back an empty array when the file cannot be opened, so a missing INI compares as empty
// text and the read itself never fails.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate matters: without it, text shorter than what was there before would leave the old tail
// behind. QVERIFY returns early from this void helper and marks the running test failed.
void writeAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// An INI text with the values at keys 1, 2, ... of the list's section.
QByteArray iniText(const QStringList& values) {
    // Keys start at 1 and an empty value still gives a "n=" line, so {"", "/b/A.kvb"} becomes
    // "1=\n2=/b/A.kvb\n", the same shape the list uses for its unused places.
    QByteArray text = "[History Files]\n";
    for (int i = 0; i < values.size(); ++i)
        text += QByteArray::number(i + 1) + "=" + values[i].toUtf8() + "\n";
    return text;
}

// Separators become "-", so a whole menu, separators included, can be compared as one string list.
QStringList captions(const QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// One message box caught by the hook that init installs, kept so a test can check its text and
// flags afterwards.
struct Box {
    std::string text;
    unsigned flags = 0;
};

} // namespace

class HistoryFilesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The menu that hs fills unless a test gives it another parent.
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<THistoryFiles> hs;
    // The INI path inside the temporary folder. local is that folder with a trailing slash, given
    // to SetLocalPath and put in for "@/" by withLocal.
    QString ini;
    QString local;
    std::vector<Box> boxes;

    // Stands for LocalPath in the tables below.
    QStringList withLocal(QStringList names) const {
        // Takes the list by value, so the caller's table is left as it is; "@/Sea.kvb" becomes the
        // temporary folder followed by "Sea.kvb".
        for (QString& n : names)
            n.replace(QLatin1String("@/"), local);
        return names;
    }

private slots:
    // Runs before every test function and every data row, so each one gets a fresh folder, menu,
    // list object and message log.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        local = dir->path() + "/";
        ini = dir->filePath("project.ini");
        menu = std::make_unique<QMenu>();
        hs = std::make_unique<THistoryFiles>();
        hs->SetParentMenu(menu.get());
        hs->SetLocalPath(local.toStdString());
        hs->SetIniFile(ini.toStdString());
        boxes.clear();
        // Message boxes are logged instead of shown and answered with IDOK, so a reported misuse
        // never blocks the run.
        platform::SetMessageBoxHook(
            [this](const std::string& text, const std::string&, unsigned flags) {
                boxes.push_back({text, flags});
                return platform::IDOK;
            });
    }

    void cleanup() {
        // The list object goes before the menu its items were put into.
        hs.reset();
        menu.reset();
        // Clearing the hook drops the lambda that captures this before the fixture's members go
        // away.
        platform::SetMessageBoxHook({});
    }

    // Files added one at a time are written newest first, and the unused places up to the default
    // five get empty keys.
    void threeFilesGiveTheDocumentedFile() {
        std::vector<std::string> created;
        hs->OnCreateItem = [&](THistoryFiles* sender, QAction* item, const std::string& name) {
            QCOMPARE(sender, hs.get());
            QVERIFY(menu->actions().contains(item));
            created.push_back(name);
        };
        // Each AddFile rebuilds the menu, so the callbacks add up to 1 + 2 + 3 = 6 calls.
        for (const char* name :
             {"/srv/Books/Atlas.kvb", "/srv/Books/Stars.kvb", "/srv/Books/Sea.kvb"})
            hs->AddFile(name);
        // Three names plus "4=" and "5=" fill the five places.
        QCOMPARE(readAll(ini),
                 QByteArray("[History Files]\n1=/srv/Books/Sea.kvb\n2=/srv/Books/Stars.kvb\n"
                            "3=/srv/Books/Atlas.kvb\n4=\n5=\n"));
        QCOMPARE(captions(*menu), QStringList({"&1 /srv/Books/Sea.kvb", "&2 /srv/Books/Stars.kvb",
                                               "&3 /srv/Books/Atlas.kvb"}));
        // Each rebuild reports its items afresh; the last one reported all three.
        QCOMPARE(created.size(), size_t(6));
        QCOMPARE(created.back(), std::string("/srv/Books/Atlas.kvb"));
    }

    // Each row gives the INI before, the name added, the sorted flag and the whole expected INI
    // after, where "@/" in after stands for the local folder.
    void addFile_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("added");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<QStringList>("after");
        const QStringList five{"/b/1.kvb", "/b/2.kvb", "/b/3.kvb", "/b/4.kvb", "/b/5.kvb"};

        // The name already at key 3 moves to key 1, the others move down one, and the list is
        // padded to five keys.
        QTest::newRow("third moves to the top")
            << QStringList{"/b/A.kvb", "/b/B.kvb", "/b/C.kvb"} << "/b/C.kvb" << false
            << QStringList{"/b/C.kvb", "/b/A.kvb", "/b/B.kvb", "", ""};
        // Names that differ only in ASCII case are one file, and the stored spelling becomes the
        // newly added one.
        QTest::newRow("a to z compare without case")
            << QStringList{"/Books/Sea.kvb", "/b/X.kvb"} << "/books/SEA.kvb" << false
            << QStringList{"/books/SEA.kvb", "/b/X.kvb", "", "", ""};
        // The case-blind match does not pair these two names, so both are kept.
        QTest::newRow("accented capitals are another file")
            << QStringList{"/b/\u00e9t\u00e9.kvb"} << "/b/\u00c9t\u00e9.kvb" << false
            << QStringList{"/b/\u00c9t\u00e9.kvb", "/b/\u00e9t\u00e9.kvb", "", "", ""};
        // The expected text has six keys: the new name at 1 and the five older ones at 2 to 6.
        QTest::newRow("a sixth file fills key 6")
            << five << "/b/6.kvb" << false
            << QStringList{"/b/6.kvb", "/b/1.kvb", "/b/2.kvb", "/b/3.kvb", "/b/4.kvb", "/b/5.kvb"};
        // The added name is already at key 1, so the text is left exactly as it was, key 6
        // included.
        QTest::newRow("an earlier key 6 stays") << (QStringList(five) << "/b/old.kvb") << "/b/1.kvb"
                                                << false << (QStringList(five) << "/b/old.kvb");
        // A name without a folder is stored with the local path in front of it.
        QTest::newRow("a bare name lies in LocalPath")
            << QStringList{"/b/A.kvb"} << "Sea.kvb" << false
            << QStringList{"@/Sea.kvb", "/b/A.kvb", "", "", ""};
        // Empty and whitespace-only values are removed and the rest close up.
        QTest::newRow("blank places are dropped")
            << QStringList{"", " \t", "/b/A.kvb"} << "/b/N.kvb" << false
            << QStringList{"/b/N.kvb", "/b/A.kvb", "", "", ""};
        // With sorting on, the new name takes its place in case-blind order: a, b, C.
        QTest::newRow("sorted takes its place")
            << QStringList{"/b/b.kvb", "/b/C.kvb"} << "/b/a.kvb" << true
            << QStringList{"/b/a.kvb", "/b/b.kvb", "/b/C.kvb", "", ""};
        // The expected text is the input unchanged, not even padded to five keys.
        QTest::newRow("a line break is never stored")
            << QStringList{"/b/A.kvb"} << "/b/x\n[Other]\ny=1" << false << QStringList{"/b/A.kvb"};
    }

    void addFile() {
        QFETCH(QStringList, before);
        QFETCH(QString, added);
        QFETCH(bool, sorted);
        QFETCH(QStringList, after);
        writeAll(ini, iniText(before));
        hs->SetSorted(sorted);
        hs->AddFile(added.toStdString());
        // Compared as QString, so a failure prints readable text.
        QCOMPARE(QString::fromUtf8(readAll(ini)), QString::fromUtf8(iniText(withLocal(after))));
    }

    void menuCaptions_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("fullPath");
        QTest::addColumn<bool>("number");
        QTest::addColumn<QStringList>("expected");
        // Only a file lying directly in the local folder is shown by its bare name; one in a
        // subfolder keeps its full path.
        QTest::newRow("full paths, local by name")
            << QStringList{"@/Sea.kvb", "/b/Stars.kvb", "@/sub/Deep.kvb"} << true << true
            << QStringList{"&1 Sea.kvb", "&2 /b/Stars.kvb", "&3 @/sub/Deep.kvb"};
        QTest::newRow("bare names")
            << QStringList{"/b/Stars.kvb"} << false << true << QStringList{"&1 Stars.kvb"};
        QTest::newRow("without numbers")
            << QStringList{"/b/Stars.kvb"} << true << false << QStringList{"/b/Stars.kvb"};
        // The caption number follows the stored key, so an empty key 1 makes the first item "&2".
        QTest::newRow("a gap skips its number")
            << QStringList{"", "/b/Two.kvb"} << true << true << QStringList{"&2 /b/Two.kvb"};
        // The ampersand is doubled so the menu does not read it as an accelerator mark.
        QTest::newRow("an ampersand shows as itself")
            << QStringList{"/b/Tom & Jerry.kvb"} << true << true
            << QStringList{"&1 /b/Tom && Jerry.kvb"};
    }

    void menuCaptions() {
        QFETCH(QStringList, stored);
        QFETCH(bool, fullPath);
        QFETCH(bool, number);
        QFETCH(QStringList, expected);
        writeAll(ini, iniText(withLocal(stored)));
        hs->SetShowFullPath(fullPath);
        hs->SetShowNumber(number);
        hs->UpdateMenu();
        QCOMPARE(captions(*menu), withLocal(expected));
    }

    // Clicking reports the stored name without moving it to the top: the INI bytes and the
    // captions stay as they were.
    void clickReportsTheStoredNameAndChangesNothing() {
        const QByteArray text = iniText({"", "/b/Two.kvb", "/b/Three.kvb"});
        writeAll(ini, text);
        hs->UpdateMenu();
        std::vector<std::string> clicked;
        hs->OnClickHistoryItem = [&](THistoryFiles*, QAction* item, const std::string& name) {
            QCOMPARE(item, menu->actions().at(0));
            clicked.push_back(name);
        };
        menu->actions().at(0)->trigger();
        QCOMPARE(clicked, std::vector<std::string>{"/b/Two.kvb"});
        QCOMPARE(readAll(ini), text);
        QCOMPARE(captions(*menu), QStringList({"&2 /b/Two.kvb", "&3 /b/Three.kvb"}));
    }

    // With FileMustExist set, a rebuild drops the missing name, moves the later ones up and writes
    // an empty last key, so six keys hold five names and "". The files lie in the local folder, so
    // their captions show bare names.
    void missingFilesGiveUpTheirKeys() {
        QStringList stored;
        for (const char* name : {"one", "gone", "three", "four", "five", "six"}) {
            QString path = dir->filePath(QString::fromLatin1(name) + ".kvb");
            if (qstrcmp(name, "gone") != 0) writeAll(path, "x");
            stored << path;
        }
        writeAll(ini, iniText(stored));
        hs->SetFileMustExist(true);
        hs->UpdateMenu();
        QStringList kept = stored;
        kept.removeAt(1);
        QCOMPARE(QString::fromUtf8(readAll(ini)),
                 QString::fromUtf8(iniText(QStringList(kept) << "")));
        QCOMPARE(captions(*menu), QStringList({"&1 one.kvb", "&2 three.kvb", "&3 four.kvb",
                                               "&4 five.kvb", "&5 six.kvb"}));
    }

    // Position 1 puts the items between "First" and "Last", with a separator on each side.
    void separatorsAndPosition() {
        QMenu parent;
        QAction* first = parent.addAction("First");
        QAction* last = parent.addAction("Last");
        hs->SetParentMenu(&parent);
        hs->SetPosition(1);
        hs->SetSeparator(sepBoth);

        hs->UpdateMenu(); // no file: no separator either
        QCOMPARE(parent.actions(), QList<QAction*>({first, last}));

        writeAll(ini, iniText({"/b/A.kvb", "/b/B.kvb"}));
        for (int run = 0; run < 2; ++run) { // a rebuild replaces, never adds
            hs->UpdateMenu();
            QCOMPARE(captions(parent),
                     QStringList({"First", "-", "&1 /b/A.kvb", "&2 /b/B.kvb", "-", "Last"}));
        }
        hs->SetSeparator(sepTop);
        hs->UpdateMenu();
        QCOMPARE(captions(parent),
                 QStringList({"First", "-", "&1 /b/A.kvb", "&2 /b/B.kvb", "Last"}));
        // Files() gives the stored names in key order.
        QCOMPARE(hs->Files(), QStringList({"/b/A.kvb", "/b/B.kvb"}));

        // A new parent takes the items away from the old one and clamps the position.
        QMenu other;
        hs->SetParentMenu(&other);
        QCOMPARE(parent.actions(), QList<QAction*>({first, last}));
        // The new parent has no actions, so position 1 is out of range and becomes 0.
        QCOMPARE(hs->Position(), 0);
    }

    // With two actions position 2 (after the last one) is accepted; 3 and -1 each raise a message
    // box and leave it at 2. The third box comes from the orphan, which has no parent menu.
    void misuseIsShownAndStateKept() {
        QMenu two;
        two.addAction("a");
        two.addAction("b");
        hs->SetParentMenu(&two);
        hs->SetPosition(2);
        hs->SetPosition(3);
        hs->SetPosition(-1);
        QCOMPARE(hs->Position(), 2);

        THistoryFiles orphan;
        orphan.UpdateMenu();

        QCOMPARE(boxes.size(), size_t(3));
        const unsigned errorBox = platform::MB_OK | platform::MB_ICONERROR;
        QCOMPARE(boxes[0].text, std::string("Position out of range"));
        QCOMPARE(boxes[0].flags, errorBox);
        QCOMPARE(boxes[2].text, std::string("ParentMenu not assigned"));
        QCOMPARE(boxes[2].flags, errorBox);
    }

    // A freshly built object shows the defaults, and a rebuild with no INI adds nothing and does
    // not create the file.
    void defaultsAndMissingFile() {
        THistoryFiles fresh;
        QCOMPARE(int(fresh.MaxItems()), 5);
        QCOMPARE(fresh.IniKey(), std::string("History Files"));
        QCOMPARE(fresh.IniFile(), std::string("History.ini"));
        QVERIFY(fresh.ShowFullPath() && fresh.ShowNumber());
        QVERIFY(!fresh.FileMustExist() && !fresh.Sorted());
        QCOMPARE(fresh.Separator(), sepNone);
        QCOMPARE(fresh.Position(), 0);

        hs->UpdateMenu(); // no file yet
        QVERIFY(menu->actions().isEmpty());
        QVERIFY(!QFile::exists(ini));
    }

    // When writing fails, EIniFileException names the path and the menu keeps what it showed
    // before.
    void unwritableFileRaisesAndKeepsTheMenu() {
        writeAll(ini, iniText({"/b/A.kvb"}));
        hs->UpdateMenu();
        // A folder that does not exist resists even the superuser.
        const QString bad = dir->filePath("missing/project.ini");
        hs->SetIniFile(bad.toStdString());
        try {
            hs->AddFile("/b/B.kvb");
            QFAIL("no exception");
        } catch (const EIniFileException& e) {
            QCOMPARE(QString::fromStdString(e.Message()), "Unable to write to " + bad);
        }
        QCOMPARE(captions(*menu), QStringList({"&1 /b/A.kvb"}));
    }
};

QTEST_MAIN(HistoryFilesTest)
#include "HistoryFiles_test.moc"
