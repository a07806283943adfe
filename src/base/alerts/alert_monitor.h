#pragma once

#include "base/alerts/meter_limits.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Decides when a meter is too loud, on the meters' own timeline (the readings' times), so the
// same readings always give the same alerts whatever order and rhythm they arrive in:
// - a meter whose readings stay above its limit for its hold time raises one alert;
// - after that, nothing more for the meter until its readings have stayed at or below the
//   limit for a minute, and then one all-clear;
// so a loud hour gives two messages, not one per reading.
// Each reading is judged against the limit in force at its own time: with limits by period, that
// of the period of the day its time falls in (DayPeriods).
// Readings more than kMaxGapMs apart (a meter that stopped reporting, or a stretch nobody asked
// about) do not count as a stay on either side: the stay starts again after the gap.
class AlertMonitor final {
public:
    static constexpr qint64 kAllClearMs = 60'000;
    static constexpr qint64 kMaxGapMs = 15'000;

    struct Reading {
        qint64 timeMs = 0; // when it was taken, ms since the epoch
        double level = 0;
    };

    struct Event {
        enum class Kind { Raised, Cleared };
        Kind kind = Kind::Raised;
        QString serial;
        double level = 0;   // the reading that decided it
        double limitDb = 0; // the limit it was judged against
        int heldSeconds = 0;
        qint64 timeMs = 0;
        // The period whose limit that was, for a meter whose limits go by period.
        std::optional<DayPeriod> period;
        // What the user calls the meter, when it has a name (MeterNames).
        QString meterName;
        // The words for the user and the console.
        QString title() const;
        QString message() const;
    };

    // Judges the readings of one meter, oldest first. Readings not newer than the newest
    // already judged for the meter are skipped, so overlapping answers count once.
    QList<Event> feed(const QString &serial, const MeterLimit &limit,
                      const QList<Reading> &oldestFirst, const DayPeriods &periods = {});

    // Starts the meter afresh (its alerts were turned off, or it left the account).
    void forget(const QString &serial);
    bool isAlerting(const QString &serial) const;
    // The newest reading judged for the meter.
    std::optional<qint64> newestJudgedMs(const QString &serial) const;

private:
    struct State {
        std::optional<qint64> newestMs;
        std::optional<qint64> aboveSince;
        std::optional<qint64> belowSince;
        bool alerting = false;
    };
    QHash<QString, State> m_states;
};
