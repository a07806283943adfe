#include "base/alerts/meter_limits.h"

#include "base/settings_store.h"

#include <cmath>
#include <memory>

namespace {
// Shared by reading and writing: times stored in another format fail to parse and give way to the
// defaults.
const QString kTimeFormat = QStringLiteral("HH:mm");

// Must stay under the "meters" group, whose children `load` lists to find the stored meters.
QString groupOf(const QString &serial) {
    return QStringLiteral("meters/") + SettingsStore::keyOf(serial);
}

// A level read from the store, or `fallback` when it was edited by hand into something unusable.
double storedLevel(const QSettings &store, const QString &key, double fallback) {
    // Ends up false for a missing key as well as for text that is not a number, so both lead to
    // `fallback`.
    bool ok = false;
    const double level = store.value(key).toDouble(&ok);
    if (ok && std::isfinite(level) && level >= MeterLimit::kMinLimitDb &&
        level <= MeterLimit::kMaxLimitDb)
        return level;
    return fallback;
}

// The periods are kept to the minute.
QTime toTheMinute(QTime time) {
    return QTime(time.hour(), time.minute());
}

QTime storedTime(const QSettings &store, const QString &key, QTime fallback) {
    const QTime time = QTime::fromString(store.value(key).toString(), kTimeFormat);
    return time.isValid() ? time : fallback;
}
} // namespace

// With limits of 65, 60 and 50, the night gives 50 while `byPeriod` is set and 65 while it is not.
double MeterLimit::limitFor(DayPeriod period) const {
    if (!byPeriod)
        return limitDb;
    switch (period) {
    case DayPeriod::Evening:
        return eveningLimitDb;
    case DayPeriod::Night:
        return nightLimitDb;
    case DayPeriod::Day:
        break;
    }
    return limitDb;
}

// Two limits with `byPeriod` off are equal even if their night levels are 50 and 55, so `set` does
// not rewrite the store for a difference that has no effect.
bool operator==(const MeterLimit &a, const MeterLimit &b) {
    return a.limitDb == b.limitDb && a.holdSeconds == b.holdSeconds && a.alertsOn == b.alertsOn &&
           a.byPeriod == b.byPeriod &&
           (!a.byPeriod ||
            (a.eveningLimitDb == b.eveningLimitDb && a.nightLimitDb == b.nightLimitDb));
}

MeterLimits &MeterLimits::instance() {
    static MeterLimits limits;
    return limits;
}

MeterLimit MeterLimits::of(const QString &serial) const {
    load();
    return m_limits.value(serial);
}

DayPeriods MeterLimits::periods() const {
    load();
    return m_periods;
}

void MeterLimits::load() const {
    // Read once, whole: an account of thousands of meters asks for each of them every round of
    // its watch.
    if (m_loaded)
        return;
    m_loaded = true;
    const std::unique_ptr<QSettings> store = SettingsStore::open(m_storeFile);
    store->beginGroup(QStringLiteral("meters"));
    const QStringList groups = store->childGroups();
    for (const QString &group : groups) {
        store->beginGroup(group);
        MeterLimit limit;
        // A value edited by hand into something unusable falls back to the default.
        limit.limitDb = storedLevel(*store, QStringLiteral("limit"), limit.limitDb);
        bool ok = false;
        const int hold = store->value(QStringLiteral("holdSeconds")).toInt(&ok);
        if (ok && hold >= MeterLimit::kMinHoldSeconds && hold <= MeterLimit::kMaxHoldSeconds)
            limit.holdSeconds = hold;
        limit.alertsOn = store->value(QStringLiteral("alerts"), false).toBool();
        limit.byPeriod = store->value(QStringLiteral("byPeriod"), false).toBool();
        if (limit.byPeriod) {
            // The fallback is the meter's own day limit, not the general default: with "limit" at
            // 70 and no usable "eveningLimit", the evening gets 70.
            limit.eveningLimitDb =
                storedLevel(*store, QStringLiteral("eveningLimit"), limit.limitDb);
            limit.nightLimitDb = storedLevel(*store, QStringLiteral("nightLimit"), limit.limitDb);
        }
        store->endGroup();
        m_limits.insert(SettingsStore::serialOf(group), limit);
    }
    // Back to the root of the store, since the period keys lie there and not under "meters".
    store->endGroup();

    DayPeriods periods;
    periods.dayStarts = storedTime(*store, QStringLiteral("periods/day"), periods.dayStarts);
    periods.eveningStarts =
        storedTime(*store, QStringLiteral("periods/evening"), periods.eveningStarts);
    periods.nightStarts = storedTime(*store, QStringLiteral("periods/night"), periods.nightStarts);
    // Two periods that begin at once leave no room for one of them: the defaults, then.
    m_periods = periods.isValid() ? periods : DayPeriods{};
}

bool MeterLimits::set(const QString &serial, const MeterLimit &limit) {
    if (of(serial) == limit)
        return true;
    const std::unique_ptr<QSettings> store = SettingsStore::open(m_storeFile);
    store->remove(groupOf(serial));
    if (limit != MeterLimit{}) {
        store->beginGroup(groupOf(serial));
        store->setValue(QStringLiteral("limit"), limit.limitDb);
        store->setValue(QStringLiteral("holdSeconds"), limit.holdSeconds);
        store->setValue(QStringLiteral("alerts"), limit.alertsOn);
        if (limit.byPeriod) {
            store->setValue(QStringLiteral("byPeriod"), true);
            store->setValue(QStringLiteral("eveningLimit"), limit.eveningLimitDb);
            store->setValue(QStringLiteral("nightLimit"), limit.nightLimitDb);
        }
        store->endGroup();
    }
    store->sync();
    if (limit == MeterLimit{})
        m_limits.remove(serial);
    else
        m_limits.insert(serial, limit);
    emit changed(serial);
    return store->status() == QSettings::NoError;
}

bool MeterLimits::setPeriods(const DayPeriods &chosen) {
    const DayPeriods periods{toTheMinute(chosen.dayStarts), toTheMinute(chosen.eveningStarts),
                             toTheMinute(chosen.nightStarts)};
    if (!chosen.isValid() || !periods.isValid() || periods == this->periods())
        return true;
    const std::unique_ptr<QSettings> store = SettingsStore::open(m_storeFile);
    store->remove(QStringLiteral("periods"));
    if (periods != DayPeriods{}) {
        store->setValue(QStringLiteral("periods/day"), periods.dayStarts.toString(kTimeFormat));
        store->setValue(QStringLiteral("periods/evening"),
                        periods.eveningStarts.toString(kTimeFormat));
        store->setValue(QStringLiteral("periods/night"), periods.nightStarts.toString(kTimeFormat));
    }
    store->sync();
    m_periods = periods;
    emit periodsChanged();
    return store->status() == QSettings::NoError;
}

// Emits no signal; the next read loads from the new file.
void MeterLimits::useStoreFile(const QString &iniPath) {
    m_storeFile = iniPath;
    m_limits.clear();
    m_periods = DayPeriods{};
    m_loaded = false;
}
