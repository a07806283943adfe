/*
 * Works out when a meter is silent: in each cycle of `every` seconds, counted from the epoch, the
 * last `length` seconds give no reading. parse() turns the text of an option into such a rule and
 * refuses lengths that would leave a cycle without readings. MeterSilences holds one rule per
 * serial, and its find() serves the lookups; a meter without a rule is never silent.
 */
#include "meter_silence.h"

#include <QStringList>

namespace {
// Seconds into the cycle, 0 to every - 1, also before the epoch.
qint64 intoCycle(qint64 second, int every) {
    // The remainder takes the sign of `second`: -1 % 600 is -1, which becomes 599, the last second
    // of the cycle before.
    const qint64 rest = second % every;
    return rest < 0 ? rest + every : rest;
}
} // namespace

std::optional<MeterSilence> MeterSilence::parse(const QString &text, QString *error) {
    const auto refuse = [error](const QString &why) -> std::optional<MeterSilence> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Split from the right, so a serial may contain colons: "A:B:600:240" gives the serial "A:B".
    // An empty serial puts `first` at 0 and is refused.
    const int second = text.lastIndexOf(QLatin1Char(':'));
    const int first = second > 0 ? text.lastIndexOf(QLatin1Char(':'), second - 1) : -1;
    if (first <= 0)
        return refuse(QStringLiteral("wants SERIAL:EVERY:FOR, such as VSM-1004:600:240"));
    // Digits only: no sign, no spaces, no other base.
    const auto seconds = [](const QString &digits) -> std::optional<int> {
        // Nine digits always fit an int, so toInt() below cannot overflow.
        if (digits.isEmpty() || digits.size() > 9)
            return std::nullopt;
        for (const QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        return digits.toInt();
    };
    MeterSilence silence;
    silence.serial = text.left(first);
    const std::optional<int> every = seconds(text.mid(first + 1, second - first - 1));
    const std::optional<int> length = seconds(text.mid(second + 1));
    if (silence.serial.trimmed() != silence.serial)
        return refuse(QStringLiteral("the serial number must not begin or end with a space"));
    if (!every || !length)
        return refuse(QStringLiteral("EVERY and FOR must be whole seconds, such as "
                                     "VSM-1004:600:240"));
    if (*length <= 0 || *every <= 0 || *length >= *every)
        return refuse(QStringLiteral("FOR must be more than 0 and less than EVERY"));
    silence.every = *every;
    silence.length = *length;
    return silence;
}

bool MeterSilence::isSilent(qint64 epochSecond) const {
    // With 600 and 240, seconds 360 to 599 of a cycle are silent. The first test keeps a zero
    // cycle away from the division.
    return every > 0 && intoCycle(epochSecond, every) >= every - length;
}

void MeterSilences::set(const MeterSilence &silence) {
    for (MeterSilence &known : m_silences) {
        if (known.serial == silence.serial) {
            known = silence;
            return;
        }
    }
    m_silences.append(silence);
}

bool MeterSilences::has(const QString &serial) const {
    return find(serial) != nullptr;
}

bool MeterSilences::isSilent(const QString &serial, qint64 epochSecond) const {
    const MeterSilence *silence = find(serial);
    return silence && silence->isSilent(epochSecond);
}

// The last second with a reading at or before the one asked for. With 600:240 and second 500,
// silence began 500 - 360 = 140 seconds ago, at 360, so the result is 359. parse() keeps `length`
// below `every`, so that second lies in the same cycle and is not silent.
qint64 MeterSilences::lastReading(const QString &serial, qint64 epochSecond) const {
    const MeterSilence *silence = find(serial);
    if (!silence || !silence->isSilent(epochSecond))
        return epochSecond;
    const qint64 into = intoCycle(epochSecond, silence->every);
    return epochSecond - (into - (silence->every - silence->length)) - 1;
}

// The pointer leads into m_silences and may dangle after set() appends, so callers use it at once
// and do not keep it.
const MeterSilence *MeterSilences::find(const QString &serial) const {
    for (const MeterSilence &silence : m_silences) {
        if (silence.serial == serial)
            return &silence;
    }
    return nullptr;
}
