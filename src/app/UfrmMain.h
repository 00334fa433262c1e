// The reader's main window: the player area, the welcome panel over it and the menus.
#pragma once

#include "app/WelcomeCard.h"

#include <QMainWindow>
#include <QPixmap>

#include <array>
#include <deque>
#include <memory>
#include <string>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class TFolderRemover;
class THistoryFiles;
class TShockwaveFlash;

// The application's title; the main window's caption and every message box carry it.
extern const char* const ApplicationTitle;

// Program start before the main window exists: title, version, icon, fonts and the message
// boxes of the reader and the engine.
void InitializeApplication();

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The preview folder (always ending in '\') and the book being opened or shown.
    const std::string& PreviewDir() const { return FPreviewDir; }
    const std::string& ProjectFile() const { return FProjectFile; }
    // False when the reader's temporary folder was refused at start; nothing is unpacked then.
    bool TempDirUsable() const { return FTempDirUsable; }
    // Why the book in the preview folder has no movie to play; empty when it has one, or when
    // no book was loaded.
    const std::string& MovieProblem() const { return FMovieProblem; }

    // Folders of earlier books and of earlier runs are deleted in the background. At the end
    // of the run: waits for that at most Milliseconds, then stops; what is left is deleted at
    // the next start. True when everything was deleted.
    bool FinishRemovals(int Milliseconds);
    // How long the end of the run waits for the deletions.
    static constexpr int ExitWaitMs = 2000;

    // Places the welcome panel over the client area and centres the card in it, for the
    // window's present outer size.
    void LayoutWelcomePanel();

    // The web page for a path of the web site, from the configured base address.
    static std::string WebAddress(const char* path);

    // Controls, named as the rest of the reader refers to them.
    TShockwaveFlash* flsPreview = nullptr;
    // The welcome panel, which holds the card and its controls.
    TWelcomeCard* pnlTopProject = nullptr;
    // The panel's backdrop, its card and the card's "Open...", as the panel holds them.
    QWidget* shp1 = nullptr;
    QFrame* pnlProject = nullptr;
    QLabel* lblOpenPrj = nullptr;

    QAction* actOpen = nullptr;
    QAction* actabout = nullptr;
    // F11: into full screen and back.
    QAction* actFullScreen = nullptr;
    QMenu* Files1 = nullptr;
    QAction* OpenFile1 = nullptr;
    QMenu* Recent1 = nullptr;
    QAction* FullScreen1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QAction* N2 = nullptr;
    QAction* BuyNow1 = nullptr;
    QAction* Contactus1 = nullptr;

    THistoryFiles* hsfiles = nullptr;
    // 16 x 16: a blue document, a brown book (every recent-file item), a yellow folder.
    std::array<QPixmap, 3> ilRecentFile;

    // The handlers of the actions, the menu items, the welcome card's links, the history and
    // the player.
    void actOpenExecute();
    void actaboutExecute();
    void Exit1Click();
    void lblOpenPrjClick();
    void lblSupportClick();
    void lbl1Click();
    void BuyNow1Click();
    void Contactus1Click();
    void hsfilesCreateItem(QAction* Item, const std::string& Filename);
    void hsfilesClickHistoryItem(QAction* Item, const std::string& Filename);
    void flsPreviewFSCommand(const QString& command, const QString& args);
    // Esc (27) leaves full screen.
    void FormKeyPress(char& Key);

    // A book handed over by a second reader (empty: none): the window comes to the front and
    // opens it as the command line would, once no dialog of this reader is up.
    void BookHandedOver(const std::string& FileName);

    // Plays the book whose files lie in the preview folder, from its first frame.
    void ShowBook();
    // Full screen: no menu bar, no frame, covering the screen. Back: framed, with the menu bar,
    // where and as the window was before full screen (maximised when it was not in it).
    void EnterFullScreen();
    void LeaveFullScreen();
    bool InFullScreen() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string FPreviewDir;
    std::string FProjectFile;
    std::string FTempRoot; // the reader's temporary folder, native, no trailing separator
    std::string FMovieProblem;
    bool FTempDirUsable = false;
    std::unique_ptr<TFolderRemover> FRemover;
    // The window as it was before full screen: its normal bounds and whether it was maximised.
    bool FWindowedKnown = false;
    QRect FWindowedGeometry;
    bool FWindowedMaximized = true;
    // Out of full screen, on the way back to a maximised window.
    bool FMaximizeWhenFramed = false;
    static constexpr int MaximizeWaitMs = 300;
    bool FLoading = false;
    std::deque<std::string> FHandedBooks;
    QTimer* FHandOverTimer = nullptr;

    void KeepOuterMinimum();
    void CreateControls();
    void CreateMenus();
    void FormCreate();
    void FormClose();
    void FormResize();
    void OpenCommandLineFile();
    void OpenBookFile(const std::string& FileName);
    void OpenHandedBooks();
    void LoadProject();
    // Queues the removal of everything in the reader's temporary folder, the preview folder
    // moved aside first; with Itself, of the folder too once it is empty.
    void RemoveTempContents(bool Itself);
    // The folder the open dialog starts in: the last book's, when it is still there.
    QString LastBookFolder() const;
    bool HasPlayerFocus() const;
    void MaximizeAfterFullScreen();
    // "Recent" is enabled while it holds a book.
    void UpdateRecentMenu();
};

// The main window for the whole run.
extern TfrmMain* frmMain;
