/*
 * Puts one demo account and two tables of devices into a store, and hands out the serial numbers
 * in those tables. seed() writes the account, the linked devices, the unowned ones and a marker
 * setting inside one transaction, so that data and marker arrive together or not at all. A later
 * call that finds the marker returns at once. The serial lists are read from the same tables that
 * seed() writes.
 */
#include "demo_seed.h"

#include "credentials.h"
#include "store.h"

namespace {
const QString kSeededKey = QStringLiteral("demo_seeded");

struct DemoDevice {
    const char *serial;
    const char *type;
    double latitude;
    double longitude;
};

// Around the centre of Mexico City.
const DemoDevice kLinked[] = {
    {"VSM-1001", "Sonometro", 19.432608, -99.133209},
    {"VSM-1002", "Sonometro", 19.426920, -99.167660},
    {"VSM-1003", "Sonometro", 19.419444, -99.145556},
    {"VGW-2001", "Gateway", 19.432900, -99.134100},
    {"VSM-1004", "Sonometro", 19.436400, -99.141900}, // falls silent: silentMeter()
};
const DemoDevice kUnowned[] = {
    {"VSM-3001", "Sonometro", 19.404900, -99.168400},
    {"VSM-3002", "Sonometro", 19.395400, -99.151300},
    {"VSM-3003", "Sonometro", 19.441700, -99.204200},
    {"VSM-3004", "Sonometro", 19.353700, -99.161000},
    {"VSM-3005", "Sonometro", 19.482600, -99.117500},
};

QStringList serialsOf(const DemoDevice *begin, const DemoDevice *end) {
    QStringList serials;
    for (const DemoDevice *d = begin; d != end; ++d)
        serials.append(QString::fromLatin1(d->serial));
    return serials;
}
} // namespace

namespace DemoSeed {

QStringList linkedSerials() {
    return serialsOf(std::begin(kLinked), std::end(kLinked));
}

MeterSilence silentMeter() {
    return MeterSilence{QStringLiteral("VSM-1004"), 600, 240};
}

QStringList unownedSerials() {
    return serialsOf(std::begin(kUnowned), std::end(kUnowned));
}

bool seed(Store &store, const QString &password, QString *error) {
    // A later call with another password also ends here, and that password is ignored.
    if (!store.setting(kSeededKey).isEmpty())
        return true;
    if (!Credentials::initialize()) {
        if (error)
            *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    // For failures the store itself reports. The message is taken before the rollback, so that it
    // describes the step that failed.
    const auto fail = [&] {
        if (error)
            *error = store.lastError();
        store.rollback();
        return false;
    };
    if (!store.begin())
        return fail();

    Account account;
    account.userName = kUserName;
    account.email = kEmail;
    account.name = kFullName;
    account.deviceKey = QString::fromLatin1(Credentials::randomHex(16));
    qint64 id = 0;
    const QByteArray hash = Credentials::hashPassword(password);
    // Not fail(): the store has no error to report here, but its open transaction still has to be
    // undone.
    if (hash.isEmpty()) {
        if (error)
            *error = QStringLiteral("the password could not be hashed");
        store.rollback();
        return false;
    }
    switch (store.createAccount(account, QString(), hash, &id)) {
    case Store::NewAccount::Created:
        break;
    case Store::NewAccount::Failed:
        return fail();
    // An account that is already there is left as it is, and the marker stays unset.
    default:
        if (error)
            *error = QStringLiteral("the account \"%1\" exists already").arg(kUserName);
        store.rollback();
        return false;
    }
    for (const DemoDevice &d : kLinked) {
        const QString serial = QString::fromLatin1(d.serial);
        // The device is added before it gets an owner and a link, since both name it by serial.
        // The chain stops at the first step that fails.
        if (!store.addDevice(serial, QString::fromLatin1(d.type), d.latitude, d.longitude) ||
            !store.setOwner(serial, id) || !store.link(id, serial)) {
            return fail();
        }
    }
    for (const DemoDevice &d : kUnowned) {
        if (!store.addDevice(QString::fromLatin1(d.serial), QString::fromLatin1(d.type), d.latitude,
                             d.longitude)) {
            return fail();
        }
    }
    if (!store.setSetting(kSeededKey, QStringLiteral("1")) || !store.commit())
        return fail();
    return true;
}

} // namespace DemoSeed
