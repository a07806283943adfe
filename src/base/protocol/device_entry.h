#pragma once

#include "base/protocol/api_protocol.h"

#include <QString>

#include <optional>

// One device of the account's device list: its type, its owner's user name and its serial
// number ("partnumber", sent as "device_id" in device requests).
struct DeviceEntry {
    QString type;
    QString owner;
    QString partnumber;

    // The type that marks a sound-level meter (exact, case included).
    static constexpr QStringView sonometroType = u"Sonometro";

    // Reads a list element; nullopt unless it is an object whose "type", "owner" and
    // "partnumber" are texts.
    static std::optional<DeviceEntry> fromJson(const Json &value);

    bool isSonometro() const { return type == sonometroType; }
    // Tells entries apart for keeping their widgets across refreshes.
    QString key() const;

    friend bool operator==(const DeviceEntry &, const DeviceEntry &) = default;
};
