#include "history/HistoryFiles.h"

#include "platform/Platform.h"

#include <QAction>
#include <QCollator>
#include <QMenu>
#include <QSaveFile>

#include "history/HistoryIni.h"

#include <algorithm>
#include <vector>

using namespace korvella;

namespace {

// Names compare with the letters a to z folded to capitals and nothing else; '\' and '/' are
// the same separator here, as the system sees them.
std::string comparable(const std::string& name) {
    std::string out = platform::NativePath(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool sameName(const std::string& a, const std::string& b) {
    return comparable(a) == comparable(b);
}

size_t folderEnd(const std::string& name) {
    size_t sep = name.find_last_of("\\/");
    return sep == std::string::npos ? 0 : sep + 1;
}

// The folder part with its trailing separator, and the bare name.
std::string extractFilePath(const std::string& name) {
    return name.substr(0, folderEnd(name));
}
std::string extractFileName(const std::string& name) {
    return name.substr(folderEnd(name));
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// The INI file of the list: read whole, changed in memory, written back in one piece, so a
// failed write never leaves half a file behind.
class TIniAccess {
public:
    TIniAccess(const std::string& file, const std::string& section)
        : FPath(platform::NativePath(file)), FIni(section) {
        FIni.LoadFile(FPath); // missing or unreadable: every key reads as empty
    }

    std::string Read(int key) const { return FIni.Read(key); }
    void Write(int key, const std::string& value) { FIni.Write(key, value); }

    void Save() const {
        std::string text;
        QSaveFile file(QString::fromStdString(FPath));
        file.setDirectWriteFallback(true);
        if (!FIni.Save(text) || !file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size()) ||
            !file.commit())
            throw EIniFileException(Format("Unable to write to %s", FPath.c_str()));
    }

private:
    std::string FPath;
    THistoryIni FIni;
};

} // namespace

THistoryFiles::THistoryFiles(QObject* Owner) : QObject(Owner) {}

THistoryFiles::~THistoryFiles() = default;

void THistoryFiles::SetParentMenu(QMenu* Menu) {
    if (FParentMenu != nullptr) ClearMenu(FParentMenu);
    FParentMenu = Menu;
    if (Menu != nullptr && Menu->actions().size() < FPosition)
        FPosition = static_cast<int>(Menu->actions().size());
}

void THistoryFiles::SetPosition(int P) {
    if (P < 0 || (FParentMenu != nullptr && P > FParentMenu->actions().size())) {
        platform::ShowMessageBox("Position out of range", "",
                                 platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    FPosition = P;
}

void THistoryFiles::AddFile(const std::string& FileName) {
    // A line break cannot be stored in a line of the INI file; it would cut the list apart.
    if (FileName.find_first_of("\r\n") != std::string::npos) return;

    std::string F = FileName;
    if (folderEnd(F) == 0) F = FLocalPath + F;

    TIniAccess ini(FIniFile, FIniKey);
    std::vector<std::string> L{F};
    for (int i = 1; i <= FMaxItems; ++i) {
        std::string V = ini.Read(i);
        if (!sameName(V, F) && L.size() <= FMaxItems && !trim(V).empty()) L.push_back(V);
    }
    if (FSorted) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(L.begin(), L.end(), [&](const std::string& a, const std::string& b) {
            return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
        });
    }
    while (L.size() < FMaxItems)
        L.emplace_back();
    for (size_t i = 0; i < L.size(); ++i)
        ini.Write(static_cast<int>(i + 1), L[i]);
    ini.Save();
    UpdateMenu();
}

void THistoryFiles::UpdateMenu() {
    if (FParentMenu == nullptr) {
        platform::ShowMessageBox("ParentMenu not assigned", "",
                                 platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    ClearMenu(FParentMenu);

    TIniAccess ini(FIniFile, FIniKey);
    bool changed = false;
    bool topSeparator = false;
    auto addSeparator = [this] {
        auto* sep = new QAction(FParentMenu);
        sep->setSeparator(true);
        InsertItem(sep);
        ++FItemCount;
    };

    for (int K = 1; K <= FMaxItems; ++K) {
        std::string V = ini.Read(K);
        // A file that is gone gives its key to the ones after it.
        while (!V.empty() && FFileMustExist && !platform::FileExists(V)) {
            for (int J = K; J <= FMaxItems; ++J)
                ini.Write(J, ini.Read(J + 1));
            ini.Write(FMaxItems + 1, "");
            changed = true;
            V = ini.Read(K);
        }
        if (V.empty()) continue;
        if ((FSeparator == sepTop || FSeparator == sepBoth) && !topSeparator) {
            addSeparator();
            topSeparator = true;
        }

        std::string N = V;
        if (!FShowFullPath || sameName(extractFilePath(V), FLocalPath)) N = extractFileName(V);
        // A '&' of the name is shown as itself, not taken as an access key.
        QString shown = QString::fromStdString(N).replace(QLatin1Char('&'), QLatin1String("&&"));
        auto* item = new QAction(FParentMenu);
        item->setText(FShowNumber ? QStringLiteral("&%1 %2").arg(K).arg(shown) : shown);
        connect(item, &QAction::triggered, this, [this, item] { ItemClick(item); });
        FFiles.append(QString::fromStdString(V));
        item->setData(static_cast<int>(FFiles.size()));
        InsertItem(item);
        if (OnCreateItem) OnCreateItem(this, item, V);
        ++FItemCount;
    }
    if ((FSeparator == sepBottom || FSeparator == sepBoth) && FItemCount > 0) addSeparator();

    if (changed) ini.Save();
}

void THistoryFiles::InsertItem(QAction* Item) {
    const QList<QAction*> items = FParentMenu->actions();
    int index = FPosition + FItemCount;
    FParentMenu->insertAction(index < items.size() ? items[index] : nullptr, Item);
}

void THistoryFiles::ClearMenu(QMenu* Menu) {
    for (int i = 0; Menu != nullptr && i < FItemCount; ++i) {
        const QList<QAction*> items = Menu->actions();
        if (FPosition >= items.size()) break;
        QAction* item = items[FPosition];
        Menu->removeAction(item);
        // The menu may be rebuilt from inside the item's own click; it goes once that returns.
        item->deleteLater();
    }
    FItemCount = 0;
    FFiles.clear();
}

void THistoryFiles::ItemClick(QAction* Sender) {
    if (!OnClickHistoryItem || Sender == nullptr) return;
    int index = Sender->data().toInt() - 1;
    if (index < 0 || index >= FFiles.size()) return;
    std::string name = FFiles[index].toStdString();
    if (!name.empty()) OnClickHistoryItem(this, Sender, name);
}
