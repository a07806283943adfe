/*
 * Checks a JSON reading field by field and converts level text to a number and back. checkFields
 * stops at the first wrong field with an error naming it; id and location are checked but not
 * returned. parseLevel accepts only finite decimal text, and formatLevel writes a double for
 * display.
 */
#include "helpers/devices/reading.h"

#include <QRegularExpression>

#include <cmath>

namespace Reading {
namespace {
QString typeName(const Json &value) {
    // type_name() says just "number" for both kinds, so they are told apart first.
    if (value.is_number_integer())
        return QStringLiteral("integer");
    if (value.is_number_float())
        return QStringLiteral("floating-point number");
    return QString::fromUtf8(value.type_name());
}

// The value under `key`, or null when the key is missing.
const Json &valueOf(const Json &object, const char *key) {
    // Static, so the returned reference outlives the call; a missing key then fails the type
    // checks as null.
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
    // An id of 7 passes, 7.0 does not.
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

ApiResult<double> parseLevel(const QString &text) {
    // Anchored at both ends: spaces, a trailing newline, "nan" and "inf" are refused; "5." and
    // ".5" pass.
    static const QRegularExpression number(
        QStringLiteral(R"(\A[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\z)"));
    if (!number.match(text).hasMatch())
        return ApiError{QStringLiteral("\"%1\" is not a decimal number").arg(text)};
    bool ok = false;
    const double value = text.toDouble(&ok); // the C locale, whatever the user's
    // "1e999" fits the pattern but overflows a double, so it ends here.
    if (!ok || !std::isfinite(value))
        return ApiError{QStringLiteral("\"%1\" is out of range").arg(text)};
    return value;
}

QString formatLevel(double level) {
    // 63.456 gives "63.46", with a point whatever the locale.
    return QString::number(level, 'f', 2);
}

} // namespace Reading
