// The alert log's file: its lines and their check, the bound and the compaction that keeps it,
// a writer killed while it writes, a full disk, and the gaps the panel shows.
#include "base/alerts/alert_log.h"
#include "base/alerts/alert_log_csv.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {
using Entry = AlertLog::Entry;
using Kind = AlertLog::Entry::Kind;
constexpr qint64 kStartMs = 1'765'789'200'000; // 15/12/2025 09:00:00 UTC

// Event number `n`: its number is its "held", so that what a file kept can be told.
Entry numbered(int n) {
    Entry entry;
    entry.kind = n % 2 ? Kind::Raised : Kind::Cleared;
    entry.loggedMs = kStartMs + n * 1000LL;
    entry.readingMs = entry.loggedMs - 700;
    entry.serial = QStringLiteral("VSM-%1").arg(1000 + n % 3);
    entry.level = 70.25 + n;
    entry.limitDb = 65;
    entry.heldSeconds = n;
    if (n % 4 == 0)
        entry.period = DayPeriod::Night;
    return entry;
}

QList<int> numbersOf(const QList<Entry> &entries) {
    QList<int> numbers;
    for (const Entry &entry : entries)
        numbers << entry.heldSeconds;
    return numbers;
}

QList<int> range(int first, int last) {
    QList<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers << n;
    return numbers;
}

QByteArray linesOf(const QList<int> &numbers) {
    QByteArray text;
    for (const int n : numbers)
        text += AlertLog::lineOf(numbered(n));
    return text;
}

// A line whose check holds, whatever it says.
QByteArray checkedLine(const QByteArray &json) {
    return QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex().left(16) + ' ' +
           json + '\n';
}

// What a new session would read from the file.
QList<Entry> reread(const QString &path, int maxEntries = AlertLog::kMaxEntries,
                    int slack = AlertLog::kCompactSlack) {
    AlertLog::instance().useFile(path, maxEntries, slack);
    return AlertLog::instance().entries();
}
} // namespace

Q_DECLARE_METATYPE(MeterName)

class TestAlertLog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void linesReadBack();
    void damagedLines_data();
    void damagedLines();
    void cutLineCostsOnlyItself();
    void boundAndCompaction_data();
    void boundAndCompaction();
    void writerKilledWhileWriting_data();
    void writerKilledWhileWriting();
    void fullDisk();
    void unwritableFolderIsSaid();
    void gaps_data();
    void gaps();
    void csv_data();
    void csv();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void TestAlertLog::init() {
    QVERIFY(m_dir.isValid());
    static int file = 0;
    m_path = m_dir.filePath(QStringLiteral("log-%1/alert-log.txt").arg(++file));
    AlertLog::instance().useFile(m_path);
}

void TestAlertLog::cleanupTestCase() {
    AlertLog::instance().useFile({});
}

void TestAlertLog::linesReadBack() {
    // Every kind, with and without a period, a serial of any text, levels with decimals.
    QList<Entry> entries{numbered(1), numbered(2), numbered(4),
                         Entry::watch(Kind::WatchStarted, kStartMs),
                         Entry::watch(Kind::WatchStopped, kStartMs + 1)};
    entries[0].serial = QStringLiteral("Ñandú \"7\" / \\ \u202e");
    entries[1].level = 47.256;
    AlertLog &log = AlertLog::instance();
    QSignalSpy appended(&log, &AlertLog::appended);
    for (const Entry &entry : std::as_const(entries))
        log.append(entry);
    QCOMPARE(appended.size(), entries.size());
    QCOMPARE(log.entries(), entries);
    QVERIFY(!log.writeProblem());
    // One line each, and the folder was made.
    QCOMPARE(readFile(m_path).count('\n'), entries.size());
    QCOMPARE(reread(m_path), entries);
    // The file holds nothing of the account: the meter, times, levels and limits only.
    QVERIFY(!readFile(m_path).contains("token"));
}

