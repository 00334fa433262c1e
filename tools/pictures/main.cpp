// Draws every picture of the reader, so its look is changed here and nowhere else.
//   kv-pictures RESOURCES_FOLDER
// writes images/*.png, images/about.jpg and the icon theme under icons/hicolor.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {

// The palette of the reader's pictures.
const QColor BookBrown(139, 84, 44);
const QColor BookBrownDark(92, 52, 24);
const QColor BookGold(226, 182, 82);
const QColor PaperWhite(252, 250, 243);
const QColor PaperEdge(214, 206, 188);
const QColor FolderYellow(246, 200, 74);
const QColor FolderYellowDark(206, 150, 34);
const QColor DocumentBlue(52, 112, 200);
const QColor NightBlue(24, 34, 74);
const QColor Violet(88, 58, 140);
const QColor Lavender(236, 232, 250);
const QColor LavenderDeep(205, 196, 236);

using Painting = std::function<void(QPainter&, const QRectF&)>;

// Premultiplied ARGB keeps an alpha channel, so icons can have transparent backgrounds. Pictures
// that fill their whole area pass transparent as false and start from white. Antialiasing is
// turned on before paint runs, so every painting gets smooth edges and text.
QImage draw(int width, int height, const Painting& paint, bool transparent = true) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(transparent ? Qt::transparent : Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint(p, QRectF(0, 0, width, height));
    return image;
}

// A closed book seen a little from the side: spine on the left, page edges on the right.
void paintBook(QPainter& p, const QRectF& r) {
    // u is one sixteenth of the width, so the book is laid out on a 16 by 16 grid that scales with
    // the image; at 16 px, u is 1. Heights use the same u, so the layout assumes a square area.
    // Each pen width has a floor, such as 0.5, so that outlines still show at the smallest sizes.
    const qreal u = r.width() / 16.0;
    QRectF cover(r.left() + 2 * u, r.top() + 1 * u, 11 * u, 14 * u);
    QRectF pages = cover.adjusted(2 * u, 0.7 * u, 1.3 * u, -0.7 * u);
    p.setPen(QPen(PaperEdge.darker(130), std::max<qreal>(0.5, u * 0.35)));
    p.setBrush(PaperWhite);
    // The pages are drawn first so that the cover, painted next, overlaps their left side.
    p.drawRoundedRect(pages, u * 0.6, u * 0.6);
    // Page lines are drawn only when u is at least 2, which means 32 px or wider. At 16 and 24 px
    // they would merge into a grey block. They run from the cover's edge to just inside the pages,
    // every 1.2 u.
    for (qreal y = pages.top() + 1.5 * u; y < pages.bottom() - u && u >= 2; y += 1.2 * u)
        p.drawLine(QPointF(cover.right(), y), QPointF(pages.right() - 0.4 * u, y));
    QLinearGradient leather(cover.topLeft(), cover.topRight());
    leather.setColorAt(0, BookBrownDark);
    leather.setColorAt(0.25, BookBrown);
    leather.setColorAt(1, BookBrown.lighter(115));
    p.setPen(QPen(BookBrownDark, std::max<qreal>(0.5, u * 0.4)));
    p.setBrush(leather);
    p.drawRoundedRect(cover, u * 0.9, u * 0.9);
    p.setPen(Qt::NoPen);
    p.setBrush(BookGold);
    // Two gold bands sit on the cover, a thick one near the top and a thin one near the bottom.
    p.drawRect(QRectF(cover.left() + 3.2 * u, cover.top() + 3 * u, 6.5 * u, 1.2 * u));
    p.drawRect(QRectF(cover.left() + 3.2 * u, cover.bottom() - 4.2 * u, 6.5 * u, 0.7 * u));
    p.setBrush(BookBrownDark);
    // A dark strip near the left edge of the cover stands for the spine.
    p.drawRect(QRectF(cover.left() + 1.8 * u, cover.top() + 0.5 * u, 0.5 * u, cover.height() - u));
}

