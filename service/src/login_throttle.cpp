#include "login_throttle.h"

#include <algorithm>

namespace {
// The longest window of any rule: entries older than this count for nothing.
constexpr qint64 kLongestWindowMs =
    std::max(LoginThrottle::kPerAccount.windowMs, LoginThrottle::kPerAddress.windowMs);

// Attempts of `times` inside the window ending at `nowMs`. A time after `nowMs` (the clock went
// back) counts for nothing.
int inWindow(const QList<qint64> &times, qint64 nowMs, qint64 windowMs) {
    return static_cast<int>(std::count_if(
        times.begin(), times.end(), [&](qint64 t) { return t > nowMs - windowMs && t <= nowMs; }));
}
} // namespace

int LoginThrottle::begin(const QList<Key> &keys, qint64 nowMs) {
    prune(nowMs);
    qint64 waitMs = 0;
    for (const Key &key : keys) {
        const auto it = m_attempts.constFind(key.name);
        if (it == m_attempts.cend() || inWindow(*it, nowMs, key.rule.windowMs) < key.rule.limit)
            continue;
        // The attempt that lets the count drop under the limit once it leaves the window.
        QList<qint64> times;
        for (const qint64 t : *it) {
            if (t > nowMs - key.rule.windowMs && t <= nowMs)
                times.append(t);
        }
        std::sort(times.begin(), times.end());
        const qint64 freeing = times[times.size() - key.rule.limit];
        waitMs = std::max(waitMs, freeing + key.rule.windowMs - nowMs);
    }
    if (waitMs > 0)
        return static_cast<int>((waitMs + 999) / 1000);
    for (const Key &key : keys) {
        QList<qint64> &times = m_attempts[key.name];
        times.append(nowMs);
        // Only the last `limit` attempts can ever matter.
        if (times.size() > key.rule.limit)
            times.remove(0, times.size() - key.rule.limit);
    }
    return 0;
}

void LoginThrottle::takeBack(const QList<Key> &keys, qint64 startedMs) {
    for (const Key &key : keys) {
        const auto it = m_attempts.find(key.name);
        if (it == m_attempts.end())
            continue;
        it->removeOne(startedMs);
        if (it->isEmpty())
            m_attempts.erase(it);
    }
}

void LoginThrottle::prune(qint64 nowMs) {
    // Once per window, drop the keys that have nothing left in it.
    if (nowMs - m_lastPruneMs < kLongestWindowMs && nowMs >= m_lastPruneMs)
        return;
    m_lastPruneMs = nowMs;
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
        if (inWindow(*it, nowMs, kLongestWindowMs) == 0 &&
            std::none_of(it->begin(), it->end(), [nowMs](qint64 t) { return t > nowMs; }))
            it = m_attempts.erase(it);
        else
            ++it;
    }
}
