/*
 * Checks the CSV text made from a list of timed levels, the file name proposed for it, and how it
 * is saved. The text tests compare exact bytes, including line ends and number format, whatever
 * the default locale. The save tests work in a temporary folder of their own and look at the
 * printed line, the file's contents and the folder's listing, so that a failed save is seen to
 * leave the earlier file whole and no extra file beside it.
 */
#include "base/records/readings_csv.h"
#include "console_capture.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <csignal>
#endif

namespace {
const QDateTime kNewest(QDate(2024, 3, 5), QTime(14, 7, 9));

// Newest first, one second apart, as the meter screen holds them.
QList<TimedLevel> newestFirst(const QList<double> &levels) {
    QList<TimedLevel> readings;
    // The index is the age in seconds: {47.256, 45, 60.5} gets 14:07:09, 14:07:08 and 14:07:07.
    for (qsizetype i = 0; i < levels.size(); ++i)
        readings.append({kNewest.addSecs(-i), levels[i]});
    return readings;
}

// A file that cannot be opened gives the same empty bytes as an empty one, so callers here compare
// with contents that are not empty.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from the function they stand in without a value, so this helper has
// to return void. The file is closed, and its bytes flushed, when it goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
} // namespace

class TestReadingsCsv : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void text_data();
    void text();
    void levelsReadBackUnderADecimalCommaLocale();
    void proposedName_data();
    void proposedName();
    void saveReplacesAnEarlierFile();
    void failedWriteKeepsTheEarlierFile();
    void folderThatDoesNotExist();
};

// Qt Test runs this after each test function and data row, failed ones included, so the German
// locale set by one test cannot reach the next.
void TestReadingsCsv::cleanup() {
    QLocale::setDefault(QLocale::c());
}

void TestReadingsCsv::text_data() {
    QTest::addColumn<QList<TimedLevel>>("readings");
    QTest::addColumn<QByteArray>("csv");

    QTest::newRow("no readings") << QList<TimedLevel>{} << QByteArray("time,level\r\n");
    QTest::newRow("newest first, written oldest first")
        << newestFirst({47.256, 45, 60.5})
        << QByteArray("time,level\r\n"
                      "2024-03-05T14:07:07,60.5\r\n"
                      "2024-03-05T14:07:08,45\r\n"
                      "2024-03-05T14:07:09,47.256\r\n");
    // A reading out of place goes where its time puts it; two of the same time keep the
    // order they were taken in (the reverse of the list's).
    const QDateTime t(QDate(2024, 12, 31), QTime(23, 59, 59));
    // Reversed, the levels are 1, 3, 2, 70. Sorting those by time without disturbing equal times
    // gives 3, 1, 2, 70, so an unstable sort could swap the 1 and the 2.
    QTest::newRow("out of place and same time")
        << QList<TimedLevel>{{t.addSecs(1), 70}, {t, 2}, {t.addSecs(-5), 3}, {t, 1}}
        << QByteArray("time,level\r\n"
                      "2024-12-31T23:59:54,3\r\n"
                      "2024-12-31T23:59:59,1\r\n"
                      "2024-12-31T23:59:59,2\r\n"
                      "2025-01-01T00:00:00,70\r\n");
    // Shortest text that reads back the same: no rounding to two decimals, no trailing zeros.
    QTest::newRow("shortest round trip")
        << newestFirst({0.1 + 0.2, 1e-5, -3.25, 120})
        << QByteArray("time,level\r\n"
                      "2024-03-05T14:07:06,120\r\n"
                      "2024-03-05T14:07:07,-3.25\r\n"
                      "2024-03-05T14:07:08,1e-05\r\n"
                      "2024-03-05T14:07:09,0.30000000000000004\r\n");
}

void TestReadingsCsv::text() {
    QFETCH(QList<TimedLevel>, readings);
    QFETCH(QByteArray, csv);
    QCOMPARE(ReadingsCsv::text(readings), csv);
}

