/*
 * Draws levels in dB over time as a line coloured by band, with a dashed limit line, and puts the
 * samples into words for assistive technology. setSamples stores the list, takes its time range,
 * asks the limit function for its steps over that range and requests a repaint. paintEvent then
 * works out the layout anew from the stored samples and steps, using chooseTimeAxis for both the
 * curve and the limit so that they share one time scale. A single-shot timer limits how often new
 * samples change the worded summary; repaints do not wait for it.
 */
#include "screens/devices_screens/level_chart.h"

#include "app/accessibility.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>

namespace {
constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// Tick steps a reader counts in, shortest first.
constexpr std::array kTimeSteps = {
    kSecond,    2 * kSecond,    5 * kSecond,    10 * kSecond,    15 * kSecond,    30 * kSecond,
    kMinute,    2 * kMinute,    5 * kMinute,    10 * kMinute,    15 * kMinute,    30 * kMinute,
    kHour,      2 * kHour,      3 * kHour,      6 * kHour,       12 * kHour,      kDay,
    2 * kDay,   7 * kDay,       14 * kDay,      30 * kDay,       91 * kDay,       182 * kDay,
    365 * kDay, 2 * 365 * kDay, 5 * 365 * kDay, 10 * 365 * kDay, 100 * 365 * kDay};

// A span shown with a single tick on each side when all samples share one moment.
constexpr qint64 kPaddingForOneMoment = 30 * kSecond;

constexpr int kLabelGap = 48; // between two time labels
constexpr int kMargin = 16;
constexpr qreal kLineWidth = 2.0;

// Gives a label just enough to tell ticks apart. The day is added once a span of more than 24
// hours repeats the same clock times: a 6-hour step over 2 days gives "dd/MM HH:mm", but over 20
// hours "HH:mm".
QString formatFor(qint64 step, qint64 span) {
    if (step < kMinute || span < kHour)
        return QStringLiteral("HH:mm:ss");
    if (step < kDay)
        return span > kDay ? QStringLiteral("dd/MM HH:mm") : QStringLiteral("HH:mm");
    if (step < 28 * kDay)
        return QStringLiteral("dd/MM");
    if (step < 365 * kDay)
        return QStringLiteral("MM/yyyy");
    return QStringLiteral("yyyy");
}

// C++ division rounds towards zero, so a negative quotient with a remainder is lowered by one: -7
// / 2 gives -3, and this gives -4. Times before 1970 need this to round the same way as later
// ones. b must not be zero.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Counts the decimals needed to write the step exactly, up to three: 20 needs 0, 2.5 needs 1
// because 25 is whole, 0.25 needs 2. The tolerance absorbs binary rounding in the product.
int decimalsFor(double step) {
    int decimals = 0;
    while (decimals < 3 && std::abs(step * std::pow(10.0, decimals) -
                                    std::round(step * std::pow(10.0, decimals))) > 1e-9)
        ++decimals;
    return decimals;
}
} // namespace

LevelChart::Band LevelChart::bandOf(double level) {
    if (level > kYellowAbove && level < kRedAbove)
        return Band::Yellow;
    if (level > kRedAbove)
        return Band::Red;
    return Band::Blue; // also NaN, which compares false with everything
}

QColor LevelChart::colorOf(Band band) {
    switch (band) {
    case Band::Yellow:
        return QColor(0xE8, 0xB4, 0x00);
    case Band::Red:
        return QColor(0xD3, 0x2F, 0x2F);
    case Band::Blue:
        break;
    }
    return QColor(0x1E, 0x63, 0xD6);
}

QColor LevelChart::bandColor(double level) {
    return colorOf(bandOf(level));
}

