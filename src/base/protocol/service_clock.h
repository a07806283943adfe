#pragma once

#include <QByteArray>
#include <QDateTime>

#include <functional>
#include <optional>

// The service's clock, as seen from the desktop: every complete answer's `Date` header tells how
// far the desktop's clock is from the service's, and "now" on the service is the desktop's time
// corrected by that. How old a meter's reading is gets judged against this, so that a desktop
// clock set wrong does not make every meter look stale (or a dead one look live). Until an
// answer with a readable `Date` has come, the desktop's own clock stands in.
namespace ServiceClock {

// The moment an HTTP date names: IMF-fixdate ("Tue, 15 Dec 2026 09:13:35 GMT"), and the two
// obsolete forms a recipient must still take (RFC 850, "Tuesday, 15-Dec-26 09:13:35 GMT", and
// asctime, "Tue Dec 15 09:13:35 2026"). Nothing for anything else.
std::optional<QDateTime> parseHttpDate(const QByteArray &text);

// Takes the `Date` of an answer whose head arrived at `desktopMs` (the desktop's clock, in ms
// since the epoch). An unreadable or empty date changes nothing.
void observe(const QByteArray &date, qint64 desktopMs);

// The service's "now", in ms since the epoch.
qint64 nowMs();
// Service minus desktop, in ms, from the latest readable `Date`; nothing before the first.
std::optional<qint64> offsetMs();

// The desktop's clock (ms since the epoch). Tests put a skewed one in its place; an empty
// function restores the real one. Returns the previous one.
using DesktopClock = std::function<qint64()>;
DesktopClock setDesktopClock(DesktopClock clock);
qint64 desktopNowMs();

// Forgets what was observed (tests; and a new session starts from the desktop's clock).
void reset();

} // namespace ServiceClock