// A yellow folder with its tab at the top left.
void paintFolder(QPainter& p, const QRectF& r) {
    const qreal u = r.width() / 16.0;
    QPainterPath back;
    back.moveTo(r.left() + u, r.top() + 3 * u);
    back.lineTo(r.left() + 6 * u, r.top() + 3 * u);
    back.lineTo(r.left() + 7.5 * u, r.top() + 4.5 * u);
    back.lineTo(r.right() - u, r.top() + 4.5 * u);
    back.lineTo(r.right() - u, r.bottom() - 2 * u);
    back.lineTo(r.left() + u, r.bottom() - 2 * u);
    back.closeSubpath();
    p.setPen(QPen(FolderYellowDark.darker(120), std::max<qreal>(0.6, u * 0.5)));
    p.setBrush(FolderYellowDark);
    // The back panel with its tab is painted first in the darker yellow; the front flap then
    // covers all of it except the tab and a top strip.
    p.drawPath(back);
    QPainterPath front;
    front.moveTo(r.left() + 2.5 * u, r.top() + 6.5 * u);
    // The front flap is wider at the top than at the bottom, which tilts it forward.
    front.lineTo(r.right() - 0.2 * u, r.top() + 6.5 * u);
    front.lineTo(r.right() - 1.5 * u, r.bottom() - 2 * u);
    front.lineTo(r.left() + u, r.bottom() - 2 * u);
    front.closeSubpath();
    QLinearGradient shine(r.topLeft(), r.bottomLeft());
    shine.setColorAt(0, FolderYellow.lighter(120));
    shine.setColorAt(1, FolderYellow);
    p.setBrush(shine);
    p.drawPath(front);
}

// A sheet with a folded corner and a few blue lines of text.
void paintDocument(QPainter& p, const QRectF& r) {
    const qreal u = r.width() / 16.0;
    QPainterPath sheet;
    sheet.moveTo(r.left() + 3 * u, r.top() + u);
    sheet.lineTo(r.left() + 10 * u, r.top() + u);
    sheet.lineTo(r.left() + 13 * u, r.top() + 4 * u);
    sheet.lineTo(r.left() + 13 * u, r.bottom() - u);
    sheet.lineTo(r.left() + 3 * u, r.bottom() - u);
    sheet.closeSubpath();
    p.setPen(QPen(DocumentBlue.darker(130), std::max<qreal>(0.6, u * 0.5)));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setBrush(DocumentBlue.lighter(160));
    QPainterPath corner;
    corner.moveTo(r.left() + 10 * u, r.top() + u);
    corner.lineTo(r.left() + 10 * u, r.top() + 4 * u);
    corner.lineTo(r.left() + 13 * u, r.top() + 4 * u);
    // The folded corner fills the triangle that the sheet's path cuts off at its top right.
    p.drawPath(corner);
    p.setPen(QPen(DocumentBlue, u));
    for (int i = 0; i < 4; ++i) {
        // Four text lines are spaced 2 u apart from 6.5 u down, and the last one ends at 9 u
        // instead of 11 u, like the end of a paragraph.
        qreal y = r.top() + (6.5 + 2 * i) * u;
        p.drawLine(QPointF(r.left() + 5 * u, y), QPointF(r.left() + (i == 3 ? 9 : 11) * u, y));
    }
}

