/*
 * Opens the settings store and turns serial numbers into keys and back.
 */
#include "base/settings_store.h"

#include <QUrl>

namespace SettingsStore {

std::unique_ptr<QSettings> open(const QString &iniPath) {
    if (!iniPath.isEmpty())
        return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Velmora"),
                                       QStringLiteral("Velmora Dashboard"));
}

QString keyOf(const QString &serial) {
    // Percent-encoding yields only ASCII, so the Latin-1 step loses nothing: "A/1" becomes
    // "A%2F1", and serialOf restores it.
    return QString::fromLatin1(QUrl::toPercentEncoding(serial));
}

QString serialOf(const QString &key) {
    return QUrl::fromPercentEncoding(key.toLatin1());
}

} // namespace SettingsStore
