// What the service's clock shows outside: the Date of its answers (IMF-fixdate) and the meters
// that fall silent for a while (--silent-meter), judged against a clock the test sets.
#include "day_report.h"
#include "demo_seed.h"
#include "http_answer.h"
#include "meter_silence.h"
#include "meter_simulator.h"
#include "service_api.h"

#include <QDateTime>
#include <QLocale>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {
// Checks code that depends on time by handing it fixed moments, without a running service. One
// half covers the Date header, from the text of a single moment to its place in a complete answer.
// The other half follows a meter's silence: parsed from text, kept per meter in MeterSilences,
// consulted by DayLevels::compute(), which leaves NaN in the silent seconds, then skipped by
// LevelStatistics and finally rendered as a report. Silences are laid out in cycles counted from
// the epoch, whereas days begin at local midnight, and the expected numbers take that difference
// into account.
QDateTime utc(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// The serial's levels as the simulator gives them in a local day, from its midnight.
double simulated(const QString &serial, qint64 second, const QDate &day) {
    // The simulator wants the absolute second and the second within the local day; three hours
    // after midnight the latter is 10800. A day's seconds fit easily in an int.
    const qint64 midnight = day.startOfDay().toSecsSinceEpoch();
    return MeterSimulator::level(serial, second, static_cast<int>(second - midnight));
}
} // namespace

// The tests build their own objects and may run in any order. The one process-wide setting
// touched, the default locale, is put back by the test that changes it.
class TestServiceClock : public QObject {
    Q_OBJECT

private slots:
    void httpDate_data();
    void httpDate();
    void httpDateIgnoresTheLocale();
    void everyAnswerCarriesTheDate_data();
    void everyAnswerCarriesTheDate();
    void parse_data();
    void parse();
    void silence_data();
    void silence();
    void silenceIsPerMeter();
    void demoSilence();
    void dayLeavesSilentSecondsOut();
    void reportOfASilentDay();
};

// The rows cover the places where a date is easily got wrong: padding of single digits, the turn
// of a year, a leap day, fractions of a second and moments given in other zones.
void TestServiceClock::httpDate_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("example") << utc(2026, 12, 15, 9, 13, 35)
                             << QByteArray("Tue, 15 Dec 2026 09:13:35 GMT");
    QTest::newRow("RFC 9110's own")
        << utc(1994, 11, 6, 8, 49, 37) << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT");
    QTest::newRow("epoch") << utc(1970, 1, 1, 0, 0, 0)
                           << QByteArray("Thu, 01 Jan 1970 00:00:00 GMT");
    QTest::newRow("last second of a year")
        << utc(2026, 12, 31, 23, 59, 59) << QByteArray("Thu, 31 Dec 2026 23:59:59 GMT");
    QTest::newRow("leap day") << utc(2028, 2, 29, 12, 0, 0)
                              << QByteArray("Tue, 29 Feb 2028 12:00:00 GMT");
    // 5.999 seconds must read as :05: the fraction is cut off, not rounded up to the next second.
    QTest::newRow("milliseconds dropped")
        << utc(2026, 6, 15, 12, 0, 5).addMSecs(999) << QByteArray("Mon, 15 Jun 2026 12:00:05 GMT");
    // Another zone is told in GMT: 18:00 in Mexico City (UTC-6) is midnight of the next day.
    QTest::newRow("from UTC-6") << QDateTime(QDate(2026, 6, 15), QTime(18, 0, 0),
                                             QTimeZone(-6 * 3600))
                                << QByteArray("Tue, 16 Jun 2026 00:00:00 GMT");
    // 05:00 less 5 hours 30 minutes is 23:30 of the day before, which here also crosses into
    // February, 28 days long in 2026.
    QTest::newRow("from UTC+5:30")
        << QDateTime(QDate(2026, 3, 1), QTime(5, 0, 0), QTimeZone(5 * 3600 + 1800))
        << QByteArray("Sat, 28 Feb 2026 23:30:00 GMT");
}