// A file read by a new session: lines that fail their check are skipped, wherever they are;
// the others are kept in order.
void TestAlertLog::damagedLines_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<int>>("kept");

    const QByteArray good = linesOf({1, 2, 3});
    const QByteArray third = AlertLog::lineOf(numbered(3));
    QTest::newRow("whole") << good << QList<int>{1, 2, 3};
    QTest::newRow("empty file") << QByteArray() << QList<int>{};
    QTest::newRow("last line cut short") << good.chopped(9) << QList<int>{1, 2};
    QTest::newRow("last line without its end") << good.chopped(1) << QList<int>{1, 2, 3};
    QTest::newRow("only the check of the last line")
        << linesOf({1, 2}) + third.left(10) << QList<int>{1, 2};
    QByteArray flipped = good;
    flipped[flipped.indexOf("\"level\":") + 9] = '9';
    QTest::newRow("a changed level fails the check") << flipped << QList<int>{2, 3};
    QTest::newRow("a damaged line in the middle")
        << linesOf({1}) + "0123456789abcdef {\"kind\":\n" + linesOf({2, 3}) << QList<int>{1, 2, 3};
    QTest::newRow("a blank line") << linesOf({1}) + "\n\n" + linesOf({2}) << QList<int>{1, 2};
    QTest::newRow("binary garbage")
        << QByteArray("\x00\xff\xfe garbage\n", 12) + good << QList<int>{1, 2, 3};
    QTest::newRow("a line of 100 KiB")
        << linesOf({1}) + QByteArray(100 * 1024, 'x') + '\n' + linesOf({2}) << QList<int>{1, 2};
    QByteArray crlf = good;
    crlf.replace("\n", "\r\n");
    QTest::newRow("ends of line made CRLF") << crlf << QList<int>{1, 2, 3};
    // Lines whose check holds but which do not hold an event; a watch's line is kept.
    QTest::newRow("an alert without its serial")
        << linesOf({1}) + checkedLine(R"({"kind":"raised","logged":1,"reading":1,"level":70,)"
                                      R"("limit":65,"held":2})")
        << QList<int>{1};
    QTest::newRow("a kind of its own")
        << linesOf({1}) + checkedLine(R"({"kind":"party","logged":1})") << QList<int>{1};
    QTest::newRow("a time that is a text")
        << linesOf({1}) + checkedLine(R"({"kind":"started","logged":"today"})") << QList<int>{1};
    QTest::newRow("an unknown period")
        << linesOf({1}) + QByteArray(AlertLog::lineOf(numbered(4))).replace("night", "noon")
        << QList<int>{1};
    QTest::newRow("a watch") << linesOf({1}) + checkedLine(R"({"kind":"started","logged":5})")
                             << QList<int>{1, 0};
}

void TestAlertLog::damagedLines() {
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, kept);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QVERIFY(writeFile(m_path, file));
    QCOMPARE(numbersOf(reread(m_path)), kept);
}

void TestAlertLog::cutLineCostsOnlyItself() {
    // A session ended in the middle of a line; the next one's first event starts a line of its
    // own, so that neither it nor any later event is lost with the cut one.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QVERIFY(writeFile(m_path, linesOf({1, 2, 3}).chopped(20)));
    AlertLog::instance().useFile(m_path);
    AlertLog::instance().append(numbered(4));
    AlertLog::instance().append(numbered(5));
    QCOMPARE(numbersOf(AlertLog::instance().entries()), (QList<int>{1, 2, 4, 5}));
    QCOMPARE(numbersOf(reread(m_path)), (QList<int>{1, 2, 4, 5}));
}

// The newest `max` events are kept; the file is rewritten once it holds `slack` lines more, and
// never otherwise. At the client's own bound, the file is written as a long session leaves it
// (appending ten thousand events one by one takes minutes under Wine), and then appended to.
void TestAlertLog::boundAndCompaction_data() {
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("slack");
    QTest::addColumn<int>("written");  // events already in the file
    QTest::addColumn<int>("appended"); // then appended
    QTest::addColumn<int>("fileLines");
    QTest::newRow("under the bound") << 10 << 5 << 0 << 7 << 7;
    QTest::newRow("at the bound") << 10 << 5 << 0 << 10 << 10;
    QTest::newRow("within the slack") << 10 << 5 << 0 << 15 << 15;
    QTest::newRow("one past the slack: rewritten") << 10 << 5 << 0 << 16 << 10;
    QTest::newRow("rewritten three times") << 10 << 5 << 0 << 10 + 3 * 6 << 10;
    QTest::newRow("no slack") << 10 << 0 << 0 << 25 << 10;
    QTest::newRow("a file past its bound is trimmed when read, rewritten at the next rewrite")
        << 10 << 5 << 14 << 1 << 15;
    constexpr int kMax = AlertLog::kMaxEntries;
    constexpr int kSlack = AlertLog::kCompactSlack;
    QTest::newRow("the client's own bound, the last line of its slack")
        << kMax << kSlack << kMax + kSlack - 1 << 1 << kMax + kSlack;
    QTest::newRow("the client's own bound, rewritten")
        << kMax << kSlack << kMax + kSlack << 1 << kMax;
}

