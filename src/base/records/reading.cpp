#include "base/records/reading.h"

#include <cmath>

namespace Reading {
namespace {
QString typeName(const Json &value) {
    if (value.is_number_integer())
        return QStringLiteral("integer");
    if (value.is_number_float())
        return QStringLiteral("floating-point number");
    return QString::fromUtf8(value.type_name());
}

// The value under `key`, or null when the key is missing.
const Json &valueOf(const Json &object, const char *key) {
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

ApiError typeError(const char *key, const char *expected, const Json &value) {
    return ApiError{QStringLiteral("reading \"%1\" must be a JSON %2, not %3")
                        .arg(QLatin1String(key), QLatin1String(expected), typeName(value))};
}
} // namespace

ApiResult<Fields> checkFields(const Json &object) {
    if (!object.is_object())
        return ApiError{
            QStringLiteral("a reading must be a JSON object, not %1").arg(typeName(object))};
    const Json &data = valueOf(object, "data");
    if (!data.is_string())
        return typeError("data", "string", data);
    const Json &id = valueOf(object, "id");
    if (!id.is_number_integer())
        return typeError("id", "integer", id);
    const Json &location = valueOf(object, "location");
    if (!location.is_string())
        return typeError("location", "string", location);
    const Json &time = valueOf(object, "time");
    if (!time.is_string())
        return typeError("time", "string", time);
    return Fields{QString::fromStdString(data.get<std::string>()),
                  QString::fromStdString(time.get<std::string>())};
}

// Optional sign, digits with an optional decimal point (at least one digit), optional exponent.
// (Hand-written rather than a regular expression: it runs once per reading.)
static bool isDecimalNumber(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - start;
    };
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < n && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == n;
}

ApiResult<double> parseLevel(const QString &text) {
    if (!isDecimalNumber(text))
        return ApiError{QStringLiteral("\"%1\" is not a decimal number").arg(text)};
    bool ok = false;
    const double value = text.toDouble(&ok); // the C locale, whatever the user's
    if (!ok || !std::isfinite(value))
        return ApiError{QStringLiteral("\"%1\" is out of range").arg(text)};
    return value;
}

QString formatLevel(double level) {
    return QString::number(level, 'f', 2);
}

} // namespace Reading
