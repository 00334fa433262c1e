// The main window: start-up, layout of the welcome card, menus, hover, links, about box, close.
#include "TestBooks.h"
#include "app/UfrmAbout.h"
#include "app/UfrmMain.h"
#include "app/Utility.h"
#include "history/HistoryFiles.h"
#include "platform/Platform.h"
#include "player/PlayerEnvironment.h"
#include "player/ShockwaveFlash.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace korvella;

namespace {

// Makes the parent folders, then writes a few bytes. A failed QVERIFY here returns only from this
// helper, so the calling test records the failure and keeps going.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("data");
}

} // namespace

// Receives the addresses the reader asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Holds the addresses in the order they were opened. webLinks clears it before each row, so
    // the comparison sees only the click being tested.
    QStringList urls;
public slots:
    // The "open" slot named in initTestCase's setUrlHandler call. QDesktopServices sends every
    // http address here instead of to a browser.
    void open(const QUrl& url) { urls << url.toString(); }
};

// QTest::qExec runs these slots in the order they are declared, calling init before each test
// function. The message-box hook and the URL handler are installed once and shared by all the
// tests.
class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;           // stands for the user's temporary, data and settings folders
    TestEnvironment FEnvironment; // what the tests set, put back afterwards
    // The reader's own folder under the test home. startUp expects Preview inside it with mode
    // 0700, and the exit tests expect it gone.
    QString tempRoot;
    // Texts caught by the message-box hook, in the order shown. init empties it, so counts such as
    // the single box in aPlantedFolderIsRefused cover only the current test.
    std::vector<std::string> boxes;
    UrlCatcher catcher;

    // A new window starts maximised (startUp checks this). Clearing that state first is what lets
    // layout and aboutBox resize the window to the size they want.
    std::unique_ptr<TfrmMain> makeWindow() {
        auto window = std::make_unique<TfrmMain>();
        window->setWindowState(Qt::WindowNoState);
        return window;
    }

