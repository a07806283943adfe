#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// What the user chose for one meter: the level above which it is too loud, how long it must
// stay above before an alert, and whether alerts are on at all.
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

    friend bool operator==(const MeterLimit &, const MeterLimit &) = default;
};

// The limits of every meter, kept in the platform's settings store (the registry under
// HKEY_CURRENT_USER on Windows, an INI file under ~/.config elsewhere), keyed by the meter's
// serial number. Nothing of the account (user, token, name) is stored: this and the saved
// reports are all the client keeps on the desktop.
class MeterLimits final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeterLimits)

public:
    static MeterLimits &instance();

    MeterLimit of(const QString &serial) const;
    // Stores the meter's limit, or forgets it when it is the default.
    void set(const QString &serial, const MeterLimit &limit);

    // Tests keep their limits in an INI file of their own; an empty path goes back to the
    // platform's store. Drops what was read before.
    void useStoreFile(const QString &iniPath);

signals:
    void changed(const QString &serial);

private:
    MeterLimits() = default;
    void load() const;

    QString m_storeFile;
    // The meters whose limits differ from the defaults, read from the store at the first need.
    mutable QHash<QString, MeterLimit> m_limits;
    mutable bool m_loaded = false;
};
