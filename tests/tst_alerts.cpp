#include "app/accessibility.h"
#include "app/alert_notifier.h"
#include "app/modal_dialog.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "app/status_notifier.h"
#include "base/alerts/alert_log.h"
#include "base/alerts/alert_monitor.h"
#include "base/alerts/alert_watcher.h"
#include "base/alerts/meter_limits.h"
#include "base/records/meter_names.h"
#include "base/settings.h"
#include "console_capture.h"
#include "https_test_server.h"
#include "screen_driver.h"
#include "screens/devices_screens/level_chart.h"
#include "screens/devices_screens/sonometro_info.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <QDateTime>

#include <cmath>
#include <limits>

namespace {
const QString kToken = QStringLiteral("tok-1");
constexpr qint64 kStartMs = 1'765'789'200'000; // 15/12/2025 09:00:00 UTC

// A run of readings one second apart: `seconds` of them at `level`, or, for a NaN level, a
// stretch of `seconds` with no reading at all.
struct Stretch {
    int seconds;
    double level;
};
using Series = QList<Stretch>;
// Marks a silent stretch. NaN compares unequal even to itself, so it has to be recognised with
// std::isnan, not with ==.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

// Lays the stretches end to end from kStartMs. The time advances for silent seconds too, so {6,
// 70}, {20, kGap}, {6, 70} gives readings at 0 to 5 s and at 26 to 31 s, with a real hole between
// them.
QList<AlertMonitor::Reading> readingsOf(const Series &series) {
    QList<AlertMonitor::Reading> readings;
    qint64 t = kStartMs;
    for (const Stretch &stretch : series) {
        for (int i = 0; i < stretch.seconds; ++i, t += 1000) {
            if (!std::isnan(stretch.level))
                readings.append({t, stretch.level});
        }
    }
    return readings;
}

// "R@10": raised at the reading 10 s after the first; "C@3660": all clear then.
QStringList describe(const QList<AlertMonitor::Event> &events) {
    // Times are turned into whole seconds since kStartMs, so this suits just the series built by
    // readingsOf and not moved to another hour; limitsByPeriod writes its events its own way.
    QStringList described;
    for (const AlertMonitor::Event &event : events)
        described << QStringLiteral("%1@%2")
                         .arg(event.kind == AlertMonitor::Event::Kind::Raised ? QStringLiteral("R")
                                                                              : QStringLiteral("C"))
                         .arg((event.timeMs - kStartMs) / 1000);
    return described;
}

// Readings as the service sends them (newest first), `count` of them ending at `newest`.
QByteArray serviceReadings(qint64 newestMs, int count, double level) {
    QByteArray body = "[";
    for (int i = 0; i < count; ++i) {
        // The time is local, as fromMSecsSinceEpoch gives it, and is written below without leading
        // zeros or a zone. Milliseconds are dropped, so a newest time that is not a whole second
        // would not come back equal.
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(newestMs - i * 1000LL);
        if (i > 0)
            body += ',';
        // The level travels as a quoted string with one decimal, not as a JSON number: 75.0
        // becomes "75.0". A test that needs finer levels has to feed the monitor directly.
        body += R"({"data":")" + QByteArray::number(level, 'f', 1) + R"(","id":)" +
                QByteArray::number(i) + R"(,"location":"0,0","time":")" +
                time.toString(QStringLiteral("d/M/yyyy H:m:s")).toUtf8() + R"("})";
    }
    return body + ']';
}

// Reads the meter's serial number from the body of a request. A body without device_id gives an
// empty string, which then matches no meter in a comparison.
QString deviceOf(const RecordedRequest &request) {
    return QString::fromStdString(Json::parse(request.body.constData()).value("device_id", ""));
}
} // namespace

// Lets a Series be a column of a data table: addColumn and QFETCH need its type registered. The
// macro specialises a Qt template, so it stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Series)

class TestAlerts : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once, init and cleanup run around each
    // test function and, for one with a table, around each of its rows.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name and is not run as a
    // test itself. Renaming one without the other would leave the test without its rows.
    void riseHoldOffAndAllClear_data();
    void riseHoldOffAndAllClear();
    void overlappingAnswersCountOnce();
    void limitsByPeriod_data();
    void limitsByPeriod();
    void eventsInWords();

    void limitsAreKeptPerMeter();
    void unusableStoredValuesFallBack();

    void offScreenMetersAreWatchedAtMostEveryTenSeconds();
    void stalledServiceHoldsAtFourRequests();
    void readingsShownOnACardSpareTheRequest();
    void watchedReadingsRaiseAndClear();
    void failedWatchIsToldOnce();
    void watchBeginsAndEndsInTheLog();

    void bannerWhereThereIsNoTray();
    void limitDialogFromTheMeterScreen();
    void limitThatCannotBeStoredIsSaid();
    void limitDialogByPeriod();
    void chartLineFollowsThePeriods();

private:
    HttpsTestServer m_server;
    // Holds the limits, names and logs written by the tests; the folder goes when the test object
    // is destroyed.
    QTemporaryDir m_dir;
    // What "/get_data" answers: per meter, its newest reading's time and level, 12 readings.
    QHash<QString, std::pair<qint64, double>> m_meterState;
};

void TestAlerts::initTestCase() {
    Accessibility::install();
    // The test server's certificate is trusted before the first request, since a TLS client
    // refuses one from an unknown authority.
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    // Taken from the server once it listens. AppSettings::current() is shared by the whole
    // process, so requests made by the watcher and the screens in later tests go here too.
    AppSettings::current().serviceBase = m_server.baseUrl();
    QVERIFY(m_dir.isValid());
}

// Gives a test empty stores and a server that answers for any meter. A test may replace the
// handler afterwards, as the failing and the stalled service do; the next init() puts this one
// back.
void TestAlerts::init() {
    // Static, so it keeps counting across tests and table rows: no two runs share a file, and a
    // limit saved by one cannot be read by the next.
    static int store = 0;
    ++store;
    MeterLimits::instance().useStoreFile(
        m_dir.filePath(QStringLiteral("limits-%1.ini").arg(store)));
    MeterNames::instance().useStoreFile(m_dir.filePath(QStringLiteral("limits-%1.ini").arg(store)));
    AlertLog::instance().useFile(m_dir.filePath(QStringLiteral("alert-log-%1.txt").arg(store)));
    m_server.clearRequests();
    m_meterState.clear();
    m_server.setHandler([this](const RecordedRequest &request) {
        if (request.path != "/get_data")
            return ScriptedAnswer::json("{}", 404);
        // A meter that a test did not describe answers with quiet readings of 50 dB ending at
        // kStartMs, below the default limit of 65 dB, so it raises nothing by accident.
        const auto [newest, level] = m_meterState.value(deviceOf(request), {kStartMs, 50.0});
        // The answer has as many readings as were asked for, so the overlap between two answers
        // follows from the request and not from a number fixed here.
        const int count = int(Json::parse(request.body.constData()).value("rango", 1));
        return ScriptedAnswer::json(serviceReadings(newest, count, level));
    });
}