private slots:
    // Folders are redirected before InitializeApplication and before any window exists, so every
    // path the reader builds falls inside the temporary home.
    void initTestCase() {
        QVERIFY(home.isValid());
        testbooks::UseFoldersIn(FEnvironment, home.path());
        tempRoot = home.filePath("tmp/3DKORVELLA READER");
        InitializeApplication();
        // The hook stands in for real message boxes and answers IDOK, so code that asks for
        // confirmation goes on as if OK were clicked.
        platform::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            boxes.push_back(text);
            return platform::IDOK;
        });
        QDesktopServices::setUrlHandler("http", &catcher, "open");
    }

    void init() { boxes.clear(); }

    // Removes the URL handler and the box hook, because both point into this test object.
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler("http");
        platform::SetMessageBoxHook({});
    }

    // The panel is the outer size less 50 in height. The card's 480 x 377 box is centred, and a
    // half pixel rounds to the even number. For 800 x 550: (800-480)/2 = 160 and (550-377)/2 =
    // 86.5, which gives 86. For width 1001, 260.5 gives 260; for width 1003, 261.5 gives 262.
    void layout_data() {
        QTest::addColumn<QSize>("outer");
        QTest::addColumn<QRect>("panel");
        QTest::addColumn<QPoint>("card");
        QTest::newRow("smallest window")
            << QSize(800, 600) << QRect(0, 0, 800, 550) << QPoint(160, 86);
        QTest::newRow("260.5 goes to 260")
            << QSize(1001, 700) << QRect(0, 0, 1001, 650) << QPoint(260, 136);
        QTest::newRow("261.5 goes to 262")
            << QSize(1003, 701) << QRect(0, 0, 1003, 651) << QPoint(262, 137);
        QTest::newRow("no smaller than 800 x 600")
            << QSize(500, 400) << QRect(0, 0, 800, 550) << QPoint(160, 86);
    }

    void layout() {
        QFETCH(QSize, outer);
        QFETCH(QRect, panel);
        QFETCH(QPoint, card);
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Takes off the frame decorations so that the outer frame, not the client area, matches
        // the row's size.
        w->resize(outer - (w->frameGeometry().size() - w->size()));
        // The minimum size of 800 x 600 clamps a smaller request, as in the last row.
        QCOMPARE(w->frameGeometry().size(), outer.expandedTo(QSize(800, 600)));
        // Called directly so the check does not depend on when the resize event arrives.
        w->LayoutWelcomePanel();
        QCOMPARE(w->pnlTopProject->geometry(), panel);
        QCOMPARE(w->pnlProject->pos(), card);
        QCOMPARE(w->pnlProject->size(), QSize(480, 377));
        QCOMPARE(w->shp1->geometry(), QRect(QPoint(0, 0), panel.size()));
    }

    void resizeRelaysAndFocusesThePlayer() {
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Focus is put on the label first, so the final check shows that resizing moves focus to
        // the player.
        w->lblOpenPrj->setFocus();
        w->resize(1003, 701);
        const QSize outer = w->frameGeometry().size();
        // The welcome panel is relaid after the resize is processed, so the size is polled.
        QTRY_COMPARE(w->pnlTopProject->size(), QSize(outer.width(), outer.height() - 50));
        QCOMPARE(w->pnlProject->pos(), QPoint(CentredOffset(outer.width(), 480),
                                              CentredOffset(outer.height() - 50, 377)));
        // The player's page takes the keys through a child of the view.
        QVERIFY(w->flsPreview->isAncestorOf(w->focusWidget()) || w->focusWidget() == w->flsPreview);
        QVERIFY(w->pnlTopProject->isVisible());
        w->close();
    }

    void startUp() {
        // Made without makeWindow so that the maximised state set by the constructor can still be
        // seen.
        auto w = std::make_unique<TfrmMain>();
        QCOMPARE(w->windowTitle(), QString("3D Korvella Reader"));
        QVERIFY(w->windowState() & Qt::WindowMaximized);
        QCOMPARE(w->minimumSize(), QSize(800, 600));
        QCOMPARE(w->font().family(), QString("Tahoma"));
        QCOMPARE(w->font().pixelSize(), 11);
        // The captions with their access keys, and the shortcuts the menus show beside them.
        QCOMPARE(w->menuBar()->actions().size(), 2);
        QCOMPARE(w->Files1->title(), QString("&Files"));
        QCOMPARE(w->Help1->title(), QString("&Help"));
        // Each entry becomes "text shortcut", and a separator becomes "-". An item without a
        // shortcut keeps a trailing space, as in "&Recent ".
        const auto items = [](QMenu* menu) {
            QStringList shown;
            for (QAction* a : menu->actions())
                shown << (a->isSeparator()
                              ? QString("-")
                              : a->text() + " " + a->shortcut().toString(QKeySequence::NativeText));
            return shown;
        };
        QCOMPARE(items(w->Files1), QStringList({"&Open File Ctrl+O", "&Recent ", "&Full Screen F11",
                                                "-", "E&xit Ctrl+Q"}));
        QCOMPARE(items(w->Help1), QStringList({"&About 3D Korvella Reader ", "-",
                                               "&Buy 3D Korvella Products... ", "&Contact us "}));
        // The window holds the shortcuts too: they work in full screen, with no menu bar.
        for (QAction* a : {w->actOpen, w->actFullScreen, w->Exit1})
            QVERIFY(w->actions().contains(a));
        QVERIFY(boxes.empty());

        // The preview path is built with backslash separators and ends in one.
        QVERIFY(QString::fromStdString(w->PreviewDir()).endsWith("\\3DKORVELLA READER\\Preview\\"));
        QVERIFY(QFileInfo(tempRoot + "/Preview").isDir());
        // Only the owner may read, write or enter the reader's folder.
        QCOMPARE(platform::StatPath(tempRoot.toStdString()).mode & 0777, 0700u);
        QCOMPARE(QString::fromStdString(w->hsfiles->IniFile()),
                 home.filePath("data") + "\\3dkorvellareader\\Recents\\project.ini");
        QVERIFY(QFileInfo(home.filePath("data/3dkorvellareader/Recents")).isDir());
    }

    void recentMenuShowsTheStoredBooks() {
        const QString ini = home.filePath("data/3dkorvellareader/Recents/project.ini");
        // touch makes the Recents folder. The WriteOnly open below truncates the file before the
        // real history is written.
        touch(ini);
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Slots 3 to 5 are empty and produce no menu items, so only two entries appear, numbered
        // with &1 and &2 access keys.
        f.write("[History Files]\n1=/books/Sea.kvb\n2=/books/Stars.kvb\n3=\n4=\n5=\n");
        f.close();
        auto w = makeWindow();
        const QList<QAction*> items = w->Recent1->actions();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->text(), QString("&1 /books/Sea.kvb"));
        QCOMPARE(items[1]->text(), QString("&2 /books/Stars.kvb"));
        for (QAction* item : items) {
            QVERIFY(!item->icon().isNull());
            QCOMPARE(item->icon().pixmap(16, 16).toImage(), w->ilRecentFile[1].toImage());
        }
        // Removed so the tests that follow start with no history.
        QFile::remove(ini);
    }

    // "Recent" is greyed out while it holds no book, and comes alive with the first one.
    void recentMenuEnabledWithBooks() {
        const QString ini = home.filePath("data/3dkorvellareader/Recents/project.ini");
        QFile::remove(ini);
        auto w = makeWindow();
        QVERIFY(w->Recent1->actions().isEmpty());
        QVERIFY(!w->Recent1->menuAction()->isEnabled());
        w->hsfiles->AddFile("/books/Sea.kvb");
        QCOMPARE(w->Recent1->actions().size(), 1);
        QVERIFY(w->Recent1->menuAction()->isEnabled());
        // With the file gone, UpdateMenu disables Recent again, so the menu follows the stored
        // file rather than the earlier AddFile.
        QFile::remove(ini);
        w->hsfiles->UpdateMenu();
        QVERIFY(!w->Recent1->menuAction()->isEnabled());
    }

    // "Open Errors" is a short text: its box is wide enough for its whole caption.
    void messageBoxShowsItsWholeCaption() {
        // Drops the test hook and installs the reader's real one, so an actual QMessageBox opens.
        // The scope guard restores the test hook even when a check fails.
        platform::SetMessageBoxHook({});
        InstallMessageBoxHook();
        auto restore = qScopeGuard([this] {
            platform::SetMessageBoxHook(
                [this](const std::string& text, const std::string&, unsigned) {
                    boxes.push_back(text);
                    return platform::IDOK;
                });
        });
        QString text, title;
        int width = 0, needed = 0;
        bool hasIcon = true;
        // The box is modal and runs its own event loop. A zero-delay timer fires inside that loop,
        // reads the box and accepts it. If no box appears, text stays empty and hasIcon stays
        // true, so the checks below fail.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            text = box->text();
            title = box->windowTitle();
            hasIcon = box->icon() != QMessageBox::NoIcon;
            width = box->width();
            QFont bold = box->font();
            bold.setBold(true);
            // The box must fit the bold title plus 100 pixels of margin and buttons.
            needed = QFontMetrics(bold).horizontalAdvance(title) + 100;
            box->accept();
        });
        platform::ShowMessageBox("Open Errors", "3D Korvella Reader", platform::MB_OK);
        QCOMPARE(text, QString("Open Errors"));
        QCOMPARE(title, QString("3D Korvella Reader"));
        QVERIFY(!hasIcon);
        QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
    }

    void openLabelHover() {
        auto w = makeWindow();
        QLabel* open = w->lblOpenPrj;
        // Events are sent straight to the label, so the window never needs to be shown.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), open->mapToGlobal(QPointF(5, 5)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(open, &move);
        QVERIFY(open->font().underline());
        QVERIFY(!open->font().bold());
        QCOMPARE(open->cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(open, &leave);
        QVERIFY(!open->font().underline());
        // The hand cursor stays after Leave; only the underline comes and goes.
        QCOMPARE(open->cursor().shape(), Qt::PointingHandCursor);
    }

    void openLabelRunsTheOpenAction() {
        auto w = makeWindow();
        // Hidden first, so the final check shows that cancelling the dialog brings the welcome
        // panel back.
        w->pnlTopProject->setVisible(false);
        QStringList filters;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            filters = dialog->nameFilters();
            dialog->reject();
        });
        QTest::mouseClick(w->lblOpenPrj, Qt::LeftButton);
        QCOMPARE(filters, QStringList({"3D Quirelle File(*.kvb)"}));
        // isHidden reads the widget's own flag; isVisible would be false because this window is
        // never shown.
        QVERIFY(!w->pnlTopProject->isHidden()); // cancelled with no book unpacked
    }

    void webLinks_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("address");
        QTest::newRow("3D Korvella Standard") << "lblSupport"
                                              << "http://books.test/korvella-3d/index.html";
        QTest::newRow("3D Korvella Pressional") << "lbl1"
                                                << "http://books.test/korvella-3d-pro/index.html";
        QTest::newRow("Buy") << "BuyNow1"
                             << "http://books.test/order.html";
        QTest::newRow("Contact us") << "Contactus1"
                                    << "http://books.test/contact.html";
    }

    void webLinks() {
        QFETCH(QString, control);
        QFETCH(QString, address);
        // The base address is stored before the window is made. Each expected address is that base
        // followed by the page's path.
        QSettings("korvella", "korvella-reader").setValue("Web/BaseAddress", "http://books.test/");
        auto w = makeWindow();
        catcher.urls.clear();
        // Controls that are labels are clicked, after checking they show a hand cursor; the rest
        // are actions and are triggered.
        if (auto* label = w->findChild<QLabel*>(control)) {
            QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
            QTest::mouseClick(label, Qt::LeftButton);
        } else {
            w->findChild<QAction*>(control)->trigger();
        }
        QCOMPARE(catcher.urls, QStringList({address}));
    }

    void aboutBox() {
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The whole test screen, so that the box is not pushed back onto it.
        w->move(0, 0);
        // The window fills an 800 x 600 frame at the origin, so the centred box stays where it was
        // placed and the centres below can be compared.
        w->resize(QSize(800, 600) - (w->frameGeometry().size() - w->size()));
        QRect shown, label;
        QSize inside;
        QString title, version;
        QColor colour;
        bool hasPicture = false;
        QTimer::singleShot(0, [&] {
            // frmAbout is read while the about box's own loop runs. If it is null, every captured
            // value stays empty and the checks fail.
            if (frmAbout == nullptr) return;
            (void)QTest::qWaitForWindowExposed(frmAbout);
            shown = frmAbout->frameGeometry();
            inside = frmAbout->size();
            title = frmAbout->windowTitle();
            version = frmAbout->lbl3->text();
            label = frmAbout->lbl3->geometry();
            colour = frmAbout->lbl3->palette().color(QPalette::WindowText);
            // True only when the picture exists and has the same 549 x 359 size as the box's
            // client area.
            hasPicture = !frmAbout->img2->pixmap().isNull() &&
                         frmAbout->img2->pixmap().size() == QSize(549, 359);
            frmAbout->close();
        });
        w->About1->trigger();
        QCOMPARE(title, QString("About 3D Korvella Reader"));
        QCOMPARE(inside, QSize(549, 359));
        QVERIFY(hasPicture);
        QCOMPARE(version, QString("Version :1.0.0"));
        QCOMPARE(colour, QColor(Qt::white));
        QCOMPARE(label.right(), 540);
        QCOMPARE(label.top(), 341);
        // Halving odd sizes can leave the centres one pixel apart.
        QVERIFY(qAbs(shown.center().x() - w->frameGeometry().center().x()) <= 1);
        QVERIFY(qAbs(shown.center().y() - w->frameGeometry().center().y()) <= 1);
        // The box is released after it closes, so this is polled until no TfrmAbout child remains.
        QTRY_VERIFY(w->findChildren<TfrmAbout*>().isEmpty()); // released afterwards
        QVERIFY(frmAbout == nullptr);
        w->close();
    }

    void exitRemovesTheTemporaryFolder() {
        auto w = makeWindow();
        w->show();
        touch(tempRoot + "/Preview/files/Quirelle3DMain.swf");
        // A folder the reader did not create shows that the whole temporary root is removed, not
        // just Preview.
        touch(tempRoot + "/left by another program/.x");
        w->Exit1->trigger();
        QVERIFY(!w->isVisible());
        // Waits up to 10 seconds for the removals still under way.
        QVERIFY(w->FinishRemovals(10000));
        QVERIFY(!QFileInfo::exists(tempRoot));
    }

    void aPlantedFolderIsRefused_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("symbolic link") << true;
        // The row that uses another account's folder needs root, because only root may chown to
        // account 65534.
        if (platform::RunningAsRoot()) QTest::newRow("another account's folder") << false;
    }

    void aPlantedFolderIsRefused() {
        QFETCH(bool, link);
        const QString target = home.filePath("victim");
        touch(target + "/precious.txt");
        if (link) {
            // The reader's folder becomes a link to another folder that holds a file.
            QVERIFY(QFile::link(target, tempRoot));
        } else {
            QDir().mkpath(tempRoot);
            touch(tempRoot + "/precious.txt");
            QVERIFY(chown(QFile::encodeName(tempRoot).constData(), 65534, 65534) == 0);
        }
        {
            auto w = makeWindow();
            QVERIFY(!w->TempDirUsable());
            // Exactly one box explains why the folder was refused.
            QCOMPARE(boxes.size(), size_t(1));
            QVERIFY(QString::fromStdString(boxes[0]).contains(link ? "symbolic link"
                                                                   : "another account"));
            w->close();
        }
        // The existing file is left untouched, whether it sits in the link's target or in the
        // foreign folder, and nothing was unpacked through the link.
        QVERIFY(QFileInfo::exists((link ? target : tempRoot) + "/precious.txt"));
        QVERIFY(!QFileInfo::exists(target + "/Preview"));
        // QFile::remove deletes the link itself; removeRecursively handles the folder case.
        QFile::remove(tempRoot);
        QDir(tempRoot).removeRecursively();
        QDir(target).removeRecursively();
    }
};

int main(int argc, char** argv) {
    // Called before the QApplication is constructed; qExec then runs the slots and returns the
    // number of failures as the exit code.
    PreparePlayerEnvironment();
    QApplication app(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "UfrmMain_test.moc"
