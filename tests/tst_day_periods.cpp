// The period of the day a moment falls in, at the bounds and across the changes of summer time
// of a zone that has them (Europe/Madrid), and where the period changes over a span of time.
#include "base/alerts/day_periods.h"
#include "base/alerts/meter_limits.h"
#include "madrid_time.h"

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {
// Names a moment by UTC, so it does not depend on the rules of any zone. It also tells the two
// passes of the repeated hour apart: on 25 October 2026, 00:30 and 01:30 UTC both read 02:30 in
// Madrid.
qint64 utcMs(int year, int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc())
        .toMSecsSinceEpoch();
}

// Reads the clock in the local zone of the process, so it gives the expected moments only once
// initTestCase() has set Madrid time. The rows use it on January dates, where each clock time
// occurs once.
qint64 localMs(int year, int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime)
        .toMSecsSinceEpoch();
}

// Starts at 02:30: in the hour the clock skips in spring and repeats in autumn.
DayPeriods dayAtHalfPastTwo() {
    // Only the start of the day moves; the evening still begins at 19:00 and the night at 23:00,
    // so the night runs from 23:00 to 02:30.
    DayPeriods periods;
    periods.dayStarts = QTime(2, 30);
    return periods;
}

using Changes = QList<DayPeriods::Change>;
} // namespace

// addColumn() and QFETCH carry the values of a row by their metatype, which these declarations
// provide for the test's own types.
Q_DECLARE_METATYPE(DayPeriod)
Q_DECLARE_METATYPE(DayPeriods)

class TestDayPeriods : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void periodOfATime_data();
    void periodOfATime();
    void periodOfAMoment_data();
    void periodOfAMoment();
    void changesOverASpan_data();
    void changesOverASpan();
    void periodsAreKept();
};

void TestDayPeriods::initTestCase() {
    // Summer time from 2:00 to 3:00 on 29 March 2026, back from 3:00 to 2:00 on 25 October.
    useMadridTime();
    // 02:30 does not exist on that date in Madrid, so a valid result means the zone was not
    // applied. Failing here keeps every other test from running and reporting wrong periods when
    // only the zone data is at fault.
    QVERIFY2(!QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::LocalTime).isValid(),
             "the time-zone database has no Europe/Madrid");
}

void TestDayPeriods::periodOfATime_data() {
    QTest::addColumn<DayPeriods>("periods");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<DayPeriod>("period");
    // A default-constructed set starts the day at 07:00, the evening at 19:00 and the night at
    // 23:00, the values periodsAreKept() checks one by one.
    const DayPeriods standard;
    // A start belongs to the period it opens: 18:59:59 is still day, 19:00:00 already evening. The
    // night has to hold on both sides of midnight, hence 23:59:59.999 as well as 00:00.
    const struct {
        const char *name;
        QTime time;
        DayPeriod period;
    } bounds[] = {
        {"06:59:59", QTime(6, 59, 59), DayPeriod::Night},
        {"07:00:00", QTime(7, 0), DayPeriod::Day},
        {"18:59:59", QTime(18, 59, 59), DayPeriod::Day},
        {"19:00:00", QTime(19, 0), DayPeriod::Evening},
        {"22:59:59", QTime(22, 59, 59), DayPeriod::Evening},
        {"23:00:00", QTime(23, 0), DayPeriod::Night},
        {"23:59:59.999", QTime(23, 59, 59, 999), DayPeriod::Night},
        {"midnight", QTime(0, 0), DayPeriod::Night},
        {"12:00", QTime(12, 0), DayPeriod::Day},
    };
    for (const auto &bound : bounds)
        QTest::newRow(bound.name) << standard << bound.time << bound.period;

    // Bounds of the user's: the night may begin after midnight, the day before the evening's
    // end of the clock, and so on round.
    DayPeriods late;
    // The evening now runs from 19:00 over midnight to 01:00 and the night from 01:00 to 07:00.
    // The starts are in order round the clock, not by value, so comparing them as plain ascending
    // times would put 00:30 in the wrong period.
    late.nightStarts = QTime(1, 0);
    QTest::newRow("night from 01:00: 00:30 is evening")
        << late << QTime(0, 30) << DayPeriod::Evening;
    QTest::newRow("night from 01:00: 01:00 is night") << late << QTime(1, 0) << DayPeriod::Night;
    QTest::newRow("night from 01:00: 23:30 is evening")
        << late << QTime(23, 30) << DayPeriod::Evening;
    DayPeriods noEvening;
    // The night still begins at 23:00:00, so the evening lasts from 22:59:59 for one second. The
    // set is valid because its starts differ, however close they are.
    noEvening.eveningStarts = QTime(22, 59, 59);
    QTest::newRow("an evening of a second") << noEvening << QTime(22, 59, 59) << DayPeriod::Evening;
}