// The singletons outlive the test, so they are taken off its files here rather than left to write
// to them.
void TestAlerts::cleanup() {
    MeterLimits::instance().useStoreFile({});
    MeterNames::instance().useStoreFile({});
    AlertLog::instance().useFile({});
}

// The limit is 65 dB throughout. Readings are one second apart, so n readings in a row span n - 1
// seconds; that is why the rows use 11 readings for a hold of 10 s and 61 for a quiet minute.
void TestAlerts::riseHoldOffAndAllClear_data() {
    QTest::addColumn<Series>("series");
    QTest::addColumn<int>("holdSeconds");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("quiet") << Series{{600, 50}} << 10 << QStringList();
    // Ten readings, at 0 to 9 s, span nine seconds: one short of the hold.
    QTest::newRow("9 s above is not enough") << Series{{10, 70}, {120, 50}} << 10 << QStringList();
    // The eleventh reading, at 10 s, completes the hold. What counts is the time between readings,
    // not how many there are.
    QTest::newRow("10 s above raises once") << Series{{11, 70}} << 10 << QStringList{"R@10"};
    // A reading must be strictly above the limit: a whole minute at exactly 65 dB does not begin a
    // stay, while 65.1 in the next row does.
    QTest::newRow("at the limit is not above") << Series{{60, 65}} << 10 << QStringList();
    QTest::newRow("just above the limit") << Series{{60, 65.1}} << 10 << QStringList{"R@10"};
    // The reading at 8 s is below, so the stay begun at 0 s is dropped and another begins at 9 s.
    // It has lasted 7 s when the series ends at 16 s; without the restart there would be an alert
    // at 10 s.
    QTest::newRow("a dip starts the stay again")
        << Series{{8, 70}, {1, 60}, {8, 70}} << 10 << QStringList();
    // 3,600 loud seconds, then a quiet minute: two messages, not one per reading.
    QTest::newRow("a loud hour") << Series{{3600, 72}, {61, 50}} << 10
                                 << QStringList{"R@10", "C@3660"};
    // The quiet readings run from 11 to 70 s, a span of 59 s. One more, at 71 s, would bring the
    // all-clear, as two rows further down.
    QTest::newRow("59 s below: still alerting")
        << Series{{11, 70}, {60, 50}} << 10 << QStringList{"R@10"};
    // Quiet from 11 to 40 s, loud at 41 s, quiet again from 42 s: the minute is counted from 42,
    // so the all-clear comes at 102 s and not at 71. The single loud second raises nothing new, as
    // the alert is still on.
    QTest::newRow("a loud moment in the quiet minute starts it again")
        << Series{{11, 70}, {30, 50}, {1, 70}, {61, 50}} << 10 << QStringList{"R@10", "C@102"};
    // The all-clear at 71 s makes the meter ready to alert again. Loud readings from 72 s need the
    // full hold once more, hence 82 s.
    QTest::newRow("loud again after the all-clear")
        << Series{{11, 70}, {61, 50}, {11, 70}} << 10 << QStringList{"R@10", "C@71", "R@82"};
    // The loud readings at 5 s and 26 s are 21 s apart. Were the hole ignored, the stay begun at 0
    // s would already have passed ten seconds at 26 s and raise an alert on time nobody measured.
    QTest::newRow("a gap in the readings breaks the stay")
        << Series{{6, 70}, {20, kGap}, {6, 70}} << 10 << QStringList();
    // Here the readings at 5 s and 11 s are 6 s apart and the stay goes on. The ten seconds are
    // over at 10 s, but no reading exists then, so the alert bears the time of the next one, 11 s.
    QTest::newRow("a short gap does not")
        << Series{{6, 70}, {5, kGap}, {1, 70}} << 10 << QStringList{"R@11"};
    // The 30 readings from 0 to 29 s fall one second short; the single one after them, at 30 s,
    // raises the alert.
    QTest::newRow("a hold of 30 s") << Series{{30, 80}, {1, 80}} << 30 << QStringList{"R@30"};
    QTest::newRow("a hold of 1 s") << Series{{2, 80}} << 1 << QStringList{"R@1"};
}

void TestAlerts::riseHoldOffAndAllClear() {
    QFETCH(Series, series);
    QFETCH(int, holdSeconds);
    QFETCH(QStringList, expected);
    const MeterLimit limit{65, holdSeconds, true};

    // All at once, and one reading at a time, as a card hands them over: the same messages.
    AlertMonitor whole;
    // The whole series in one call: feed returns the events of the batch in order, and one batch
    // may hold both an alert and its all-clear.
    QCOMPARE(describe(whole.feed(QStringLiteral("VSM-1"), limit, readingsOf(series))), expected);
    // A second monitor, because a monitor remembers what it has judged: the first one would take
    // these same readings for repeats.
    AlertMonitor piecemeal;
    QList<AlertMonitor::Event> events;
    // The state has to survive from call to call here, since a single reading can neither complete
    // a hold nor a quiet minute.
    for (const AlertMonitor::Reading &reading : readingsOf(series))
        events += piecemeal.feed(QStringLiteral("VSM-1"), limit, {reading});
    QCOMPARE(describe(events), expected);
}

// Feeds a monitor the way repeated requests do, with windows that share readings, and expects the
// events of the plain series: a reading already judged must neither raise an alert nor restart a
// count.
void TestAlerts::overlappingAnswersCountOnce() {
    AlertMonitor monitor;
    const MeterLimit limit{65, 10, true};
    // Loud from 0 to 19 s and quiet from 20 to 89 s: the alert is due at 10 s and the all-clear at
    // 20 + 60 = 80 s. The windows are 0-11, 10-21 and so on up to 70-81, so the last one just
    // reaches it.
    const QList<AlertMonitor::Reading> readings = readingsOf({{20, 70}, {70, 50}});
    QList<AlertMonitor::Event> events;
    // Answers of 12 readings every 10 s overlap by two; a late answer repeats older ones.
    for (qsizetype end = 12; end <= readings.size(); end += 10)
        events += monitor.feed(QStringLiteral("VSM-1"), limit, readings.mid(end - 12, 12));
    // Readings 0 to 39 again, after the all-clear. Their loud seconds would be enough for another
    // alert if they were judged a second time.
    events += monitor.feed(QStringLiteral("VSM-1"), limit, readings.mid(0, 40));
    QCOMPARE(describe(events), (QStringList{"R@10", "C@80"}));
    // Meters are judged apart.
    QVERIFY(!monitor.isAlerting(QStringLiteral("VSM-2")));
}

