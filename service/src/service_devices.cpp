/*
 * Answers requests about an account's devices by reading and changing Store and turning its rows
 * into JSON. Listing, linking and removal first compare the key in the body with the account's;
 * the two look-ups of a single device go by its owner instead. A handler turns a request down by
 * throwing Refusal before it builds an answer. Linking wraps two Store writes in a transaction it
 * opens itself, while removal leaves that to Store::release().
 */
#include "service_api.h"

#include "service_routes.h"
#include "store.h"

// Devices: the account's list, a device's information, linking, removal and position.
using namespace Routes;

namespace {
Json entryOf(const Device &device) {
    return Json{{"type", utf8(device.type)},
                {"owner", utf8(device.ownerName)},
                {"partnumber", utf8(device.serial)}};
}

void checkDeviceKey(const Account &account, const Json &body) {
    if (text(body, "userDeviceData") != account.deviceKey)
        throw Refusal{403, QStringLiteral("That device list belongs to another account")};
}
} // namespace

Json ServiceApi::deviceList(const Account &account) {
    const std::optional<QList<Device>> devices = m_store.linkedDevices(account.id);
    failOnStore(devices.has_value(), m_store);
    // Starting from an array makes an account without devices answer [] rather than null.
    Json list = Json::array();
    for (const Device &device : *devices)
        list.push_back(entryOf(device));
    return list;
}

ServiceApi::Reply ServiceApi::listDevices(const Account &account, const Json &body) {
    checkDeviceKey(account, body);
    return ServiceAnswer::json(Json{{"list", deviceList(account)}});
}

ServiceApi::Reply ServiceApi::getDevice(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    (void)text(body, "user_name"); // the token, not this text, says who asks
    const std::optional<Device> device = m_store.device(serial);
    if (!device)
        throw Refusal{404, QStringLiteral("No device has that serial number")};
    // A device without an owner passes, so an account may look it up before linking it; its
    // userOwner is then null.
    if (device->ownerId && *device->ownerId != account.id)
        throw Refusal{403, QStringLiteral("That device belongs to another account")};
    return ServiceAnswer::json(
        Json{{"device_id", utf8(device->serial)},
             {"type", utf8(device->type)},
             {"userOwner", device->ownerId ? Json(utf8(device->ownerName)) : Json(nullptr)}});
}

ServiceApi::Reply ServiceApi::addDevice(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    (void)text(body, "userOwner");
    (void)text(body, "name");
    checkDeviceKey(account, body);
    (void)text(body, "type");

    const std::optional<Device> device = m_store.device(serial);
    if (!device)
        throw Refusal{404, QStringLiteral("No device has that serial number")};

    // Only a device that nobody owns becomes the caller's, in one conditional update: of two
    // racing links, the second finds it owned.
    failOnStore(m_store.begin(), m_store);
    bool claimed = false;
    // The chain stops at the first failure. When another account owns the device, claim() succeeds
    // with claimed false, link() is skipped and the commit has nothing to save; ok can stay true,
    // which keeps a refusal apart from a database error.
    const bool ok = m_store.claim(serial, account.id, &claimed) &&
                    (!claimed || m_store.link(account.id, serial)) && m_store.commit();
    if (!ok || !claimed)
        m_store.rollback();
    // Checked after the rollback, so that an error does not leave the transaction open for the
    // next request.
    failOnStore(ok, m_store);
    if (!claimed)
        throw Refusal{403, QStringLiteral("That device belongs to another account")};
    return ServiceAnswer::json(Json{{"message", "Device linked"},
                                    {"device_id", utf8(device->serial)},
                                    {"type", utf8(device->type)},
                                    {"userOwner", utf8(account.userName)}});
}

ServiceApi::Reply ServiceApi::removeDevice(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    checkDeviceKey(account, body);
    const std::optional<Device> device = m_store.device(serial);
    if (!device)
        throw Refusal{404, QStringLiteral("No device has that serial number")};
    if (device->ownerId && *device->ownerId != account.id)
        throw Refusal{403, QStringLiteral("That device belongs to another account")};
    // The device is let go: it has no owner afterwards, and any account can link it again.
    bool removed = false;
    failOnStore(m_store.release(account.id, serial, &removed), m_store);
    // A device with no owner and no link to this account passes the checks above, and release()
    // then finds nothing to undo.
    if (!removed)
        throw Refusal{404, QStringLiteral("That device is not linked to this account")};
    // The list is read again after the release and goes out as a bare array, unlike the object
    // that listDevices() answers with.
    return ServiceAnswer::json(deviceList(account));
}

ServiceApi::Reply ServiceApi::getLocation(const Account &account, const Json &body) {
    const Device device = ownDevice(m_store, account, text(body, "device_id"));
    return ServiceAnswer::json(Json{{"location", utf8(locationOf(device))}});
}