void TestDayPeriods::periodOfATime() {
    QFETCH(DayPeriods, periods);
    QFETCH(QTime, time);
    QFETCH(DayPeriod, period);
    // Establishes that the set is one the class accepts, including the night after midnight and
    // the evening of one second, before at() is asked about it.
    QVERIFY(periods.isValid());
    QCOMPARE(periods.at(time), period);
}

void TestDayPeriods::periodOfAMoment_data() {
    QTest::addColumn<DayPeriods>("periods");
    QTest::addColumn<qint64>("moment");
    QTest::addColumn<DayPeriod>("period");
    const DayPeriods standard;
    // Summer time: local time is UTC + 2, in winter UTC + 1.
    QTest::newRow("first summer morning, 06:59:59 local")
        << standard << utcMs(2026, 3, 29, 4, 59, 59) << DayPeriod::Night;
    // The clock moved at 01:00 UTC that day, so 07:00 local comes at 05:00 UTC; a day earlier it
    // came at 06:00. An offset taken from the day before would put this row in the night.
    QTest::newRow("first summer morning, 07:00 local is 05:00 UTC")
        << standard << utcMs(2026, 3, 29, 5, 0) << DayPeriod::Day;
    QTest::newRow("winter morning, 07:00 local is 06:00 UTC")
        << standard << utcMs(2026, 3, 28, 6, 0) << DayPeriod::Day;
    QTest::newRow("winter morning, 05:59:59 UTC")
        << standard << utcMs(2026, 3, 28, 5, 59, 59) << DayPeriod::Night;
    QTest::newRow("summer evening, 23:00 local")
        << standard << utcMs(2026, 7, 1, 21, 0) << DayPeriod::Night;

    // A start in the hour that spring skips begins when the clock jumps past it.
    const DayPeriods halfPastTwo = dayAtHalfPastTwo();
    // 00:59:59 UTC reads 01:59:59. One second later the clock reads 03:00, already past 02:30, so
    // the day has begun although 02:30 itself was never shown.
    QTest::newRow("spring: 01:59:59, before the jump")
        << halfPastTwo << utcMs(2026, 3, 29, 0, 59, 59) << DayPeriod::Night;
    QTest::newRow("spring: 03:00:00, just after it")
        << halfPastTwo << utcMs(2026, 3, 29, 1, 0) << DayPeriod::Day;
    // In the hour autumn repeats, each 02:30 begins the day again.
    QTest::newRow("autumn: first 02:29:59")
        << halfPastTwo << utcMs(2026, 10, 25, 0, 29, 59) << DayPeriod::Night;
    // 00:30 UTC is 02:30 in summer time. At 01:00 UTC the clock returns to 02:00, which is before
    // the start, so the night comes back for half an hour until 01:30 UTC reads 02:30 again.
    QTest::newRow("autumn: first 02:30")
        << halfPastTwo << utcMs(2026, 10, 25, 0, 30) << DayPeriod::Day;
    QTest::newRow("autumn: back to 02:00")
        << halfPastTwo << utcMs(2026, 10, 25, 1, 0) << DayPeriod::Night;
    QTest::newRow("autumn: second 02:30")
        << halfPastTwo << utcMs(2026, 10, 25, 1, 30) << DayPeriod::Day;
}

