/*
 * Turns the gap between a reading's time and the service's clock into a Spanish phrase, or nothing
 * while the gap is below the threshold or the time is invalid.
 */
#include "base/records/freshness.h"

namespace Freshness {

std::optional<QString> staleText(const QDateTime &newest, qint64 serviceNowMs) {
    if (!newest.isValid())
        return std::nullopt;
    const qint64 ageMs = serviceNowMs - newest.toMSecsSinceEpoch();
    if (ageMs < kStaleAfterMs)
        return std::nullopt;
    if (ageMs < 60'000)
        return QStringLiteral("hace %1 s").arg(ageMs / 1000);
    // Division drops the remainder: 119,999 ms reads "hace 1 min", and 3,599,999 ms still "hace 59
    // min".
    if (ageMs < kSinceAfterMs)
        return QStringLiteral("hace %1 min").arg(ageMs / 60'000);
    const QDateTime serviceNow = QDateTime::fromMSecsSinceEpoch(serviceNowMs);
    const QString format = newest.date().year() == serviceNow.date().year()
                               ? QStringLiteral("dd/MM HH:mm")
                               : QStringLiteral("dd/MM/yyyy HH:mm");
    return QStringLiteral("sin datos desde ") + newest.toString(format);
}

} // namespace Freshness
