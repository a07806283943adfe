/*
 * Computes a level as a pure function of serial, second and time of day, keeping nothing between
 * calls. The serial is hashed to a seed, and each random-looking quantity comes from hashing that
 * seed with a time index and a salt. level() adds a daily background, an offset for the meter,
 * noise at several time scales and the loudest current event, then clamps and rounds. The salts
 * keep the draws apart: two that shared both salt and index would move together.
 */
#include "meter_simulator.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

// A slot holds at most one event, which starts somewhere inside it and may run on into later
// slots.
constexpr int kEventSlotSeconds = 45;
constexpr int kLongestEventSeconds = 60;

std::uint64_t mix(std::uint64_t x) {
    // splitmix64 finaliser: a cheap, well-spread, platform-independent hash.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::uint64_t seedOf(const QString &serial) {
    std::uint64_t h = 0xcbf29ce484222325ULL; // FNV-1a over the UTF-8 bytes
    for (const char c : serial.toUtf8()) {
        // Plain char may be signed; without the cast, bytes above 127 would sign-extend and seeds
        // would differ between platforms.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

std::uint64_t hashOf(std::uint64_t seed, std::int64_t a, std::uint64_t salt) {
    return mix(seed ^ mix(static_cast<std::uint64_t>(a) * 0x2545f4914f6cdd1dULL + salt));
}

// Uniform in [0, 1).
double unit(std::uint64_t h) {
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so 1 is never
    // reached.
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

// Smooth noise in [-1, 1] that changes over `period` seconds.
double valueNoise(std::uint64_t seed, std::int64_t second, int period, std::uint64_t salt) {
    // Rounds down for negative seconds too: second -1 with period 20 gives cell -1 and t = 0.95,
    // where plain division would give cell 0 and a negative t.
    const std::int64_t cell = second >= 0 ? second / period : (second - period + 1) / period;
    const double t = static_cast<double>(second - cell * period) / period;
    const double a = unit(hashOf(seed, cell, salt)) * 2 - 1;
    const double b = unit(hashOf(seed, cell + 1, salt)) * 2 - 1;
    // The slope of this curve is zero at t = 0 and t = 1, so neighbouring cells join without a
    // kink.
    const double s = t * t * (3 - 2 * t);
    return a + (b - a) * s;
}

// Background level through the day, in dB, before the meter's own offset.
double dayProfile(int secondOfDay) {
    struct Point {
        double hour;
        double level;
    };
    static constexpr std::array<Point, 10> points{{{0.0, 41.0},
                                                   {5.0, 39.0},
                                                   {6.5, 47.0},
                                                   {8.0, 57.0},
                                                   {13.0, 58.0},
                                                   {17.5, 59.5},
                                                   {19.5, 57.0},
                                                   {21.0, 50.0},
                                                   {23.0, 44.0},
                                                   {24.0, 41.0}}};
    const double hour = std::clamp(secondOfDay, 0, 86'399) / 3600.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (hour <= points[i].hour) {
            // Linear between two points: 7:15 lies halfway from 6.5 (47 dB) to 8.0 (57 dB), which
            // gives 52 dB.
            const double t = (hour - points[i - 1].hour) / (points[i].hour - points[i - 1].hour);
            return points[i - 1].level + (points[i].level - points[i - 1].level) * t;
        }
    }
    return points.back().level;
}

// The loudest event sounding at `second`, in dB above the background.
double eventLevel(std::uint64_t seed, std::int64_t second, double activity) {
    const std::int64_t slot = second >= 0 ? second / kEventSlotSeconds
                                          : (second - kEventSlotSeconds + 1) / kEventSlotSeconds;
    // 104 / 45 gives 2: an event begun late in the slot before last can still be sounding now.
    const int slotsBack = (kLongestEventSeconds + kEventSlotSeconds - 1) / kEventSlotSeconds;
    double loudest = 0;
    for (std::int64_t s = slot - slotsBack; s <= slot; ++s) {
        if (unit(hashOf(seed, s, 11)) >= 0.15 + 0.5 * activity)
            continue;
        const std::int64_t start =
            s * kEventSlotSeconds +
            static_cast<std::int64_t>(unit(hashOf(seed, s, 12)) * kEventSlotSeconds);
        const double u = unit(hashOf(seed, s, 13));
        // Squaring u favours short events: u = 0.5 gives 5 + 13 = 18 seconds.
        const int duration = 5 + static_cast<int>(u * u * (kLongestEventSeconds - 5));
        const double into = static_cast<double>(second - start);
        if (into < 0 || into >= duration)
            continue;
        const double rise = std::max(1.0, duration / 5.0);
        const double fall = std::max(2.0, duration / 3.0);
        const double envelope = std::min({1.0, (into + 1) / rise, (duration - into) / fall});
        const double amplitude = 10 + 15 * unit(hashOf(seed, s, 14));
        // Overlapping events do not add up; the strongest one counts.
        loudest = std::max(loudest, amplitude * envelope);
    }
    return loudest;
}

} // namespace

namespace MeterSimulator {

double level(const QString &serial, qint64 epochSecond, int secondOfDay) {
    const std::uint64_t seed = seedOf(serial);
    const double offset = unit(hashOf(seed, 0, 1)) * 1.6 - 0.8;
    const double background = dayProfile(secondOfDay) + offset;
    // 0 in the quiet of the night, 1 in the busy day.
    const double activity = std::clamp((background - 40) / 18, 0.0, 1.0);
    // Slow swells and lulls of the traffic, faster flutter, and the meter's own jitter.
    const double traffic = 3.5 * activity * valueNoise(seed, epochSecond, 120, 5) +
                           (1 + 2.5 * activity) * valueNoise(seed, epochSecond, 20, 2) +
                           1.5 * valueNoise(seed, epochSecond, 4, 3) +
                           0.6 * (unit(hashOf(seed, epochSecond, 4)) * 2 - 1);
    const double value = background + traffic + eventLevel(seed, epochSecond, activity);
    return std::round(std::clamp(value, kMinimumLevel, kMaximumLevel) * 10) / 10;
}

} // namespace MeterSimulator
