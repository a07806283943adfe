/*
 * Builds one meter's day of per-second levels, summarises it and draws it as a one-page report.
 * DayLevels::compute produces the levels, LevelStatistics::of reduces them to figures, and
 * renderDayReport sets up a PDF page and passes both to paintDayReport, which places title, chart,
 * legend and table from top to bottom. Silent seconds stay in the vector as NaN, so that an index
 * is still the number of seconds since local midnight; the calculations skip them. The painting
 * code takes the statistics as given, so they must come from the same levels as the chart.
 */
#include "day_report.h"

#include "meter_silence.h"
#include "meter_simulator.h"

#include <QBuffer>
#include <QDateTime>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
// These limits drive both the minute counts and the chart colours. The legend texts and the table
// headings spell out 55 and 65 themselves, and the grid loop spells out 20 and 100, so a change
// here has to be made there too.
constexpr double kQuietLimit = 55;
constexpr double kLoudLimit = 65;
constexpr double kChartFloor = 20;
constexpr double kChartCeiling = 100;

const QColor kQuietColour(0x1e, 0x6f, 0xd9);
const QColor kNoisyColour(0xe0, 0xb0, 0x00);
const QColor kLoudColour(0xd6, 0x2a, 0x2a);

// The chart's colour for a level, by band: above 55 and below 65 yellow, above 65 red, the rest
// blue.
QColor bandColour(double level) {
    if (level > kQuietLimit && level < kLoudLimit)
        return kNoisyColour;
    if (level > kLoudLimit)
        return kLoudColour;
    return kQuietColour;
}

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double> &sorted, double fraction) {
    // With four values, 0.90 gives ceil(3.6) = 4 and so the highest, 0.50 gives rank 2, and 0.10
    // gives rank 1, the lowest. The vector must not be empty, since the clamp needs an upper bound
    // of at least 1; LevelStatistics::of returns before calling this when it has no readings.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * sorted.size()));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Of the levels that are readings (not NaN); NaN when there is none.
double energyMean(const double *begin, const double *end) {
    double sum = 0;
    int count = 0;
    for (const double *p = begin; p != end; ++p) {
        if (std::isnan(*p))
            continue;
        // Decibels are logarithmic, so the mean is taken over powers and turned back at the end:
        // 60 and 70 dB give (10^6 + 10^7) / 2, which is 67.4 dB and not 65.
        sum += std::pow(10.0, *p / 10);
        ++count;
    }
    return count == 0 ? std::nan("") : 10 * std::log10(sum / count);
}

QString decibels(double value) {
    return QStringLiteral("%1 dB").arg(value, 0, 'f', 1);
}
} // namespace

LevelStatistics LevelStatistics::of(const std::vector<double> &all) {
    LevelStatistics stats;
    std::vector<double> levels;
    levels.reserve(all.size());
    // NaN has to go before the sort: it compares false with everything, which breaks the ordering
    // std::sort relies on.
    std::copy_if(all.cbegin(), all.cend(), std::back_inserter(levels),
                 [](double level) { return !std::isnan(level); });
    // With no readings all the figures stay zero; a seconds count of 0 is what tells this apart
    // from measured values, and the report then prints "sin datos".
    if (levels.empty())
        return stats;
    stats.seconds = static_cast<int>(levels.size());
    stats.laeq = energyMean(levels.data(), levels.data() + levels.size());
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    stats.lamin = sorted.front();
    stats.lamax = sorted.back();
    // A level exceeded 10 % of the time has 90 % of the readings at or below it, so L10 is the
    // 90th percentile and L90 the 10th.
    stats.l10 = percentile(sorted, 0.90);
    stats.l50 = percentile(sorted, 0.50);
    stats.l90 = percentile(sorted, 0.10);
    const auto above = [&](double limit) {
        // Each reading stands for one second, so 90 of them make 1.5 minutes. A level equal to the
        // limit is not counted, and the minutes above 65 are also part of those above 55.
        return static_cast<double>(std::count_if(levels.begin(), levels.end(),
                                                 [limit](double l) { return l > limit; })) /
               60.0;
    };
    stats.minutesAbove55 = above(kQuietLimit);
    stats.minutesAbove65 = above(kLoudLimit);
    return stats;
}

DayLevels DayLevels::compute(const QString &serial, QDate day, qint64 upTo) {
    return compute(serial, day, upTo, MeterSilences());
}

int DayLevels::measured() const {
    return static_cast<int>(std::count_if(levels.cbegin(), levels.cend(),
                                          [](double level) { return !std::isnan(level); }));
}

