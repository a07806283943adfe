#pragma once

#include <QDateTime>

// A meter's level in dB at a moment: what the indices and the CSV export are made from.
struct TimedLevel {
    QDateTime time; // local time
    double level = 0;
};
