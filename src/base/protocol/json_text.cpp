/*
 * Turns JSON values into readable text by recursion, with objects and arrays joining the text of
 * their parts, and picks a single text out of an object without throwing when it is absent or of
 * another type.
 */
#include "base/protocol/json_text.h"

#include <QStringList>

QString jsonToText(const Json &value) {
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case Json::value_t::object: {
        QStringList entries;
        for (const auto &[key, item] : value.items())
            entries << QString::fromStdString(key) + QStringLiteral(": ") + jsonToText(item);
        return u'{' + entries.join(QStringLiteral(", ")) + u'}';
    }
    case Json::value_t::array: {
        QStringList entries;
        for (const Json &item : value)
            entries << jsonToText(item);
        return u'[' + entries.join(QStringLiteral(", ")) + u']';
    }
    // Numbers and booleans take the library's own form. Texts are handled above because dump would
    // quote and escape them.
    default:
        return QString::fromStdString(value.dump());
    }
}

QString jsonToText(const std::optional<Json> &value) {
    return value ? jsonToText(*value) : QStringLiteral("null");
}

std::optional<QString> jsonTextAt(const Json &object, const char *key) {
    const auto it = object.find(key);
    // find also gives end() for a value that is no object. The type test must precede get_ref,
    // which throws on a mismatch.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string &>());
}