LevelChart::TimeAxis LevelChart::chooseTimeAxis(qint64 first, qint64 last, int width,
                                                const QFontMetrics &metrics) {
    TimeAxis axis;
    axis.min = std::min(first, last);
    axis.max = std::max(first, last);
    // Widening a zero span keeps max above min, which paintEvent relies on when it divides by the
    // difference.
    if (axis.max == axis.min) {
        axis.min -= kPaddingForOneMoment;
        axis.max += kPaddingForOneMoment;
    }
    const qint64 span = axis.max - axis.min;
    const QDateTime sample = QDateTime::fromMSecsSinceEpoch(axis.min);
    // Ticks fall on round local times (whole minutes, local midnight...).
    const qint64 offset = qint64(sample.offsetFromUtc()) * kSecond;

    // Takes the shortest step whose ticks fit; if none does, the longest stays. With a span of one
    // hour, 800 pixels and 100 for a label with its gap, 8 ticks fit: 5 minutes would give 12, so
    // 10 minutes is chosen with 6. The format depends on the step, so the label is measured anew
    // each time.
    for (const qint64 step : kTimeSteps) {
        axis.step = step;
        axis.format = formatFor(step, span);
        const int labelWidth = metrics.horizontalAdvance(sample.toString(axis.format)) + kLabelGap;
        const qint64 maxTicks = std::max<qint64>(2, std::max(width, 1) / labelWidth);
        if (span / step <= maxTicks)
            break;
    }
    // Rounds the start up to a multiple of the step in local time, then turns it back to UTC.
    // Subtracting 1 first keeps a start that is already on a tick: with a step of 60000, 60000
    // stays and 61000 becomes 120000.
    axis.firstTick = (floorDiv(axis.min + offset - 1, axis.step) + 1) * axis.step - offset;
    return axis;
}

double LevelChart::niceStep(double range, int maxTicks) {
    // Written so that NaN is caught along with zero and negative ranges, for which the logarithm
    // below has no usable value.
    if (!(range > 0))
        return 1;
    const double rough = range / std::max(1, maxTicks);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    // The first factor that reaches the rough step wins. A range of 100 with 6 ticks gives a rough
    // step of 16.7 and a magnitude of 10, hence 20. The small tolerance keeps a rough step that is
    // already round from moving up a factor.
    for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (factor * magnitude >= rough - 1e-12)
            return factor * magnitude;
    }
    return 10 * magnitude;
}

LevelChart::LevelChart(QWidget *parent)
    : QWidget(parent)
    , m_summaryTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("levelChart"));
    // Qt does not clear the background with this attribute set, so paintEvent must fill the whole
    // widget, and does so before it can return.
    setAttribute(Qt::WA_OpaquePaintEvent);
    Accessibility::setRole(this, QAccessible::Chart);
    m_summaryTimer->setObjectName(QStringLiteral("levelChartSummaryTimer"));
    m_summaryTimer->setSingleShot(true);
    m_summaryTimer->setInterval(kSummaryIntervalMs);
    // A timeout with a change waiting publishes it and starts another interval; with none waiting,
    // the timer stays stopped and the next setSamples updates at once.
    connect(m_summaryTimer, &QTimer::timeout, this, [this] {
        if (m_summaryPending) {
            updateSummary();
            m_summaryTimer->start();
        }
    });
    updateSummary();
}

void LevelChart::setSubject(const QString &subject) {
    m_subject = subject;
    updateSummary();
}

QString LevelChart::summary(const QString &subject, const QList<Sample> &samples) {
    const QString prefix = subject.isEmpty() ? QString() : subject + QStringLiteral(": ");
    QList<double> levels;
    for (const Sample &sample : samples) {
        if (std::isfinite(sample.level))
            levels.append(sample.level);
    }
    if (samples.isEmpty())
        return prefix + QStringLiteral("sin lecturas");

    // Found by comparing times, so list order does not matter here. The list is not empty at this
    // point, so both iterators can be dereferenced.
    const auto [first, last] =
        std::minmax_element(samples.cbegin(), samples.cend(),
                            [](const Sample &a, const Sample &b) { return a.time < b.time; });
    const QString format = QStringLiteral("dd/MM/yyyy HH:mm:ss");
    QString text = prefix + QStringLiteral("%1 lecturas, del %2 al %3")
                                .arg(samples.size())
                                .arg(QDateTime::fromMSecsSinceEpoch(first->time).toString(format),
                                     QDateTime::fromMSecsSinceEpoch(last->time).toString(format));
    const auto level = [](double value) { return QString::number(value, 'f', 2); };
    // The first element of the list is reported as the latest level, so callers need to pass the
    // newest sample first.
    if (std::isfinite(samples.first().level))
        text += QStringLiteral("; último nivel %1 dB").arg(level(samples.first().level));
    if (!levels.isEmpty()) {
        const auto [lowest, highest] = std::minmax_element(levels.cbegin(), levels.cend());
        text += QStringLiteral("; mínimo %1 dB, máximo %2 dB").arg(level(*lowest), level(*highest));
    }
    QStringList bands;
    const auto reaches = [&samples](Band band) {
        return std::any_of(samples.cbegin(), samples.cend(),
                           [band](const Sample &sample) { return bandOf(sample.level) == band; });
    };
    if (reaches(Band::Blue))
        bands << QStringLiteral("hasta 55 dB");
    if (reaches(Band::Yellow))
        bands << QStringLiteral("de 55 a 65 dB");
    if (reaches(Band::Red))
        bands << QStringLiteral("más de 65 dB");
    return text + QStringLiteral("; bandas: ") + bands.join(QStringLiteral(", "));
}