// Each reading is judged against the limit of its own period: day 65, evening 55, night 45 dB;
// the periods begin at 07:00, 19:00 and 23:00 (local time, on a day without a change of summer
// time). "R@22:59:40/noche/45": raised by the reading of 22:59:40, against the night's 45 dB.
void TestAlerts::limitsByPeriod_data() {
    QTest::addColumn<QTime>("from");
    QTest::addColumn<Series>("series");
    QTest::addColumn<bool>("byPeriod");
    QTest::addColumn<QStringList>("expected");
    // 50 dB is under the evening's 55 and over the night's 45. The first reading above its limit
    // is that of 23:00:00, so the hold ends at 23:00:10.
    QTest::newRow("50 dB is allowed in the evening, not at night")
        << QTime(22, 59, 30) << Series{{120, 50}} << true << QStringList{"R@23:00:10/noche/45"};
    // The 620 readings end at 23:00:19. The ten minutes before 23:00 are under the evening's limit
    // and lend nothing to the hold, however long they last.
    QTest::newRow("the stay above begins at 23:00, not before")
        << QTime(22, 50, 0) << Series{{620, 50}} << true << QStringList{"R@23:00:10/noche/45"};
    // The level stays at 50 dB; it is the limit that changes. From 07:00:00 the same level is
    // under the day's 65, the quiet minute begins there, and the all-clear names the limit in
    // force when it comes.
    QTest::newRow("too loud for the night, all clear under the day's limit")
        << QTime(6, 58, 0) << Series{{240, 50}} << true
        << QStringList{"R@06:58:10/noche/45", "C@07:01:00/día/65"};
    // 60 dB is above 55 from 22:59:55 and above 45 from 23:00:00, so the change of period does not
    // break the stay: ten seconds from its start is 23:00:05. The event gives the limit of the
    // reading that raised it.
    QTest::newRow("above the evening's and the night's limits: one stay")
        << QTime(22, 59, 55) << Series{{20, 60}} << true << QStringList{"R@23:00:05/noche/45"};
    // 60 dB is under the day's 65 until 18:59:59 and over the evening's 55 from 19:00:00, which
    // puts the alert at 19:00:10.
    QTest::newRow("60 dB: allowed by day, too loud in the evening")
        << QTime(18, 59, 0) << Series{{130, 60}} << true << QStringList{"R@19:00:10/tarde/55"};
    // The first row's readings again, with periods off: 50 dB is compared with 65 at any hour, and
    // the evening's and night's levels set in the test are ignored.
    QTest::newRow("one limit: the hour does not count")
        << QTime(22, 59, 30) << Series{{120, 50}} << false << QStringList{};
}

// Runs a row's series at the hour it names and writes out each event with its clock time, period
// and limit.
void TestAlerts::limitsByPeriod() {
    QFETCH(QTime, from);
    QFETCH(Series, series);
    QFETCH(bool, byPeriod);
    QFETCH(QStringList, expected);
    MeterLimit limit{65, 10, true};
    limit.byPeriod = byPeriod;
    limit.eveningLimitDb = 55;
    limit.nightLimitDb = 45;
    const qint64 start = QDateTime(QDate(2026, 1, 15), from, Qt::LocalTime).toMSecsSinceEpoch();
    QList<AlertMonitor::Reading> readings = readingsOf(series);
    // readingsOf counts from kStartMs; this moves the series to the row's hour and keeps the
    // spacing of one second.
    for (AlertMonitor::Reading &reading : readings)
        reading.timeMs += start - kStartMs;
    AlertMonitor monitor;
    QStringList described;
    for (const AlertMonitor::Event &event :
         monitor.feed(QStringLiteral("VSM-1"), limit, readings, DayPeriods{})) {
        // An event carries a period just when the meter's limit is by period; the wording of its
        // message depends on it.
        QVERIFY(event.period.has_value() == byPeriod);
        described << QStringLiteral("%1@%2/%3/%4")
                         .arg(event.kind == AlertMonitor::Event::Kind::Raised ? "R" : "C",
                              QDateTime::fromMSecsSinceEpoch(event.timeMs).toString("HH:mm:ss"),
                              DayPeriods::nameOf(*event.period))
                         .arg(event.limitDb);
    }
    QCOMPARE(described, expected);
}

// Pins the texts the user reads. The events come from a real feed, and copies of them are then
// given a name and a period to reach the other wordings.
void TestAlerts::eventsInWords() {
    AlertMonitor monitor;
    // 72.44 dB is chosen to show the rounding: the message says 72.4. The level in the all-clear
    // is that of the reading that brought it, 50.0.
    const QList<AlertMonitor::Event> events = monitor.feed(
        QStringLiteral("VSM-1001"), {65, 10, true}, readingsOf({{11, 72.44}, {61, 50}}));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].title(), QStringLiteral("Límite superado: VSM-1001"));
    QCOMPARE(events[0].message(), QStringLiteral("Alerta: VSM-1001 lleva 10 s por encima de su "
                                                 "límite de 65.0 dB (último nivel 72.4 dB)"));
    QCOMPARE(events[1].title(), QStringLiteral("De nuevo bajo el límite: VSM-1001"));
    QCOMPARE(events[1].message(), QStringLiteral("Fin de la alerta: VSM-1001 lleva un minuto por "
                                                 "debajo de su límite de 65.0 dB (último nivel "
                                                 "50.0 dB)"));

    // A meter with a name, and a limit by period: both are said.
    AlertMonitor::Event named = events[0];
    // With a name, title and message give the name first and the serial number in brackets, so two
    // meters with the same name can still be told apart.
    named.meterName = QStringLiteral("Obra Norte");
    named.period = DayPeriod::Night;
    named.limitDb = 45;
    QCOMPARE(named.title(), QStringLiteral("Límite superado: Obra Norte (VSM-1001)"));
    QCOMPARE(named.message(),
             QStringLiteral("Alerta: Obra Norte (VSM-1001) lleva 10 s por encima de su límite de "
                            "noche de 45.0 dB (último nivel 72.4 dB)"));
    // The limit stays the event's own 65 dB here; the period adds the words "de día" to it.
    named = events[1];
    named.meterName = QStringLiteral("Obra Norte");
    named.period = DayPeriod::Day;
    QCOMPARE(named.message(),
             QStringLiteral("Fin de la alerta: Obra Norte (VSM-1001) lleva un minuto por debajo "
                            "de su límite de día de 65.0 dB (último nivel 50.0 dB)"));
}

