#include "app/Utility.h"

#include "platform/Platform.h"
#include "unzip/UnZip.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <vector>

using namespace korvella;

namespace {

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// dir is native and has no trailing '/'. Entry names are joined as they are: a '\' in a name
// made by another program must not turn into a separator and lead outside the tree. False when
// stopped before the end.
bool deleteTree(const std::string& dir, const std::atomic<bool>* stop) {
    // The names are read before anything is removed, so that the removals cannot disturb the
    // listing; the folder is not followed should a link have been put in its place since.
    for (const std::string& name : platform::NativeFolderNames(dir)) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
        std::string path = dir + "/" + name;
        if (platform::StatNativePath(path).isDirectory) {
            if (!deleteTree(path, stop)) return false;
        } else {
            platform::RemoveNativeFile(path);
        }
    }
    platform::RemoveNativeDirectory(dir);
    return true;
}

// A box no wider than a short text ("Open Errors") has the window manager cut its caption
// short: its title bar is made room for the caption, in a bold face a little larger than the
// box's, beside the bar's icon and buttons.
void makeRoomForCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    else
        titleFont.setPixelSize(titleFont.pixelSize() * 5 / 4);
    const int titleBar = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 160;
    const int margins = grid->contentsMargins().left() + grid->contentsMargins().right();
    grid->addItem(
        new QSpacerItem(titleBar - margins, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
        grid->rowCount(), 0, 1, grid->columnCount());
}

int showQtMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox box;
    box.setText(QString::fromStdString(text));
    box.setWindowTitle(caption.empty() ? QGuiApplication::applicationDisplayName()
                                       : QString::fromStdString(caption));
    switch (flags & 0xF0) {
    case platform::MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case platform::MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case platform::MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case platform::MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int answer;
    };
    std::vector<Choice> choices;
    switch (flags & 0x0F) {
    case platform::MB_OKCANCEL:
        choices = {{QMessageBox::Ok, platform::IDOK}, {QMessageBox::Cancel, platform::IDCANCEL}};
        break;
    case platform::MB_ABORTRETRYIGNORE:
        choices = {{QMessageBox::Abort, platform::IDABORT},
                   {QMessageBox::Retry, platform::IDRETRY},
                   {QMessageBox::Ignore, platform::IDIGNORE}};
        break;
    case platform::MB_YESNOCANCEL:
        choices = {{QMessageBox::Yes, platform::IDYES},
                   {QMessageBox::No, platform::IDNO},
                   {QMessageBox::Cancel, platform::IDCANCEL}};
        break;
    case platform::MB_YESNO:
        choices = {{QMessageBox::Yes, platform::IDYES}, {QMessageBox::No, platform::IDNO}};
        break;
    case platform::MB_RETRYCANCEL:
        choices = {{QMessageBox::Retry, platform::IDRETRY},
                   {QMessageBox::Cancel, platform::IDCANCEL}};
        break;
    default:
        choices = {{QMessageBox::Ok, platform::IDOK}};
        break;
    }
    for (const Choice& c : choices)
        box.addButton(c.button);
    size_t def = (flags & platform::MB_DEFBUTTON3) ? 2 : (flags & platform::MB_DEFBUTTON2) ? 1 : 0;
    if (def < choices.size()) box.setDefaultButton(choices[def].button);
    makeRoomForCaption(box);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const Choice& c : choices)
        if (clicked != nullptr && box.standardButton(clicked) == c.button) return c.answer;
    // Closed with Esc or the close box: the answer of a Cancel (or the only) button.
    for (const Choice& c : choices)
        if (c.answer == platform::IDCANCEL) return c.answer;
    return choices.size() == 1 ? choices[0].answer : platform::DefaultButton(flags);
}

} // namespace

std::string IncludeBackslash(const std::string& S) {
    if (S.empty() || S.back() == '\\') return S;
    return S + '\\';
}

std::string GetTempDirectory() {
    return platform::TempDirectory();
}

std::string GetCommonAppDataDirectory() {
    return platform::DataDirectory();
}

void DeleteDirectoryTree(const std::string& Dir) {
    // An empty name would mean the current folder: never a tree anybody asked to delete.
    if (Dir.empty()) return;
    const std::string native = withoutTrailingSlash(platform::NativePath(Dir));
    // A link is removed as a link; a file of that name is no folder to delete.
    const platform::FileStatus st = platform::StatNativePath(native);
    if (st.isSymlink || st.isDirectory) DeleteNativeTree(native);
}

bool DeleteNativeTree(const std::string& Path, const std::atomic<bool>* Stop) {
    if (Path.empty()) return true;
    const std::string native = withoutTrailingSlash(Path);
    const platform::FileStatus st = platform::StatNativePath(native);
    if (!st.exists) return true;
    if (!st.isDirectory) {
        platform::RemoveNativeFile(native);
        return true;
    }
    return deleteTree(native, Stop);
}