DayLevels DayLevels::compute(const QString &serial, QDate day, qint64 upTo,
                             const MeterSilences &silences) {
    DayLevels result{serial, day, {}};
    // Both ends are local midnights, so a day on which the clocks change has 82,800 or 90,000
    // seconds rather than 86,400.
    const qint64 start = day.startOfDay().toSecsSinceEpoch();
    const qint64 end = std::min(day.addDays(1).startOfDay().toSecsSinceEpoch(), upTo);
    // A day that begins at or after `upTo` has no levels yet.
    if (end <= start)
        return result;
    result.levels.reserve(static_cast<std::size_t>(end - start));
    for (qint64 t = start; t < end; ++t) {
        // The simulator gets the absolute second and the seconds elapsed since midnight. The
        // latter is capped at the last second of an ordinary day: in a 25-hour day, second 88,000
        // is passed as 86,399.
        result.levels.push_back(
            silences.isSilent(serial, t)
                ? std::nan("")
                : MeterSimulator::level(serial, t,
                                        static_cast<int>(std::min<qint64>(t - start, 86'399))));
    }
    return result;
}

namespace {

// The margins for the axis labels are measured in the painter's current font, so the caller sets
// the body font first.
void drawChart(QPainter &p, const QRectF &area, const DayLevels &day) {
    const QFontMetricsF metrics(p.font(), p.device());
    const QRectF plot = area.adjusted(metrics.horizontalAdvance(QStringLiteral("100 dB")) + 8, 4,
                                      -4, -(metrics.height() + 8));
    const auto yOf = [&](double level) {
        // Levels outside the scale are drawn on its edge. Within it, 60 dB gives (60 - 20) / 80 =
        // 0.5, half the plot's height, subtracted from the bottom because y grows downwards.
        const double clamped = std::clamp(level, kChartFloor, kChartCeiling);
        return plot.bottom() -
               (clamped - kChartFloor) / (kChartCeiling - kChartFloor) * plot.height();
    };
    const auto xOfMinute = [&](double minute) {
        return plot.left() + minute / 1440.0 * plot.width();
    };

    // Grid, band limits and axes.
    p.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 0.5));
    for (int level = 20; level <= 100; level += 10) {
        p.drawLine(QPointF(plot.left(), yOf(level)), QPointF(plot.right(), yOf(level)));
        p.setPen(Qt::black);
        p.drawText(QRectF(area.left(), yOf(level) - metrics.height() / 2,
                          plot.left() - area.left() - 4, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1 dB").arg(level));
        // The label needed a black pen; the next grid line is grey again.
        p.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 0.5));
    }
    for (int hour = 0; hour <= 24; hour += 3) {
        const double x = xOfMinute(hour * 60);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(Qt::black);
        p.drawText(QRectF(x - 30, plot.bottom() + 4, 60, metrics.height()), Qt::AlignCenter,
                   QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0')));
        p.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 0.5));
    }
    for (const double limit : {kQuietLimit, kLoudLimit}) {
        // The half decibel moves the value into the band above the limit, so the line at 55 is
        // yellow and the one at 65 red.
        p.setPen(QPen(bandColour(limit + 0.5), 0.8, Qt::DashLine));
        p.drawLine(QPointF(plot.left(), yOf(limit)), QPointF(plot.right(), yOf(limit)));
    }
    p.setPen(QPen(Qt::black, 0.8));
    p.drawRect(plot);

    // One point per minute (its energy mean); each stretch takes the colour of its first point.
    // A minute without a reading (the meter was silent) is a gap in the line.
    std::vector<QPointF> points;
    std::vector<double> minuteLevels;
    const std::size_t count = day.levels.size();
    // The last minute of a running day may be incomplete: 90 levels give two points, the second
    // averaged over 30 seconds.
    for (std::size_t first = 0; first < count; first += 60) {
        const std::size_t last = std::min(count, first + 60);
        const double level = energyMean(day.levels.data() + first, day.levels.data() + last);
        minuteLevels.push_back(level);
        // A silent minute still gets a point, with a placeholder height that is not drawn, so that
        // `points` and `minuteLevels` keep the same indices.
        points.emplace_back(xOfMinute(static_cast<double>(first) / 60.0),
                            std::isnan(level) ? 0.0 : yOf(level));
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (std::isnan(minuteLevels[i]))
            continue;
        // A minute with a reading after it starts a line to that one. The last minute of a stretch
        // needs nothing more, as the previous line ends there, while a minute with silence on both
        // sides would leave no trace and is drawn as a thicker dot.
        const bool before = i > 0 && !std::isnan(minuteLevels[i - 1]);
        const bool after = i + 1 < points.size() && !std::isnan(minuteLevels[i + 1]);
        if (after) {
            p.setPen(QPen(bandColour(minuteLevels[i]), 0.9));
            p.drawLine(points[i], points[i + 1]);
        } else if (!before) {
            p.setPen(QPen(bandColour(minuteLevels[i]), 2));
            p.drawPoint(points[i]);
        }
    }
}

// `at` is the top left corner of the first entry and, being a copy, moves right as entries are
// drawn: 18 units of colour bar, a gap of 6, the text, then 24 before the next entry.
void drawLegend(QPainter &p, QPointF at) {
    const QFontMetricsF metrics(p.font(), p.device());
    const struct {
        QColor colour;
        QString text;
    } entries[] = {{kQuietColour, QStringLiteral("≤ 55 dB")},
                   {kNoisyColour, QStringLiteral("55 – 65 dB")},
                   {kLoudColour, QStringLiteral("> 65 dB")}};
    for (const auto &entry : entries) {
        p.fillRect(QRectF(at.x(), at.y() + metrics.height() / 2 - 2, 18, 4), entry.colour);
        p.setPen(Qt::black);
        p.drawText(QPointF(at.x() + 24, at.y() + metrics.ascent()), entry.text);
        at.rx() += 24 + metrics.horizontalAdvance(entry.text) + 24;
    }
}

} // namespace

QByteArray renderDayReport(const DayLevels &day, const LevelStatistics &stats) {
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block destroys the painter and then the writer, which completes the document
        // in the buffer before it is closed and the bytes are returned.
        QPdfWriter writer(&buffer);
        writer.setTitle(
            QStringLiteral("Reporte %1 %2").arg(day.serial, day.day.toString(Qt::ISODate)));
        writer.setCreator(QStringLiteral("velmora-service"));
        // Layout and resolution are set before painting starts, because the page size passed on
        // below depends on them: 297 mm less two margins of 15 is 267 mm, about 757 units at 72
        // per inch.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                         QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        writer.setResolution(72); // one unit per point

        QPainter p(&writer);
        paintDayReport(p, QRectF(QPointF(0, 0), QSizeF(writer.width(), writer.height())), day,
                       stats);
    }
    buffer.close();
    return pdf;
}

