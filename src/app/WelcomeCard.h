// The welcome panel: laid over the player while no book is shown, a dark backdrop with the
// card centred on it (the reader's name, the link that opens a book, the product links).
#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QSize;

// The card's offset in the welcome panel: half the spare room, an exact half going to the
// even neighbour.
int CentredOffset(int outer, int inner);

class TWelcomeCard : public QWidget {
    Q_OBJECT
public:
    // The panel is "pnlTopProject"; it starts at its design place until Place is called.
    explicit TWelcomeCard(QWidget* parent);

    // Places the panel at the top left of its parent, as wide as the window's outer size and 50
    // less high, and centres the card in it.
    void Place(const QSize& WindowOuter);

    // Controls, named as the rest of the reader refers to them.
    QWidget* shp1 = nullptr;
    QFrame* pnlProject = nullptr;
    QFrame* pnlTopProj = nullptr;
    QLabel* img2 = nullptr;
    QLabel* lblTopTitle = nullptr;
    QLabel* img1 = nullptr;
    QFrame* pnlBottomProj = nullptr;
    QLabel* img7 = nullptr;
    QLabel* lblDoc = nullptr;
    QFrame* pnlRightProj = nullptr;
    QLabel* lblSupport = nullptr;
    QLabel* lblContactus = nullptr;
    QLabel* lbl2 = nullptr;
    QLabel* lbl1 = nullptr;
    QLabel* lblFAQ = nullptr;
    QLabel* lbl3 = nullptr;
    QFrame* pnlLeftProj = nullptr;
    QLabel* lblRecentProject = nullptr;
    QLabel* img4 = nullptr;
    QLabel* lblOpenPrj = nullptr;

    // The hover look of "Open...": underlined under the pointer, with the hand cursor.
    void lblOpenPrjMouseMove(QLabel* Sender);
    void lblOpenPrjMouseLeave(QLabel* Sender);

signals:
    // A left click released over "Open...", "3D Korvella Standard" or "3D Korvella Pressional".
    void OpenClicked();
    void StandardClicked();
    void ProfessionalClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateCard();
};
