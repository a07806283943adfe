#pragma once

#include "base/alerts/alert_monitor.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class QTimer;

// Keeps an eye on the limits of every meter of the account whose alerts are on, whether its card
// is on screen or not. A card on screen hands over each reading it shows (takeReadings); a meter
// that nothing has handed over for kWatchIntervalMs is asked for its latest readings, at most
// once per kWatchIntervalMs per meter and with at most kMaxInFlight such requests in flight (so
// no more than that many a tick), the meters taken in turn: the cost stays bounded whatever the
// size of the account. Up to 40 watched meters are each asked every 10 s; beyond that, each as
// often as its turn comes. Each answer covers the seconds since the one before, so the stays
// above and below a limit are judged on every second while a meter is asked every 10 s.
//
// Every alert and all-clear goes to the alert log (AlertLog), and so do the moments the watch
// begins (the first meter of the account with its alerts on) and ends (the last one turned off,
// the account closed): the log can tell where nothing was watched.
class AlertWatcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertWatcher)

public:
    static constexpr int kTickIntervalMs = 1000;
    static constexpr qint64 kWatchIntervalMs = 10'000;
    static constexpr int kMaxInFlight = 4;
    static constexpr int kReadingsPerRequest = 12;

    AlertWatcher(const QString &token, QObject *parent = nullptr);
    ~AlertWatcher() override;

    // The account's meters; the others are forgotten.
    void setMeters(const QStringList &serials);
    // Readings shown elsewhere (a card), oldest first: the meter counts as watched now.
    void takeReadings(const QString &serial, const QList<AlertMonitor::Reading> &oldestFirst);

    // A steady clock in ms (tests put a fake one in its place).
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);

    const AlertMonitor &monitor() const { return m_monitor; }
    int inFlight() const { return m_inFlight; }
    // Whether any meter of the account has its alerts on.
    bool isWatching() const { return m_watching; }

signals:
    void alerted(const AlertMonitor::Event &event);

private:
    void tick();
    void watch(const QString &serial);
    void judge(const QString &serial, const QList<AlertMonitor::Reading> &oldestFirst);
    void limitChanged(const QString &serial);
    // Tells the log when the watch begins or ends.
    void updateWatching();

    const QString m_token;
    QStringList m_meters;
    QSet<QString> m_meterSet;
    qsizetype m_cursor = 0; // where the next tick starts looking, for fairness
    QHash<QString, qint64> m_lastWatched;
    QSet<QString> m_failing; // meters whose last request failed, told once on the console
    AlertMonitor m_monitor;
    int m_inFlight = 0;
    bool m_watching = false;
    Clock m_clock;
    QTimer *m_timer;
};