// Checks that limits survive a reload, that odd serial numbers stay apart and that a default
// leaves no trace in the file.
void TestAlerts::limitsAreKeptPerMeter() {
    MeterLimits &limits = MeterLimits::instance();
    const QString file = m_dir.filePath(QStringLiteral("kept.ini"));
    limits.useStoreFile(file);
    QCOMPARE(limits.of(QStringLiteral("VSM-1001")), MeterLimit{});
    QCOMPARE(MeterLimit{}.limitDb, 65.0);
    QCOMPARE(MeterLimit{}.holdSeconds, 10);

    QSignalSpy changed(&limits, &MeterLimits::changed);
    // A serial is the service's text: a slash or a backslash must not make a group of it.
    const QStringList serials{QStringLiteral("VSM-1001"), QStringLiteral("a/b\\c"),
                              QStringLiteral("Ñandú 7")};
    // Gives 70.5 dB/20 s/on, 71.5/21/off and 72.5/22/on. The three differ in all fields, so a
    // mix-up between meters or fields would show in the comparison after the reload.
    for (int i = 0; i < serials.size(); ++i)
        limits.set(serials[i], {70.5 + i, 20 + i, i % 2 == 0});
    // One signal for each set(): the screens and the watcher depend on hearing of a change.
    QCOMPARE(changed.size(), 3);

    // Read back from the file, as a new session would.
    limits.useStoreFile(file);
    for (int i = 0; i < serials.size(); ++i)
        QCOMPARE(limits.of(serials[i]), (MeterLimit{70.5 + i, 20 + i, i % 2 == 0}));
    // QSettings takes a slash in a key as the border of a group. Had "a/b\c" been used as it is,
    // its values would lie inside a group "a", where this meter would be looked for.
    QCOMPARE(limits.of(QStringLiteral("a")), MeterLimit{});

    // Limits by period, kept and read back; turned off again, their levels no longer count.
    MeterLimit byPeriod{62, 5, true};
    byPeriod.byPeriod = true;
    byPeriod.eveningLimitDb = 57.5;
    byPeriod.nightLimitDb = 45;
    limits.set(QStringLiteral("P-1"), byPeriod);
    limits.useStoreFile(file);
    QCOMPARE(limits.of(QStringLiteral("P-1")), byPeriod);
    QCOMPARE(limits.of(QStringLiteral("P-1")).limitFor(DayPeriod::Night), 45.0);
    QCOMPARE(limits.of(QStringLiteral("P-1")).limitFor(DayPeriod::Day), 62.0);
    byPeriod.byPeriod = false;
    // Equality skips the evening's and night's levels when periods are off: this limit still holds
    // 57.5 and 45, yet equals one that was never given them.
    QCOMPARE(byPeriod, (MeterLimit{62, 5, true}));
    QCOMPARE(byPeriod.limitFor(DayPeriod::Night), 62.0);

    // Back to the default: nothing is kept for the meter.
    limits.set(QStringLiteral("VSM-1001"), MeterLimit{});
    // Reads the file directly, past MeterLimits. The other meters' entries are still in it, so the
    // loop below has keys to check.
    QSettings store(file, QSettings::IniFormat);
    QVERIFY(!store.allKeys().join(u' ').contains(QStringLiteral("VSM-1001")));
    // Nothing of the account is there: only limits.
    for (const QString &key : store.allKeys())
        QVERIFY2(key.startsWith(QStringLiteral("meters/")), qPrintable(key));
}

// Writes a settings file as a hand edit might leave it and checks that a bad value is replaced on
// its own, without losing the good ones beside it.
void TestAlerts::unusableStoredValuesFallBack() {
    const QString file = m_dir.filePath(QStringLiteral("edited.ini"));
    {
        // The inner block ends the life of this QSettings, which writes its values out, before
        // MeterLimits opens the same file.
        QSettings store(file, QSettings::IniFormat);
        store.setValue(QStringLiteral("meters/A/limit"), QStringLiteral("loud"));
        store.setValue(QStringLiteral("meters/A/holdSeconds"), -4);
        store.setValue(QStringLiteral("meters/A/alerts"), true);
        store.setValue(QStringLiteral("meters/B/limit"), 1e9);
        store.setValue(QStringLiteral("meters/B/holdSeconds"), 99999);
        store.setValue(QStringLiteral("meters/C/limit"), 60);
        store.setValue(QStringLiteral("meters/C/byPeriod"), true);
        store.setValue(QStringLiteral("meters/C/eveningLimit"), QStringLiteral("quiet"));
        store.setValue(QStringLiteral("meters/C/nightLimit"), 5);
    }
    MeterLimits::instance().useStoreFile(file);
    // The text and the negative hold become 65 dB and 10 s, while the valid "alerts" value is
    // kept.
    QCOMPARE(MeterLimits::instance().of(QStringLiteral("A")), (MeterLimit{65, 10, true}));
    // Numbers that parse but are out of range are treated like text: they fall back to the default
    // and are not cut to the nearest bound.
    QCOMPARE(MeterLimits::instance().of(QStringLiteral("B")), MeterLimit{});
    // The evening and the night fall back to the day's limit.
    const MeterLimit c = MeterLimits::instance().of(QStringLiteral("C"));
    QVERIFY(c.byPeriod);
    QCOMPARE(c.limitFor(DayPeriod::Evening), 60.0);
    QCOMPARE(c.limitFor(DayPeriod::Night), 60.0);
}

