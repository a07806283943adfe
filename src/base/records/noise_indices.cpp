#include "base/records/noise_indices.h"

#include <algorithm>
#include <cmath>

double NoiseIndices::exceededLevel(const QList<double> &ascending, int percent) {
    // Whole numbers throughout: 0.9 · 10 in floating point is not exactly 9, and its ceiling
    // would pick the next rank.
    const qint64 n = ascending.size();
    const qint64 rank = std::clamp<qint64>(((100 - percent) * n + 99) / 100, 1, n);
    return ascending.at(rank - 1);
}

std::optional<NoiseIndices> NoiseIndices::of(const QList<TimedLevel> &readings) {
    if (readings.isEmpty())
        return std::nullopt;
    QList<double> levels;
    levels.reserve(readings.size());
    for (const TimedLevel &reading : readings)
        levels.append(reading.level);
    std::sort(levels.begin(), levels.end());

    NoiseIndices indices;
    indices.count = readings.size();
    indices.lmin = levels.constFirst();
    indices.lmax = levels.constLast();
    indices.l10 = exceededLevel(levels, 10);
    indices.l90 = exceededLevel(levels, 90);

    // Powers taken relative to the highest level: each term is at most 1 and one is exactly 1,
    // so no level the service can send overflows the sum or leaves a logarithm of zero.
    double sum = 0;
    for (const double level : std::as_const(levels))
        sum += std::pow(10.0, (level - indices.lmax) / 10.0);
    indices.leq = indices.lmax + 10.0 * std::log10(sum / double(levels.size()));

    const auto [earliest, latest] = std::minmax_element(
        readings.cbegin(), readings.cend(),
        [](const TimedLevel &a, const TimedLevel &b) { return a.time < b.time; });
    indices.first = earliest->time;
    indices.last = latest->time;
    return indices;
}
