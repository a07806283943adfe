/*
 * Checks a chart of decibel levels over time in two ways. The static helpers for colour bands,
 * axis steps and the spoken summary are called directly with tables of values, while the drawing
 * is rendered off screen and judged by counting pixels of a band's exact colour. Those counts work
 * only as long as nothing else in the chart is painted in a band's colour. The last test keeps one
 * chart alive and fires its timer by hand, to follow how the accessible description lags behind
 * the samples.
 */
#include "screens/devices_screens/level_chart.h"

#include "app/accessibility.h"

#include <QAccessible>
#include <QDateTime>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <limits>

using Band = LevelChart::Band;
using Sample = LevelChart::Sample;

namespace {
// Times are in milliseconds and need 64 bits: a year of 365 days is 31,536,000,000, far beyond a
// 32-bit int.
constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// Pixels of exactly this colour in the image.
int pixelsOf(const QImage &image, const QColor &color) {
    const QRgb wanted = color.rgb();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (line[x] | 0xff000000) == (wanted | 0xff000000);
    }
    return count;
}

// Draws a chart that is never shown: grab() paints it at the given size. The image it returns does
// not depend on the chart, which is destroyed on return.
QImage render(const QList<Sample> &samples, QSize size = {800, 500}) {
    LevelChart chart;
    chart.resize(size);
    chart.setSamples(samples);
    return chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
} // namespace

Q_DECLARE_METATYPE(Band)

class TestLevelChart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Accessibility::install(); }
    void bands_data();
    void bands();
    void timeAxis_data();
    void timeAxis();
    void valueStep_data();
    void valueStep();
    void segmentTakesTheColourOfItsFirstPoint_data();
    void segmentTakesTheColourOfItsFirstPoint();
    void degenerateDataDrawsWithoutLine_data();
    void degenerateDataDrawsWithoutLine();
    void summary_data();
    void summary();
    void summaryIsToldAtMostEveryFewSeconds();
};

// The limits are uneven: 55 is still Blue, and so is exactly 65, although 64.99 is Yellow and
// 65.01 is Red. The rows on both sides of each limit keep a change of < into <= from going
// unnoticed.
void TestLevelChart::bands_data() {
    QTest::addColumn<double>("level");
    QTest::addColumn<Band>("band");

    QTest::newRow("20") << 20.0 << Band::Blue;
    QTest::newRow("55") << 55.0 << Band::Blue;
    QTest::newRow("55.01") << 55.01 << Band::Yellow;
    QTest::newRow("60") << 60.0 << Band::Yellow;
    QTest::newRow("64.99") << 64.99 << Band::Yellow;
    QTest::newRow("65") << 65.0 << Band::Blue;
    QTest::newRow("65.01") << 65.01 << Band::Red;
    QTest::newRow("100") << 100.0 << Band::Red;
    QTest::newRow("below the axis") << -5.0 << Band::Blue;
    QTest::newRow("above the axis") << 140.0 << Band::Red;
    // NaN compares false with every number, so this row fixes the band that a level gets when no
    // comparison holds.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << Band::Blue;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << Band::Red;
}

void TestLevelChart::bands() {
    QFETCH(double, level);
    QFETCH(Band, band);
    QCOMPARE(LevelChart::bandOf(level), band);
    QCOMPARE(LevelChart::bandColor(level), LevelChart::colorOf(band));
}

// `span` and `step` are in milliseconds and `width` in pixels. The two rows of a minute differ
// only in width: a chart of 300 pixels has to widen the step from 10 to 30 seconds for its labels
// to fit.
void TestLevelChart::timeAxis_data() {
    QTest::addColumn<qint64>("span");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("format");
    QTest::addColumn<qint64>("step");

    QTest::newRow("1000 readings a second apart")
        << 999 * kSecond << 1200 << "HH:mm:ss" << 2 * kMinute;
    QTest::newRow("a minute") << kMinute << 1200 << "HH:mm:ss" << 10 * kSecond;
    QTest::newRow("a minute on a narrow chart") << kMinute << 300 << "HH:mm:ss" << 30 * kSecond;
    QTest::newRow("three hours") << 3 * kHour << 1200 << "HH:mm" << 15 * kMinute;
    QTest::newRow("two days of hours") << 2 * kDay << 1200 << "dd/MM HH:mm" << 6 * kHour;
    QTest::newRow("ten days") << 10 * kDay << 1200 << "dd/MM" << kDay;
    // Wide enough for a quarter's ticks and too narrow for a month's with any common face (the
    // test's font is the system's stand-in for DejaVu Sans where it is not installed).
    QTest::newRow("a year") << 365 * kDay << 900 << "MM/yyyy" << 91 * kDay;
}

