/*
 * Builds the welcome panel: a dark, black-outlined backdrop filling the panel, with a fixed-size
 * card on it made of four bevelled strips (the title, "Open...", the product lines and the
 * description), all placed in pixels. The constructor lays everything out at design positions.
 * Place later resizes the panel to the window and recentres the card with CentredOffset. Three
 * labels act as links through the panel's event filter, which turns left-button releases into the
 * three click signals and gives "Open..." its hover underline. Every widget is owned by its Qt
 * parent; the named pointers only refer to them.
 */
#include "app/WelcomeCard.h"

#include "app/ReaderPictures.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

// RGB colours for the link-like labels, for the description text and for the backdrop that shp1
// fills.
const QColor linkBlue(0, 58, 117);
const QColor docGrey(105, 105, 105);
const QColor backdrop(72, 72, 72);

// A rectangle filled with one colour and outlined in black.
class TShape : public QWidget {
public:
    TShape(QWidget* parent, QColor brush) : QWidget(parent), FBrush(brush) {}

protected:
    // A w×h rectangle drawn with a one-pixel pen covers w+1 by h+1 pixels, so the outline is
    // shrunk by one on the right and bottom to stay inside the widget.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), FBrush);
        p.setPen(Qt::black);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QColor FBrush;
};

// Sizes are set in pixels rather than points, so text keeps its proportion to the fixed pixel
// layout whatever the screen's resolution.
QFont interfaceFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A strip of the card: a panel with a raised one-pixel bevel in the window's colour.
QFrame* makeStrip(QWidget* parent, const char* name, QRect geometry) {
    auto* strip = new QFrame(parent);
    strip->setObjectName(QLatin1String(name));
    strip->setFrameStyle(QFrame::Panel | QFrame::Raised);
    strip->setLineWidth(1);
    // The strip paints its own window-coloured background, hiding whatever lies under it.
    strip->setAutoFillBackground(true);
    strip->setGeometry(geometry);
    return strip;
}

struct LabelStyle {
    int pixelSize = 11;
    bool bold = false;
    // The default, an invalid colour, leaves the palette's text colour as it is.
    QColor colour = QColor();
    bool wordWrap = false;
};

// Labels fit their text, never smaller than their design size: a wrapped one keeps its width
// and grows downwards, any other one grows to the right.
QLabel* makeLabel(QWidget* parent, const char* name, QRect geometry, const QString& text,
                  LabelStyle style = {}) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(interfaceFont(style.pixelSize, style.bold));
    if (style.colour.isValid()) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, style.colour);
        label->setPalette(pal);
    }
    label->setWordWrap(style.wordWrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->move(geometry.topLeft());
    // For example, lblDoc keeps its width of 363 and becomes as tall as its wrapped text needs,
    // but never less than 30.
    if (style.wordWrap)
        label->resize(geometry.width(),
                      std::max(geometry.height(), label->heightForWidth(geometry.width())));
    else
        label->resize(std::max(geometry.width(), label->sizeHint().width()),
                      std::max(geometry.height(), label->sizeHint().height()));
    return label;
}

QLabel* makeImage(QWidget* parent, const char* name, QRect geometry, const QPixmap& picture,
                  bool stretch) {
    auto* image = new QLabel(parent);
    image->setObjectName(QLatin1String(name));
    image->setPixmap(picture);
    image->setScaledContents(stretch);
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setGeometry(geometry);
    return image;
}

} // namespace

// Example: outer 561 and inner 480 give a spare of 81, whose half of 40 is already even; a spare
// of 83 gives 41, which is odd and raised to 42; a spare of -1 gives -1, which is raised to 0.
int CentredOffset(int outer, int inner) {
    int spare = outer - inner;
    int half = spare >> 1; // the floor, also for a negative spare
    if ((spare & 1) != 0 && (half & 1) != 0) ++half;
    return half;
}

TWelcomeCard::TWelcomeCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pnlTopProject"));
    setGeometry(248, 117, 561, 452);
    // Made before the card, so the card, a later sibling, is drawn above the backdrop.
    shp1 = new TShape(this, backdrop);
    shp1->setObjectName(QStringLiteral("shp1"));
    shp1->setGeometry(rect());
    CreateCard();
}

