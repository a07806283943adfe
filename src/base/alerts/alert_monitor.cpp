#include "base/alerts/alert_monitor.h"

namespace {
QString decibels(double level) {
    return QString::number(level, 'f', 1) + QStringLiteral(" dB");
}
} // namespace

QString AlertMonitor::Event::title() const {
    return kind == Kind::Raised ? QStringLiteral("Límite superado: ") + serial
                                : QStringLiteral("De nuevo bajo el límite: ") + serial;
}

QString AlertMonitor::Event::message() const {
    if (kind == Kind::Raised)
        return QStringLiteral("Alerta: %1 lleva %2 s por encima de su límite de %3 (último "
                              "nivel %4)")
            .arg(serial)
            .arg(heldSeconds)
            .arg(decibels(limitDb), decibels(level));
    return QStringLiteral("Fin de la alerta: %1 lleva un minuto por debajo de su límite de %2 "
                          "(último nivel %3)")
        .arg(serial, decibels(limitDb), decibels(level));
}

QList<AlertMonitor::Event> AlertMonitor::feed(const QString &serial, const MeterLimit &limit,
                                              const QList<Reading> &oldestFirst) {
    QList<Event> events;
    State &state = m_states[serial];
    const qint64 holdMs = qint64(limit.holdSeconds) * 1000;
    for (const Reading &reading : oldestFirst) {
        if (state.newestMs && reading.timeMs <= *state.newestMs)
            continue;
        if (state.newestMs && reading.timeMs - *state.newestMs > kMaxGapMs) {
            state.aboveSince.reset();
            state.belowSince.reset();
        }
        state.newestMs = reading.timeMs;

        // The chart's red band starts above the limit: a level equal to it is not above it.
        if (reading.level > limit.limitDb) {
            state.belowSince.reset();
            if (!state.aboveSince)
                state.aboveSince = reading.timeMs;
            const qint64 held = reading.timeMs - *state.aboveSince;
            if (!state.alerting && held >= holdMs) {
                state.alerting = true;
                events.append({Event::Kind::Raised, serial, reading.level, limit.limitDb,
                               int(held / 1000), reading.timeMs});
            }
        } else {
            state.aboveSince.reset();
            if (!state.alerting)
                continue;
            if (!state.belowSince)
                state.belowSince = reading.timeMs;
            const qint64 held = reading.timeMs - *state.belowSince;
            if (held >= kAllClearMs) {
                state.alerting = false;
                state.belowSince.reset();
                events.append({Event::Kind::Cleared, serial, reading.level, limit.limitDb,
                               int(held / 1000), reading.timeMs});
            }
        }
    }
    return events;
}

void AlertMonitor::forget(const QString &serial) {
    m_states.remove(serial);
}

bool AlertMonitor::isAlerting(const QString &serial) const {
    const auto it = m_states.constFind(serial);
    return it != m_states.constEnd() && it->alerting;
}

std::optional<qint64> AlertMonitor::newestJudgedMs(const QString &serial) const {
    const auto it = m_states.constFind(serial);
    return it == m_states.constEnd() ? std::nullopt : it->newestMs;
}
