// The list's INI text read, saved and read again: what is saved reads back as it was.
#include "history/HistoryIni.h"

#include <QtTest>

#include <string>

class HistoryIniTest : public QObject {
    Q_OBJECT
private slots:
    void savedTextReadsBackTheSame() {
        const std::string bom = "\xEF\xBB\xBF";
        // A byte-order mark at the start of a line other than the first makes that line a key,
        // not a section (found by fuzzing: once saved, the mark led the text and was dropped
        // as its signature, and "x" turned up in the list).
        const std::string texts[] = {
            "[History Files]\n1=/books/a.kvb\n2=/books/b.kvb\n",
            "\t\n" + bom + "[History Files]==\r9=x",
        };
        for (const std::string& text : texts) {
            THistoryIni ini("History Files");
            ini.Load(text);
            std::string saved;
            QVERIFY(ini.Save(saved));
            THistoryIni again("History Files");
            again.Load(saved);
            for (int k = 1; k <= 9; ++k)
                QCOMPARE(again.Read(k), ini.Read(k));
        }
    }
};

QTEST_MAIN(HistoryIniTest)
#include "HistoryIni_test.moc"