void TestDayPeriods::periodOfAMoment() {
    QFETCH(DayPeriods, periods);
    QFETCH(qint64, moment);
    QFETCH(DayPeriod, period);
    // atMs() takes milliseconds since the epoch and judges them by local time, so these rows hold
    // only in the zone set by initTestCase().
    QCOMPARE(periods.atMs(moment), period);
}

void TestDayPeriods::changesOverASpan_data() {
    QTest::addColumn<DayPeriods>("periods");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<Changes>("changes");
    const DayPeriods standard;
    using P = DayPeriod;
    // The first entry is the start of the span with the period in force there, not a change; after
    // it comes one entry for each change.
    QTest::newRow("a winter morning")
        << standard << localMs(2026, 1, 15, 6, 0) << localMs(2026, 1, 15, 8, 0)
        << Changes{{localMs(2026, 1, 15, 6, 0), P::Night}, {localMs(2026, 1, 15, 7, 0), P::Day}};
    QTest::newRow("a whole day") << standard << localMs(2026, 1, 15, 0, 0)
                                 << localMs(2026, 1, 16, 0, 0)
                                 << Changes{{localMs(2026, 1, 15, 0, 0), P::Night},
                                            {localMs(2026, 1, 15, 7, 0), P::Day},
                                            {localMs(2026, 1, 15, 19, 0), P::Evening},
                                            {localMs(2026, 1, 15, 23, 0), P::Night}};
    QTest::newRow("within a period")
        << standard << localMs(2026, 1, 15, 9, 0) << localMs(2026, 1, 15, 9, 16)
        << Changes{{localMs(2026, 1, 15, 9, 0), P::Day}};
    // A span that begins exactly at a start gives one entry, not one for the beginning and another
    // for the change at the same moment.
    QTest::newRow("from a start") << standard << localMs(2026, 1, 15, 7, 0)
                                  << localMs(2026, 1, 15, 8, 0)
                                  << Changes{{localMs(2026, 1, 15, 7, 0), P::Day}};
    // The end of the span is included: a change at exactly 07:00 is listed when the span ends at
    // 07:00.
    QTest::newRow("to a start") << standard << localMs(2026, 1, 15, 6, 0)
                                << localMs(2026, 1, 15, 7, 0)
                                << Changes{{localMs(2026, 1, 15, 6, 0), P::Night},
                                           {localMs(2026, 1, 15, 7, 0), P::Day}};
    // The span opens at 01:00 local time and the day begins at 07:00, six hours on by the clock
    // but five in elapsed time.
    QTest::newRow("the first summer morning")
        << standard << utcMs(2026, 3, 29, 0, 0) << utcMs(2026, 3, 29, 12, 0)
        << Changes{{utcMs(2026, 3, 29, 0, 0), P::Night}, {utcMs(2026, 3, 29, 5, 0), P::Day}};
    // The change is placed at 01:00 UTC, the moment the clock goes from 02:00 to 03:00, as there
    // is no 02:30 to place it at.
    QTest::newRow("spring: the day begins at the jump")
        << dayAtHalfPastTwo() << utcMs(2026, 3, 28, 23, 0) << utcMs(2026, 3, 29, 3, 0)
        << Changes{{utcMs(2026, 3, 28, 23, 0), P::Night}, {utcMs(2026, 3, 29, 1, 0), P::Day}};
    QTest::newRow("autumn: the repeated hour begins the day twice")
        << dayAtHalfPastTwo() << utcMs(2026, 10, 24, 23, 0) << utcMs(2026, 10, 25, 3, 0)
        << Changes{{utcMs(2026, 10, 24, 23, 0), P::Night},
                   {utcMs(2026, 10, 25, 0, 30), P::Day},
                   {utcMs(2026, 10, 25, 1, 0), P::Night},
                   {utcMs(2026, 10, 25, 1, 30), P::Day}};
    // Six years of three changes a day would give more than six thousand entries; the list holds
    // just the first. A caller must not read a single entry over so long a span as a period that
    // never changed.
    QTest::newRow("a span beyond a year: the first period only")
        << standard << localMs(2020, 1, 1, 12, 0) << localMs(2026, 1, 1, 12, 0)
        << Changes{{localMs(2020, 1, 1, 12, 0), P::Day}};
    // Even with both ends equal the list has an entry, the period of that moment.
    QTest::newRow("an empty span")
        << standard << localMs(2026, 1, 15, 12, 0) << localMs(2026, 1, 15, 12, 0)
        << Changes{{localMs(2026, 1, 15, 12, 0), P::Day}};
}

