/*
 * Judges readings with a small state machine per meter, and words the resulting events in Spanish.
 * feed() walks the readings in time order, keeps the start of the current stay above or below the
 * limit, and emits an event once a stay has lasted long enough. The state outlives the call, so a
 * stay may span several batches. Time comes from the readings alone, so nothing is raised or
 * cleared while none arrive.
 */
#include "base/alerts/alert_monitor.h"

#include "base/records/meter_names.h"

namespace {
QString decibels(double level) {
    return QString::number(level, 'f', 1) + QStringLiteral(" dB");
}

// "su límite de 65.0 dB", or with limits by period "su límite de noche de 45.0 dB".
QString limitInWords(double limitDb, std::optional<DayPeriod> period) {
    return period ? QStringLiteral("su límite de %1 de %2")
                        .arg(DayPeriods::nameOf(*period), decibels(limitDb))
                  : QStringLiteral("su límite de ") + decibels(limitDb);
}
} // namespace

QString AlertMonitor::Event::title() const {
    const QString meter = MeterNames::label(serial, meterName);
    return kind == Kind::Raised ? QStringLiteral("Límite superado: ") + meter
                                : QStringLiteral("De nuevo bajo el límite: ") + meter;
}

QString AlertMonitor::Event::message() const {
    const QString meter = MeterNames::label(serial, meterName);
    if (kind == Kind::Raised)
        return QStringLiteral("Alerta: %1 lleva %2 s por encima de %3 (último nivel %4)")
            .arg(meter)
            .arg(heldSeconds)
            .arg(limitInWords(limitDb, period), decibels(level));
    // The text says a minute outright, so it has to change together with kAllClearMs.
    return QStringLiteral("Fin de la alerta: %1 lleva un minuto por debajo de %2 (último nivel "
                          "%3)")
        .arg(meter, limitInWords(limitDb, period), decibels(level));
}

QList<AlertMonitor::Event> AlertMonitor::feed(const QString &serial, const MeterLimit &limit,
                                              const QList<Reading> &oldestFirst,
                                              const DayPeriods &periods) {
    QList<Event> events;
    // Creates the state at the meter's first batch, even an empty one.
    State &state = m_states[serial];
    const qint64 holdMs = qint64(limit.holdSeconds) * 1000;
    for (const Reading &reading : oldestFirst) {
        if (state.newestMs && reading.timeMs <= *state.newestMs)
            continue;
        // Exactly 15 s still counts as continuous. Only the stays are dropped: an alert already
        // raised stays raised across the gap.
        if (state.newestMs && reading.timeMs - *state.newestMs > kMaxGapMs) {
            state.aboveSince.reset();
            state.belowSince.reset();
        }
        state.newestMs = reading.timeMs;

        std::optional<DayPeriod> period;
        if (limit.byPeriod)
            period = periods.atMs(reading.timeMs);
        // Looked up for each reading, so a stay that crosses into another period goes on, with
        // each reading held to its own limit.
        const double limitDb = period ? limit.limitFor(*period) : limit.limitDb;
        // The chart's red band starts above the limit: a level equal to it is not above it.
        if (reading.level > limitDb) {
            state.belowSince.reset();
            // The first reading above starts the stay. With a hold of 5 s, readings above at 0 s
            // to 5 s raise the alert at the one at 5 s; a hold of 0 raises it at the first.
            if (!state.aboveSince)
                state.aboveSince = reading.timeMs;
            const qint64 held = reading.timeMs - *state.aboveSince;
            if (!state.alerting && held >= holdMs) {
                state.alerting = true;
                // The name is left empty here; the caller fills it in.
                events.append({Event::Kind::Raised, serial, reading.level, limitDb,
                               int(held / 1000), reading.timeMs, period, QString()});
            }
        } else {
            // One reading at or below the limit ends the stay, so the hold time has to be met
            // without a break.
            state.aboveSince.reset();
            if (!state.alerting)
                continue;
            if (!state.belowSince)
                state.belowSince = reading.timeMs;
            const qint64 held = reading.timeMs - *state.belowSince;
            // Below from 100 s on, the alert clears at the reading at 160 s; a single reading
            // above in between starts the minute again.
            if (held >= kAllClearMs) {
                state.alerting = false;
                state.belowSince.reset();
                events.append({Event::Kind::Cleared, serial, reading.level, limitDb,
                               int(held / 1000), reading.timeMs, period, QString()});
            }
        }
    }
    return events;
}

// A raised alert is dropped without an all-clear, and readings judged earlier would be judged
// again if fed again.
void AlertMonitor::forget(const QString &serial) {
    m_states.remove(serial);
}

// constFind, unlike operator[], adds no state for an unknown meter.
bool AlertMonitor::isAlerting(const QString &serial) const {
    const auto it = m_states.constFind(serial);
    return it != m_states.constEnd() && it->alerting;
}

std::optional<qint64> AlertMonitor::newestJudgedMs(const QString &serial) const {
    const auto it = m_states.constFind(serial);
    return it == m_states.constEnd() ? std::nullopt : it->newestMs;
}