bool OpenWithShell(const std::string& FileName, const std::string& Parameters) {
    // The desktop's opener takes no arguments; Parameters is kept for callers that give one.
    (void)Parameters;
    if (FileName.empty()) return false;
    QString name = QString::fromStdString(FileName);
    if (!name.contains(QLatin1String("://")))
        name = QString::fromStdString(platform::NativePath(FileName));
    QUrl url =
        QUrl::fromUserInput(name, QCoreApplication::applicationDirPath(), QUrl::AssumeLocalFile);
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

TPrivateDirState PreparePrivateDirectory(const std::string& Dir) {
    std::string native = withoutTrailingSlash(platform::NativePath(Dir));
    platform::CreateDirectory(native, 0700);
    platform::FileStatus st = platform::StatPath(native);
    if (!st.exists) return TPrivateDirState::NotCreated;
    if (st.isSymlink) return TPrivateDirState::SymbolicLink;
    if (!st.isDirectory) return TPrivateDirState::NotAFolder;
    if (!platform::OwnedByCurrentUser(native)) return TPrivateDirState::ForeignOwner;
    if ((st.mode & 0777) != 0700 && !platform::SetPermissions(native, 0700))
        return TPrivateDirState::NotCreated;
    return TPrivateDirState::Ready;
}

std::string PrivateDirectoryMessage(const std::string& Dir, TPrivateDirState State) {
    QString shown = QString::fromStdString(DisplayPath(Dir));
    QString why;
    switch (State) {
    case TPrivateDirState::Ready:
        return {};
    case TPrivateDirState::NotCreated:
        why = QStringLiteral("cannot be created");
        break;
    case TPrivateDirState::NotAFolder:
        why = QStringLiteral("is not a folder");
        break;
    case TPrivateDirState::SymbolicLink:
        why = QStringLiteral("is a symbolic link");
        break;
    case TPrivateDirState::ForeignOwner:
        why = QStringLiteral("belongs to another account");
        break;
    }
    return QStringLiteral("The temporary folder \"%1\" %2, so the reader does not use it and "
                          "cannot open books.\n\nRemove it, or start the reader with TMPDIR "
                          "set to a folder of your own.")
        .arg(shown, why)
        .toStdString();
}

std::string ExpandFileName(const std::string& FileName) {
    if (FileName.empty()) return {};
    const QString name = QString::fromStdString(platform::NativePath(FileName));
    return QDir::cleanPath(QDir::current().absoluteFilePath(name)).toStdString();
}

std::string DisplayPath(const std::string& path) {
    return QDir::cleanPath(QString::fromStdString(platform::NativePath(path))).toStdString();
}

namespace {

// Runs Ask on the user-interface thread, from whichever thread asks, and waits for its answer;
// Fallback without a widget application, or when the call is dropped unrun (the application
// going away). The answer comes back through a promise, which the thread checkers can follow,
// rather than through a blocking queued call whose wait they cannot see.
template <class T> T onUiThread(T Fallback, std::function<T()> Ask) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || qobject_cast<QApplication*>(app) == nullptr) return Fallback;
    if (QThread::currentThread() == app->thread()) return Ask();
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> ready = answer->get_future();
    QMetaObject::invokeMethod(
        app,
        [answer, Ask = std::move(Ask)] {
            try {
                answer->set_value(Ask());
            } catch (...) {
                answer->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    try {
        return ready.get();
    } catch (const std::future_error&) {
        return Fallback;
    }
}

} // namespace

void InstallMessageBoxHook() {
    platform::SetMessageBoxHook(
        [](const std::string& text, const std::string& caption, unsigned flags) {
            return onUiThread<int>(platform::DefaultButton(flags),
                                   [&] { return showQtMessageBox(text, caption, flags); });
        });
}

void InstallChooserHooks(TUnZip& UnZip) {
    UnZip.ChooseFileHook = [](const std::string& Title, const std::string& Filter,
                              const std::string& InitialDir) {
        return onUiThread<std::string>({}, [&] {
            // "Name (*.ZIP)|*.ZIP|Other (*.*)|*.*": the names are the filters Qt shows.
            QStringList names;
            const QStringList parts = QString::fromStdString(Filter).split('|');
            for (int i = 0; i + 1 < parts.size(); i += 2)
                names << parts[i];
            return QFileDialog::getOpenFileName(nullptr, QString::fromStdString(Title),
                                                QString::fromStdString(InitialDir),
                                                names.join(QStringLiteral(";;")))
                .toStdString();
        });
    };
    UnZip.ChooseFolderHook = [](const std::string& InitialDir) {
        return onUiThread<std::string>({}, [&] {
            return QFileDialog::getExistingDirectory(
                       nullptr, QStringLiteral("Choose the destination folder"),
                       QString::fromStdString(InitialDir))
                .toStdString();
        });
    };
}
