#pragma once

#include "base/alerts/day_periods.h"

#include <QHash>
#include <QObject>
#include <QString>

// What the user chose for one meter: the level above which it is too loud, how long it must
// stay above before an alert, and whether alerts are on at all. The level may also follow the
// time of day: `limitDb` by day, and levels of their own in the evening and at night.
struct MeterLimit {
    // The top of the chart's middle band.
    static constexpr double kDefaultLimitDb = 65;
    static constexpr int kDefaultHoldSeconds = 10;
    static constexpr double kMinLimitDb = 20;
    static constexpr double kMaxLimitDb = 140;
    static constexpr int kMinHoldSeconds = 1;
    static constexpr int kMaxHoldSeconds = 3600;

    double limitDb = kDefaultLimitDb;
    int holdSeconds = kDefaultHoldSeconds;
    // Off until the user turns them on for the meter: an account's meters alert nobody, and
    // cost no request, until asked to.
    bool alertsOn = false;
    // One limit at all hours unless the user asks for limits by period.
    bool byPeriod = false;
    double eveningLimitDb = kDefaultLimitDb;
    double nightLimitDb = kDefaultLimitDb;

    // The level in force in `period`.
    double limitFor(DayPeriod period) const;

    // The evening's and the night's levels count only while the limit goes by period.
    friend bool operator==(const MeterLimit &a, const MeterLimit &b);
};

// The limits of every meter and the periods of the day they go by, kept in the platform's
// settings store (SettingsStore), keyed by the meter's serial number. Nothing of the account
// (user, token, name) is stored.
class MeterLimits final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeterLimits)

public:
    static MeterLimits &instance();

    MeterLimit of(const QString &serial) const;
    // Stores the meter's limit, or forgets it when it is the default. It holds for this run
    // either way; false when the store could not keep it for the next one.
    bool set(const QString &serial, const MeterLimit &limit);

    // When the day, the evening and the night begin, for every meter: 07:00, 19:00 and 23:00
    // unless the user chose others.
    DayPeriods periods() const;
    // Stores them to the minute, or forgets them when they are the defaults; unusable ones (not
    // three different times) are not taken. False when the store could not keep them (they hold
    // for this run).
    bool setPeriods(const DayPeriods &periods);

    // Tests keep their limits in an INI file of their own; an empty path goes back to the
    // platform's store. Drops what was read before.
    void useStoreFile(const QString &iniPath);

signals:
    void changed(const QString &serial);
    void periodsChanged();

private:
    MeterLimits() = default;
    void load() const;

    QString m_storeFile;
    // The meters whose limits differ from the defaults, read from the store at the first need.
    mutable QHash<QString, MeterLimit> m_limits;
    mutable DayPeriods m_periods;
    mutable bool m_loaded = false;
};
