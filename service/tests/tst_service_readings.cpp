// Readings: a meter's last readings and their range, meters that fall silent, day reports.
#include "service_test_case.h"

#include "base/records/reading.h"
#include "demo_seed.h"
#include "meter_silence.h"

#include <QRegularExpression>
#include <QScopeGuard>
// The tests steer the service through two things: m_now, the clock it answers by, and
// m_api->setSilences(), which makes chosen meters fall silent. Tests that set silences clear them
// again with a scope guard, since a failed check returns early.
class TestServiceReadings : public ServiceTestCase {
    Q_OBJECT

private slots:
    void readings_data();
    void readings();
    void readingsRange_data();
    void readingsRange();
    void silentMeterReadings_data();
    void silentMeterReadings();
    void silentMeterReport();
    void report();
    void reportRefusals_data();
    void reportRefusals();
};

void TestServiceReadings::readings_data() {
    QTest::addColumn<int>("rango");
    QTest::newRow("one") << 1;
    QTest::newRow("thousand") << 1000;
    QTest::newRow("most") << 5000;
}

// Asks through the client's ApiRest, so the answer is checked both as raw JSON and through the
// client's own Reading functions. Each row needs m_now to begin at 12:00:05 on 15 June 2026,
// although the row itself moves it on by 10 seconds near its end.
void TestServiceReadings::readings() {
    QFETCH(int, rango);
    const auto result = await<ListResult>([&](auto done) {
        ApiRest().getDeviceData(m_demo.token, "VSM-1002", rango, nullptr, done);
    });
    QVERIFY(result && result->isOk());
    const std::vector<Json> &list = result->value();
    QCOMPARE(static_cast<int>(list.size()), rango);

    // Exactly one decimal, also for whole levels: "60.0" and not "60".
    const QRegularExpression decimal(QStringLiteral("^\\d+\\.\\d$"));
    // Day, month, year and then the time, without leading zeros. The groups therefore go into
    // QDate in reverse order: 3, 2, 1.
    const QRegularExpression timeForm(
        QStringLiteral("^(\\d+)/(\\d+)/(\\d{4}) (\\d+):(\\d+):(\\d+)$"));
    for (int i = 0; i < rango; ++i) {
        const Json &reading = list[static_cast<std::size_t>(i)];
        // Exactly the four fields checked below, so a further field in the answer would fail the
        // test.
        QCOMPARE(reading.size(), 4u);
        QVERIFY(reading["data"].is_string());
        QVERIFY(reading["id"].is_number_integer());
        QVERIFY(reading["location"].is_string());
        QVERIFY(reading["time"].is_string());
        const QString data = QString::fromStdString(reading["data"].get<std::string>());
        QVERIFY2(decimal.match(data).hasMatch(), qPrintable(data));

        // Newest first, one second apart, in the service's local time.
        const QDateTime expected = m_now.addSecs(-i);
        // A reading's id is its time in seconds since the epoch, so ids fall by one from entry to
        // entry.
        QCOMPARE(reading["id"].get<qint64>(), expected.toSecsSinceEpoch());
        const auto m = timeForm.match(QString::fromStdString(reading["time"].get<std::string>()));
        QVERIFY(m.hasMatch());
        const QDateTime read(
            QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt()),
            QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()));
        QCOMPARE(read, expected);
    }
    QCOMPARE(jtext(list[0]["time"]), jtext("15/6/2026 12:0:5"));

    // The client's own readers take every reading: fields, times and levels.
    const auto records = Reading::readAll<Reading::Fields>(list, &Reading::checkFields);
    QVERIFY2(records.isOk(), records.isOk() ? "" : qPrintable(records.error().description));
    QCOMPARE(records.value().size(), rango);
    QCOMPARE(Reading::parseTime(records.value().constFirst().time).value(), m_now);
    for (const Reading::Fields &record : records.value()) {
        const ApiResult<QDateTime> time = Reading::parseTime(record.time);
        QVERIFY2(time.isOk(), qPrintable(record.time));
        QVERIFY(Reading::parseLevel(record.data).isOk());
    }

    // The same seconds read the same levels later on.
    m_now = m_now.addSecs(10);
    const auto later = await<ListResult>([&](auto done) {
        // Ten seconds on, the reading that was newest is at index 10. Asking for 10 more makes
        // that index exist even when rango is 1 (11 readings), and the cap keeps the row of 5000
        // within the allowed range.
        ApiRest().getDeviceData(m_demo.token, "VSM-1002", std::min(rango + 10, 5000), nullptr,
                                done);
    });
    QVERIFY(later && later->isOk());
    QVERIFY(later->value().size() > 10u);
    QCOMPARE(jtext(later->value()[10]["data"]), jtext(list[0]["data"]));
}

