#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// How old a meter's newest reading is, in words, once it is old enough to say so.
namespace Freshness {

// Meters take a reading every second and a card asks for one every second. Ten seconds without a
// newer one is ten readings missed: well past what a slow answer, the one-second resolution of
// the times compared and a reading taken just before the next one explain.
inline constexpr qint64 kStaleAfterMs = 10'000;
// Past an hour the age gives way to the moment the readings stopped.
inline constexpr qint64 kSinceAfterMs = 3'600'000;

// Nothing while the reading is fresh; otherwise "hace 25 s", "hace 3 min", or, past an hour,
// "sin datos desde 14/12 09:05" (with the year when it is not the current one). `serviceNowMs`
// is the service's clock (ServiceClock::nowMs()); a reading stamped ahead of it is fresh.
std::optional<QString> staleText(const QDateTime &newest, qint64 serviceNowMs);

} // namespace Freshness