// An open book with a page curling over, the reader's emblem.
void paintOpenBook(QPainter& p, const QRectF& r, bool withLines) {
    const qreal w = r.width(), h = r.height();
    const QPointF spineTop(r.center().x(), r.top() + 0.18 * h);
    const QPointF spineBottom(r.center().x(), r.bottom() - 0.08 * h);
    // side is -1 for the left page and +1 for the right one, so the same path is mirrored about
    // the spine. Every point is a fraction of the width and height, so the book fits any
    // rectangle.
    auto page = [&](int side) {
        QPainterPath path;
        path.moveTo(spineBottom);
        path.quadTo(QPointF(spineBottom.x() + side * 0.22 * w, r.bottom() - 0.18 * h),
                    QPointF(spineBottom.x() + side * 0.47 * w, r.bottom() - 0.14 * h));
        path.lineTo(QPointF(spineTop.x() + side * 0.47 * w, r.top() + 0.08 * h));
        path.quadTo(QPointF(spineTop.x() + side * 0.22 * w, r.top() + 0.04 * h), spineTop);
        path.closeSubpath();
        return path;
    };
    p.setPen(QPen(PaperEdge.darker(150), std::max<qreal>(0.8, w / 80)));
    for (int side : {-1, 1}) {
        // Each page is shaded from the paper-edge colour at the spine to white a quarter of the
        // way out.
        QLinearGradient g(spineTop, QPointF(spineTop.x() + side * 0.47 * w, spineTop.y()));
        g.setColorAt(0, PaperEdge);
        g.setColorAt(0.25, PaperWhite);
        g.setColorAt(1, PaperWhite);
        p.setBrush(g);
        p.drawPath(page(side));
    }
    if (withLines) {
        p.setPen(QPen(QColor(150, 150, 170), std::max<qreal>(0.6, w / 160)));
        for (int side : {-1, 1})
            for (int i = 0; i < 6; ++i) {
                qreal y = r.top() + (0.25 + 0.09 * i) * h;
                qreal x0 = spineTop.x() + side * 0.08 * w, x1 = spineTop.x() + side * 0.40 * w;
                // The text lines slope slightly, 0.02 h, rising away from the spine.
                p.drawLine(QPointF(x0, y + 0.02 * h), QPointF(x1, y));
            }
    }
    // The turning page, lifted off the right-hand side.
    QPainterPath curl;
    // The curl is drawn last so that it lies over the right-hand page. Its nearly opaque white
    // fill fades to lavender at the lifted edge.
    curl.moveTo(spineBottom);
    curl.cubicTo(QPointF(spineBottom.x() + 0.15 * w, r.bottom() - 0.35 * h),
                 QPointF(spineBottom.x() + 0.30 * w, r.bottom() - 0.30 * h),
                 QPointF(spineBottom.x() + 0.36 * w, r.bottom() - 0.42 * h));
    curl.lineTo(QPointF(spineTop.x() + 0.30 * w, r.top() + 0.02 * h));
    curl.cubicTo(QPointF(spineTop.x() + 0.22 * w, r.top() + 0.10 * h),
                 QPointF(spineTop.x() + 0.10 * w, r.top() + 0.08 * h), spineTop);
    curl.closeSubpath();
    QLinearGradient g(spineTop, QPointF(spineTop.x() + 0.36 * w, spineTop.y()));
    g.setColorAt(0, QColor(255, 255, 255, 235));
    g.setColorAt(1, LavenderDeep);
    p.setBrush(g);
    p.setPen(QPen(PaperEdge.darker(150), std::max<qreal>(0.8, w / 80)));
    p.drawPath(curl);
}

void paintAppIcon(QPainter& p, const QRectF& r) {
    const qreal s = r.width();
    // The tile is inset by 4% on each side and rounded by 18% of the icon size.
    QRectF tile = r.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04);
    QLinearGradient g(tile.topLeft(), tile.bottomRight());
    g.setColorAt(0, Violet.lighter(125));
    g.setColorAt(1, NightBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(tile, s * 0.18, s * 0.18);
    // The book leaves room above for the label, and it gets text lines only at 48 px and above.
    paintOpenBook(p, tile.adjusted(s * 0.1, s * 0.16, -s * 0.1, -s * 0.12), s >= 48);
    // The "3D" label appears only from 32 px up. Its pixel size is 20% of the icon, truncated, so
    // a 64 px icon uses 12 px text.
    if (s >= 32) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setPixelSize(static_cast<int>(s * 0.2));
        p.setFont(font);
        p.setPen(BookGold);
        p.drawText(QRectF(tile.left(), tile.top() + s * 0.02, tile.width(), s * 0.22),
                   Qt::AlignCenter, QStringLiteral("3D"));
    }
}

