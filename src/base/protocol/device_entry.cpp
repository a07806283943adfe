/*
 * Turns an element of the device list into a DeviceEntry, and an entry into a key that holds all
 * three of its fields.
 */
#include "base/protocol/device_entry.h"

#include "base/protocol/json_text.h"

std::optional<DeviceEntry> DeviceEntry::fromJson(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    auto type = jsonTextAt(value, "type");
    auto owner = jsonTextAt(value, "owner");
    auto partnumber = jsonTextAt(value, "partnumber");
    if (!type || !owner || !partnumber)
        return std::nullopt;
    return DeviceEntry{std::move(*type), std::move(*owner), std::move(*partnumber)};
}

// The owner comes last and needs no prefix: "ab", "c", "x" give "2:ab1:cx".
QString DeviceEntry::key() const {
    // Length prefixes keep the parts apart whatever characters they hold.
    return QString::number(type.size()) + u':' + type + QString::number(partnumber.size()) + u':' +
           partnumber + owner;
}