// The values are pasted into the request as raw JSON text, so they can take forms that an int
// parameter could not, such as a string, null or a number too large for 64 bits. 10.0 is refused
// too, although its value is whole: the type has to be an integer.
void TestServiceReadings::readingsRange_data() {
    QTest::addColumn<QByteArray>("rango");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("negative") << QByteArray("-1");
    QTest::newRow("above 5000") << QByteArray("5001");
    QTest::newRow("huge") << QByteArray("99999999999999999999");
    QTest::newRow("text") << QByteArray(R"("10")");
    QTest::newRow("float") << QByteArray("10.0");
    QTest::newRow("null") << QByteArray("null");
}

void TestServiceReadings::readingsRange() {
    QFETCH(QByteArray, rango);
    const Exchange answer =
        post("/get_data", R"({"device_id":"VSM-1001","rango":)" + rango + "}", m_demo.token);
    QCOMPARE(answer.status, 400);
    QVERIFY(answer.isErrorObject());
}

// VSM-1004:600:240 (the demo's): second t is silent when t mod 600 >= 360. While silent, the
// meter's readings are the ones it took before, newest first: the answer at the last second
// before the silence. Outside the silence, the answer of a meter that never falls silent.
void TestServiceReadings::silentMeterReadings_data() {
    QTest::addColumn<int>("at");     // seconds into a cycle
    QTest::addColumn<int>("newest"); // the newest reading's second, into the same cycle
    QTest::newRow("cycle begins") << 0 << 0;
    QTest::newRow("before") << 200 << 200;
    QTest::newRow("last before the silence") << 359 << 359;
    QTest::newRow("first silent second") << 360 << 359;
    QTest::newRow("during") << 480 << 359;
    QTest::newRow("last silent second") << 599 << 359;
    // 600 mod 600 is 0, so the silence ends here and the newest reading jumps from second 359 to
    // second 600.
    QTest::newRow("next cycle begins") << 600 << 600;
    QTest::newRow("after") << 601 << 601;
}

void TestServiceReadings::silentMeterReadings() {
    QFETCH(int, at);
    QFETCH(int, newest);
    // Takes the silences away again even when a check fails and returns early.
    const auto restore = qScopeGuard([this] { m_api->setSilences({}); });
    // Integer division rounds the clock down to a multiple of 600, the start of a cycle, so that
    // at and newest count from there.
    const qint64 cycle = m_now.toSecsSinceEpoch() / 600 * 600;
    const QByteArray body = R"({"device_id":"VSM-1004","rango":5})";

    MeterSilences silences;
    silences.set(DemoSeed::silentMeter());
    m_api->setSilences(silences);
    m_now = QDateTime::fromSecsSinceEpoch(cycle + at);
    const Exchange silent = post("/get_data", body, m_demo.token);
    QCOMPARE(silent.status, 200);
    const Json readings = silent.json();
    QVERIFY(readings.is_array() && readings.size() == 5u);
    // At second 480 of the cycle, for example, the meter has been silent since 360, so its newest
    // reading is the one of second 359.
    QCOMPARE(readings[0]["id"].get<qint64>(), cycle + newest);
    QCOMPARE(jtext(readings[0]["time"]), jtext(QDateTime::fromSecsSinceEpoch(cycle + newest)
                                                   .toString(QStringLiteral("d/M/yyyy H:m:s"))
                                                   .toStdString()));

    // The same as a meter that never falls silent answers at that second.
    m_api->setSilences({});
    m_now = QDateTime::fromSecsSinceEpoch(cycle + newest);
    const Exchange then = post("/get_data", body, m_demo.token);
    QCOMPARE(then.status, 200);
    // Comparing the whole bodies covers all five readings: during the silence they are those of
    // seconds 359 down to 355, with the same levels, ids and times.
    QCOMPARE(silent.body, then.body);

    // Other meters are not silenced.
    m_api->setSilences(silences);
    m_now = QDateTime::fromSecsSinceEpoch(cycle + at);
    const Exchange other = post("/get_data", R"({"device_id":"VSM-1001","rango":1})", m_demo.token);
    QCOMPARE(other.json()[0]["id"].get<qint64>(), cycle + at);
}