void TestAlertLog::boundAndCompaction() {
    QFETCH(int, max);
    QFETCH(int, slack);
    QFETCH(int, written);
    QFETCH(int, appended);
    QFETCH(int, fileLines);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (written > 0)
        QVERIFY(writeFile(m_path, linesOf(range(1, written))));
    AlertLog &log = AlertLog::instance();
    log.useFile(m_path, max, slack);
    const int total = written + appended;
    for (int n = written + 1; n <= total; ++n)
        log.append(numbered(n));
    const QList<int> newest = range(std::max(1, total - max + 1), total);
    QCOMPARE(numbersOf(log.entries()), newest);
    QCOMPARE(readFile(m_path).count('\n'), fileLines);
    QCOMPARE(numbersOf(reread(m_path, max, slack)), newest);
    // The rewrite leaves nothing beside the log.
    QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files),
             QStringList{"alert-log.txt"});
}

// A writer killed (SIGKILL; TerminateProcess on Windows) at whatever moment it has reached,
// appending or rewriting: the log it leaves holds the newest events without a hole, up to the
// last one it said it wrote, or the one after.
void TestAlertLog::writerKilledWhileWriting_data() {
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("slack");
    QTest::addColumn<int>("seeded");           // events in the file before the first writer
    QTest::addColumn<QList<int>>("killAfter"); // acknowledged events before each kill
    QTest::newRow("rewritten every few events")
        << 20 << 3 << 0 << QList<int>{1, 7, 50, 333, 1000, 3, 90, 11, 600, 29, 150, 2, 400};
    QTest::newRow("appends only") << 100000 << 0 << 0 << QList<int>{1, 40, 400, 2000};
    // Near its rewrite, as a long session leaves it.
    QTest::newRow("the client's own bound")
        << AlertLog::kMaxEntries << AlertLog::kCompactSlack
        << AlertLog::kMaxEntries + AlertLog::kCompactSlack - 5 << QList<int>{3, 20, 1100};
}

void TestAlertLog::writerKilledWhileWriting() {
    QFETCH(int, max);
    QFETCH(int, slack);
    QFETCH(int, seeded);
    QFETCH(QList<int>, killAfter);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (seeded > 0)
        QVERIFY(writeFile(m_path, linesOf(range(1, seeded))));
    int acknowledged = seeded;
    for (const int more : killAfter) {
        QProcess writer;
        writer.start(QStringLiteral(VELMORA_ALERT_LOG_WRITER),
                     {m_path, QString::number(max), QString::number(slack)});
        QVERIFY2(writer.waitForStarted(10000), qPrintable(writer.errorString()));
        const int target = acknowledged + more;
        QByteArray out;
        int last = acknowledged;
        while (last < target) {
            QVERIFY2(writer.state() == QProcess::Running || writer.bytesAvailable() > 0,
                     writer.readAllStandardError().constData());
            writer.waitForReadyRead(1000);
            out += writer.readAllStandardOutput();
            const qsizetype end = out.lastIndexOf('\n');
            if (end < 0)
                continue;
            const qsizetype start = out.lastIndexOf('\n', end - 1) + 1;
            const QByteArray line = out.mid(start, end - start);
            QVERIFY2(line.startsWith("wrote "), line.constData());
            last = line.mid(6).toInt();
            out = out.mid(end + 1);
        }
        writer.kill();
        QVERIFY(writer.waitForFinished(10000));
        out += writer.readAllStandardOutput();
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("wrote "))
                last = std::max(last, line.mid(6).toInt());
        }

        const QList<int> kept = numbersOf(reread(m_path, max, slack));
        QVERIFY(!kept.isEmpty());
        const int newest = kept.constLast();
        QVERIFY2(newest == last || newest == last + 1,
                 qPrintable(QStringLiteral("kept up to %1, said %2").arg(newest).arg(last)));
        QCOMPARE(kept, range(std::max(1, newest - max + 1), newest));
        QVERIFY(readFile(m_path).count('\n') <= max + slack + 2);
        acknowledged = newest;
    }
}

