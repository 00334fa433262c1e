// Watches the screen from launch of the reader with a book on its command line to the book's
// first frame, then opens a second book from the "Recent" menu of the running reader and
// watches for that book's first frame, then closes the reader with Ctrl+Q and times its end.
// Run by bench/first_frame.sh under Xvfb.
//
// first-frame-watch READER BOOK SECOND_BOOK RUNS
//
// BOOK's first frame is recognised by the sample book's first page colour, SECOND_BOOK's by
// the green of the test movie Throws.swf. Prints one line per run and the medians.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

namespace {

long long Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How many points of a coarse grid over the screen show `colour`.
int CountColour(QRgb colour) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int count = 0;
    for (int y = 0; y < shot.height(); y += 8)
        for (int x = 0; x < shot.width(); x += 8) {
            const QRgb p = shot.pixel(x, y);
            count += std::abs(qRed(p) - qRed(colour)) <= 12 &&
                     std::abs(qGreen(p) - qGreen(colour)) <= 12 &&
                     std::abs(qBlue(p) - qBlue(colour)) <= 12;
        }
    return count;
}

// Waits until `colour` covers a good part of the screen; the time it was seen, or -1.
long long WaitForColour(QRgb colour, int timeoutMs = 60000) {
    const long long end = Now() + timeoutMs;
    while (Now() < end) {
        QCoreApplication::processEvents();
        if (CountColour(colour) >= 100) return Now();
        QThread::msleep(10);
    }
    return -1;
}

QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

long long Median(std::vector<long long> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s READER BOOK SECOND_BOOK RUNS\n", argv[0]);
        return 2;
    }
    const QString reader = argv[1], book = argv[2], second = argv[3];
    const int runs = atoi(argv[4]);
    const QRgb firstPage = qRgb(32, 112, 208), secondBook = qRgb(0x40, 0xc0, 0x60);
    QTemporaryDir cache; // the user's cache, kept from run to run as on a real machine

    std::vector<long long> launches, seconds, closes;
    std::map<std::string, std::vector<long long>> steps;
    // Run 0 fills the caches and is not counted.
    for (int run = 0; run <= runs; ++run) {
        QTemporaryDir home;
        for (const char* dir : {"tmp", "data/3dkorvellareader/Recents", "config"})
            QDir().mkpath(home.filePath(dir));
        // The second book waits in the history, below the one on the command line.
        QFile history(home.filePath("data/3dkorvellareader/Recents/project.ini"));
        history.open(QIODevice::WriteOnly);
        history.write("[History Files]\n1=" + second.toUtf8() + "\n");
        history.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", home.filePath("tmp"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_CACHE_HOME", cache.path());
        env.insert("QT_LOGGING_RULES", "korvella.timing.info=true");
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        const long long start = Now();
        process.start(reader, {book});
        const long long first = WaitForColour(firstPage);

        // The second book, from Files > Recent > its item.
        long long opened = -1, shown = -1;
        const QString window =
            Run("xdotool", {"search", "--name", "3D Korvella Reader"}).split('\n').value(0);
        if (first > 0 && !window.isEmpty()) {
            QThread::msleep(500);
            const QStringList geometry =
                Run("xdotool", {"getwindowgeometry", "--shell", window}).split('\n');
            int x = 0, y = 0;
            for (const QString& line : geometry) {
                if (line.startsWith("X=")) x = line.mid(2).toInt();
                if (line.startsWith("Y=")) y = line.mid(2).toInt();
            }
            Run("xdotool",
                {"mousemove", QString::number(x + 20), QString::number(y + 8), "click", "1"});
            for (const char* key : {"Down", "Down", "Right", "Down"}) {
                QThread::msleep(250);
                Run("xdotool", {"key", key});
            }
            QThread::msleep(250);
            opened = Now();
            Run("xdotool", {"key", "Return"});
            shown = WaitForColour(secondBook);
        }
        // Closed as a user would; what the reader does after that is the time to its end.
        long long closed = -1;
        if (shown > 0) {
            // Without a window manager the keyboard may still be with the closed dialog.
            const QString visible =
                Run("xdotool", {"search", "--onlyvisible", "--name", "3D Korvella Reader"})
                    .split('\n')
                    .value(0);
            if (!visible.isEmpty()) Run("xdotool", {"windowfocus", "--sync", visible});
            const long long closing = Now();
            Run("xdotool", {"key", "ctrl+q"});
            if (process.waitForFinished(30000)) closed = Now() - closing;
        }
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) process.kill();
            process.waitForFinished(5000);
        }

        // The reader's own marks: the first of each from its start, and the first of each
        // after the second book was asked for ("2:" before the name), from that moment.
        std::map<std::string, long long> marks;
        for (const QByteArray& line : process.readAllStandardError().split('\n')) {
            // "[category: ]timing STEP MILLISECONDS"
            QList<QByteArray> fields = line.trimmed().split(' ');
            while (!fields.isEmpty() && fields[0] != "timing")
                fields.removeFirst();
            if (fields.size() != 3) continue;
            const long long at = fields[2].toLongLong();
            const bool second = opened > 0 && at >= opened;
            const std::string name = (second ? "2:" : "") + fields[1].toStdString();
            if (!marks.count(name)) marks[name] = at - (second ? opened : start);
        }
        const long long launch = first > 0 ? first - start : -1;
        const long long again = shown > 0 ? shown - opened : -1;
        std::printf("%s %d: first frame %lld ms, second book %lld ms, close to exit %lld ms;",
                    run ? "run" : "warm-up", run, launch, again, closed);
        for (const auto& [name, at] : marks)
            std::printf(" %s=%lld", name.c_str(), at);
        std::printf("\n");
        std::fflush(stdout);
        if (run == 0) continue;
        launches.push_back(launch);
        seconds.push_back(again);
        closes.push_back(closed);
        for (const auto& [name, at] : marks)
            steps[name].push_back(at);
    }
    std::printf("median of %d: launch to first frame %lld ms, second book %lld ms, close to exit "
                "%lld ms\n",
                runs, Median(launches), Median(seconds), Median(closes));
    std::printf("median marks (ms from launch; 2: ms from asking for the second book):");
    std::vector<std::pair<long long, std::string>> ordered;
    for (const auto& [name, values] : steps)
        ordered.emplace_back(Median(values) + (name.rfind("2:", 0) == 0 ? 1000000 : 0), name);
    std::sort(ordered.begin(), ordered.end());
    for (auto& [at, name] : ordered)
        if (at >= 1000000) at -= 1000000;
    for (const auto& [at, name] : ordered)
        std::printf(" %s=%lld", name.c_str(), at);
    std::printf("\n");
    return 0;
}
