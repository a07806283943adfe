/*
 * Checks the simulated meter levels and what is computed from them, with direct calls and no
 * server. MeterSimulator::level() gives the level of one meter at one second, DayLevels::compute()
 * gathers those of a day up to a given moment, LevelStatistics::of() sums them up, and
 * renderDayReport() makes a PDF of both. The levels have to be repeatable, because a report and a
 * list of readings made at different times must agree on the same second. The statistics are
 * checked against small lists whose results can be worked out by hand.
 */
#include "day_report.h"
#include "demo_seed.h"
#include "meter_simulator.h"

#include <QDateTime>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {
// The values index seen[3] in allBandsWithinMinutesByDay(), so they have to stay 0 to 2.
enum Band { Quiet, Noisy, Loud };

// The meter chart's bands: up to 55, above 55 and below 65, above 65 (65 itself is quiet).
Band bandOf(double level) {
    if (level > 55 && level < 65)
        return Noisy;
    if (level > 65)
        return Loud;
    return Quiet;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values,
// so {50, 70} gives 70. The list must not be empty, as the index would then be out of range.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

class TestServiceLevels : public QObject {
    Q_OBJECT

private slots:
    void levelsAreRepeatable();
    void nightIsQuietAndDayBusy();
    void allBandsWithinMinutesByDay_data();
    void allBandsWithinMinutesByDay();
    void statistics_data();
    void statistics();
    void dayLevelsStopAtNow();
    void reportIsPdf();
};

void TestServiceLevels::levelsAreRepeatable() {
    const qint64 t = QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9)).toSecsSinceEpoch();
    // The last argument is the second of the day, here 14:07:09 = 50829, which matches t.
    const double first = MeterSimulator::level("VSM-1001", t, 14 * 3600 + 7 * 60 + 9);
    QCOMPARE(MeterSimulator::level("VSM-1001", t, 14 * 3600 + 7 * 60 + 9), first);
    // One decimal, in range.
    QCOMPARE(std::round(first * 10) / 10, first);
    QVERIFY(first >= MeterSimulator::kMinimumLevel && first <= MeterSimulator::kMaximumLevel);

    // Meters differ from one another.
    int same = 0;
    // Both meters are asked for the same moments, so the serial alone makes the difference. Some
    // equal readings are allowed, since levels of one decimal can coincide by chance.
    for (int i = 0; i < 600; ++i)
        same += MeterSimulator::level("VSM-1001", t + i, 50000 + i) ==
                MeterSimulator::level("VSM-1002", t + i, 50000 + i);
    QVERIFY(same < 60);
}

void TestServiceLevels::nightIsQuietAndDayBusy() {
    const QDate day(2025, 3, 5);
    // start + s is taken for second s of the day, which holds as long as the clocks do not change
    // on this date in the machine's zone.
    const qint64 start = day.startOfDay().toSecsSinceEpoch();
    for (const QString &serial : DemoSeed::linkedSerials() + DemoSeed::unownedSerials()) {
        std::vector<double> night, noon;
        for (int s = 1 * 3600; s < 4 * 3600; ++s)
            night.push_back(MeterSimulator::level(serial, start + s, s));
        for (int s = 11 * 3600; s < 14 * 3600; ++s)
            noon.push_back(MeterSimulator::level(serial, start + s, s));
        QVERIFY2(std::abs(median(night) - 40) < 3, qPrintable(serial));
        QVERIFY2(median(noon) >= 55 && median(noon) <= 62, qPrintable(serial));
        QVERIFY(*std::max_element(noon.begin(), noon.end()) >= 70); // loud events happen
    }
}

void TestServiceLevels::allBandsWithinMinutesByDay_data() {
    QTest::addColumn<QString>("serial");
    for (const QString &serial : DemoSeed::linkedSerials() + DemoSeed::unownedSerials())
        QTest::newRow(qPrintable(serial)) << serial;
}

// The meter screen shows the last 1000 readings: in daytime each stretch of 20 minutes holds
// all three bands.
void TestServiceLevels::allBandsWithinMinutesByDay() {
    QFETCH(QString, serial);
    const qint64 start = QDate(2025, 3, 5).startOfDay().toSecsSinceEpoch();
    // 1200 seconds, somewhat more than the 1000 readings on the screen. From 8:00 to 20:00 that
    // makes 36 windows side by side, the last one starting at 19:40.
    constexpr int window = 20 * 60;
    for (int from = 8 * 3600; from + window <= 20 * 3600; from += window) {
        bool seen[3] = {};
        for (int s = from; s < from + window; ++s)
            seen[bandOf(MeterSimulator::level(serial, start + s, s))] = true;
        QVERIFY2(seen[Quiet] && seen[Noisy] && seen[Loud],
                 qPrintable(QStringLiteral("from %1 s").arg(from)));
    }
}