void TestAlertLog::fullDisk() {
#ifdef Q_OS_UNIX
    // A file-size limit stands for a full disk: writes past it fail part-way.
    AlertLog &log = AlertLog::instance();
    log.useFile(m_path, 6, 2);
    for (int n = 1; n <= 4; ++n)
        log.append(numbered(n));
    const qint64 size = QFileInfo(m_path).size();
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const auto limitTo = [&saved](qint64 bytes) {
        rlimit limited = saved;
        limited.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limited);
    };
    QSignalSpy problems(&log, &AlertLog::writeProblemChanged);

    // Room for half a line: event 5 is cut, and said to have failed.
    limitTo(size + AlertLog::lineOf(numbered(5)).size() / 2);
    log.append(numbered(5));
    QVERIFY(log.writeProblem());
    QCOMPARE(problems.size(), 1);
    // The session still shows it.
    QCOMPARE(numbersOf(log.entries()), range(1, 5));
    // No room at all: nothing more is written, and the rewrite (past 6 + 2 lines) fails too,
    // leaving the file as it was.
    limitTo(QFileInfo(m_path).size());
    for (int n = 6; n <= 9; ++n)
        log.append(numbered(n));
    QVERIFY(log.writeProblem());
    QCOMPARE(numbersOf(reread(m_path, 6, 2)), range(1, 4));

    // Room again: the next event begins a line of its own; only what could not be written is
    // missing, and the failure is no longer said.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    log.useFile(m_path, 6, 2);
    log.append(numbered(10));
    QVERIFY(!log.writeProblem());
    QCOMPARE(numbersOf(reread(m_path, 6, 2)), (QList<int>{1, 2, 3, 4, 10}));
    QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files),
             QStringList{"alert-log.txt"});
#else
    QSKIP("needs a POSIX file-size limit");
#endif
}

void TestAlertLog::unwritableFolderIsSaid() {
    // A folder where the log's folder should be is a file: nothing can be written, and it is said.
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("blocked")), "a file"));
    AlertLog &log = AlertLog::instance();
    log.useFile(m_dir.filePath(QStringLiteral("blocked/alert-log.txt")));
    log.append(numbered(1));
    QVERIFY(log.writeProblem());
    QCOMPARE(numbersOf(log.entries()), QList<int>{1});
}

// The panel's rows, newest first: "E<n>" an event, "gap <from>-<to>" a gap in seconds from the
// start ("?" unknown), "!" when the client ended without saying so.
void TestAlertLog::gaps_data() {
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("rows");
    const auto at = [](Kind kind, int second) {
        return Entry::watch(kind, kStartMs + second * 1000LL);
    };
    const Entry start0 = at(Kind::WatchStarted, 0);
    QTest::newRow("empty") << QList<Entry>{} << QString() << QStringList{};
    QTest::newRow("the first watch: nothing known before it")
        << QList<Entry>{start0, numbered(3)} << QString() << QStringList{"E3", "gap ?-0"};
    QTest::newRow("ended and begun again")
        << QList<Entry>{start0, numbered(3), at(Kind::WatchStopped, 10), at(Kind::WatchStarted, 50),
                        numbered(60)}
        << QString() << QStringList{"E60", "gap 10-50", "E3", "gap ?-0"};
    QTest::newRow("begun again without an end: from the last thing written")
        << QList<Entry>{start0, numbered(3), numbered(5), at(Kind::WatchStarted, 50)} << QString()
        << QStringList{"gap !5-50", "E5", "E3", "gap ?-0"};
    QTest::newRow("not watching since the last end")
        << QList<Entry>{start0, numbered(3), at(Kind::WatchStopped, 10)} << QString()
        << QStringList{"gap 10-?", "E3", "gap ?-0"};
    QTest::newRow("one meter's events, every gap")
        << QList<Entry>{start0,
                        numbered(3),
                        numbered(4),
                        at(Kind::WatchStopped, 10),
                        at(Kind::WatchStarted, 50),
                        numbered(61)}
        << QStringLiteral("VSM-1001") << QStringList{"E61", "gap 10-50", "E4", "gap ?-0"};
}

void TestAlertLog::gaps() {
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, serial);
    QFETCH(QStringList, rows);
    const auto second = [](std::optional<qint64> ms) {
        return ms ? QString::number((*ms - kStartMs) / 1000) : QStringLiteral("?");
    };
    QStringList described;
    for (const AlertLog::Row &row : AlertLog::timeline(entries, serial)) {
        if (row.kind == AlertLog::Row::Kind::Event)
            described << QStringLiteral("E%1").arg(entries.at(row.entry).heldSeconds);
        else
            described << QStringLiteral("gap %1%2-%3")
                             .arg(row.endedUnannounced ? QStringLiteral("!") : QString(),
                                  second(row.gapFromMs), second(row.gapToMs));
    }
    QCOMPARE(described, rows);
}