void LevelChart::updateSummary() {
    m_summaryPending = false;
    setAccessibleDescription(summary(m_subject, m_samples));
}

void LevelChart::setSamples(QList<Sample> samples) {
    m_samples = std::move(samples);
    // With no samples m_first and m_last keep their old values, so code that uses them checks
    // m_samples first.
    if (!m_samples.isEmpty()) {
        const auto [lo, hi] =
            std::minmax_element(m_samples.cbegin(), m_samples.cend(),
                                [](const Sample &a, const Sample &b) { return a.time < b.time; });
        m_first = lo->time;
        m_last = hi->time;
    }
    updateLimitSteps();
    update();
    if (m_summaryTimer->isActive()) {
        m_summaryPending = true;
    } else {
        updateSummary();
        m_summaryTimer->start();
    }
}

void LevelChart::setLimit(LimitSteps steps) {
    m_limit = std::move(steps);
    updateLimitSteps();
    update();
}

void LevelChart::updateLimitSteps() {
    if (!m_limit) {
        m_limitSteps.clear();
        return;
    }
    // With no period to cover, the steps are asked for the present moment, so an empty chart can
    // still show a limit.
    if (m_samples.isEmpty()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        m_limitSteps = m_limit(now, now);
    } else {
        m_limitSteps = m_limit(m_first, m_last);
    }
}

