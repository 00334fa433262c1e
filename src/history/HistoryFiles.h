// The recent-files list: kept in an INI file, mirrored as items of a menu.
#pragma once

#include "support/Exceptions.h"

#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QMenu;

// Raised when the INI file cannot be written.
class EIniFileException : public korvella::Exception {
public:
    using korvella::Exception::Exception;
};

enum TSeparatorStyle { sepNone, sepTop, sepBottom, sepBoth };

class THistoryFiles : public QObject {
    Q_OBJECT
public:
    using THistoryItemClick =
        std::function<void(THistoryFiles* Sender, QAction* Item, const std::string& Filename)>;
    using THistoryCreateItem = THistoryItemClick;

    explicit THistoryFiles(QObject* Owner = nullptr);
    ~THistoryFiles() override;

    // Number of INI keys shown, and the cap when adding (1..255).
    uint8_t MaxItems() const { return FMaxItems; }
    void SetMaxItems(uint8_t v) { FMaxItems = v == 0 ? 1 : v; }
    const std::string& IniKey() const { return FIniKey; }
    void SetIniKey(const std::string& v) { FIniKey = v; }
    // A folder with its trailing separator: bare names are taken to lie in it, and files in it
    // are shown by their bare name.
    const std::string& LocalPath() const { return FLocalPath; }
    void SetLocalPath(const std::string& v) { FLocalPath = v; }
    bool ShowFullPath() const { return FShowFullPath; }
    void SetShowFullPath(bool v) { FShowFullPath = v; }
    const std::string& IniFile() const { return FIniFile; }
    void SetIniFile(const std::string& v) { FIniFile = v; }
    QMenu* ParentMenu() const { return FParentMenu; }
    void SetParentMenu(QMenu* Menu);
    TSeparatorStyle Separator() const { return FSeparator; }
    void SetSeparator(TSeparatorStyle v) { FSeparator = v; }
    int Position() const { return FPosition; }
    void SetPosition(int P);
    bool FileMustExist() const { return FFileMustExist; }
    void SetFileMustExist(bool v) { FFileMustExist = v; }
    bool Sorted() const { return FSorted; }
    void SetSorted(bool v) { FSorted = v; }
    bool ShowNumber() const { return FShowNumber; }
    void SetShowNumber(bool v) { FShowNumber = v; }

    THistoryItemClick OnClickHistoryItem;
    THistoryCreateItem OnCreateItem;

    // Puts the file at the top of the stored list, saves it and rebuilds the menu.
    // Throws EIniFileException when the file cannot be written.
    void AddFile(const std::string& FileName);
    // Reads the INI file and rebuilds the items under ParentMenu.
    void UpdateMenu();
    // Removes the items this component inserted under Menu.
    void ClearMenu(QMenu* Menu);
    // The click handler of every file item.
    void ItemClick(QAction* Sender);

    // The file names of the current items, in menu order.
    const QStringList& Files() const { return FFiles; }

private:
    uint8_t FMaxItems = 5;
    std::string FIniKey = "History Files";
    std::string FLocalPath;
    bool FShowFullPath = true;
    std::string FIniFile = "History.ini";
    QMenu* FParentMenu = nullptr;
    TSeparatorStyle FSeparator = sepNone;
    int FPosition = 0;
    bool FFileMustExist = false;
    bool FSorted = false;
    bool FShowNumber = true;

    QStringList FFiles;
    int FItemCount = 0;

    void InsertItem(QAction* Item);
};
