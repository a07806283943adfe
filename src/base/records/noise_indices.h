#pragma once

#include "base/records/timed_level.h"

#include <QDateTime>
#include <QList>

#include <optional>

// The usual acoustic indices of a series of readings. The meters take one reading per second,
// so every reading stands for the same share of time and the indices weigh them equally.
//
// - Leq, the equivalent continuous level: the energy average 10·log10(mean of 10^(L/10)), not
//   the arithmetic mean of the decibels (40 and 80 dB give 76.99 dB, not 60).
// - Lmax and Lmin: the highest and lowest level.
// - LN (L10, L90): the level exceeded N % of the time, by nearest rank. With the n levels
//   sorted from lowest to highest, LN is the k-th of them, k = ceil((100 − N) / 100 · n) (and at
//   least 1): the lowest level that at least (100 − N) % of the readings do not exceed, so that
//   at most N % of the readings exceed it. Levels 1 to 10 give L10 = 9 and L90 = 1; a single
//   reading gives its own level for both; two give the higher as L10 and the lower as L90.
// - The span: the earliest and latest reading's times (whatever the order of the list) and
//   the number of readings.
struct NoiseIndices {
    double leq = 0;
    double lmax = 0;
    double lmin = 0;
    double l10 = 0;
    double l90 = 0;
    QDateTime first;
    QDateTime last;
    qsizetype count = 0;

    // Nothing for no readings.
    static std::optional<NoiseIndices> of(const QList<TimedLevel> &readings);

    // LN by nearest rank of levels sorted from lowest to highest (not empty); percent 0..100.
    static double exceededLevel(const QList<double> &ascending, int percent);
};