void TestReadingsCsv::levelsReadBackUnderADecimalCommaLocale() {
    // A comma inside a level would split it into two fields, so number formatting that followed
    // the default locale would break the file.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(QLocale().toString(47.5), QStringLiteral("47,5")); // the locale does use a comma
    const QList<double> levels = {47.256, 0.1 + 0.2, 1234.5678, 65};
    // Lines end in "\r\n", so splitting at '\n' leaves a '\r' on each of them, which the header
    // check expects and chopped(1) removes below.
    const QList<QByteArray> lines = ReadingsCsv::text(newestFirst(levels)).split('\n');
    QCOMPARE(lines.size(), levels.size() + 2); // the header, the rows, and "" after the last
    QCOMPARE(lines.first(), "time,level\r");
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const QByteArray line = lines[levels.size() - i].chopped(1);
        const QList<QByteArray> fields = line.split(',');
        QCOMPARE(fields.size(), 2); // no comma inside a level
        bool ok = false;
        QCOMPARE(fields[1].toDouble(&ok), levels[i]); // the C locale reads it back exactly
        QVERIFY(ok);
        QCOMPARE(fields[0], kNewest.addSecs(-i).toString(Qt::ISODate).toLatin1());
    }
    QVERIFY(ReadingsCsv::text(newestFirst({47.5})).contains(",47.5\r\n"));
}

void TestReadingsCsv::proposedName_data() {
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QString>("name");

    QTest::newRow("serial number") << "VSM-1001"
                                   << "VSM-1001_2026-12-15_0905.csv";
    // Both kinds of slash become "_" while dots stay, so ".." is left as plain characters of a
    // name and no longer as a step up the tree.
    QTest::newRow("separators cannot leave the folder") << "../x/y\\z"
                                                        << ".._x_y_z_2026-12-15_0905.csv";
    // One "_" stands for each replaced character, not for each byte: colon, space and ñ give
    // three, and the fourth is the separator before the date.
    QTest::newRow("spaces, colons and accents") << "Sala 1: ñ"
                                                << "Sala_1____2026-12-15_0905.csv";
}

void TestReadingsCsv::proposedName() {
    QFETCH(QString, meter);
    QFETCH(QString, name);
    // The time is cut to the minute, not rounded: 9:05:59 gives 0905.
    QCOMPARE(ReadingsCsv::proposedName(meter, QDateTime(QDate(2026, 12, 15), QTime(9, 5, 59))),
             name);
}

void TestReadingsCsv::saveReplacesAnEarlierFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lecturas.csv"));
    writeFile(path, "earlier contents that are longer than the new ones\r\n");
    ConsoleCapture console;
    ReadingsCsv::saveAndReport(path, newestFirst({50, 51}));
    QCOMPARE(console.lines(), QStringList{QStringLiteral("CSV guardado en: ") + path});
    QCOMPARE(readAll(path), QByteArray("time,level\r\n"
                                       "2024-03-05T14:07:08,51\r\n"
                                       "2024-03-05T14:07:09,50\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"lecturas.csv"});
}

void TestReadingsCsv::failedWriteKeepsTheEarlierFile() {
#ifdef Q_OS_UNIX
    // A file-size limit makes the write fail part-way, as a full disk would (and it holds for
    // root, whom permissions do not stop).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lecturas.csv"));
    const QByteArray earlier = "time,level\r\n2020-01-01T00:00:00,40\r\n";
    writeFile(path, earlier);
    // A row such as "2024-03-05T14:07:09,55.5" takes 26 bytes with its line end, so 2000 rows and
    // the header come to 52012 bytes, far over the 4096 allowed below.
    QList<double> levels(2000, 55.5);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, which by default ends the process. Once it is ignored, the
    // write returns an error instead, and that is the case under test.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft limit again afterwards.
    limited.rlim_cur = 4 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ConsoleCapture console;
    ReadingsCsv::saveAndReport(path, newestFirst(levels));
    // Limit and handler go back before the first check, because a failing check leaves the
    // function at once and the limit would then hold for the rest of the run.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(console.lines().size(), 1);
    const QString prefix = QStringLiteral("Error al exportar CSV a ") + path + QStringLiteral(": ");
    QVERIFY2(console.lines().first().startsWith(prefix), qPrintable(console.lines().first()));
    QVERIFY(console.lines().first().size() > prefix.size()); // with the reason
    QCOMPARE(readAll(path), earlier);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"lecturas.csv"});
#else
    QSKIP("needs a POSIX file-size limit");
#endif
}

void TestReadingsCsv::folderThatDoesNotExist() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no-such-folder/lecturas.csv"));
    // Calls save() directly: it hands back the problem as text, so the optional must hold a value
    // here.
    const std::optional<QString> problem = ReadingsCsv::save(path, newestFirst({50}));
    QVERIFY(problem);
    QVERIFY(!problem->isEmpty());
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestReadingsCsv)
#include "tst_readings_csv.moc"
