#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The event loop's longest stall while it runs: how late a 10 ms timer fired, at worst.
class StallMeter final {
public:
    StallMeter() {
        m_heart.setTimerType(Qt::PreciseTimer);
        m_heart.setInterval(kPeriodMs);
        QObject::connect(&m_heart, &QTimer::timeout, [this] {
            m_longestMs = std::max(m_longestMs, m_beat.restart() - kPeriodMs);
        });
        m_beat.start();
        m_heart.start();
    }

    qint64 longestMs() const { return m_longestMs; }

private:
    static constexpr int kPeriodMs = 10;
    QElapsedTimer m_beat;
    QTimer m_heart;
    qint64 m_longestMs = 0;
};
