#pragma once

#include <QDateTime>

#include <functional>

// Where the service reads the time of day: token expiry and the meters' "now". Tests swap it.
using Clock = std::function<QDateTime()>;

inline Clock systemClock() {
    return [] { return QDateTime::currentDateTime(); };
}
