/*
 * Reads parsed JSON answers into plain values and builds the map search address; no state is kept
 * between calls. Where a value cannot be had, the login, location and map functions return an
 * ApiError. The device list and device information are returned in any case, with fields that tell
 * the caller what was missing or of the wrong kind.
 */
#include "base/protocol/answers.h"

#include "base/protocol/json_text.h"

namespace Answers {
ApiResult<LoginInfo> loginInfo(const Json &reply) {
    for (const char *key : {"token", "userDeviceData", "userName", "name"}) {
        if (!jsonTextAt(reply, key))
            return ApiError{
                QStringLiteral("the login reply has no text \"%1\"").arg(QLatin1String(key))};
    }
    // The "id" is only checked: LoginInfo does not carry it.
    if (const auto it = reply.find("id"); it == reply.end() || !it->is_number_integer())
        return ApiError{QStringLiteral("the login reply has no integer \"id\"")};
    // The dereferences rely on the loop above having found all four texts.
    return LoginInfo{*jsonTextAt(reply, "token"), *jsonTextAt(reply, "userDeviceData"),
                     *jsonTextAt(reply, "userName"), *jsonTextAt(reply, "name")};
}

DeviceList deviceList(const std::optional<Json> &answer) {
    DeviceList read;
    // Stays null when there is no answer or no "list" in it; both give the same result as a null
    // "list".
    const Json *list = nullptr;
    if (answer) {
        if (const auto it = answer->find("list"); it != answer->end())
            list = &*it;
    }
    if (!list || list->is_null())
        return read;
    if (!list->is_array()) {
        read.form = DeviceList::Form::NotAList;
        return read;
    }
    read.form = DeviceList::Form::Entries;
    read.entries.reserve(qsizetype(list->size()));
    // An element that cannot be read does not cost the others: it goes to `skipped` and the loop
    // carries on.
    for (const Json &element : *list) {
        if (auto entry = DeviceEntry::fromJson(element))
            read.entries.append(std::move(*entry));
        else
            read.skipped.append(jsonToText(element));
    }
    return read;
}

DeviceInformation deviceInformation(const Json &device) {
    DeviceInformation read;
    // A missing "userOwner" is treated as null and so counts as unowned. A number there leaves
    // `unowned` false and `owner` empty, which makes the device unusable.
    const auto ownerIt = device.find("userOwner");
    const Json owner = ownerIt == device.end() ? Json() : *ownerIt;
    read.ownerText = jsonToText(owner);
    read.unowned = owner.is_null();
    if (owner.is_string())
        read.owner = QString::fromStdString(owner.get_ref<const std::string &>());
    read.deviceId = jsonTextAt(device, "device_id");
    read.type = jsonTextAt(device, "type");
    return read;
}

ApiResult<QString> location(const std::optional<Json> &answer) {
    if (answer && answer->is_object()) {
        if (std::optional<QString> text = jsonTextAt(*answer, "location"))
            return *text;
    }
    return ApiError{QStringLiteral("the answer holds no \"location\" text")};
}

ApiResult<QUrl> mapSearchUrl(const QUrl &mapService, const QString &location) {
    const QStringList coordinates = location.split(u',');
    if (coordinates.size() < 2)
        return ApiError{QStringLiteral("the location \"%1\" has no longitude").arg(location)};
    // For "4.5,-74.1.9" the latitude is "4.5" and the longitude "-74.1"; anything after a second
    // comma is ignored.
    const QString &latitude = coordinates[0];
    const QStringList longitudeParts = coordinates[1].split(u'.');
    if (longitudeParts.size() < 2)
        return ApiError{
            QStringLiteral("the longitude \"%1\" has no decimal point").arg(coordinates[1])};
    const QString longitude = longitudeParts[0] + u'.' + longitudeParts[1];

    QUrl url = mapService;
    QString basePath = url.path();
    // A map service path with or without a closing slash gives the same address, with no double
    // slash.
    if (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + QStringLiteral("/maps/search/"));
    // Each coordinate is percent-encoded: a "&", "#" or "=" in the text stays inside the query
    // value instead of adding parameters or a fragment.
    url.setQuery(QStringLiteral("api=1&query=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(latitude)) + u',' +
                     QString::fromLatin1(QUrl::toPercentEncoding(longitude)),
                 QUrl::StrictMode);
    return url;
}

} // namespace Answers
