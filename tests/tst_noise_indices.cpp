#include "base/records/noise_indices.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {
// Readings one second apart from 09:05:01, in list order.
QList<TimedLevel> series(const QList<double> &levels) {
    const QDateTime start(QDate(2026, 12, 15), QTime(9, 5, 1));
    QList<TimedLevel> readings;
    for (qsizetype i = 0; i < levels.size(); ++i)
        readings.append({start.addSecs(i), levels[i]});
    return readings;
}

QList<double> oneToN(int n) {
    QList<double> levels;
    for (int i = 1; i <= n; ++i)
        levels.append(i);
    return levels;
}
} // namespace

class TestNoiseIndices : public QObject {
    Q_OBJECT

private slots:
    void figures_data();
    void figures();
    void noReadingsGiveNothing();
    void spanIsTheEarliestAndLatestTime();
    void extremeLevelsStayFinite();
};

void TestNoiseIndices::figures_data() {
    QTest::addColumn<QList<double>>("levels");
    QTest::addColumn<double>("leq");
    QTest::addColumn<double>("lmax");
    QTest::addColumn<double>("lmin");
    QTest::addColumn<double>("l10");
    QTest::addColumn<double>("l90");

    // Leq = 10·log10((10^4 + 10^8) / 2) = 10·log10(50,005,000) = 76.990 dB, where the arithmetic
    // mean is 60: 17 dB apart. Two readings: L10 has rank ceil(0.9·2) = 2 (the higher), L90 rank
    // ceil(0.1·2) = 1 (the lower).
    QTest::newRow("40 and 80 dB") << QList<double>{40, 80} << 76.9901 << 80.0 << 40.0 << 80.0
                                  << 40.0;
    // The order of the list does not matter.
    QTest::newRow("80 and 40 dB") << QList<double>{80, 40} << 76.9901 << 80.0 << 40.0 << 80.0
                                  << 40.0;
    // One loud second in four: Leq = 10·log10((10^9 + 3·10^3) / 4) = 10·log10(250,000,750)
    // = 83.979 dB, mean 45. Ranks: L10 ceil(0.9·4) = 4 → 90, L90 ceil(0.1·4) = 1 → 30.
    QTest::newRow("one loud reading in four")
        << QList<double>{30, 90, 30, 30} << 83.9794 << 90.0 << 30.0 << 90.0 << 30.0;
    // Leq = 10·log10((10^5 + 10^5.3) / 2) = 10·log10(149,763.1) = 51.754 dB (mean 51.5).
    QTest::newRow("50 and 53 dB") << QList<double>{50, 53} << 51.7540 << 53.0 << 50.0 << 53.0
                                  << 50.0;
    // A constant level is its own Leq and every index.
    QTest::newRow("constant") << QList<double>{55, 55, 55, 55, 55} << 55.0 << 55.0 << 55.0 << 55.0
                              << 55.0;
    QTest::newRow("single reading")
        << QList<double>{47.256} << 47.256 << 47.256 << 47.256 << 47.256 << 47.256;
    // 1..10 dB: Σ 10^(k/10) = 43.759, mean 4.3759, Leq = 10·log10(4.3759) = 6.4107 dB.
    // L10 rank ceil(0.9·10) = 9 → 9 dB (only 10 exceeds it: 10 % of the readings);
    // L90 rank ceil(0.1·10) = 1 → 1 dB (9 readings of 10 exceed it).
    QTest::newRow("1 to 10 dB") << oneToN(10) << 6.4107 << 10.0 << 1.0 << 9.0 << 1.0;
    QList<double> tenToOne = oneToN(10);
    std::reverse(tenToOne.begin(), tenToOne.end());
    QTest::newRow("10 to 1 dB") << tenToOne << 6.4107 << 10.0 << 1.0 << 9.0 << 1.0;
    // 1..100: L10 rank ceil(0.9·100) = 90 → 90, L90 rank 10 → 10. Σ 10^(k/10) is geometric:
    // r·(r^100 − 1)/(r − 1) with r = 10^0.1 = 1.2589, = 4.862 · 10^10; the mean 4.862 · 10^8
    // gives Leq = 86.868 dB, far above the arithmetic mean of 50.5.
    QTest::newRow("1 to 100 dB") << oneToN(100) << 86.8683 << 100.0 << 1.0 << 90.0 << 10.0;
    // 11 readings: L10 rank ceil(0.9·11) = ceil(9.9) = 10 → 10, L90 rank ceil(1.1) = 2 → 2.
    // Σ 10^(k/10) = 43.759 + 12.589 = 56.348, mean 5.1225, Leq = 7.0949 dB.
    QTest::newRow("1 to 11 dB") << oneToN(11) << 7.0949 << 11.0 << 1.0 << 10.0 << 2.0;
}

void TestNoiseIndices::figures() {
    QFETCH(QList<double>, levels);
    QFETCH(double, leq);
    QFETCH(double, lmax);
    QFETCH(double, lmin);
    QFETCH(double, l10);
    QFETCH(double, l90);

    const std::optional<NoiseIndices> indices = NoiseIndices::of(series(levels));
    QVERIFY(indices);
    QVERIFY2(std::abs(indices->leq - leq) < 1e-4,
             qPrintable(QString::number(indices->leq, 'f', 6)));
    QCOMPARE(indices->lmax, lmax);
    QCOMPARE(indices->lmin, lmin);
    QCOMPARE(indices->l10, l10);
    QCOMPARE(indices->l90, l90);
    QCOMPARE(indices->count, levels.size());
}

void TestNoiseIndices::noReadingsGiveNothing() {
    QVERIFY(!NoiseIndices::of({}));
}

void TestNoiseIndices::spanIsTheEarliestAndLatestTime() {
    // Newest first, as the service sends them, with one reading out of place.
    const QDateTime t0(QDate(2026, 12, 15), QTime(9, 5, 1));
    const QList<TimedLevel> readings = {
        {t0.addSecs(999), 50}, {t0.addSecs(998), 50}, {t0, 50}, {t0.addSecs(500), 50}};
    const std::optional<NoiseIndices> indices = NoiseIndices::of(readings);
    QVERIFY(indices);
    QCOMPARE(indices->first, t0);
    QCOMPARE(indices->last, t0.addSecs(999));
    QCOMPARE(indices->count, 4);
}

void TestNoiseIndices::extremeLevelsStayFinite() {
    // Levels the service may send (any finite decimal) overflow a plain 10^(L/10).
    const std::optional<NoiseIndices> huge = NoiseIndices::of(series({1e300, 0}));
    QVERIFY(huge && std::isfinite(huge->leq));
    QCOMPARE(huge->leq, 1e300); // 1e300 + 10·log10(1/2) is 1e300 in a double
    const std::optional<NoiseIndices> spread = NoiseIndices::of(series({-1e308, 1e308}));
    QVERIFY(spread && std::isfinite(spread->leq));
    const std::optional<NoiseIndices> negative = NoiseIndices::of(series({-10, -10}));
    QVERIFY(negative);
    QVERIFY(std::abs(negative->leq + 10) < 1e-9);
}

QTEST_GUILESS_MAIN(TestNoiseIndices)
#include "tst_noise_indices.moc"