// Counts requests over two rounds of the watch. Of 20 meters the ten with an even number alert, so
// a round is ten requests, in groups of at most kMaxInFlight.
void TestAlerts::offScreenMetersAreWatchedAtMostEveryTenSeconds() {
    QStringList meters;
    for (int i = 0; i < 20; ++i) {
        meters << QStringLiteral("W-%1").arg(i);
        // Every other meter alerts; the rest must cost nothing.
        MeterLimits::instance().set(meters.last(), {65, 10, i % 2 == 0});
    }
    // Declared before the watcher, whose clock reads it by reference: it must outlive the watcher,
    // and assigning to it is what moves time.
    qint64 now = 0;
    AlertWatcher watcher(kToken);
    // The real timer is stopped so that a tick comes just when the test asks for one; otherwise
    // the counts below would depend on the speed of the machine.
    watcher.findChild<QTimer *>("alertWatchTimer")->stop();
    watcher.setClock([&now] { return now; });
    watcher.setMeters(meters);
    // A timer's timeout cannot be emitted from outside its class, so it is invoked by name. This
    // runs what the watcher does on a tick, even with the timer stopped.
    const auto tick = [&] {
        QMetaObject::invokeMethod(watcher.findChild<QTimer *>("alertWatchTimer"), "timeout");
    };
    // Runs the event loop until the answers are in. A tick sent while requests are still out would
    // find fewer free places.
    const auto settle = [&] { QTRY_COMPARE(watcher.inFlight(), 0); };

    // Four at a time, each meter once.
    tick();
    QCOMPARE(watcher.inFlight(), AlertWatcher::kMaxInFlight);
    settle();
    // Groups of 4, 4 and 2 would cover the ten meters in three ticks. The spare ticks show that,
    // with the clock still at 0, none is asked a second time.
    for (int i = 0; i < 5; ++i) {
        tick();
        settle();
    }
    QList<RecordedRequest> requests = m_server.requestsTo("/get_data");
    QCOMPARE(requests.size(), 10);
    QSet<QString> asked;
    for (const RecordedRequest &request : requests) {
        asked.insert(deviceOf(request));
        QCOMPARE(Json::parse(request.body.constData()).value("rango", 0),
                 AlertWatcher::kReadingsPerRequest);
    }
    QCOMPARE(asked.size(), 10);
    for (const QString &serial : asked)
        QVERIFY(MeterLimits::instance().of(serial).alertsOn);

    // Not again before ten seconds.
    now = AlertWatcher::kWatchIntervalMs - 1;
    tick();
    QCOMPARE(watcher.inFlight(), 0);
    // Past the interval for the ten meters: a second round brings the total from 10 to 20, not
    // more, although there are ticks to spare.
    now = AlertWatcher::kWatchIntervalMs + 2000;
    for (int i = 0; i < 5; ++i) {
        tick();
        settle();
    }
    QCOMPARE(m_server.requestsTo("/get_data").size(), 20);

    // Alerts turned off: no longer watched.
    for (const QString &serial : meters)
        MeterLimits::instance().set(serial, {65, 10, false});
    // A minute on, the meters would be long due; nothing but the alerts being off can hold the
    // requests back.
    now += 60'000;
    tick();
    QCOMPARE(watcher.inFlight(), 0);
}

// With a service that does not answer, the requests must not pile up: 1,000 meters wait, and the
// number out stays at the bound.
void TestAlerts::stalledServiceHoldsAtFourRequests() {
    ScriptedAnswer never;
    never.neverAnswer = true;
    // Replaces the handler from init(); the connection is taken, but no reply frees a place.
    m_server.setHandler([never](const RecordedRequest &) { return never; });
    QStringList meters;
    for (int i = 0; i < 1000; ++i) {
        meters << QStringLiteral("S-%1").arg(i);
        MeterLimits::instance().set(meters.last(), {65, 10, true});
    }
    qint64 now = 0;
    AlertWatcher watcher(kToken);
    watcher.findChild<QTimer *>("alertWatchTimer")->stop();
    watcher.setClock([&now] { return now; });
    watcher.setMeters(meters);
    // Thirty ticks one second apart, so the meters already asked fall due again while their first
    // request is still out. Neither they nor the others may be sent.
    for (int i = 0; i < 30; ++i, now += 1000)
        QMetaObject::invokeMethod(watcher.findChild<QTimer *>("alertWatchTimer"), "timeout");
    QCOMPARE(watcher.inFlight(), AlertWatcher::kMaxInFlight);
    // Waits, because the requests reach the server through the event loop, later than the watcher
    // counts them as sent.
    QTRY_COMPARE(m_server.requestsTo("/get_data").size(), AlertWatcher::kMaxInFlight);
}

void TestAlerts::readingsShownOnACardSpareTheRequest() {
    MeterLimits::instance().set(QStringLiteral("C-1"), {65, 10, true});
    MeterLimits::instance().set(QStringLiteral("C-2"), {65, 10, true});
    qint64 now = 0;
    AlertWatcher watcher(kToken);
    auto *timer = watcher.findChild<QTimer *>("alertWatchTimer");
    timer->stop();
    watcher.setClock([&now] { return now; });
    watcher.setMeters({QStringLiteral("C-1"), QStringLiteral("C-2")});
    // Readings handed over by a card count as a check of the meter at clock time 0, just as an
    // answer to the watcher's own request would.
    watcher.takeReadings(QStringLiteral("C-1"), {{kStartMs, 50}});
    // Nine seconds later C-1 is still within its ten, while C-2 has not been looked at: one
    // request, for C-2.
    now = 9000;
    QMetaObject::invokeMethod(timer, "timeout");
    QTRY_COMPARE(watcher.inFlight(), 0);
    const QList<RecordedRequest> requests = m_server.requestsTo("/get_data");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(deviceOf(requests.first()), QStringLiteral("C-2"));
    // A meter the account no longer has is not judged.
    watcher.takeReadings(QStringLiteral("GONE"), readingsOf({{20, 90}}));
    // GONE is not in the list given to setMeters, so its 20 loud readings leave no judged time in
    // the monitor at all.
    QVERIFY(!watcher.monitor().newestJudgedMs(QStringLiteral("GONE")));
}

