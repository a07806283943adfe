#pragma once

#include "meter_silence.h"

#include <QString>
#include <QStringList>

class Store;

// The demonstration data that --demo puts in an empty store, once.
namespace DemoSeed {

inline const QString kUserName = QStringLiteral("demo");
inline const QString kFullName = QStringLiteral("Cuenta Demo");
inline const QString kEmail = QStringLiteral("demo@velmora.example");
// The password when VELMORA_DEMO_PASSWORD is not set.
inline const QString kDefaultPassword = QStringLiteral("velmora-demo");

// Meters and the gateway linked to the demo account, in link order.
QStringList linkedSerials();
// The demo's meter that falls silent, 4 minutes of every 10 (VSM-1004:600:240), unless
// --silent-meter says otherwise for it.
MeterSilence silentMeter();
// Meters that nobody owns yet; any account can link them by serial number.
QStringList unownedSerials();

// Seeds the store unless it was seeded before. False with `error` when the store failed.
bool seed(Store &store, const QString &password, QString *error);

} // namespace DemoSeed