void paintGradientStrip(QPainter& p, const QRectF& r) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(250, 248, 255));
    g.setColorAt(0.55, Lavender);
    g.setColorAt(1, LavenderDeep);
    // A vertical gradient fills the whole strip, from almost white through lavender to the deeper
    // lavender at the foot.
    p.fillRect(r, g);
}

void paintAbout(QPainter& p, const QRectF& r) {
    QLinearGradient sky(r.topLeft(), r.bottomRight());
    sky.setColorAt(0, Violet);
    sky.setColorAt(0.6, NightBlue);
    sky.setColorAt(1, NightBlue.darker(140));
    p.fillRect(r, sky);
    // A soft white glow behind the book fades to nothing at 40% of the width.
    QRadialGradient glow(QPointF(r.width() * 0.72, r.height() * 0.45), r.width() * 0.4);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(r, glow);
    paintOpenBook(
        p, QRectF(r.width() * 0.52, r.height() * 0.16, r.width() * 0.42, r.height() * 0.56), true);

    // The text is placed in fixed pixels meant for the 549 by 359 picture that main draws; only
    // the sky, glow and book scale with r.
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setBold(true);
    title.setPixelSize(34);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(28, 70, 280, 90), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("3D Korvella\nReader"));
    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(14);
    p.setFont(line);
    p.setPen(LavenderDeep);
    p.drawText(QRectF(30, 170, 260, 60), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Page-turning books with depth,\nright on your desktop."));
    // A darker band at the foot, where the version line is written over the picture.
    QLinearGradient band(QPointF(0, r.bottom() - 40), QPointF(0, r.bottom()));
    band.setColorAt(0, QColor(0, 0, 0, 0));
    band.setColorAt(1, QColor(0, 0, 0, 150));
    p.fillRect(QRectF(0, r.bottom() - 40, r.width(), 40), band);
    p.setPen(QPen(BookGold, 2));
    // A short gold rule sits under the tagline.
    p.drawLine(QPointF(30, 235), QPointF(150, 235));
}

bool save(const QImage& image, const QString& path, const char* format = "PNG", int quality = -1) {
    // The output folder is created first, so the sizes' icon folders need not exist beforehand.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // On failure the path goes to stderr and false is returned; on success the path and size are
    // printed to stdout.
    if (!image.save(path, format, quality)) {
        std::fprintf(stderr, "kv-pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    // The offscreen platform is used unless the caller chose one, so the tool runs without a
    // display. A QGuiApplication must exist before QFont and text drawing can be used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The count is checked after QGuiApplication is built, because Qt removes the options it
    // recognises from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv-pictures RESOURCES_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    // One folder per size is written in the hicolor theme's "NxN" layout, with the same two
    // paintings drawn at each size.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/icons/hicolor/%2x%2").arg(out).arg(size);
        // ok &= lets every file be attempted after a failure, and the exit code becomes 1 if any
        // of them failed.
        ok &=
            save(draw(size, size, paintAppIcon), dir + QStringLiteral("/apps/korvella-reader.png"));
        ok &= save(draw(size, size, paintBook),
                   dir + QStringLiteral("/mimetypes/application-x-korvella-book.png"));
    }
    ok &= save(draw(48, 48, paintBook), out + QStringLiteral("/images/book48.png"));
    ok &= save(draw(18, 18, paintFolder), out + QStringLiteral("/images/folder18.png"));
    ok &= save(draw(645, 85, paintGradientStrip, false),
               out + QStringLiteral("/images/gradient.png"));
    ok &= save(draw(16, 16, paintDocument), out + QStringLiteral("/images/document16.png"));
    ok &= save(draw(16, 16, paintBook), out + QStringLiteral("/images/book16.png"));
    ok &= save(draw(16, 16, paintFolder), out + QStringLiteral("/images/folder16.png"));
    // The about picture is converted to RGB32 before saving because JPEG stores no alpha. It is
    // written at quality 92.
    QImage about = draw(549, 359, paintAbout, false).convertToFormat(QImage::Format_RGB32);
    ok &= save(about, out + QStringLiteral("/images/about.jpg"), "JPG", 92);
    return ok ? 0 : 1;
}
