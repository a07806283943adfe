#include "base/alerts/day_periods.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <utility>

namespace {
constexpr qint64 kDayMs = 24 * 3600 * 1000LL;
// How often the clock's offset from UTC is looked at for a change (summer time): offsets change
// months apart, never twice within hours.
constexpr qint64 kOffsetProbeMs = 3 * 3600 * 1000LL;

qint64 offsetMsAt(qint64 ms) {
    return qint64(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc()) * 1000;
}

qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

// The moments in [fromMs, toMs] where the clock's offset from UTC changes.
QList<qint64> offsetChanges(qint64 fromMs, qint64 toMs) {
    QList<qint64> changes;
    qint64 probe = fromMs;
    qint64 offset = offsetMsAt(probe);
    while (probe < toMs) {
        const qint64 next = std::min(toMs, probe + kOffsetProbeMs);
        const qint64 nextOffset = offsetMsAt(next);
        if (nextOffset != offset) {
            // The first moment of the new offset, to the millisecond.
            qint64 before = probe;
            qint64 after = next;
            while (after - before > 1) {
                const qint64 middle = before + (after - before) / 2;
                (offsetMsAt(middle) == offset ? before : after) = middle;
            }
            changes.append(after);
            offset = nextOffset;
        }
        probe = next;
    }
    return changes;
}
} // namespace

bool DayPeriods::isValid() const {
    return dayStarts.isValid() && eveningStarts.isValid() && nightStarts.isValid() &&
           dayStarts != eveningStarts && eveningStarts != nightStarts && nightStarts != dayStarts;
}

DayPeriod DayPeriods::at(QTime timeOfDay) const {
    const std::array<std::pair<QTime, DayPeriod>, 3> starts{{{dayStarts, DayPeriod::Day},
                                                             {eveningStarts, DayPeriod::Evening},
                                                             {nightStarts, DayPeriod::Night}}};
    // The start that came last at or before the time; before every start, the day's last one
    // (from the evening before).
    const std::pair<QTime, DayPeriod> *latest = nullptr;
    const std::pair<QTime, DayPeriod> *last = &starts[0];
    for (const auto &start : starts) {
        if (start.first <= timeOfDay && (!latest || start.first > latest->first))
            latest = &start;
        if (start.first > last->first)
            last = &start;
    }
    return (latest ? latest : last)->second;
}

DayPeriod DayPeriods::atMs(qint64 msSinceEpoch) const {
    return at(QDateTime::fromMSecsSinceEpoch(msSinceEpoch).time());
}

QList<DayPeriods::Change> DayPeriods::changes(qint64 fromMs, qint64 toMs) const {
    QList<Change> result{{fromMs, atMs(fromMs)}};
    if (toMs <= fromMs || toMs - fromMs > kMaxSpanDays * kDayMs)
        return result;

    // Between two changes of the clock's offset, local time runs with UTC: a start is crossed
    // where the local time of day reaches it. At a change, the time of day jumps, and the
    // period may change there too.
    QList<qint64> cuts = offsetChanges(fromMs, toMs);
    QList<qint64> candidates = cuts;
    cuts.prepend(fromMs);
    cuts.append(toMs + 1);
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const qint64 begin = cuts[i];
        const qint64 end = cuts[i + 1];
        const qint64 offset = offsetMsAt(begin);
        const qint64 firstDay = floorDiv(begin + offset, kDayMs);
        const qint64 lastDay = floorDiv(end + offset, kDayMs);
        for (qint64 day = firstDay; day <= lastDay; ++day) {
            for (const QTime start : {dayStarts, eveningStarts, nightStarts}) {
                const qint64 moment = day * kDayMs + start.msecsSinceStartOfDay() - offset;
                if (moment > begin && moment < end)
                    candidates.append(moment);
            }
        }
    }
    std::sort(candidates.begin(), candidates.end());
    for (const qint64 moment : std::as_const(candidates)) {
        if (moment <= fromMs || moment > toMs)
            continue;
        const DayPeriod period = atMs(moment);
        if (period != result.last().period)
            result.append({moment, period});
    }
    return result;
}

QString DayPeriods::nameOf(DayPeriod period) {
    switch (period) {
    case DayPeriod::Evening:
        return QStringLiteral("tarde");
    case DayPeriod::Night:
        return QStringLiteral("noche");
    case DayPeriod::Day:
        break;
    }
    return QStringLiteral("día");
}

QTime DayPeriods::startOf(DayPeriod period) const {
    switch (period) {
    case DayPeriod::Evening:
        return eveningStarts;
    case DayPeriod::Night:
        return nightStarts;
    case DayPeriod::Day:
        break;
    }
    return dayStarts;
}
