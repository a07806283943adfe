#include "base/alerts/meter_limits.h"

#include <QSettings>
#include <QUrl>

#include <cmath>
#include <memory>

namespace {
const QString kOrganization = QStringLiteral("Velmora");
const QString kApplication = QStringLiteral("Velmora Dashboard");

std::unique_ptr<QSettings> openStore(const QString &storeFile) {
    if (!storeFile.isEmpty())
        return std::make_unique<QSettings>(storeFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganization,
                                       kApplication);
}

// A serial number is the service's text: "/" or "\" in it would make groups of the key, so it
// is stored percent-encoded.
QString groupOf(const QString &serial) {
    return QStringLiteral("meters/") + QString::fromLatin1(QUrl::toPercentEncoding(serial));
}
} // namespace

MeterLimits &MeterLimits::instance() {
    static MeterLimits limits;
    return limits;
}

MeterLimit MeterLimits::of(const QString &serial) const {
    load();
    return m_limits.value(serial);
}

void MeterLimits::load() const {
    // Read once, whole: an account of thousands of meters asks for each of them every round of
    // its watch.
    if (m_loaded)
        return;
    m_loaded = true;
    const std::unique_ptr<QSettings> store = openStore(m_storeFile);
    store->beginGroup(QStringLiteral("meters"));
    const QStringList groups = store->childGroups();
    for (const QString &group : groups) {
        store->beginGroup(group);
        MeterLimit limit;
        // A value edited by hand into something unusable falls back to the default.
        bool ok = false;
        const double limitDb = store->value(QStringLiteral("limit")).toDouble(&ok);
        if (ok && std::isfinite(limitDb) && limitDb >= MeterLimit::kMinLimitDb &&
            limitDb <= MeterLimit::kMaxLimitDb)
            limit.limitDb = limitDb;
        const int hold = store->value(QStringLiteral("holdSeconds")).toInt(&ok);
        if (ok && hold >= MeterLimit::kMinHoldSeconds && hold <= MeterLimit::kMaxHoldSeconds)
            limit.holdSeconds = hold;
        limit.alertsOn = store->value(QStringLiteral("alerts"), false).toBool();
        store->endGroup();
        m_limits.insert(QUrl::fromPercentEncoding(group.toLatin1()), limit);
    }
}

void MeterLimits::set(const QString &serial, const MeterLimit &limit) {
    if (of(serial) == limit)
        return;
    const std::unique_ptr<QSettings> store = openStore(m_storeFile);
    store->remove(groupOf(serial));
    if (limit != MeterLimit{}) {
        store->beginGroup(groupOf(serial));
        store->setValue(QStringLiteral("limit"), limit.limitDb);
        store->setValue(QStringLiteral("holdSeconds"), limit.holdSeconds);
        store->setValue(QStringLiteral("alerts"), limit.alertsOn);
        store->endGroup();
    }
    store->sync();
    if (limit == MeterLimit{})
        m_limits.remove(serial);
    else
        m_limits.insert(serial, limit);
    emit changed(serial);
}

void MeterLimits::useStoreFile(const QString &iniPath) {
    m_storeFile = iniPath;
    m_limits.clear();
    m_loaded = false;
}
