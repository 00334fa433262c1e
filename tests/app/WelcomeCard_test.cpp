// The welcome card on its own: the pictures it and the other windows show, and which of its
// links asks for what.
#include "app/ReaderPictures.h"
#include "app/WelcomeCard.h"

#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

class WelcomeCardTest : public QObject {
    Q_OBJECT

private slots:
    // First in the run: ReaderPicture needs no earlier LoadReaderPictures.
    void pictures_data() {
        // Each row gives a picture's path constant and the pixel size it must load at.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("program icon") << kReaderIconPicture << QSize(256, 256);
        QTest::newRow("book") << kBookPicture << QSize(48, 48);
        QTest::newRow("open folder") << kOpenFolderPicture << QSize(18, 18);
        QTest::newRow("title gradient") << kTitleGradientPicture << QSize(645, 85);
        QTest::newRow("about box") << kAboutPicture << QSize(549, 359);
        // Every recent-file picture is one 16 by 16 row, named by its own path.
        for (const char* recent : kRecentFilePictures)
            QTest::newRow(recent) << recent << QSize(16, 16);
    }

    void pictures() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        // ReaderPicture takes a C string, so the path is converted back from QString.
        const QPixmap picture = ReaderPicture(path.toLatin1().constData());
        QVERIFY2(!picture.isNull(), qPrintable(path));
        QCOMPARE(picture.size(), size);
    }

    // Only a left button released over a link asks for that link's page, and for nothing else.
    void linkClicks_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("over");
        QTest::addColumn<QString>("asked");
        // Each of these three labels gets three rows. Only the left button with the click inside
        // the label expects a signal, named by the label itself.
        for (const char* control : {"lblOpenPrj", "lblSupport", "lbl1"}) {
            const QString name = QString::fromLatin1(control);
            QTest::addRow("%s left", control) << name << int(Qt::LeftButton) << true << name;
            QTest::addRow("%s right", control) << name << int(Qt::RightButton) << true << "";
            QTest::addRow("%s released outside", control)
                << name << int(Qt::LeftButton) << false << "";
        }
        // These labels are expected to emit nothing, even on a left click inside them.
        for (const char* plain : {"lblContactus", "lblFAQ", "lblTopTitle", "lblRecentProject"})
            QTest::addRow("%s", plain) << plain << int(Qt::LeftButton) << true << "";
    }

    void linkClicks() {
        QFETCH(QString, control);
        QFETCH(int, button);
        QFETCH(bool, over);
        QFETCH(QString, asked);
        TWelcomeCard card(nullptr);
        QSignalSpy open(&card, &TWelcomeCard::OpenClicked);
        QSignalSpy standard(&card, &TWelcomeCard::StandardClicked);
        QSignalSpy professional(&card, &TWelcomeCard::ProfessionalClicked);
        auto* label = card.findChild<QLabel*>(control);
        QVERIFY(label != nullptr);
        // Three pixels from the top left lies inside the label, and width plus two lies past its
        // right edge. The click, press and release both, happens at that point.
        const QPoint at = over ? QPoint(3, 3) : QPoint(label->width() + 2, 3);
        QTest::mouseClick(label, Qt::MouseButton(button), Qt::NoModifier, at);
        // Each signal is checked against the expected label. An empty "asked" means all three
        // counts must be zero.
        QCOMPARE(open.count(), asked == "lblOpenPrj" ? 1 : 0);
        QCOMPARE(standard.count(), asked == "lblSupport" ? 1 : 0);
        QCOMPARE(professional.count(), asked == "lbl1" ? 1 : 0);
    }
};

QTEST_MAIN(WelcomeCardTest)
#include "WelcomeCard_test.moc"
