#pragma once

#include <QDateTime>
#include <QLabel>

#include <optional>

class QTimer;

// The age of a meter's newest reading, dimmed, shown only once the reading is stale
// ("hace 3 min", "sin datos desde 14/12 09:05") and hidden while it is fresh. The age keeps
// growing on screen when no newer reading comes, whether the meter fell silent or the service
// cannot be reached.
class FreshnessLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FreshnessLabel)

public:
    static constexpr int kRecheckIntervalMs = 1000;

    explicit FreshnessLabel(QWidget *parent = nullptr);

    // Names the label for assistive technology after the meter it tells of. The name stays
    // while the age changes (the age is its description), so that a screen reader does not hear
    // a new name every second.
    void setSubject(const QString &meter);

    // The newest reading's time; nothing before any reading came.
    void setNewest(std::optional<QDateTime> newest);
    bool isStale() const { return m_stale; }

    // Off: the age is not looked at (its owner cannot be seen, and so nothing it shows). On again:
    // looked at every second from then on.
    void setActive(bool on);

    // Looks at the age again now. The timer does it every second while there is a reading and
    // the label's owner is on screen.
    void recheck();

signals:
    void staleChanged(bool stale);

private:
    std::optional<QDateTime> m_newest;
    bool m_stale = false;
    bool m_active = true;
    QTimer *m_timer;
};
