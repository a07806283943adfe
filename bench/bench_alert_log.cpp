// The alert log at its bound: reading a file of the most lines it holds before its rewrite,
// one event appended, the rewrite itself, and the log's screen made and drawn with every event.

#include "base/alerts/alert_log.h"
#include "screens/alert_log_screen.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr qint64 kStartMs = 1'765'789'200'000;

AlertLog::Entry numbered(int n) {
    AlertLog::Entry entry;
    entry.kind = n % 2 ? AlertLog::Entry::Kind::Raised : AlertLog::Entry::Kind::Cleared;
    entry.loggedMs = kStartMs + n * 60'000LL;
    entry.readingMs = entry.loggedMs - 700;
    entry.serial = QStringLiteral("VSM-%1").arg(1000 + n % 50);
    entry.level = 60 + n % 30 + 0.25;
    entry.limitDb = 65;
    entry.heldSeconds = 10;
    if (n % 3 == 0)
        entry.period = DayPeriod::Night;
    return entry;
}

// A file of `lines` events, as a long session leaves it.
void writeLog(const QString &path, int lines) {
    QByteArray text;
    for (int n = 1; n <= lines; ++n)
        text += AlertLog::lineOf(numbered(n));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}
} // namespace

class BenchAlertLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { AlertLog::instance().useFile({}); }
    void readFullFile();
    void appendOne();
    void rewrite();
    void screenOfTheWholeBound();

private:
    QTemporaryDir m_dir;
    QString m_full;
};

void BenchAlertLog::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_full = m_dir.filePath(QStringLiteral("full.txt"));
    writeLog(m_full, AlertLog::kMaxEntries + AlertLog::kCompactSlack);
}

void BenchAlertLog::readFullFile() {
    QBENCHMARK {
        AlertLog::instance().useFile(m_full);
        QCOMPARE(AlertLog::instance().entries().size(), AlertLog::kMaxEntries);
    }
}

void BenchAlertLog::appendOne() {
    // Far from the bound, so that no rewrite comes into it.
    const QString path = m_dir.filePath(QStringLiteral("append.txt"));
    writeLog(path, AlertLog::kMaxEntries);
    AlertLog::instance().useFile(path, 1'000'000, 0);
    (void)AlertLog::instance().entries();
    int n = AlertLog::kMaxEntries;
    QBENCHMARK {
        AlertLog::instance().append(numbered(++n));
    }
    QVERIFY(!AlertLog::instance().writeProblem());
}

void BenchAlertLog::rewrite() {
    // Every append past the bound with no slack rewrites the file: one append, one rewrite.
    const QString path = m_dir.filePath(QStringLiteral("rewrite.txt"));
    writeLog(path, AlertLog::kMaxEntries);
    AlertLog::instance().useFile(path, AlertLog::kMaxEntries, 0);
    (void)AlertLog::instance().entries();
    int n = AlertLog::kMaxEntries;
    QBENCHMARK {
        AlertLog::instance().append(numbered(++n));
    }
    QVERIFY(!AlertLog::instance().writeProblem());
}

void BenchAlertLog::screenOfTheWholeBound() {
    AlertLog::instance().useFile(m_full);
    (void)AlertLog::instance().entries();
    QBENCHMARK {
        AlertLogScreen screen;
        screen.resize(1300, 760);
        QCOMPARE(screen.rows().size(), AlertLog::kMaxEntries);
        (void)screen.grab();
    }
}

QTEST_MAIN(BenchAlertLog)
#include "bench_alert_log.moc"