void TestLevelChart::timeAxis() {
    QFETCH(qint64, span);
    QFETCH(int, width);
    QFETCH(QString, format);
    QFETCH(qint64, step);

    const QFont font(QStringLiteral("DejaVu Sans"), 10);
    const QFontMetrics metrics(font);
    // Deliberately not a round time: with 10:07:09 as the start, the first tick has to be moved
    // forward to a round one and cannot simply be the minimum.
    const qint64 first = QDateTime(QDate(2024, 3, 5), QTime(10, 7, 9)).toMSecsSinceEpoch();
    const LevelChart::TimeAxis axis =
        LevelChart::chooseTimeAxis(first, first + span, width, metrics);
    QCOMPARE(axis.format, format);
    QCOMPARE(axis.step, step);
    QCOMPARE(axis.min, first);
    QCOMPARE(axis.max, first + span);

    // The ticks lie in the range, fall on round local times, and their labels fit side by side.
    QVERIFY(axis.firstTick >= axis.min);
    // Together with the line above, this puts the first tick less than one step after the start,
    // so no round time at the left edge is skipped.
    QVERIFY(axis.firstTick < axis.min + axis.step);
    if (axis.step < kDay) {
        const QTime tick = QDateTime::fromMSecsSinceEpoch(axis.firstTick).time();
        // With a step of 2 minutes the first tick after 10:07:09 is 10:08:00, which is 36,480
        // seconds into the day and divides by 120. Steps of a day or more are not held to this
        // rule.
        QCOMPARE(tick.msecsSinceStartOfDay() % axis.step, 0);
    }
    // The 1 counts the first tick itself. For three hours with a step of 15 minutes, ticks run
    // from 10:15 to 13:00: 172 minutes divided by 15 gives 11, plus 1 makes 12.
    const qint64 ticks = (axis.max - axis.firstTick) / axis.step + 1;
    const int labelWidth = metrics.horizontalAdvance(
        QDateTime::fromMSecsSinceEpoch(axis.firstTick).toString(axis.format));
    QVERIFY2(ticks * labelWidth < width, qPrintable(QString::number(ticks)));
}

// The fewer ticks there is room for, the larger the step. Going from 16 ticks to 14 already moves
// it from 5 to 10.
void TestLevelChart::valueStep_data() {
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<double>("step");

    QTest::newRow("tall") << 16 << 5.0;
    QTest::newRow("window height") << 14 << 10.0;
    QTest::newRow("small") << 4 << 20.0;
    QTest::newRow("tiny") << 1 << 100.0;
}

void TestLevelChart::valueStep() {
    QFETCH(int, maxTicks);
    QFETCH(double, step);
    QCOMPARE(LevelChart::niceStep(LevelChart::kAxisMax - LevelChart::kAxisMin, maxTicks), step);
}

// The pairs rise and fall across the limits, so a segment coloured by its second point, or by its
// higher one, would fail at least one row.
void TestLevelChart::segmentTakesTheColourOfItsFirstPoint_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<Band>("drawn");

    QTest::newRow("blue to red") << 50.0 << 70.0 << Band::Blue;
    QTest::newRow("red to blue") << 70.0 << 50.0 << Band::Red;
    QTest::newRow("yellow to red") << 60.0 << 90.0 << Band::Yellow;
    QTest::newRow("exactly 65 is blue") << 65.0 << 90.0 << Band::Blue;
    QTest::newRow("exactly 55 is blue") << 55.0 << 60.0 << Band::Blue;
    QTest::newRow("just above 65 is red") << 65.01 << 30.0 << Band::Red;
}

void TestLevelChart::segmentTakesTheColourOfItsFirstPoint() {
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(Band, drawn);

    const qint64 t0 = QDateTime(QDate(2024, 3, 5), QTime(14, 0)).toMSecsSinceEpoch();
    const QImage image = render({{t0, from}, {t0 + kMinute, to}});
    // All three colours are counted in each row: the expected one must be plentiful and the others
    // entirely absent, so a segment that changes colour halfway fails as well.
    for (const Band band : {Band::Blue, Band::Yellow, Band::Red}) {
        const int count = pixelsOf(image, LevelChart::colorOf(band));
        if (band == drawn)
            QVERIFY2(count > 100, qPrintable(QString::number(count)));
        else
            QCOMPARE(count, 0);
    }
}

// `line` is judged by red pixels alone, so the rows that expect a line start at 70, a Red level.
void TestLevelChart::degenerateDataDrawsWithoutLine_data() {
    QTest::addColumn<QList<Sample>>("samples");
    QTest::addColumn<bool>("line");

    const qint64 t0 = QDateTime(QDate(2024, 3, 5), QTime(14, 0)).toMSecsSinceEpoch();
    QTest::newRow("no points") << QList<Sample>{} << false;
    QTest::newRow("one point") << QList<Sample>{{t0, 70}} << false;
    // Equal times give a time range of zero length, which must neither stop the drawing nor lose
    // the line.
    QTest::newRow("equal times, a vertical line")
        << QList<Sample>{{t0, 70}, {t0, 90}, {t0, 80}} << true;
    // The only real level has NaN on both sides, so there is no pair of points to join.
    QTest::newRow("not-a-number levels")
        << QList<Sample>{{t0, std::nan("")}, {t0 + kSecond, 70}, {t0 + 2 * kSecond, std::nan("")}}
        << false;
    // The segment would start at -500, a Blue level, so `false` here says that no red appears.
    QTest::newRow("below and above the axis")
        << QList<Sample>{{t0, -500}, {t0 + kSecond, 900}} << false;
}

