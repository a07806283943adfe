/*
 * Turns a request's JSON into bytes and an answer's bytes into checked JSON. For answers the way
 * in is interpretAnswer: it chooses the rules by result form and calls readJson, which decodes the
 * body by its charset and then parses the text. Failures travel back as ApiError values, and no
 * state is kept between calls.
 */
#include "helpers/api_protocol.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>

namespace ApiProtocol {
namespace {
ApiError wrongKind(const char *expected, const Json &value) {
    return ApiError{
        QStringLiteral("the answer is a JSON %1, not a JSON %2")
            .arg(QString::fromLatin1(value.type_name()), QString::fromLatin1(expected))};
}

ApiResult<Json> readJson(const RawAnswer &answer) {
    const ApiResult<QString> text = decodeBody(answer.contentType, answer.body);
    if (!text.isOk())
        return text.error();
    return parseJson(text.value());
}
// The deepest nesting of arrays and objects in JSON text (brackets inside strings don't count).
// Checked before parsing because printing and comparing values recurse once per level.
int nestingDepth(const QByteArray &text) {
    // Scanning bytes is enough, since no byte of a multi-byte UTF-8 character equals a quote,
    // backslash or bracket. "[{"a":[1]}]" gives 3, "[[],[]]" gives 2.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            // Steps over the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets take the depth below zero; the parser rejects such text
            // afterwards.
            --depth;
        }
    }
    return deepest;
}
} // namespace

QByteArray encodeBody(const Json &body) {
    // Compact output. With `replace`, invalid UTF-8 in a string becomes U+FFFD, where the default
    // handler would throw.
    const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray charsetOf(const QByteArray &contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    // Part 0 is the media type. The first charset parameter wins: "application/json;
    // Charset="UTF-8"" gives "utf-8", and a header without one gives an empty result.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // The size test keeps a lone quote, which both starts and ends with one, from being cut.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

ApiResult<QString> decodeBody(const QByteArray &contentType, const QByteArray &body) {
    const QByteArray charset = charsetOf(contentType);
    if (charset == "utf-8" || charset == "utf8") {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() works lazily: the conversion to QString does the decoding, so hasError() means
        // something only after it. Stateless makes a sequence cut off at the end an error too.
        QString text = decoder.decode(body);
        if (decoder.hasError())
            return ApiError{QStringLiteral("the answer is not valid UTF-8")};
        return text;
    }
    if (charset == "us-ascii" || charset == "ascii") {
        for (const char byte : body) {
            // char may be signed, in which case bytes above 127 would compare as negative without
            // the cast.
            if (static_cast<unsigned char>(byte) > 127)
                return ApiError{QStringLiteral("the answer holds a byte outside US-ASCII")};
        }
        return QString::fromLatin1(body);
    }
    // With another charset, or none, each byte becomes the character of the same number (0xE9 is
    // "é"), so this path cannot fail.
    return QString::fromLatin1(body);
}

ApiResult<Json> parseJson(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    if (nestingDepth(utf8) > kMaxJsonDepth)
        return ApiError{
            QStringLiteral("the answer nests deeper than %1 levels").arg(kMaxJsonDepth)};
    // The last argument turns exceptions off; a syntax error yields a discarded value instead.
    Json value = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (value.is_discarded())
        return ApiError{QStringLiteral("the answer is not valid JSON")};
    return value;
}

ApiResult<Json> interpretAnswer(ResultForm form, const RawAnswer &answer) {
    // Only 200 counts; a 201 or 204 takes the same branches as an error status.
    const bool accepted = answer.status == 200;
    switch (form) {
    case ResultForm::Account: {
        // A refusal is an ok result holding null, and its body is not read.
        if (!accepted)
            return Json(nullptr);
        ApiResult<Json> json = readJson(answer);
        if (!json.isOk())
            return json;
        if (!json.value().is_object())
            return wrongKind("object", json.value());
        return json;
    }
    case ResultForm::Object: {
        ApiResult<Json> json = readJson(answer);
        if (!json.isOk())
            return json;
        if (json.value().is_object() || (!accepted && json.value().is_null()))
            return json;
        return wrongKind(accepted ? "object" : "object or null", json.value());
    }
    case ResultForm::List: {
        ApiResult<Json> json = readJson(answer);
        if (!json.isOk())
            return json;
        if (accepted) {
            if (!json.value().is_array())
                return wrongKind("array", json.value());
            return json;
        }
        if (!json.value().is_object())
            return wrongKind("object", json.value());
        // Wrapped so that callers get an array either way: {"a":1} becomes [{"a":1}].
        return Json::array({json.value()});
    }
    }
    // Each case above returns, so this is reached only by a value that has no case.
    return ApiError{QStringLiteral("unknown result form")};
}

} // namespace ApiProtocol