// Follows an alert the whole way: server, request, monitor, signal, console and log, with the
// meter's name filled in on the way.
void TestAlerts::watchedReadingsRaiseAndClear() {
    const QString serial = QStringLiteral("L-1");
    MeterLimits::instance().set(serial, {65, 10, true});
    MeterNames::instance().set(serial, {QStringLiteral("Obra Norte"), QString()});
    qint64 now = 0;
    AlertWatcher watcher(kToken);
    auto *timer = watcher.findChild<QTimer *>("alertWatchTimer");
    timer->stop();
    watcher.setClock([&now] { return now; });
    watcher.setMeters({serial});
    QList<AlertMonitor::Event> alerted;
    connect(&watcher, &AlertWatcher::alerted, this,
            [&alerted](const AlertMonitor::Event &event) { alerted.append(event); });
    ConsoleCapture console;

    // Every ten seconds the service is ten seconds on; the meter is loud for two minutes, then
    // quiet for two.
    qint64 serviceMs = kStartMs;
    // The watcher's clock and the service's time move together, ten seconds a step, so the meter
    // is due at each tick: 24 steps, 24 requests.
    for (int step = 0; step < 24; ++step, now += 10'000, serviceMs += 10'000) {
        // The level holds for a whole answer, also for the readings it shares with the one before.
        // At step 12 those shared seconds arrive again as 50 dB, but they were judged as loud
        // already and stay so.
        m_meterState[serial] = {serviceMs, step < 12 ? 75.0 : 50.0};
        QMetaObject::invokeMethod(timer, "timeout");
        QTRY_COMPARE(watcher.inFlight(), 0);
    }
    QCOMPARE(m_server.requestsTo("/get_data").size(), 24);
    QCOMPARE(alerted.size(), 2);
    const AlertMonitor::Event &first = alerted.at(0);
    const AlertMonitor::Event &second = alerted.at(1);
    QCOMPARE(first.kind, AlertMonitor::Event::Kind::Raised);
    QCOMPARE(second.kind, AlertMonitor::Event::Kind::Cleared);
    // The console gets the same words as the event's message, once for each event.
    QCOMPARE(console.lines(), (QStringList{first.message(), second.message()}));
    QVERIFY2(first.message().startsWith(QStringLiteral("Alerta: Obra Norte (L-1) lleva ")),
             qPrintable(first.message()));

    // Both are in the log, between the watch's beginning and its end, with the reading's time.
    const QList<AlertLog::Entry> logged = AlertLog::instance().entries();
    // Three and not four: the watcher is still alive, so the end of the watch has not been written
    // yet.
    QCOMPARE(logged.size(), 3);
    QCOMPARE(logged[0].kind, AlertLog::Entry::Kind::WatchStarted);
    // The time of writing comes from the entry itself, since the test cannot foresee it; the
    // comparison is then about the rest. The reading's time is checked on its own below.
    QCOMPARE(logged[1], AlertLog::Entry::of(first, logged[1].loggedMs));
    QCOMPARE(logged[2], AlertLog::Entry::of(second, logged[2].loggedMs));
    QCOMPARE(logged[1].readingMs, first.timeMs);
}

// The log notes when watching begins and ends, so that a silence in it can be told from a time
// when nobody was looking. What counts is whether at least one listed meter alerts, not how many
// do.
void TestAlerts::watchBeginsAndEndsInTheLog() {
    using Kind = AlertLog::Entry::Kind;
    const auto kinds = [] {
        QList<Kind> found;
        for (const AlertLog::Entry &entry : AlertLog::instance().entries())
            found << entry.kind;
        return found;
    };
    MeterLimits &limits = MeterLimits::instance();
    {
        // Lives in an inner block so that its destruction, which writes the last WatchStopped,
        // comes before the final check.
        AlertWatcher watcher(kToken);
        watcher.findChild<QTimer *>("alertWatchTimer")->stop();
        watcher.setMeters({QStringLiteral("A"), QStringLiteral("B")});
        // No meter alerts: nothing is watched, nothing written.
        QVERIFY(!watcher.isWatching());
        QCOMPARE(kinds(), QList<Kind>{});
        limits.set(QStringLiteral("A"), {65, 10, true});
        limits.set(QStringLiteral("B"), {65, 10, true});
        limits.set(QStringLiteral("A"), {65, 10, false});
        // Another account's meter changes nothing here.
        limits.set(QStringLiteral("OTHER"), {65, 10, true});
        // Four changes, one entry: A going on starts the watch, B joins it, and when A goes off B
        // still keeps it running. OTHER alerts but is not in this watcher's list.
        QCOMPARE(kinds(), QList<Kind>{Kind::WatchStarted});
        limits.set(QStringLiteral("B"), {65, 10, false});
        // B was the last listed meter with alerts, so turning it off ends the watch.
        QCOMPARE(kinds(), (QList<Kind>{Kind::WatchStarted, Kind::WatchStopped}));
        // The account's list now holds a meter that alerts.
        watcher.setMeters({QStringLiteral("A"), QStringLiteral("OTHER")});
        // No limit changed this time: the new list brings in OTHER, whose alerts were already on,
        // and that starts the watch again.
        QVERIFY(watcher.isWatching());
    }
    // The account closed.
    QCOMPARE(kinds(), (QList<Kind>{Kind::WatchStarted, Kind::WatchStopped, Kind::WatchStarted,
                                   Kind::WatchStopped}));
}

// Repeated failures of one meter must not fill the console: it is asked on each round as before,
// but told of once.
void TestAlerts::failedWatchIsToldOnce() {
    m_server.setHandler([](const RecordedRequest &) { return ScriptedAnswer::json("{}", 500); });
    MeterLimits::instance().set(QStringLiteral("F-1"), {65, 10, true});
    qint64 now = 0;
    AlertWatcher watcher(kToken);
    auto *timer = watcher.findChild<QTimer *>("alertWatchTimer");
    timer->stop();
    watcher.setClock([&now] { return now; });
    watcher.setMeters({QStringLiteral("F-1")});
    ConsoleCapture console;
    // Steps of exactly ten seconds: a meter is due again when the interval is reached, not just
    // once it is passed.
    for (int i = 0; i < 3; ++i, now += 10'000) {
        QMetaObject::invokeMethod(timer, "timeout");
        QTRY_COMPARE(watcher.inFlight(), 0);
    }
    QCOMPARE(m_server.requestsTo("/get_data").size(), 3);
    QCOMPARE(console.lines().size(), 1);
    QVERIFY2(
        console.lines().first().startsWith(QStringLiteral("No se pudo revisar el límite de F-1: ")),
        qPrintable(console.lines().first()));
}

// Drives the notifier with the tray ruled out, so the message has to appear inside the window
// whatever the desktop offers.
void TestAlerts::bannerWhereThereIsNoTray() {
    MyApp app;
    app.show();
    AlertNotifier *notifier = AlertNotifier::of(app.navigator());
    QVERIFY(notifier);
    notifier->setTrayAllowed(false);
    // Made with the first message.
    QVERIFY(!app.findChild<AlertBanner *>());
    // Measured before the first message, while the banner does not exist and takes no room.
    const int navigatorHeight = app.navigator()->height();

    notifier->notify(QStringLiteral("Límite superado: VSM-1"), QStringLiteral("Alerta: VSM-1 ..."),
                     true);
    auto *banner = app.findChild<AlertBanner *>();
    QVERIFY(banner && banner->isVisible());
    QCOMPARE(banner->message(), QStringLiteral("Alerta: VSM-1 ..."));
    // Above the screens, which make room for it.
    QTRY_VERIFY(app.navigator()->height() < navigatorHeight);
    // Compares the two geometries once the layout has settled: the banner lies wholly above the
    // navigator and covers none of the screen.
    QVERIFY(banner->geometry().bottom() <= app.navigator()->geometry().top());
    // A new message takes the place of the one shown; the button puts it away.
    notifier->notify(QStringLiteral("De nuevo bajo el límite: VSM-1"), QStringLiteral("Fin"),
                     false);
    QCOMPARE(banner->message(), QStringLiteral("Fin"));
    QTest::mouseClick(banner->findChild<QPushButton *>("alertBannerClose"), Qt::LeftButton);
    QVERIFY(!banner->isVisible());
    // The next message shows the same banner again; a meter's name in it is the user's text,
    // shown as typed.
    notifier->notify(QStringLiteral("Límite superado: VSM-2"),
                     QStringLiteral("Alerta: <b>Obra</b> (VSM-2)"), true);
    // Closing hides the banner and does not destroy it, so the pointer taken above is still good
    // and no second one piles up.
    QCOMPARE(app.findChildren<AlertBanner *>().size(), 1);
    QVERIFY(banner->isVisible());
    // A QLabel left to guess the format would take "<b>Obra</b>" for markup and show a bold "Obra"
    // without its tags.
    QCOMPARE(banner->findChild<QLabel *>("alertBannerText")->textFormat(), Qt::PlainText);
    QCOMPARE(banner->message(), QStringLiteral("Alerta: <b>Obra</b> (VSM-2)"));
    // It leads to the log.
    QSignalSpy toLog(notifier, &AlertNotifier::logRequested);
    QTest::mouseClick(banner->findChild<QPushButton *>("alertBannerLog"), Qt::LeftButton);
    QCOMPARE(toLog.size(), 1);
}

