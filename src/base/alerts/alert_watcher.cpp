/*
 * Feeds the monitor from two sources, readings handed over by cards and answers to its own
 * requests, and passes each resulting event to the console, the log and the alerted signal. A
 * timer drives the requests: tick() picks the meters that are due, watch() asks for one, and the
 * answer comes back through judge(), as handed-over readings do. Both sources stamp m_lastWatched,
 * so a card's readings put off the next request. Changes to the meters or their limits reset the
 * stays concerned and may log the start or end of the watch.
 */
#include "base/alerts/alert_watcher.h"

#include "base/alerts/alert_log.h"
#include "base/console.h"
#include "base/protocol/service_clock.h"
#include "base/records/meter_names.h"
#include "base/records/reading.h"
#include "helpers/api_rest.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace {
// Counts from the first call and does not follow changes to the system's date and time. Early
// values are near 0, so a meter not yet watched is told by its absence from m_lastWatched, not by
// a 0.
qint64 steadyNowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// The readings of an answer, oldest first (the service sends the newest first). Any element
// that is not a reading with a numeric level and a readable time fails the whole answer, as it
// does on the card and the screen.
ApiResult<QList<AlertMonitor::Reading>> readingsOf(const std::vector<Json> &elements) {
    QList<AlertMonitor::Reading> readings;
    readings.reserve(qsizetype(elements.size()));
    // Walked backwards because feed() skips readings older than the newest it has judged: newest
    // first, all but one would be lost.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        const ApiResult<Reading::Fields> fields = Reading::checkFields(*it);
        if (!fields.isOk())
            return fields.error();
        const ApiResult<double> level = Reading::parseLevel(fields.value().data);
        if (!level.isOk())
            return level.error();
        const ApiResult<QDateTime> time = Reading::parseTime(fields.value().time);
        if (!time.isOk())
            return time.error();
        readings.append({time.value().toMSecsSinceEpoch(), level.value()});
    }
    return readings;
}
} // namespace

AlertWatcher::AlertWatcher(const QString &token, QObject *parent)
    : QObject(parent)
    , m_token(token)
    , m_clock(steadyNowMs)
    , m_timer(new QTimer(this)) {
    m_timer->setObjectName(QStringLiteral("alertWatchTimer"));
    m_timer->setInterval(kTickIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &AlertWatcher::tick);
    // Runs even before there are meters; a tick then finds nothing to look at.
    m_timer->start();
    connect(&MeterLimits::instance(), &MeterLimits::changed, this, &AlertWatcher::limitChanged);
    // New periods: every stay starts again under them.
    connect(&MeterLimits::instance(), &MeterLimits::periodsChanged, this, [this] {
        for (const QString &serial : std::as_const(m_meters))
            m_monitor.forget(serial);
    });
}

AlertWatcher::~AlertWatcher() {
    // Only an open watch is closed, so one already logged as stopped gets no second end.
    if (m_watching)
        AlertLog::instance().append(
            AlertLog::Entry::watch(AlertLog::Entry::Kind::WatchStopped, ServiceClock::nowMs()));
}

void AlertWatcher::setMeters(const QStringList &serials) {
    // The order counts too: the same meters in another order go through the update, which keeps
    // their stays.
    if (serials == m_meters)
        return;
    const QSet<QString> kept(serials.cbegin(), serials.cend());
    for (const QString &serial : std::as_const(m_meters)) {
        if (!kept.contains(serial)) {
            m_monitor.forget(serial);
            m_lastWatched.remove(serial);
            m_failing.remove(serial);
        }
    }
    m_meters = serials;
    m_meterSet = kept;
    // The old position could lie past the end of a shorter list.
    m_cursor = 0;
    // Comes last because it reads the new m_meters; an empty list ends the watch.
    updateWatching();
}

void AlertWatcher::takeReadings(const QString &serial,
                                const QList<AlertMonitor::Reading> &oldestFirst) {
    if (!m_meterSet.contains(serial))
        return;
    // Stamped even when the list is empty or the meter's alerts are off.
    m_lastWatched.insert(serial, m_clock());
    judge(serial, oldestFirst);
}

