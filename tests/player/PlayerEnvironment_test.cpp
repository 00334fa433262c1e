// The sandbox rule: root gets the browser sandbox switched off, once and said once; any other
// user keeps it.
#include <QtTest>
#include <cstdio>

#include "player/PlayerEnvironment.h"
#include "support/TestEnvironment.h"

namespace {

QString Contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    QByteArray text;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, f))
        text.append(buffer, qsizetype(n));
    return QString::fromUtf8(text);
}

} // namespace

class PlayerEnvironmentTest : public QObject {
    Q_OBJECT

    TestEnvironment FEnvironment; // what the tests and the code they try set, put back afterwards

private slots:
    void otherUsersKeepTheSandbox() {
        FEnvironment.Unset("QTWEBENGINE_DISABLE_SANDBOX");
        std::FILE* messages = std::tmpfile();
        QVERIFY(messages);
        for (unsigned uid : {1000u, 1u, 65534u}) {
            QVERIFY(!SandboxMustBeDisabled(uid));
            QVERIFY(!PreparePlayerEnvironment(uid, messages));
        }
        QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
        QCOMPARE(Contents(messages), QString());
        std::fclose(messages);
    }

    void rootTurnsItOffAndSaysSoOnce() {
        FEnvironment.Unset("QTWEBENGINE_DISABLE_SANDBOX");
        std::FILE* messages = std::tmpfile();
        QVERIFY(messages);
        QVERIFY(SandboxMustBeDisabled(0));
        QVERIFY(PreparePlayerEnvironment(0, messages));
        QVERIFY(PreparePlayerEnvironment(0, messages));
        QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
        const QString said = Contents(messages);
        QCOMPARE(said.count('\n'), 1);
        QVERIFY2(said.contains("root") && said.contains("sandbox"), qPrintable(said));
        std::fclose(messages);
    }

    void engineFlagsAreAddedOnceAndYieldToTheUsers_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray ours = "--js-flags=--wasm-lazy-compilation --ignore-gpu-blocklist";
        QTest::newRow("none") << QByteArray() << ours;
        QTest::newRow("others kept") << QByteArray("--lang=de") << "--lang=de " + ours;
        QTest::newRow("user's script flags")
            << QByteArray("--js-flags=--no-opt")
            << QByteArray("--js-flags=--no-opt --ignore-gpu-blocklist");
        // The user's word on the GPU and WebGL stands.
        for (const char* gpu :
             {"--disable-gpu", "--ignore-gpu-blocklist", "--use-gl=egl", "--disable-webgl"})
            QTest::newRow(gpu) << QByteArray(gpu)
                               << QByteArray(gpu) + " --js-flags=--wasm-lazy-compilation";
        // A flag that merely begins like one of those is no such word.
        QTest::newRow("--disable-gpu-compositing")
            << QByteArray("--disable-gpu-compositing") << "--disable-gpu-compositing " + ours;
    }
    void engineFlagsAreAddedOnceAndYieldToTheUsers() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        if (before.isEmpty())
            FEnvironment.Unset("QTWEBENGINE_CHROMIUM_FLAGS");
        else
            FEnvironment.Set("QTWEBENGINE_CHROMIUM_FLAGS", before.toStdString());
        AddEmulatorEngineFlags();
        AddEmulatorEngineFlags();
        QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), after);
    }
};

// No application object: the environment is prepared before Qt starts.
int main(int argc, char** argv) {
    PlayerEnvironmentTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PlayerEnvironment_test.moc"
