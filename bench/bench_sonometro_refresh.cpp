// One refresh of the sound-meter screen with 1000 readings, step by step as the screen does it:
// the answer judged and decoded, the reading records, the chart points, the chart updated and
// painted. Compared with the bare JSON parse of the same body.

#include "base/protocol/api_protocol.h"
#include "screens/devices_screens/level_chart.h"
#include "screens/devices_screens/sonometro_info.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace {
constexpr int kReadings = 1000;
constexpr QSize kChartSize(1284, 660); // the chart's size in the 1300 x 800 window

// Builds the body newest reading first, one second apart: i = 0 is 5/3/2024 14:07:09 and i = 999
// is 13:50:30 of the same day. Nothing in it is random or read from the clock, so runs can be
// compared.
QByteArray thousandReadings() {
    const QDateTime newest(QDate(2024, 3, 5), QTime(14, 7, 9));
    QByteArray body = "[";
    for (int i = 0; i < kReadings; ++i) {
        if (i > 0)
            body += ',';
        // A slow wave of about 377 readings carries a quicker one of about 44, and the level stays
        // between 29 and 91; i = 0 gives 60.00.
        const double level = 60 + 25 * std::sin(i / 60.0) + 6 * std::sin(i / 7.0);
        // The level goes out as a quoted string, the id as a bare number. Day, month and hour have
        // no leading zero.
        body += QStringLiteral(R"({"data":"%1","id":%2,"location":"40.4168,-3.7038","time":"%3"})")
                    .arg(QString::number(level, 'f', 2))
                    .arg(i + 1)
                    .arg(newest.addSecs(-i).toString(QStringLiteral("d/M/yyyy H:mm:ss")))
                    .toUtf8();
    }
    return body + ']';
}
} // namespace

// The body is made once, before the benchmarks, so its cost is in no figure. What fullRefresh
// takes beyond refreshWithoutPainting is mainly the sample list, the chart update and the drawing.
class BenchSonometroRefresh : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_body = thousandReadings(); }
    void bareJsonParse();
    void fullRefresh();
    void refreshWithoutPainting();
    void paintOnly();
    void readTimesOnly();

private:
    QByteArray m_body;
};

void BenchSonometroRefresh::bareJsonParse() {
    QBENCHMARK {
        const Json parsed = Json::parse(m_body.constBegin(), m_body.constEnd());
        QCOMPARE(parsed.size(), size_t(kReadings));
    }
}

void BenchSonometroRefresh::fullRefresh() {
    const RawAnswer answer{200, "application/json; charset=utf-8", m_body};
    // Made and sized outside the timed block, so each pass updates a chart that already exists.
    LevelChart chart;
    chart.resize(kChartSize);
    QImage canvas(kChartSize, QImage::Format_ARGB32_Premultiplied);
    QBENCHMARK {
        const ApiResult<Json> judged =
            ApiProtocol::interpretAnswer(ApiProtocol::ResultForm::List, answer);
        const std::vector<Json> elements(judged.value().begin(), judged.value().end());
        const auto readings = SonometroScreen::DeviceData::listFromJson(elements);
        QList<LevelChart::Sample> samples;
        samples.reserve(readings.value().size());
        for (const auto &reading : readings.value()) {
            const auto point = SonometroScreen::DataPoint::fromDeviceData(reading);
            samples.append({point.value().time.toMSecsSinceEpoch(), point.value().level});
        }
        chart.setSamples(std::move(samples));
        chart.render(&canvas);
    }
}

// Each reading that converts adds 1 to the count, so the check fails if even one of the 1000 is
// rejected.
void BenchSonometroRefresh::refreshWithoutPainting() {
    const RawAnswer answer{200, "application/json; charset=utf-8", m_body};
    QBENCHMARK {
        const ApiResult<Json> judged =
            ApiProtocol::interpretAnswer(ApiProtocol::ResultForm::List, answer);
        const std::vector<Json> elements(judged.value().begin(), judged.value().end());
        const auto readings = SonometroScreen::DeviceData::listFromJson(elements);
        int points = 0;
        for (const auto &reading : readings.value())
            points += SonometroScreen::DataPoint::fromDeviceData(reading).isOk();
        QCOMPARE(points, kReadings);
    }
}

// Everything up to setSamples is done once beforehand, so render alone is timed, over the same
// samples in each pass.
void BenchSonometroRefresh::paintOnly() {
    const RawAnswer answer{200, "application/json; charset=utf-8", m_body};
    const ApiResult<Json> judged =
        ApiProtocol::interpretAnswer(ApiProtocol::ResultForm::List, answer);
    const std::vector<Json> elements(judged.value().begin(), judged.value().end());
    const auto readings = SonometroScreen::DeviceData::listFromJson(elements);
    QList<LevelChart::Sample> samples;
    for (const auto &reading : readings.value()) {
        const auto point = SonometroScreen::DataPoint::fromDeviceData(reading).value();
        samples.append({point.time.toMSecsSinceEpoch(), point.level});
    }
    LevelChart chart;
    chart.resize(kChartSize);
    chart.setSamples(samples);
    QImage canvas(kChartSize, QImage::Format_ARGB32_Premultiplied);
    QBENCHMARK {
        chart.render(&canvas);
    }
}

// Parses one fixed time as often as a refresh has readings, so the figure can be set against the
// whole refresh. Checking the sum keeps the calls from being dropped as unused work; at about
// 1.7e12 ms each it reaches 1.7e15, well within qint64.
void BenchSonometroRefresh::readTimesOnly() {
    QBENCHMARK {
        qint64 sum = 0;
        for (int i = 0; i < kReadings; ++i)
            sum += SonometroScreen::DeviceData::parseCustomDate(QStringLiteral("5/3/2024 14:07:09"))
                       .toMSecsSinceEpoch();
        QVERIFY(sum != 0);
    }
}

QTEST_MAIN(BenchSonometroRefresh)
#include "bench_sonometro_refresh.moc"