// A store that cannot be written (its file is a folder): the limit holds for the run, and the
// window says it will not last beyond it.
void TestAlerts::limitThatCannotBeStoredIsSaid() {
    const QString blocked = m_dir.filePath(QStringLiteral("blocked.ini"));
    QVERIFY(QDir().mkpath(blocked));
    MeterLimits::instance().useStoreFile(blocked);
    QVERIFY(!MeterLimits::instance().set(QStringLiteral("B-0"), {71, 5, true}));
    QCOMPARE(MeterLimits::instance().of(QStringLiteral("B-0")), (MeterLimit{71, 5, true}));

    MyApp root;
    root.resize(1300, 800);
    auto *screen = new SonometroScreen(QStringLiteral("B-1"), kToken);
    root.navigator()->push(screen);
    root.show();
    auto *button = screen->findChild<QPushButton *>("limitButton");
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    ModalDialog *dialog = root.findChild<ModalDialog *>("limitDialog");
    QVERIFY(dialog);
    dialog->findChild<QCheckBox *>("limitAlerts")->setChecked(true);
    QTest::keyClick(dialog->findChild<QPushButton *>("limitSave"), Qt::Key_Return);
    QVERIFY(dialog->isDismissed());
    QCOMPARE(button->text(), QStringLiteral("Límite: 65.0 dB · alertas activadas"));
    const auto said = root.statusNotifier()->current();
    QVERIFY(said);
    QCOMPARE(said->text, QStringLiteral("El límite de B-1 no se pudo guardar: rige solo hasta que "
                                        "cierres el cliente."));
    QCOMPARE(said->tone, StatusNotifier::Tone::Error);

    // A store that takes it says nothing.
    MeterLimits::instance().useStoreFile(m_dir.filePath(QStringLiteral("writable.ini")));
    QVERIFY(MeterLimits::instance().set(QStringLiteral("B-0"), {71, 5, true}));
}

// Goes through the dialog with the keyboard three times, cancelled, saved and opened again, and
// compares the store, the button's text and the chart after it.
void TestAlerts::limitDialogFromTheMeterScreen() {
    const QString serial = QStringLiteral("D-1");
    Navigator navigator;
    navigator.resize(1300, 800);
    auto *screen = new SonometroScreen(serial, kToken);
    navigator.push(screen);
    navigator.show();
    auto *button = screen->findChild<QPushButton *>("limitButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Límite: 65.0 dB · alertas desactivadas"));
    QCOMPARE(button->accessibleName(), QStringLiteral("Límite de ruido D-1"));
    // The meter has a limit of 65 dB by default, but with alerts off the chart draws no line for
    // it.
    QVERIFY(!screen->chart()->hasLimit());

    const auto openDialog = [&]() -> ModalDialog * {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        // A dismissed dialog can still be among the navigator's children when the next one opens,
        // so the search passes over it; taking the first match could return the old one.
        for (ModalDialog *dialog : navigator.findChildren<ModalDialog *>("limitDialog")) {
            if (!dialog->isDismissed())
                return dialog;
        }
        return nullptr;
    };

    // Cancelled: nothing changes.
    ModalDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), QStringLiteral("Límite de ruido de D-1"));
    // Changed before Escape on purpose: if cancelling saved anything, the stored limit would no
    // longer equal the default.
    dialog->findChild<QCheckBox *>("limitAlerts")->setChecked(true);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(dialog->isDismissed());
    QCOMPARE(MeterLimits::instance().of(serial), MeterLimit{});

    // Typed in and saved with Enter.
    dialog = openDialog();
    QVERIFY(dialog);
    auto *level = dialog->findChild<QDoubleSpinBox *>("limitLevel");
    auto *hold = dialog->findChild<QSpinBox *>("limitHold");
    QCOMPARE(level->value(), 65.0);
    QCOMPARE(hold->value(), 10);
    // Selects the old value so that the typed digits replace it instead of being added to it.
    level->selectAll();
    QTest::keyClicks(level, QStringLiteral("72.5"));
    hold->selectAll();
    QTest::keyClicks(hold, QStringLiteral("30"));
    dialog->findChild<QCheckBox *>("limitAlerts")->setChecked(true);
    dialog->findChild<QPushButton *>("limitSave")->setFocus();
    QTest::keyClick(dialog->findChild<QPushButton *>("limitSave"), Qt::Key_Return);
    QVERIFY(dialog->isDismissed());
    QCOMPARE(MeterLimits::instance().of(serial), (MeterLimit{72.5, 30, true}));
    QCOMPARE(button->text(), QStringLiteral("Límite: 72.5 dB · alertas activadas"));
    // One limit for the whole day needs a single step, which holds across the chart.
    QCOMPARE(screen->chart()->limitSteps().size(), 1);
    QCOMPARE(screen->chart()->limitSteps().first().limitDb, 72.5);

    // Opening again shows what was saved.
    dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QDoubleSpinBox *>("limitLevel")->value(), 72.5);
    QCOMPARE(dialog->findChild<QSpinBox *>("limitHold")->value(), 30);
    QVERIFY(dialog->findChild<QCheckBox *>("limitAlerts")->isChecked());
    dialog->dismiss();
}

