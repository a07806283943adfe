#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The one place where the client keeps what the user chose for the meters (limits, names, the
// periods of the day): the platform's settings store (the registry under HKEY_CURRENT_USER on
// Windows, an INI file under ~/.config elsewhere), or, for tests, an INI file of their own.
namespace SettingsStore {

// The store at `iniPath`, or the platform's when it is empty.
std::unique_ptr<QSettings> open(const QString &iniPath);

// A meter's serial number as one key of a group. A serial is the service's text: "/" or "\" in
// it would make groups of the key, so it is stored percent-encoded.
QString keyOf(const QString &serial);
QString serialOf(const QString &key);

} // namespace SettingsStore
