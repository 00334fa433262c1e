/*
 * Builds the about box as a fixed dialog filled edge to edge by the about picture, with a white,
 * see-through version label drawn over its lower right.
 */
#include "app/UfrmAbout.h"

#include "app/ReaderPictures.h"

#include <QLabel>
#include <QPixmap>

#ifndef KORVELLA_VERSION
// Used only when the build defines no version.
#define KORVELLA_VERSION "1.0.0"
#endif

TfrmAbout* frmAbout = nullptr;

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About 3D Korvella Reader"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    // Matches the picture's own size, so the picture fills the dialog exactly.
    setFixedSize(549, 359);

    img2 = new QLabel(this);
    img2->setObjectName(QStringLiteral("img2"));
    img2->setPixmap(ReaderPicture(kAboutPicture));
    img2->setGeometry(0, 0, 549, 359);

    // Drawn over the picture; it keeps its right edge where the picture leaves room for it.
    lbl3 = new QLabel(QStringLiteral("Version :" KORVELLA_VERSION), this);
    lbl3->setObjectName(QStringLiteral("lbl3"));
    lbl3->setAttribute(Qt::WA_TranslucentBackground);
    QPalette pal = lbl3->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    lbl3->setPalette(pal);
    // With a width of 90, x is 473 + 68 - 90 = 451, so the right edge stays at 541; narrower text
    // still gets 68 and starts at 473.
    const int width = std::max(68, lbl3->sizeHint().width());
    lbl3->setGeometry(473 + 68 - width, 341, width, 13);
}