void TestServiceLevels::statistics_data() {
    QTest::addColumn<std::vector<double>>("levels");
    QTest::addColumn<double>("laeq");
    // l10 is the level exceeded 10 % of the time, so it is the highest of the three. The expected
    // values are levels from the list and not points in between: l50 of {50, 70} is 50, not 60.
    QTest::addColumn<double>("l10");
    QTest::addColumn<double>("l50");
    QTest::addColumn<double>("l90");
    QTest::addColumn<double>("above55");
    QTest::addColumn<double>("above65");

    QTest::newRow("steady") << std::vector<double>(120, 60.0) << 60.0 << 60.0 << 60.0 << 60.0 << 2.0
                            << 0.0;
    // Energy mean: 10 log10((10^5 + 10^7) / 2) = 67.03.
    QTest::newRow("energy, not arithmetic")
        << std::vector<double>{50, 70} << 67.0343 << 70.0 << 50.0 << 50.0 << 1 / 60.0 << 1 / 60.0;
    std::vector<double> ramp;
    for (int i = 1; i <= 100; ++i)
        ramp.push_back(i);
    // Exceeded 10 % of the time: 90; half: 50; 90 %: 10. Above 55: 45 s; above 65: 35 s.
    QTest::newRow("ramp 1..100") << ramp << 10 * std::log10([&] {
                                                double sum = 0;
                                                for (double l : ramp)
                                                    sum += std::pow(10, l / 10);
                                                return sum / 100;
                                            }())
                                 << 90.0 << 50.0 << 10.0 << 45 / 60.0 << 35 / 60.0;
    // 65 counts as one second above 55 but not as above 65, and 55 counts as neither, which gives
    // 1/60 and 0 minutes. The mean is 10 log10((10^5.5 + 10^6.5) / 2) = 62.4036.
    QTest::newRow("band limits are not above")
        << std::vector<double>{55, 65} << 62.4036 << 65.0 << 55.0 << 55.0 << 1 / 60.0 << 0.0;
}

void TestServiceLevels::statistics() {
    QFETCH(std::vector<double>, levels);
    QFETCH(double, laeq);
    QFETCH(double, l10);
    QFETCH(double, l50);
    QFETCH(double, l90);
    QFETCH(double, above55);
    QFETCH(double, above65);

    const LevelStatistics stats = LevelStatistics::of(levels);
    QCOMPARE(stats.seconds, static_cast<int>(levels.size()));
    // The tolerance is needed because some expected means are typed in rounded to four decimals.
    QVERIFY2(std::abs(stats.laeq - laeq) < 0.05, qPrintable(QString::number(stats.laeq)));
    QCOMPARE(stats.lamax, *std::max_element(levels.begin(), levels.end()));
    QCOMPARE(stats.lamin, *std::min_element(levels.begin(), levels.end()));
    QCOMPARE(stats.l10, l10);
    QCOMPARE(stats.l50, l50);
    QCOMPARE(stats.l90, l90);
    QCOMPARE(stats.minutesAbove55, above55);
    QCOMPARE(stats.minutesAbove65, above65);
}

void TestServiceLevels::dayLevelsStopAtNow() {
    const QDate day(2025, 3, 5);
    const qint64 start = day.startOfDay().toSecsSinceEpoch();
    // The second of "now" itself is left out: start + 90 gives seconds 0 to 89. A moment days
    // later is capped at the 86400 seconds of the day, and the very start of the day gives none.
    QCOMPARE(DayLevels::compute("VSM-1001", day, start + 90).levels.size(), 90u);
    QCOMPARE(DayLevels::compute("VSM-1001", day, start + 10 * 86400).levels.size(), 86400u);
    QVERIFY(DayLevels::compute("VSM-1001", day, start).levels.empty());
    // A day's levels are the meter's levels of those seconds.
    const DayLevels levels = DayLevels::compute("VSM-1003", day, start + 3700);
    // Index 3650 is second 3650 of the day, 01:00:50. Computing up to 3700 makes sure that it
    // exists.
    QCOMPARE(levels.levels[3650], MeterSimulator::level("VSM-1003", start + 3650, 3650));
}

void TestServiceLevels::reportIsPdf() {
    const QDate day(2025, 3, 5);
    const DayLevels levels =
        DayLevels::compute("VSM-1001", day, day.addDays(1).startOfDay().toSecsSinceEpoch());
    const QByteArray pdf = renderDayReport(levels, LevelStatistics::of(levels.levels));
    QVERIFY(pdf.startsWith("%PDF-"));
    // trimmed() allows for a line end after the closing marker.
    QVERIFY(pdf.trimmed().endsWith("%%EOF"));
    // Even one second of data makes a report.
    const DayLevels one =
        DayLevels::compute("VSM-1001", day, day.startOfDay().toSecsSinceEpoch() + 1);
    QVERIFY(renderDayReport(one, LevelStatistics::of(one.levels)).startsWith("%PDF-"));
}

QTEST_MAIN(TestServiceLevels)
#include "tst_service_levels.moc"