void TestServiceClock::httpDate() {
    QFETCH(QDateTime, moment);
    QFETCH(QByteArray, text);
    QCOMPARE(HttpAnswer::httpDate(moment), text);
    // And it reads back to the same second.
    QDateTime read = QLocale::c().toDateTime(QString::fromLatin1(text),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // The quoted 'GMT' in the format is only matched as text, so the parsed value is taken as
    // local time. Setting the zone keeps the clock reading and declares it UTC; without it the
    // comparison would be off by the machine's offset.
    read.setTimeZone(QTimeZone::utc());
    QCOMPARE(read.toSecsSinceEpoch(), moment.toSecsSinceEpoch());
}

// HTTP dates use English day and month names whatever the user's language; with the default locale
// in Spanish, any use of it inside httpDate() would show in the text.
void TestServiceClock::httpDateIgnoresTheLocale() {
    // A default-constructed QLocale copies the current default, which is what has to be put back.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Mexico));
    const QByteArray text = HttpAnswer::httpDate(utc(2026, 1, 5, 7, 8, 9));
    // Restored before the comparison, because a failing QCOMPARE leaves the function at once and
    // the Spanish default would stay on for the tests that follow.
    QLocale::setDefault(previous);
    QCOMPARE(text, QByteArray("Mon, 05 Jan 2026 07:08:09 GMT"));
}

// Mixes a success with refusals, and one answer that closes the connection, since the date must
// not depend on either.
void TestServiceClock::everyAnswerCarriesTheDate_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closing");
    QTest::newRow("success") << 200 << false;
    QTest::newRow("refusal") << 401 << false;
    QTest::newRow("refusal, closing") << 408 << true;
    QTest::newRow("busy") << 503 << false;
}

void TestServiceClock::everyAnswerCarriesTheDate() {
    QFETCH(int, status);
    QFETCH(bool, closing);
    const QDateTime now = utc(2026, 12, 15, 9, 13, 35);
    // The success and the refusals are built by different factories, so both kinds of answer pass
    // through wire().
    const ServiceAnswer answer = status == 200 ? ServiceAnswer::json(Json{{"ok", true}})
                                               : ServiceAnswer::error(status, QStringLiteral("no"));
    const QByteArray raw = HttpAnswer::wire(answer, now, true, closing);
    // Cutting at the blank line and splitting at '\n' leaves the '\r' on each line but the last,
    // which is why the expected Date line below ends in one.
    const QList<QByteArray> lines = raw.left(raw.indexOf("\r\n\r\n")).split('\n');
    // Guards the indexing that follows: QList does not return an empty item for a position past
    // the end.
    QVERIFY(lines.size() >= 4);
    QVERIFY(lines[0].startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '));
    QCOMPARE(lines[1], QByteArray("Date: Tue, 15 Dec 2026 09:13:35 GMT\r"));
    // Finding the Date in its place is not enough; the same line a second time would be an error
    // as well.
    QCOMPARE(int(std::count(lines.cbegin(), lines.cend(), lines[1])), 1);
    // Works in both directions: the header must be there when the connection closes and absent
    // when it stays open.
    QCOMPARE(raw.contains("Connection: close\r\n"), closing);
    QVERIFY(raw.endsWith(answer.body));
}

// The text reads SERIAL:EVERY:FOR. Rows marked false carry an empty serial and zeros only to fill
// the columns; parse() returns before it fetches them.
void TestServiceClock::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("every");
    QTest::addColumn<int>("length");
    QTest::newRow("demo's") << "VSM-1004:600:240" << true << "VSM-1004" << 600 << 240;
    // The smallest cycle there can be: FOR must be at least 1 and less than EVERY, so that at
    // least one second still reports.
    QTest::newRow("shortest") << "X:2:1" << true << "X" << 2 << 1;
    // The two numbers are taken from the right end, so whatever comes before them, colons
    // included, is the serial.
    QTest::newRow("colon in the serial") << "A:B:10:5" << true << "A:B" << 10 << 5;
    // Leading zeros are harmless and the numbers stay decimal; read as octal, 0600 would be 384.
    QTest::newRow("leading zeros") << "VSM-1004:0600:0240" << true << "VSM-1004" << 600 << 240;
    // A silence as long as its cycle would leave no second with a reading, and lastReading() would
    // have nothing to find.
    QTest::newRow("FOR equal to EVERY") << "VSM-1004:600:600" << false << "" << 0 << 0;
    QTest::newRow("FOR above EVERY") << "VSM-1004:600:601" << false << "" << 0 << 0;
    QTest::newRow("FOR zero") << "VSM-1004:600:0" << false << "" << 0 << 0;
    QTest::newRow("EVERY zero") << "VSM-1004:0:0" << false << "" << 0 << 0;
    // From here to the row with the space, the numbers must consist of plain digits, although a
    // general number parser may accept a sign, a prefix or surrounding blanks.
    QTest::newRow("negative") << "VSM-1004:-600:240" << false << "" << 0 << 0;
    QTest::newRow("plus sign") << "VSM-1004:+600:240" << false << "" << 0 << 0;
    QTest::newRow("fraction") << "VSM-1004:600:2.5" << false << "" << 0 << 0;
    QTest::newRow("hexadecimal") << "VSM-1004:0x10:4" << false << "" << 0 << 0;
    QTest::newRow("space") << "VSM-1004:600: 240" << false << "" << 0 << 0;
    // 9999999999 is above 2147483647, the most a 32-bit int can hold; it must be refused and not
    // wrap round to some other cycle.
    QTest::newRow("too large") << "VSM-1004:9999999999:240" << false << "" << 0 << 0;
    QTest::newRow("no FOR") << "VSM-1004:600" << false << "" << 0 << 0;
    QTest::newRow("empty FOR") << "VSM-1004:600:" << false << "" << 0 << 0;
    QTest::newRow("serial only") << "VSM-1004" << false << "" << 0 << 0;
    QTest::newRow("no serial") << ":600:240" << false << "" << 0 << 0;
    QTest::newRow("serial with spaces") << " VSM-1004:600:240" << false << "" << 0 << 0;
    QTest::newRow("empty") << "" << false << "" << 0 << 0;
}

