#pragma once

#include <QList>
#include <QString>
#include <QTime>

// The periods of the day that noise rules set their limits by (day, evening and night, as the
// EU's Lden has them), and when each begins. A moment's period is that of its local time of day
// on the desktop's clock, as a reading's time is read (its "time" text is the service's wall
// clock, read as the desktop's local time): the period whose start came last at or before it,
// counted round the clock. On a night the clock goes back, an hour's times of day come twice,
// and so may a period; a start in an hour the clock skips begins when the clock jumps past it.
enum class DayPeriod { Day, Evening, Night };

struct DayPeriods {
    QTime dayStarts{7, 0};
    QTime eveningStarts{19, 0};
    QTime nightStarts{23, 0};

    // Three valid, different times of day.
    bool isValid() const;

    DayPeriod at(QTime timeOfDay) const;
    // The period of a moment, in ms since the epoch, at its local time of day.
    DayPeriod atMs(qint64 msSinceEpoch) const;

    // Where the period changes between `fromMs` and `toMs`, both included: the period at
    // `fromMs` first, then each moment it changes and the period from there on. Over a span of
    // more than kMaxSpanDays only the first: its steps would be thinner than a pixel.
    struct Change {
        qint64 atMs = 0;
        DayPeriod period = DayPeriod::Day;
        friend bool operator==(const Change &, const Change &) = default;
    };
    static constexpr int kMaxSpanDays = 366;
    QList<Change> changes(qint64 fromMs, qint64 toMs) const;

    // "día", "tarde", "noche".
    static QString nameOf(DayPeriod period);
    // "07:00".
    QTime startOf(DayPeriod period) const;

    friend bool operator==(const DayPeriods &, const DayPeriods &) = default;
};
