#pragma once

#include <QString>

// The simulated sound-level meters: one A-weighted level per second, computed from the meter's
// serial number and the second alone, so any past second can be asked for again and gives the
// same value. Quiet nights near 40 dB, days near 55-60 dB, with traffic fluctuation and loud
// events (+10 to +25 dB lasting seconds to a minute).
namespace MeterSimulator {

inline constexpr double kMinimumLevel = 30.0;
inline constexpr double kMaximumLevel = 110.0;

// The level in dB, rounded to 0.1, at `epochSecond` (seconds since 1970 UTC) for a meter whose
// local clock reads `secondOfDay` seconds after midnight.
double level(const QString &serial, qint64 epochSecond, int secondOfDay);

} // namespace MeterSimulator