void TWelcomeCard::CreateCard() {
    pnlProject = new QFrame(this);
    pnlProject->setObjectName(QStringLiteral("pnlProject"));
    pnlProject->setAutoFillBackground(true);
    pnlProject->setGeometry(34, 32, 480, 377);

    // The strips inside the card's one-pixel border: top and bottom span the width, the right
    // column and the left one share the height between them.
    const QRect inner = pnlProject->rect().adjusted(1, 1, -1, -1);
    // With the 480×377 card, inner is 478×375 at (1,1), giving middleTop 73, middleHeight 215 and
    // rightLeft 248. The left strip is therefore 247 wide, and the bottom strip covers rows 288 to
    // 375, the inner bottom.
    const int topHeight = 72, bottomHeight = 88, rightWidth = 231;
    const int middleTop = inner.top() + topHeight;
    const int middleHeight = inner.height() - topHeight - bottomHeight;
    const int rightLeft = inner.right() + 1 - rightWidth;

    pnlLeftProj = makeStrip(pnlProject, "pnlLeftProj",
                            QRect(inner.left(), middleTop, rightLeft - inner.left(), middleHeight));
    pnlBottomProj =
        makeStrip(pnlProject, "pnlBottomProj",
                  QRect(inner.left(), middleTop + middleHeight, inner.width(), bottomHeight));
    pnlRightProj = makeStrip(pnlProject, "pnlRightProj",
                             QRect(rightLeft, middleTop, rightWidth, middleHeight));
    pnlTopProj = makeStrip(pnlProject, "pnlTopProj",
                           QRect(inner.left(), inner.top(), inner.width(), topHeight));

    const QPixmap book = ReaderPicture(kBookPicture);
    // The gradient fills the top strip inside its bevel at its own size, unstretched; the title
    // and the book, made after it, are drawn over it.
    img2 = makeImage(pnlTopProj, "img2", pnlTopProj->rect().adjusted(1, 1, -1, -1),
                     ReaderPicture(kTitleGradientPicture), false);
    lblTopTitle = makeLabel(pnlTopProj, "lblTopTitle", QRect(74, 20, 266, 33),
                            QStringLiteral("3D Korvella Reader"), {27, true});
    // Lets the gradient show through behind the title text.
    lblTopTitle->setAttribute(Qt::WA_TranslucentBackground);
    img1 = makeImage(pnlTopProj, "img1", QRect(21, 13, 48, 48), book, true);

    img7 = makeImage(pnlBottomProj, "img7", QRect(21, 16, 48, 48), book, true);
    lblDoc =
        makeLabel(pnlBottomProj, "lblDoc", QRect(78, 25, 363, 30),
                  QStringLiteral("3DKorvella aims to offer a wide range of 3D eBook with great 3D "
                                 "vision for all users!"),
                  {12, false, docGrey, true});

    lblSupport = makeLabel(pnlRightProj, "lblSupport", QRect(7, 27, 120, 13),
                           QStringLiteral("3D Korvella Standard"), {11, true});
    lblContactus = makeLabel(pnlRightProj, "lblContactus", QRect(12, 47, 204, 13),
                             QStringLiteral("Create 3D page turning effect, 360 vision!"),
                             {11, false, linkBlue, true});
    lbl2 = makeLabel(pnlRightProj, "lbl2", QRect(12, 65, 179, 13),
                     QStringLiteral("Templates & comprehensive settings."),
                     {11, false, linkBlue, true});
    lbl1 = makeLabel(pnlRightProj, "lbl1", QRect(7, 112, 126, 13),
                     QStringLiteral("3D Korvella Pressional"), {11, true});
    lblFAQ = makeLabel(pnlRightProj, "lblFAQ", QRect(12, 133, 198, 13),
                       QStringLiteral("Multimedia content, includes 3D Objects. "),
                       {11, false, linkBlue});
    lbl3 = makeLabel(pnlRightProj, "lbl3", QRect(12, 151, 158, 13),
                     QStringLiteral("3D Image Sphere, 3D video, etc."), {11, false, linkBlue});

    lblRecentProject = makeLabel(pnlLeftProj, "lblRecentProject", QRect(20, 20, 51, 13),
                                 QStringLiteral("Open File"), {11, true});
    img4 = makeImage(pnlLeftProj, "img4", QRect(32, 40, 18, 18), ReaderPicture(kOpenFolderPicture),
                     true);
    lblOpenPrj = makeLabel(pnlLeftProj, "lblOpenPrj", QRect(56, 40, 38, 13),
                           QStringLiteral("Open..."), {11, false, linkBlue});

    // These two always show the hand cursor. "Open..." gets it on its first hover and keeps it
    // after the pointer leaves, since the leave handler does not reset the cursor.
    for (QLabel* link : {lblSupport, lbl1})
        link->setCursor(Qt::PointingHandCursor);
    // Without tracking, the label gets mouse moves only while a button is held, so the hover
    // underline would not appear.
    lblOpenPrj->setMouseTracking(true);
    for (QLabel* label : {lblOpenPrj, lblSupport, lbl1})
        label->installEventFilter(this);
}

void TWelcomeCard::Place(const QSize& WindowOuter) {
    // In a maximised window the outer size reaches a little past the client area: the panel is
    // clipped there.
    setGeometry(0, 0, WindowOuter.width(), WindowOuter.height() - 50);
    // The backdrop follows the panel's new size.
    shp1->setGeometry(rect());
    // For example, a 1024×768 window gives a 1024×718 panel. The card goes to (272, 170): a spare
    // of 544 halves to 272, and a spare of 341 gives 170, already even.
    pnlProject->move(CentredOffset(width(), pnlProject->width()),
                     CentredOffset(height(), pnlProject->height()));
}

bool TWelcomeCard::eventFilter(QObject* watched, QEvent* event) {
    auto* label = qobject_cast<QLabel*>(watched);
    if (label == lblOpenPrj && event->type() == QEvent::MouseMove) lblOpenPrjMouseMove(label);
    if (label == lblOpenPrj && event->type() == QEvent::Leave) lblOpenPrjMouseLeave(label);
    // A release counts only for the left button with the pointer still inside the label, so
    // pressing and dragging off the label sends no signal.
    if (label != nullptr && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            label->rect().contains(mouse->position().toPoint())) {
            if (label == lblOpenPrj) emit OpenClicked();
            if (label == lblSupport) emit StandardClicked();
            if (label == lbl1) emit ProfessionalClicked();
        }
    }
    // The event is never consumed, so the labels still receive it themselves.
    return QWidget::eventFilter(watched, event);
}

void TWelcomeCard::lblOpenPrjMouseMove(QLabel* Sender) {
    Sender->setCursor(Qt::PointingHandCursor);
    // The other style bits are cleared, so the label ends up in its plain font plus the underline.
    QFont font = Sender->font();
    font.setBold(false);
    font.setItalic(false);
    font.setStrikeOut(false);
    font.setUnderline(true);
    Sender->setFont(font);
}

void TWelcomeCard::lblOpenPrjMouseLeave(QLabel* Sender) {
    QFont font = Sender->font();
    font.setBold(false);
    font.setItalic(false);
    font.setStrikeOut(false);
    font.setUnderline(false);
    Sender->setFont(font);
}
