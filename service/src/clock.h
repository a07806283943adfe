#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Where the service reads the time of day: token expiry and the meters' "now". Tests swap it.
using Clock = std::function<QDateTime()>;

inline Clock systemClock() {
    return [] { return QDateTime::currentDateTime(); };
}

// A clock that reads `start` when it is made and runs on from there as the system's steady
// clock does (--clock-start): the meters then live at another time of day, or on another day.
inline Clock clockStartingAt(const QDateTime &start) {
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    return [start, elapsed] { return start.addMSecs(elapsed->elapsed()); };
}

// The moment --clock-start names: a date and a time of day, ISO 8601, as the service's local
// time ("2026-12-15T02:00:00") or with a zone ("2026-12-15T01:00:00Z", "...+01:00"). Nothing
// for anything else, a date alone included.
inline std::optional<QDateTime> parseClockStart(const QString &text) {
    if (!text.contains(QLatin1Char('T')))
        return std::nullopt;
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}