void LevelChart::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);

    const QFontMetrics metrics = fontMetrics();
    const QColor axisColor(0x55, 0x55, 0x55);
    const QColor gridColor(0xE4, 0xE4, 0xE4);

    // Vertical axis labels decide the left margin.
    const int maxYTicks = std::max(2, (height() - 2 * kMargin - metrics.height()) / 40);
    const double yStep = niceStep(kAxisMax - kAxisMin, maxYTicks);
    const int yDecimals = decimalsFor(yStep);
    const int yLabelWidth =
        metrics.horizontalAdvance(QString::number(kAxisMax, 'f', yDecimals)) + 8;
    const QRectF plot(kMargin + yLabelWidth, kMargin, width() - 2 * kMargin - yLabelWidth,
                      height() - 2 * kMargin - metrics.height() - 6);
    if (plot.width() <= 1 || plot.height() <= 1)
        return;

    auto yOf = [&](double level) {
        return plot.bottom() - (level - kAxisMin) / (kAxisMax - kAxisMin) * plot.height();
    };

    painter.setPen(axisColor);
    // The slight excess lets the top line through when repeated addition of yStep ends a hair
    // above kAxisMax.
    for (double v = kAxisMin; v <= kAxisMax + yStep * 1e-9; v += yStep) {
        const qreal y = yOf(v);
        painter.setPen(gridColor);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(axisColor);
        const QString label = QString::number(v, 'f', yDecimals);
        painter.drawText(
            QRectF(kMargin, y - metrics.height(), yLabelWidth - 8, 2 * metrics.height()),
            Qt::AlignRight | Qt::AlignVCenter, label);
    }

    if (!m_samples.isEmpty()) {
        const TimeAxis axis = chooseTimeAxis(m_first, m_last, int(plot.width()), metrics);
        const double xScale = plot.width() / double(axis.max - axis.min);
        auto xOf = [&](qint64 time) { return plot.left() + double(time - axis.min) * xScale; };

        for (qint64 tick = axis.firstTick; tick <= axis.max; tick += axis.step) {
            const qreal x = xOf(tick);
            painter.setPen(gridColor);
            painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            painter.setPen(axisColor);
            const QString label = QDateTime::fromMSecsSinceEpoch(tick).toString(axis.format);
            const int w = metrics.horizontalAdvance(label);
            const qreal left = std::clamp<qreal>(x - w / 2.0, 0, width() - w);
            painter.drawText(QPointF(left, plot.bottom() + 6 + metrics.ascent()), label);
        }

        // Runs of segments of one colour are drawn as one polyline, for clean joins.
        painter.save();
        // Cuts off levels beyond the axis, with a line's width to spare so that a curve running
        // along the edge keeps its full thickness.
        painter.setClipRect(plot.adjusted(-kLineWidth, -kLineWidth, kLineWidth, kLineWidth));
        painter.setRenderHint(QPainter::Antialiasing);
        QPolygonF run;
        Band runBand = Band::Blue;
        auto flush = [&] {
            if (run.size() >= 2) {
                QPen pen(colorOf(runBand), kLineWidth);
                pen.setJoinStyle(Qt::RoundJoin);
                pen.setCapStyle(Qt::FlatCap);
                painter.setPen(pen);
                painter.drawPolyline(run);
            }
            run.clear();
        };
        for (qsizetype i = 0; i + 1 < m_samples.size(); ++i) {
            const Sample &from = m_samples[i];
            const Sample &to = m_samples[i + 1];
            // A non-finite level leaves a gap: the run ends here, and the next segment with two
            // finite levels starts a new one.
            if (!std::isfinite(from.level) || !std::isfinite(to.level)) {
                flush();
                continue;
            }
            // A segment takes the band of whichever of its samples comes first in the list. For
            // four samples in blue, blue, yellow, yellow, points 1 to 3 are drawn in blue and 3 to
            // 4 in yellow: the new run starts from the point the old one ended on, so the line has
            // no break.
            const Band band = bandOf(from.level);
            if (band != runBand || run.isEmpty()) {
                flush();
                runBand = band;
                run.append(QPointF(xOf(from.time), yOf(from.level)));
            }
            run.append(QPointF(xOf(to.time), yOf(to.level)));
        }
        flush();
        painter.restore();
    }

    if (!m_limitSteps.isEmpty()) {
        painter.save();
        // A step line: level by level, joined where one gives way to the next. A level beyond
        // the axis is not drawn, as the chart draws no level beyond it.
        painter.setPen(QPen(QColor(0x7a, 0x14, 0x11), 1, Qt::DashLine));
        const auto shown = [](double limitDb) {
            return limitDb >= kAxisMin && limitDb <= kAxisMax;
        };
        std::optional<TimeAxis> axis;
        // The arguments are the same as for the curve, so the steps line up with it.
        if (!m_samples.isEmpty())
            axis = chooseTimeAxis(m_first, m_last, int(plot.width()), metrics);
        const auto xOfStep = [&](qint64 time) {
            // Without samples there is no time scale: every change falls on the left edge and the
            // last level runs across the whole width.
            if (!axis)
                return plot.left();
            const double x = plot.left() + double(time - axis->min) * plot.width() /
                                               double(axis->max - axis->min);
            return std::clamp<qreal>(x, plot.left(), plot.right());
        };
        for (qsizetype i = 0; i < m_limitSteps.size(); ++i) {
            const double limitDb = m_limitSteps[i].limitDb;
            // The first level starts at the left edge whatever its fromMs; each level ends where
            // the next starts, and the last at the right edge.
            const qreal from = i == 0 ? plot.left() : xOfStep(m_limitSteps[i].fromMs);
            const qreal to =
                i + 1 < m_limitSteps.size() ? xOfStep(m_limitSteps[i + 1].fromMs) : plot.right();
            if (!shown(limitDb))
                continue;
            painter.drawLine(QPointF(from, yOf(limitDb)), QPointF(to, yOf(limitDb)));
            if (i > 0 && shown(m_limitSteps[i - 1].limitDb))
                painter.drawLine(QPointF(from, yOf(m_limitSteps[i - 1].limitDb)),
                                 QPointF(from, yOf(limitDb)));
        }
        painter.restore();
    }

    painter.setPen(axisColor);
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
}
