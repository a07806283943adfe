#pragma once

#include "base/protocol/api_protocol.h"
#include "base/protocol/device_entry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What an accepted login hands to every later screen.
struct LoginInfo {
    QString token;          // sent as "x-access-token" with every device request
    QString userDeviceData; // the account's device-list key
    QString userName;
    QString name; // the user's full name
};

// The service's answers read into values, for the screens, which turn values into widgets and
// never read JSON themselves.
namespace Answers {

// An accepted login's reply: it must carry the four texts and an integer "id" (7, not 7.0).
ApiResult<LoginInfo> loginInfo(const Json &reply);

// The device list's answer.
struct DeviceList {
    enum class Form {
        NoList,   // no answer, or one whose "list" is missing or null
        NotAList, // a "list" that is not an array
        Entries,  // an array, read into `entries` (possibly none)
    };
    Form form = Form::NoList;
    QList<DeviceEntry> entries;
    // The elements that are not device entries, left out, as the console shows them.
    QStringList skipped;
};
DeviceList deviceList(const std::optional<Json> &answer);

// A device's information, asked for before it is linked.
struct DeviceInformation {
    QString ownerText; // "userOwner" as the console shows it (null when missing)
    bool unowned = false;
    std::optional<QString> deviceId;
    std::optional<QString> type;
    std::optional<QString> owner; // when "userOwner" is a text

    // Enough to link the device: an id, a type, and an owner that is a text or none at all.
    bool isUsable() const { return deviceId && type && (unowned || owner); }
};
DeviceInformation deviceInformation(const Json &device);

// The "location" text of a last-location answer.
ApiResult<QString> location(const std::optional<Json> &answer);

// The map search address for a location text "latitude,longitude": the longitude is cut before
// a second ".", and each part is percent-encoded so that the text cannot add anything to the
// address beyond the two coordinates.
ApiResult<QUrl> mapSearchUrl(const QUrl &mapService, const QString &location);

} // namespace Answers
