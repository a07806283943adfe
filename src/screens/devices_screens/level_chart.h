#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QFontMetrics;
class QTimer;

// A line chart of sound levels over time: a date-time horizontal axis fitted to the data, a
// fixed 20-100 vertical axis, and each stretch of line in the noise-band colour of the point it
// starts from.
//
// Drawn with QPainter rather than Qt Charts: Qt Charts 6.4 can colour only the markers of a
// series per point, never its line segments; it is also GPL-only and deprecated upstream, and
// this widget keeps the client on LGPL Qt modules.
class LevelChart final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LevelChart)

public:
    struct Sample {
        qint64 time = 0; // milliseconds since the epoch
        double level = 0;
    };

    enum class Band { Blue, Yellow, Red };

    static constexpr double kAxisMin = 20;
    static constexpr double kAxisMax = 100;
    static constexpr double kYellowAbove = 55;
    static constexpr double kRedAbove = 65;

    // Yellow above 55 and below 65, red above 65, blue otherwise: 55 or less, exactly 65 and a
    // level that is not a number are blue.
    static Band bandOf(double level);
    static QColor bandColor(double level);
    static QColor colorOf(Band band);

    // How the horizontal axis shows the span from `first` to `last` (milliseconds since the
    // epoch) on `width` pixels: ticks every `step` from `firstTick`, aligned to local time,
    // labelled with a QDateTime format that fits the step.
    struct TimeAxis {
        qint64 min = 0;
        qint64 max = 0; // always greater than min
        qint64 firstTick = 0;
        qint64 step = 0;
        QString format;
    };
    static TimeAxis chooseTimeAxis(qint64 first, qint64 last, int width,
                                   const QFontMetrics &metrics);

    // A step of 1, 2, 2.5 or 5 times a power of ten that gives at most `maxTicks` intervals.
    static double niceStep(double range, int maxTicks);

    // The accessible description is brought up to date at most this often.
    static constexpr int kSummaryIntervalMs = 5000;

    explicit LevelChart(QWidget *parent = nullptr);

    // The line goes through the samples in list order.
    void setSamples(QList<Sample> samples);
    const QList<Sample> &samples() const { return m_samples; }

    // The meter's noise limit, drawn as a dashed line while its alerts are on: the level in force
    // from each moment on, the first from before the chart's start. One step for a single
    // limit; with limits by period, a step wherever a period begins, so that the line follows
    // the periods across the chart's time span.
    struct LimitStep {
        qint64 fromMs = 0;
        double limitDb = 0;
        friend bool operator==(const LimitStep &, const LimitStep &) = default;
    };
    // The steps from `fromMs` to `toMs`; asked again whenever the span changes.
    using LimitSteps = std::function<QList<LimitStep>(qint64 fromMs, qint64 toMs)>;
    void setLimit(LimitSteps steps);
    bool hasLimit() const { return bool(m_limit); }
    // The steps over the span the chart shows now: its samples' times, or, without samples, the
    // present moment.
    const QList<LimitStep> &limitSteps() const { return m_limitSteps; }

    // What the chart is of (the meter's serial number), for its summary.
    void setSubject(const QString &subject);

    // The chart in words, for assistive technology: its subject, the span of the samples'
    // times, the last level (the first sample, the newest as the service sends them), the
    // lowest and highest levels and the bands the levels reach.
    static QString summary(const QString &subject, const QList<Sample> &samples);

    QSize minimumSizeHint() const override { return {320, 200}; }
    QSize sizeHint() const override { return {800, 500}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateSummary();
    void updateLimitSteps();

    QList<Sample> m_samples;
    QString m_subject;
    LimitSteps m_limit;
    QList<LimitStep> m_limitSteps;
    // Samples come every few seconds and a screen reader would read every new description:
    // the first is told at once, later ones at most once per kSummaryIntervalMs.
    QTimer *m_summaryTimer;
    bool m_summaryPending = false;
    qint64 m_first = 0; // the time range of m_samples
    qint64 m_last = 0;
};