// The day report leaves the silent seconds out: fewer seconds measured, still a report.
void TestServiceReadings::silentMeterReport() {
    const auto restore = qScopeGuard([this] { m_api->setSilences({}); });
    const QByteArray body = R"({"device_id":"VSM-1004","fecha":"2026-06-15 00:00:00.000"})";
    // Asked for before silences are set, as the report to compare with. The date is today by
    // m_now, so it covers the day so far.
    const Exchange whole = post("/get_report_data", body, m_demo.token);
    QCOMPARE(whole.status, 200);
    MeterSilences silences;
    silences.set(DemoSeed::silentMeter());
    m_api->setSilences(silences);
    const Exchange gaps = post("/get_report_data", body, m_demo.token);
    QCOMPARE(gaps.status, 200);
    QVERIFY(gaps.body.startsWith("%PDF-"));
    // The same day and meter give a different report once seconds are left out.
    QVERIFY(gaps.body != whole.body);

    // A day that so far is all silence has no data yet.
    silences.set(MeterSilence{"VSM-1004", 2'000'000'000, 1'999'999'999});
    m_api->setSilences(silences);
    QCOMPARE(post("/get_report_data", body, m_demo.token).status, 404);
}

void TestServiceReadings::report() {
    // The day before m_now, so the report covers a finished day.
    const Exchange answer =
        post("/get_report_data", R"({"device_id":"VSM-1001","fecha":"2026-06-14 00:00:00.000"})",
             m_demo.token);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.contentType, QByteArray("application/pdf"));
    QVERIFY(answer.body.startsWith("%PDF-"));
    QVERIFY(answer.body.size() > 1000);

    // Today so far.
    const Exchange today =
        post("/get_report_data", R"({"device_id":"VSM-1001","fecha":"2026-06-15 00:00:00.000"})",
             m_demo.token);
    QCOMPARE(today.status, 200);
    QVERIFY(today.body.startsWith("%PDF-"));
}

// A date in the right form but without data yet gives 404. One that does not follow yyyy-MM-dd
// HH:mm:ss.zzz exactly, or is no date at all, gives 400.
void TestServiceReadings::reportRefusals_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    QTest::newRow("tomorrow")
        << QByteArray(R"({"device_id":"VSM-1001","fecha":"2026-06-16 00:00:00.000"})") << 404;
    QTest::newRow("next year")
        << QByteArray(R"({"device_id":"VSM-1001","fecha":"2027-01-01 00:00:00.000"})") << 404;
    QTest::newRow("date only") << QByteArray(R"({"device_id":"VSM-1001","fecha":"2026-06-14"})")
                               << 400;
    QTest::newRow("day first")
        << QByteArray(R"({"device_id":"VSM-1001","fecha":"14-06-2026 00:00:00.000"})") << 400;
    QTest::newRow("iso T") << QByteArray(
                                  R"({"device_id":"VSM-1001","fecha":"2026-06-14T00:00:00.000"})")
                           << 400;
    // The digits fit the pattern but there is no such month, so matching the form alone would not
    // be enough.
    QTest::newRow("month 13")
        << QByteArray(R"({"device_id":"VSM-1001","fecha":"2026-13-01 00:00:00.000"})") << 400;
    QTest::newRow("no millis") << QByteArray(
                                      R"({"device_id":"VSM-1001","fecha":"2026-06-14 00:00:00"})")
                               << 400;
    QTest::newRow("number") << QByteArray(R"({"device_id":"VSM-1001","fecha":20260614})") << 400;
    QTest::newRow("no fecha") << QByteArray(R"({"device_id":"VSM-1001"})") << 400;
    // Date and serial are both good here; 403 comes from the meter not being demo's.
    QTest::newRow("another's meter")
        << QByteArray(R"({"device_id":"VSM-3004","fecha":"2026-06-14 00:00:00.000"})") << 403;
    QTest::newRow("gateway") << QByteArray(
                                    R"({"device_id":"VGW-2001","fecha":"2026-06-14 00:00:00.000"})")
                             << 404;
}

void TestServiceReadings::reportRefusals() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // VSM-3004 belongs to someone else for the "another's meter" row.
    static const Session other = newAccount("reporter");
    // The function runs once per row, so the account and the link are kept in statics and made
    // just once. linked is set after the check on the answer: if adding fails, QCOMPARE returns
    // first and the next row tries again.
    static bool linked = false;
    if (!linked) {
        const Json add = {{"device_id", "VSM-3004"},
                          {"userOwner", other.userName.toStdString()},
                          {"name", "x"},
                          {"userDeviceData", other.userDeviceData.toStdString()},
                          {"type", "Sonometro"}};
        QCOMPARE(post("/add_device", QByteArray::fromStdString(add.dump()), other.token).status,
                 200);
        linked = true;
    }
    const Exchange answer = post("/get_report_data", body, m_demo.token);
    QCOMPARE(answer.status, status);
    QVERIFY(answer.isErrorObject());
}

QTEST_MAIN(TestServiceReadings)
#include "tst_service_readings.moc"