// Turns limits by period on, has a bad set of hours refused, saves a good one and turns periods
// off again.
void TestAlerts::limitDialogByPeriod() {
    const QString serial = QStringLiteral("D-2");
    Navigator navigator;
    navigator.resize(1300, 800);
    auto *screen = new SonometroScreen(serial, kToken);
    navigator.push(screen);
    navigator.show();
    auto *button = screen->findChild<QPushButton *>("limitButton");
    const auto openDialog = [&]() -> ModalDialog * {
        ScreenDriver::click(button);
        for (ModalDialog *dialog : navigator.findChildren<ModalDialog *>("limitDialog")) {
            if (!dialog->isDismissed())
                return dialog;
        }
        return nullptr;
    };
    ModalDialog *dialog = openDialog();
    QVERIFY(dialog);
    auto *byPeriod = dialog->findChild<QCheckBox *>("limitByPeriod");
    auto *evening = dialog->findChild<QDoubleSpinBox *>("limitEvening");
    auto *nightStarts = dialog->findChild<QTimeEdit *>("periodNight");
    QVERIFY(byPeriod && evening && nightStarts);
    // The one-limit form: the periods are not shown.
    QVERIFY(!byPeriod->isChecked());
    QVERIFY(!evening->isVisible());
    // Taken while the form has just one limit, to show that the card grows to make room for the
    // fields of the periods.
    const int oneLimitHeight = dialog->card()->height();
    byPeriod->setChecked(true);
    QVERIFY(evening->isVisible() && nightStarts->isVisible());
    QVERIFY(dialog->card()->height() > oneLimitHeight);
    QCOMPARE(nightStarts->time(), QTime(23, 0));

    // Two periods that begin at once are refused where the user is; nothing is stored.
    dialog->findChild<QTimeEdit *>("periodEvening")->setTime(QTime(23, 0));
    dialog->findChild<QCheckBox *>("limitAlerts")->setChecked(true);
    ScreenDriver::click(dialog->findChild<QPushButton *>("limitSave"));
    QVERIFY(!dialog->isDismissed());
    auto *problem = dialog->findChild<QLabel *>("limitProblem");
    QVERIFY(problem->isVisible());
    QCOMPARE(problem->text(), QStringLiteral("Dos periodos no pueden empezar a la misma hora."));
    // The form held alerts on and a clashing hour, 23:00 for both evening and night. The refusal
    // has to keep all of it out of the store, the valid part included.
    QCOMPARE(MeterLimits::instance().of(serial), MeterLimit{});

    dialog->findChild<QTimeEdit *>("periodEvening")->setTime(QTime(20, 0));
    dialog->findChild<QDoubleSpinBox *>("limitLevel")->setValue(65);
    evening->setValue(55);
    dialog->findChild<QDoubleSpinBox *>("limitNight")->setValue(45);
    ScreenDriver::click(dialog->findChild<QPushButton *>("limitSave"));
    QVERIFY(dialog->isDismissed());
    MeterLimit expected{65, 10, true};
    expected.byPeriod = true;
    expected.eveningLimitDb = 55;
    expected.nightLimitDb = 45;
    QCOMPARE(MeterLimits::instance().of(serial), expected);
    // The hours belong to MeterLimits as a whole and not to a meter, so saving them from this
    // dialog sets them for the others too.
    QCOMPARE(MeterLimits::instance().periods().eveningStarts, QTime(20, 0));
    QCOMPARE(button->text(),
             QStringLiteral("Límites: día 65.0 · tarde 55.0 · noche 45.0 dB · alertas activadas"));

    // Opened again, it shows the periods; turned off, the one limit is the day's.
    dialog = openDialog();
    QVERIFY(dialog->findChild<QCheckBox *>("limitByPeriod")->isChecked());
    QCOMPARE(dialog->findChild<QDoubleSpinBox *>("limitNight")->value(), 45.0);
    dialog->findChild<QCheckBox *>("limitByPeriod")->setChecked(false);
    ScreenDriver::click(dialog->findChild<QPushButton *>("limitSave"));
    // Equal to a plain limit of 65 dB, since the evening's and night's levels do not count once
    // periods are off.
    QCOMPARE(MeterLimits::instance().of(serial), (MeterLimit{65, 10, true}));
    QCOMPARE(button->text(), QStringLiteral("Límite: 65.0 dB · alertas activadas"));
}

// The dashed line steps where a period begins within the chart's span, at each period's limit.
void TestAlerts::chartLineFollowsThePeriods() {
    const QString serial = QStringLiteral("D-3");
    MeterLimit limit{65, 10, true};
    limit.byPeriod = true;
    limit.eveningLimitDb = 55;
    limit.nightLimitDb = 45;
    MeterLimits::instance().set(serial, limit);
    SonometroScreen screen(serial, kToken);
    screen.resize(1300, 800);
    LevelChart *chart = screen.chart();
    const auto local = [](int hour, int minute) {
        return QDateTime(QDate(2026, 1, 15), QTime(hour, minute), Qt::LocalTime)
            .toMSecsSinceEpoch();
    };
    // The service sends the newest first: 18:50 to 23:10, one reading every ten minutes.
    QList<LevelChart::Sample> samples;
    // Counts down from the latest time to give the order of the service: 27 samples over 4 h 20
    // min, all at 50 dB, as the steps depend on the times and not on the levels.
    for (qint64 t = local(23, 10); t >= local(18, 50); t -= 600'000)
        samples.append({t, 50});
    chart->setSamples(samples);
    using Step = LevelChart::LimitStep;
    // The first step lies at the oldest sample, 18:50, with the limit of the period it falls in,
    // not at 07:00 when the day began. The others come where a period begins inside the span, in
    // rising order although the samples are not.
    QCOMPARE(chart->limitSteps(),
             (QList<Step>{{local(18, 50), 65}, {local(19, 0), 55}, {local(23, 0), 45}}));
    // New periods move the steps; alerts off take the line away.
    DayPeriods periods;
    periods.eveningStarts = QTime(20, 0);
    MeterLimits::instance().setPeriods(periods);
    // The same samples again, so that the difference in the steps comes from the new hour alone:
    // the evening's moves from 19:00 to 20:00.
    chart->setSamples(samples);
    QCOMPARE(chart->limitSteps(),
             (QList<Step>{{local(18, 50), 65}, {local(20, 0), 55}, {local(23, 0), 45}}));
    // Draws the chart into a picture, which runs its painting code with the stepped line although
    // the screen is not shown.
    QVERIFY(!chart->grab().isNull());
    limit.alertsOn = false;
    MeterLimits::instance().set(serial, limit);
    // No samples are handed over this time: the change in MeterLimits alone must reach the chart
    // and take the line away.
    QVERIFY(!chart->hasLimit());
    QVERIFY(chart->limitSteps().isEmpty());
}

// Supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT is declared
// in a source file, so its generated code has to be included after it.
QTEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