// Changes the painter's font, pen and render hints without restoring them.
void paintDayReport(QPainter &p, const QRectF &page, const DayLevels &day,
                    const LevelStatistics &stats) {
    p.setRenderHint(QPainter::Antialiasing);
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPointSizeF(16);
    title.setBold(true);
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(8);

    p.setFont(title);
    // Measured for the painter's own device, so that the layout fits its resolution.
    const double titleHeight = QFontMetricsF(title, p.device()).height();
    p.drawText(QRectF(page.left(), page.top(), page.width(), titleHeight), Qt::AlignLeft,
               QStringLiteral("Reporte diario de nivel sonoro"));
    p.setFont(body);
    const QFontMetricsF metrics(body, p.device());
    double y = page.top() + titleHeight + 6;
    const QString coverage = stats.seconds == 0 ? QStringLiteral("sin datos")
                                                : QStringLiteral("%1 s medidos").arg(stats.seconds);
    p.drawText(QPointF(page.left(), y + metrics.ascent()),
               QStringLiteral("Sonómetro: %1    Día: %2    (%3)")
                   .arg(day.serial, day.day.toString(QStringLiteral("dd/MM/yyyy")), coverage));
    y += metrics.height() + 10;

    const double tableHeight = 2 * (metrics.height() + 6);
    // The chart takes the height left over by everything below it: the table, one line of legend,
    // and 24 units that cover the gaps of 8 and 12 and leave 4 at the bottom.
    const QRectF chart(page.left(), y, page.width(),
                       page.bottom() - y - tableHeight - metrics.height() - 24);
    drawChart(p, chart, day);
    y = chart.bottom() + 8;
    drawLegend(p, QPointF(page.left(), y));
    y += metrics.height() + 12;

    // The order matters: the width rule below treats the first six cells as narrow and the rest as
    // wide.
    const QList<QPair<QString, QString>> cells = {
        {QStringLiteral("LAeq"), decibels(stats.laeq)},
        {QStringLiteral("LAmax"), decibels(stats.lamax)},
        {QStringLiteral("LAmin"), decibels(stats.lamin)},
        {QStringLiteral("L10"), decibels(stats.l10)},
        {QStringLiteral("L50"), decibels(stats.l50)},
        {QStringLiteral("L90"), decibels(stats.l90)},
        {QStringLiteral("Minutos > 55 dB"), QString::number(stats.minutesAbove55, 'f', 1)},
        {QStringLiteral("Minutos > 65 dB"), QString::number(stats.minutesAbove65, 'f', 1)},
    };
    // The two minute counts have longer headings: give them wider cells.
    const double unitWidth = page.width() / (cells.size() + 1.6);
    // Six cells of one unit and two of 1.8 add up to 9.6, the same as 8 + 1.6 in the divisor, so
    // the row fills the page exactly. On a page 757 wide that makes cells of about 79 and 142.
    double x = page.left();
    for (int i = 0; i < cells.size(); ++i) {
        const double width = i < 6 ? unitWidth : unitWidth * 1.8;
        const QRectF head(x, y, width, metrics.height() + 6);
        x += width;
        const QRectF value = head.translated(0, head.height());
        p.setPen(QPen(Qt::black, 0.5));
        // Filled before the frame is drawn, so that the grey does not cover the border.
        p.fillRect(head, QColor(0xee, 0xee, 0xee));
        p.drawRect(head);
        p.drawRect(value);
        p.drawText(head, Qt::AlignCenter, cells[i].first);
        p.drawText(value, Qt::AlignCenter, cells[i].second);
    }
}