void TestServiceClock::parse() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QString error;
    const std::optional<MeterSilence> silence = MeterSilence::parse(text, &error);
    // Compared before anything is read from the optional, so a mismatch stops the test instead of
    // dereferencing an empty value.
    QCOMPARE(silence.has_value(), valid);
    if (!valid) {
        // A caller shows this text to explain the refusal, so failing without a message is an
        // error of its own.
        QVERIFY(!error.isEmpty());
        return;
    }
    QFETCH(QString, serial);
    QFETCH(int, every);
    QFETCH(int, length);
    QCOMPARE(silence->serial, serial);
    QCOMPARE(silence->every, every);
    QCOMPARE(silence->length, length);
}

void TestServiceClock::silence_data() {
    // VSM-1004:600:240: second t is silent when t mod 600 >= 360.
    QTest::addColumn<qint64>("second");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<qint64>("newest"); // the newest reading at that second
    // The rows are offsets from the start of a cycle, so the base must lie on a cycle boundary; a
    // full hour in UTC always does, as 3600 is six times 600.
    const qint64 cycle = utc(2026, 12, 15, 9, 0, 0).toSecsSinceEpoch(); // a multiple of 600
    QVERIFY(cycle % 600 == 0);
    QTest::newRow("cycle begins") << cycle << false << cycle;
    QTest::newRow("before") << cycle + 100 << false << cycle + 100;
    QTest::newRow("last before the silence") << cycle + 359 << false << cycle + 359;
    QTest::newRow("first silent second") << cycle + 360 << true << cycle + 359;
    QTest::newRow("during") << cycle + 500 << true << cycle + 359;
    QTest::newRow("last silent second") << cycle + 599 << true << cycle + 359;
    QTest::newRow("first after") << cycle + 600 << false << cycle + 600;
    QTest::newRow("after") << cycle + 601 << false << cycle + 601;
    // 1000 mod 600 is 400, so the second cycle is silent as well, and its last reading is at 600 +
    // 359 = 959.
    QTest::newRow("next silence") << cycle + 1000 << true << cycle + 959;
    QTest::newRow("epoch") << qint64(0) << false << qint64(0);
    // The remainder must be taken as never negative: -1 belongs to position 599 of its cycle and
    // is silent. The plain C++ result, -1 % 600 == -1, would count as reporting. The newest
    // reading is at -241, position 359.
    QTest::newRow("before the epoch, silent") << qint64(-1) << true << qint64(-241);
    QTest::newRow("before the epoch, reporting") << qint64(-241) << false << qint64(-241);
}

void TestServiceClock::silence() {
    QFETCH(qint64, second);
    QFETCH(bool, silent);
    QFETCH(qint64, newest);
    MeterSilences silences;
    silences.set(*MeterSilence::parse(QStringLiteral("VSM-1004:600:240")));
    QCOMPARE(silences.isSilent("VSM-1004", second), silent);
    QCOMPARE(silences.lastReading("VSM-1004", second), newest);
    // Whatever second lastReading() names must itself be a reporting one, or it would point to a
    // reading that does not exist.
    QVERIFY(!silences.isSilent("VSM-1004", newest));
}

void TestServiceClock::silenceIsPerMeter() {
    MeterSilences silences;
    QVERIFY(silences.isEmpty());
    // Position 400 of a 600-second cycle, past the 360 at which the silence begins.
    const qint64 silentSecond = 600 * 1000 + 400;
    // With no silence set for a meter, the newest reading is simply that of the second asked for.
    QCOMPARE(silences.lastReading("VSM-1004", silentSecond), silentSecond);
    silences.set(MeterSilence{"VSM-1004", 600, 240});
    QVERIFY(silences.isSilent("VSM-1004", silentSecond));
    QVERIFY(!silences.isSilent("VSM-1001", silentSecond));
    QCOMPARE(silences.lastReading("VSM-1001", silentSecond), silentSecond);
    // A second one for the same meter takes its place.
    silences.set(MeterSilence{"VSM-1004", 10, 1});
    QVERIFY(!silences.isSilent("VSM-1004", silentSecond));
    // With the new cycle of 10 seconds only position 9 is silent: 600400 mod 10 is 0 and reports,
    // nine seconds later it does not. Were the old entry still in force, the check before this one
    // would fail.
    QVERIFY(silences.isSilent("VSM-1004", silentSecond + 9));
}

