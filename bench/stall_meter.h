#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The event loop's longest stall while it runs: how late a precise timer fired, at worst. The
// beat wakes the loop on its own, so a short period costs the process being measured; a stall
// shorter than the period may fall between two beats.
class StallMeter final {
public:
    explicit StallMeter(int periodMs = 10)
        : m_periodMs(periodMs) {
        m_heart.setTimerType(Qt::PreciseTimer);
        m_heart.setInterval(m_periodMs);
        QObject::connect(&m_heart, &QTimer::timeout, [this] {
            m_longestMs = std::max(m_longestMs, m_beat.restart() - m_periodMs);
        });
        m_beat.start();
        m_heart.start();
    }

    qint64 longestMs() const { return m_longestMs; }

private:
    const int m_periodMs;
    QElapsedTimer m_beat;
    QTimer m_heart;
    qint64 m_longestMs = 0;
};