void TestDayPeriods::changesOverASpan() {
    QFETCH(DayPeriods, periods);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(Changes, changes);
    const Changes found = periods.changes(from, to);
    QCOMPARE(found, changes);
    // Every step agrees with the period of its moment, and holds until the next.
    for (qsizetype i = 0; i < found.size(); ++i) {
        // Checks the list against atMs() in its own right, so a wrong expected row cannot pass on
        // its own. For a change at 07:00 the second comparison asks about 06:59:59.999, the last
        // millisecond of the period before.
        QCOMPARE(periods.atMs(found[i].atMs), found[i].period);
        if (i + 1 < found.size())
            QCOMPARE(periods.atMs(found[i + 1].atMs - 1), found[i].period);
    }
}

void TestDayPeriods::periodsAreKept() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("limits.ini"));
    // The limits are one object shared by the whole process, so it is pointed at a file in the
    // temporary directory before anything is set.
    MeterLimits &limits = MeterLimits::instance();
    limits.useStoreFile(file);
    QCOMPARE(limits.periods(), DayPeriods{});
    QCOMPARE(limits.periods().dayStarts, QTime(7, 0));
    QCOMPARE(limits.periods().eveningStarts, QTime(19, 0));
    QCOMPARE(limits.periods().nightStarts, QTime(23, 0));

    DayPeriods chosen;
    chosen.dayStarts = QTime(8, 0);
    chosen.nightStarts = QTime(22, 0, 30); // kept to the minute
    limits.setPeriods(chosen);
    DayPeriods stored = chosen;
    stored.nightStarts = QTime(22, 0);
    QCOMPARE(limits.periods(), stored);
    // Taking up the same file again makes the limits read it afresh, which shows that the chosen
    // periods reached the file and not just memory.
    limits.useStoreFile(file);
    QCOMPARE(limits.periods(), stored);

    // Two periods that begin at once are not taken; nor is what a hand made of the store.
    DayPeriods clash;
    // Both now begin at 23:00, which would leave the evening no length. setPeriods() keeps the
    // earlier set whole instead of taking part of the new one.
    clash.eveningStarts = clash.nightStarts;
    limits.setPeriods(clash);
    QCOMPARE(limits.periods(), stored);
    {
        // The inner scope matters: QSettings writes its pending changes when it is destroyed, so
        // the file is complete before it is read again. The evening at 22:00 now meets the stored
        // night at 22:00.
        QSettings store(file, QSettings::IniFormat);
        store.setValue(QStringLiteral("periods/evening"), QStringLiteral("22:00"));
    }
    limits.useStoreFile(file);
    // One clash drops the whole stored set, not the evening alone: the day starts at 07:00 again,
    // not at the stored 08:00.
    QCOMPARE(limits.periods(), DayPeriods{});
    // Moves the shared limits off the temporary file before its directory is removed at the end of
    // the function.
    limits.useStoreFile({});
}

QTEST_MAIN(TestDayPeriods)
#include "tst_day_periods.moc"