// Pins the demo's silent meter to values that other checks here write out by hand, and makes sure
// it is one of the linked meters, where its silence can be seen.
void TestServiceClock::demoSilence() {
    const MeterSilence demo = DemoSeed::silentMeter();
    QCOMPARE(demo.serial, QStringLiteral("VSM-1004"));
    QCOMPARE(demo.every, 600);
    QCOMPARE(demo.length, 240);
    QVERIFY(DemoSeed::linkedSerials().contains(demo.serial));
    QCOMPARE(DemoSeed::linkedSerials().constLast(), demo.serial);
}

// Computes the first three hours of a day and compares each second with the silence rule and with
// the simulator.
void TestServiceClock::dayLeavesSilentSecondsOut() {
    const QDate day(2026, 12, 15);
    const qint64 midnight = day.startOfDay().toSecsSinceEpoch();
    const qint64 upTo = midnight + 3 * 3600;
    MeterSilences silences;
    silences.set(MeterSilence{"VSM-1004", 600, 240});
    const DayLevels levels = DayLevels::compute("VSM-1004", day, upTo, silences);
    // Silent seconds keep their place in the list, so the index is always the number of seconds
    // since midnight.
    QCOMPARE(levels.levels.size(), std::size_t(3 * 3600));
    int silent = 0;
    for (qint64 t = midnight; t < upTo; ++t) {
        const double level = levels.levels[std::size_t(t - midnight)];
        if (silences.isSilent("VSM-1004", t)) {
            // NaN marks a second without a reading. It has to be tested with isnan(), as NaN is
            // not equal to anything, itself included.
            QVERIFY(std::isnan(level));
            ++silent;
        } else {
            QCOMPARE(level, simulated("VSM-1004", t, day));
        }
    }
    // Holds wherever local midnight falls in the cycle: three hours are 18 whole cycles, and any
    // stretch of whole cycles has 240 silent seconds in each, 4320 in all. The 6480 others are
    // measured.
    QCOMPARE(silent, 3 * 6 * 240); // 4 minutes in every 10, for three hours
    QCOMPARE(levels.measured(), 3 * 3600 - silent);
    const LevelStatistics stats = LevelStatistics::of(levels.levels);
    QCOMPARE(stats.seconds, levels.measured());
    // One NaN that slipped into a sum would make the whole result NaN, so finite values here
    // confirm that the silent seconds were left out.
    QVERIFY(!std::isnan(stats.laeq) && !std::isnan(stats.lamin) && !std::isnan(stats.l50));

    // The same day without the silence holds a reading every second; other meters are untouched.
    QCOMPARE(DayLevels::compute("VSM-1004", day, upTo).measured(), 3 * 3600);
    QCOMPARE(DayLevels::compute("VSM-1001", day, upTo, silences).measured(), 3 * 3600);
}

// Takes a day with gaps and then one without a single reading through to the finished report,
// which must be a PDF in both cases; "%PDF-" is the signature such a file begins with.
void TestServiceClock::reportOfASilentDay() {
    const QDate day(2026, 12, 15);
    const qint64 midnight = day.startOfDay().toSecsSinceEpoch();
    MeterSilences silences;
    silences.set(MeterSilence{"VSM-1004", 600, 240});
    const DayLevels whole = DayLevels::compute("VSM-1004", day, midnight + 86400, silences);
    QVERIFY(renderDayReport(whole, LevelStatistics::of(whole.levels)).startsWith("%PDF-"));
    // Nothing read at all: no statistics, and still a page.
    // (silent but for the multiples of 2e9 s, the next of which is in 2033)
    silences.set(MeterSilence{"VSM-1004", 2'000'000'000, 1'999'999'999});
    // The cycle of 2,000,000,000 seconds still fits in an int, and its only reporting second lies
    // outside these ten minutes, so each of the 600 places holds NaN.
    const DayLevels none = DayLevels::compute("VSM-1004", day, midnight + 600, silences);
    QCOMPARE(none.measured(), 0);
    // With no readings there is nothing to average or to rank; the statistics must come back with
    // a count of zero, and the report has to cope with that.
    QCOMPARE(LevelStatistics::of(none.levels).seconds, 0);
    QVERIFY(renderDayReport(none, LevelStatistics::of(none.levels)).startsWith("%PDF-"));
}

// Each of these test files has its own QTEST_MAIN and so builds into a program of its own.
QTEST_MAIN(TestServiceClock)
#include "tst_service_clock.moc"