void TestLevelChart::degenerateDataDrawsWithoutLine() {
    QFETCH(QList<Sample>, samples);
    QFETCH(bool, line);

    const QImage image = render(samples);
    QVERIFY(!image.isNull());
    const int red = pixelsOf(image, LevelChart::colorOf(Band::Red));
    QCOMPARE(red > 0, line);
    // A tiny chart leaves no room to plot and draws nothing but its background.
    QVERIFY(!render(samples, {10, 10}).isNull());
}

void TestLevelChart::summary_data() {
    QTest::addColumn<QList<Sample>>("samples"); // the newest first, as the service sends them
    QTest::addColumn<QString>("expected");

    const qint64 t0 = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)).toMSecsSinceEpoch();
    // Runs from the oldest sample to the newest, although the lists hold them the other way round:
    // t0 is the last entry and t0 + 2000 the first.
    const QString span = QStringLiteral("del 05/03/2024 14:07:09 al 05/03/2024 14:07:11");
    QTest::newRow("no readings") << QList<Sample>{} << "SN-1: sin lecturas";
    // The latest level comes from the first entry, and 47.256 is rounded to 47.26.
    QTest::newRow("one band") << QList<Sample>{{t0 + 2000, 47.256}, {t0 + 1000, 40}, {t0, 50}}
                              << "SN-1: 3 lecturas, " + span +
                                     "; último nivel 47.26 dB; mínimo 40.00 dB, máximo 50.00 dB;"
                                     " bandas: hasta 55 dB";
    // The bands are listed from the lowest up, whatever the order of the samples, and 55 falls
    // into the lowest one.
    QTest::newRow("all three bands, oldest last")
        << QList<Sample>{{t0 + 2000, 70}, {t0 + 1000, 60}, {t0, 55}}
        << "SN-1: 3 lecturas, " + span +
               "; último nivel 70.00 dB; mínimo 55.00 dB, máximo 70.00 dB;"
               " bandas: hasta 55 dB, de 55 a 65 dB, más de 65 dB";
    // The NaN still counts as one of the 3 readings but takes no part in the minimum, maximum or
    // bands. Being the newest, it also removes the part about the latest level; the 66 before it
    // is not used instead.
    QTest::newRow("a level that is not a number")
        << QList<Sample>{{t0 + 2000, std::numeric_limits<double>::quiet_NaN()},
                         {t0 + 1000, 66},
                         {t0, 30}}
        << "SN-1: 3 lecturas, " + span +
               "; mínimo 30.00 dB, máximo 66.00 dB; bandas: hasta 55 dB, más de 65 dB";
}

void TestLevelChart::summary() {
    QFETCH(QList<Sample>, samples);
    QFETCH(QString, expected);
    QCOMPARE(LevelChart::summary(QStringLiteral("SN-1"), samples), expected);
}

void TestLevelChart::summaryIsToldAtMostEveryFewSeconds() {
    LevelChart chart;
    chart.setSubject(QStringLiteral("SN-1"));
    chart.setAccessibleName(QStringLiteral("Gráfica de nivel SN-1"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&chart);
    QCOMPARE(accessible->role(), QAccessible::Chart);
    // Asks the interface again at each call, so every check below sees the description as it is at
    // that moment.
    const auto description = [&] { return accessible->text(QAccessible::Description); };
    QCOMPARE(description(), QStringLiteral("SN-1: sin lecturas"));

    auto *timer = chart.findChild<QTimer *>(QStringLiteral("levelChartSummaryTimer"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), LevelChart::kSummaryIntervalMs);
    // Guards the constant itself: the comparison above would still pass if both the timer and the
    // constant became very short.
    QVERIFY(LevelChart::kSummaryIntervalMs >= 3000);

    // The first samples are told at once; those that follow wait for the interval to pass.
    const QList<Sample> first{{1000, 50}};
    const QList<Sample> second{{2000, 60}};
    const QList<Sample> third{{3000, 70}};
    chart.setSamples(first);
    QCOMPARE(description(), LevelChart::summary(QStringLiteral("SN-1"), first));
    chart.setSamples(second);
    chart.setSamples(third);
    // Neither of the two later updates is told yet, though the chart already has their samples.
    QCOMPARE(description(), LevelChart::summary(QStringLiteral("SN-1"), first));
    // Emits the timer's signal by name, so the test need not wait out the interval. What is told
    // next is the third list; the second is never announced.
    QMetaObject::invokeMethod(timer, "timeout");
    QCOMPARE(description(), LevelChart::summary(QStringLiteral("SN-1"), third));
}

// The charts are widgets and need the QApplication this macro creates, even though they are never
// shown.
QTEST_MAIN(TestLevelChart)
#include "tst_level_chart.moc"