void AlertWatcher::setClock(Clock clock) {
    // Calling an empty std::function throws, so an empty clock brings back the real one.
    m_clock = clock ? std::move(clock) : Clock(steadyNowMs);
}

void AlertWatcher::tick() {
    const qint64 now = m_clock();
    // Each meter is looked at once per tick at most, starting where the last tick stopped, so
    // that every meter gets its turn when more are due than may be asked for at once.
    for (qsizetype looked = 0; looked < m_meters.size() && m_inFlight < kMaxInFlight; ++looked) {
        const QString serial = m_meters.at(m_cursor);
        // Moved on before the checks below, so a meter that is off or not yet due does not hold up
        // the ones after it.
        m_cursor = (m_cursor + 1) % m_meters.size();
        if (!MeterLimits::instance().of(serial).alertsOn)
            continue;
        const auto last = m_lastWatched.constFind(serial);
        // Last watched at 3000 ms, a meter is due again from 13000 ms.
        if (last == m_lastWatched.constEnd() || now - *last >= kWatchIntervalMs)
            watch(serial);
    }
}

void AlertWatcher::watch(const QString &serial) {
    // Stamped when asking, not when answered, so a slow or failing request is not repeated at the
    // next tick.
    m_lastWatched.insert(serial, m_clock());
    ++m_inFlight;
    ApiRest().getDeviceData(
        m_token, serial, kReadingsPerRequest, this, [this, serial](const ListResult &answer) {
            // Given back before any return: four slots lost to failures would stop all further
            // requests.
            --m_inFlight;
            ApiResult<QList<AlertMonitor::Reading>> readings =
                answer.isOk() ? readingsOf(answer.value())
                              : ApiResult<QList<AlertMonitor::Reading>>(answer.error());
            if (!readings.isOk()) {
                // Said once, not every ten seconds while it lasts.
                if (!m_failing.contains(serial)) {
                    m_failing.insert(serial);
                    Console::writeLine(QStringLiteral("No se pudo revisar el límite de ") + serial +
                                       QStringLiteral(": ") + readings.error().description);
                }
                return;
            }
            // A later failure is then told anew.
            m_failing.remove(serial);
            // The meter may have left the account while the request was under way; judging it
            // would bring back the state setMeters() dropped.
            if (m_meterSet.contains(serial))
                judge(serial, readings.value());
        });
}

void AlertWatcher::judge(const QString &serial, const QList<AlertMonitor::Reading> &oldestFirst) {
    // Read afresh, since alerts may have been turned off since the request went out.
    const MeterLimit limit = MeterLimits::instance().of(serial);
    if (!limit.alertsOn)
        return;
    QList<AlertMonitor::Event> events =
        m_monitor.feed(serial, limit, oldestFirst, MeterLimits::instance().periods());
    for (AlertMonitor::Event &event : events) {
        // Set first, because message() and the receivers of alerted use the name.
        event.meterName = MeterNames::instance().of(serial).name;
        Console::writeLine(event.message());
        AlertLog::instance().append(AlertLog::Entry::of(event, ServiceClock::nowMs()));
        emit alerted(event);
    }
}

// If the meter was alerting, that alert ends without an all-clear, and it can be raised again once
// the hold time is met.
void AlertWatcher::limitChanged(const QString &serial) {
    // Turned off, or a new limit: the stays start again under the new setting.
    m_monitor.forget(serial);
    if (m_meterSet.contains(serial))
        updateWatching();
}

void AlertWatcher::updateWatching() {
    const MeterLimits &limits = MeterLimits::instance();
    const bool watching =
        std::any_of(m_meters.cbegin(), m_meters.cend(),
                    [&limits](const QString &serial) { return limits.of(serial).alertsOn; });
    // Only a change is logged: turning on a second meter's alerts adds no second start.
    if (watching == m_watching)
        return;
    m_watching = watching;
    AlertLog::instance().append(AlertLog::Entry::watch(
        watching ? AlertLog::Entry::Kind::WatchStarted : AlertLog::Entry::Kind::WatchStopped,
        ServiceClock::nowMs()));
}