// The log as a spreadsheet reads it: the user's names beside the service's serial numbers,
// quoted where they must be and never taken for a formula.
void TestAlertLog::csv_data() {
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<MeterName>("name");  // of every meter
    QTest::addColumn<QByteArray>("rows"); // after the header
    const qint64 moment = QDateTime(QDate(2026, 12, 15), QTime(2, 4, 11)).toMSecsSinceEpoch();
    Entry raised;
    raised.kind = Kind::Raised;
    raised.loggedMs = moment + 1000;
    raised.readingMs = moment;
    raised.serial = QStringLiteral("VSM-1001");
    raised.level = 41.25;
    raised.limitDb = 35;
    raised.heldSeconds = 5;
    raised.period = DayPeriod::Night;
    Entry cleared = raised;
    cleared.kind = Kind::Cleared;
    cleared.period.reset();
    cleared.limitDb = 65.5;
    const QByteArray times = "2026-12-15T02:04:11,2026-12-15T02:04:12,";
    QTest::newRow("events and the watch")
        << QList<Entry>{Entry::watch(Kind::WatchStarted, moment - 60'000), raised, cleared}
        << MeterName{QStringLiteral("Obra Norte"), QStringLiteral("Calle Peñuelas 3")}
        << ",2026-12-15T02:03:11,,,,vigilancia iniciada,,,,\r\n" + times +
               "VSM-1001,Obra Norte,Calle Peñuelas 3,alerta,noche,41.25,35,5\r\n" + times +
               "VSM-1001,Obra Norte,Calle Peñuelas 3,fin de la alerta,,41.25,65.5,5\r\n";
    QTest::newRow("no name") << QList<Entry>{cleared} << MeterName{}
                             << times + "VSM-1001,,,fin de la alerta,,41.25,65.5,5\r\n";
    QTest::newRow("commas, quotes and a line break are quoted")
        << QList<Entry>{cleared}
        << MeterName{QStringLiteral("Obra \"Norte\", fase 2"), QStringLiteral("a\r\nb")}
        << times + "VSM-1001,\"Obra \"\"Norte\"\", fase 2\",\"a\r\nb\",fin de la alerta,,41.25,"
                   "65.5,5\r\n";
    Entry hostile = cleared;
    hostile.serial = QStringLiteral("=HYPERLINK(\"http://x\")");
    QTest::newRow("nothing is a formula")
        << QList<Entry>{hostile} << MeterName{QStringLiteral("+34 600"), QStringLiteral("@cmd")}
        << times + "\"'=HYPERLINK(\"\"http://x\"\")\",'+34 600,'@cmd,fin de la alerta,,41.25,"
                   "65.5,5\r\n";
    hostile.serial = QStringLiteral("-1");
    QTest::newRow("a serial that starts with a minus")
        << QList<Entry>{hostile} << MeterName{}
        << times + "'-1,,,fin de la alerta,,41.25,65.5,5\r\n";
}

void TestAlertLog::csv() {
    QFETCH(QList<Entry>, entries);
    QFETCH(MeterName, name);
    QFETCH(QByteArray, rows);
    const AlertLogCsv::NameOf nameOf = [name](const QString &) { return name; };
    // Levels keep their decimal point whatever the user's locale.
    QLocale::setDefault(QLocale(QLocale::German));
    const QByteArray text = AlertLogCsv::text(entries, nameOf);
    QLocale::setDefault(QLocale::c());
    QCOMPARE(text, "\xEF\xBB\xBFreading_time,service_time,serial,name,place,event,period,"
                   "level_db,limit_db,held_s\r\n" +
                       rows);

    // Saved whole, where the user chose.
    const QString path = m_dir.filePath(QStringLiteral("alertas.csv"));
    QVERIFY(!AlertLogCsv::save(path, entries, nameOf));
    QCOMPARE(readFile(path), text);
    QVERIFY(
        AlertLogCsv::save(m_dir.filePath(QStringLiteral("no/such/folder/a.csv")), entries, nameOf));
}

QTEST_MAIN(TestAlertLog)
#include "tst_alert_log.moc"
