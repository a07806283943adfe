#include "base/protocol/device_entry.h"

namespace {
std::optional<QString> textAt(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string &>());
}
} // namespace

std::optional<DeviceEntry> DeviceEntry::fromJson(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    auto type = textAt(value, "type");
    auto owner = textAt(value, "owner");
    auto partnumber = textAt(value, "partnumber");
    if (!type || !owner || !partnumber)
        return std::nullopt;
    return DeviceEntry{std::move(*type), std::move(*owner), std::move(*partnumber)};
}

QString DeviceEntry::key() const {
    // Length prefixes keep the parts apart whatever characters they hold.
    return QString::number(type.size()) + u':' + type + QString::number(partnumber.size()) + u':' +
           partnumber + owner;
}
