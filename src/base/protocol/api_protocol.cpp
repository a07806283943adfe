#include "base/protocol/api_protocol.h"

#include "base/protocol/service_clock.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace ApiProtocol {
namespace {
// Names what came before what was wanted: an array in place of an object gives "the answer is a
// JSON array, not a JSON object".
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
    // The text `[{"a":"]"}]` gives 2: the bracket inside the string is passed over. Scanning bytes
    // is enough, because in UTF-8 no part of a multi-byte character looks like a quote, a
    // backslash or a bracket.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            // Steps over the escaped character too, so that `\"` does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            // May go below zero on a stray closing bracket; the parser refuses such text at that
            // bracket, so the lower count does no harm.
            --depth;
        }
    }
    return deepest;
}

// Dividing by 1000.0 keeps fractions: 1500 gives "1.5".
QString seconds(int ms) {
    return QString::number(ms / 1000.0);
}

ApiError failure(ApiError::Kind kind, const QString &description, int status = 0) {
    ApiError error{description, kind};
    error.status = status;
    return error;
}

ApiError cutShort(const Transfer &transfer) {
    const auto cut = [&transfer](const QString &description) {
        return failure(ApiError::Kind::Interrupted, description, transfer.status);
    };
    // The most exact description comes first: 400 bytes received of a declared 1000 give both
    // numbers. Without a usable length, or when the length was reached, the chunked form or the
    // network's own failure text is used instead.
    if (const std::optional<qint64> length = decimalCount(transfer.contentLength);
        length && transfer.bodyBytes < *length)
        return cut(QStringLiteral("the answer was cut short after %1 of %2 bytes")
                       .arg(transfer.bodyBytes)
                       .arg(*length));
    if (isChunked(transfer.transferEncoding))
        return cut(QStringLiteral("the answer was cut short after %1 bytes, before its final chunk")
                       .arg(transfer.bodyBytes));
    return cut(QStringLiteral("the answer broke off after %1 bytes: %2")
                   .arg(transfer.bodyBytes)
                   .arg(transfer.failureText));
}

// The error a refusing status gives in place of a refusal or of a body the form cannot take.
std::optional<ApiError> statusError(const RawAnswer &answer) {
    // An empty text means that the status explains nothing by itself. A 404, for instance, gives
    // no error here, and the caller goes on with its own.
    const QString text = statusText(answer.status);
    if (text.isEmpty())
        return std::nullopt;
    ApiError error = failure(answer.status == 407 ? ApiError::Kind::Proxy : ApiError::Kind::Status,
                             text, answer.status);
    error.retryAfterSeconds =
        retryAfterSeconds(answer.retryAfter, answer.date, ServiceClock::desktopNowMs());
    return error;
}
} // namespace

// Accepts digits alone, with blanks around them: "+5" and "5, 5" give nothing, and neither does a
// number too large for qint64.
std::optional<qint64> decimalCount(const QByteArray &text) {
    const QByteArray digits = text.trimmed();
    if (digits.isEmpty() ||
        !std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 count = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(count) : std::nullopt;
}

// The whole value must be "chunked", in any case; a list such as "gzip, chunked" does not match.
bool isChunked(const QByteArray &transferEncoding) {
    return transferEncoding.trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
}

// Fifteen hex digits are 60 bits, which fit in a qint64, so the conversion cannot overflow and
// needs no check. "1a" gives 26; blanks are not trimmed and make the size invalid.
std::optional<qint64> chunkSize(const QByteArray &digits) {
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (digits.isEmpty() || digits.size() > 15 ||
        !std::all_of(digits.cbegin(), digits.cend(), isHex))
        return std::nullopt;
    return digits.toLongLong(nullptr, 16);
}

bool isIdentityEncoding(const QByteArray &contentEncoding) {
    const QList<QByteArray> codings = contentEncoding.split(',');
    // An empty header is tested by itself because `split` yields one empty element for it, which
    // is not "identity". For "identity, gzip" the answer is false.
    return contentEncoding.trimmed().isEmpty() ||
           std::all_of(codings.cbegin(), codings.cend(), [](const QByteArray &coding) {
               return coding.trimmed().compare("identity", Qt::CaseInsensitive) == 0;
           });
}

QString sizeText(qint64 bytes) {
    // The larger unit is tried first, since a multiple of a MiB is also one of a KiB: 1572864
    // gives "1536 KiB" and 1500 gives "1500 bytes". Zero divides evenly by both units, hence the
    // test for a positive size.
    if (bytes > 0 && bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    if (bytes > 0 && bytes % kKiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kKiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// HTTP defines these statuses as having no body, so `judgeTransfer` asks for neither a length nor
// a proper close after them.
bool hasNoBody(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

ApiResult<RawAnswer> judgeTransfer(const Transfer &transfer, RawAnswer answer) {
    using Kind = ApiError::Kind;
    const int status = transfer.answered ? transfer.status : 0;
    const Kind late = transfer.unconnected ? Kind::Unreachable : Kind::TimedOut;
    switch (transfer.failure) {
    case Transfer::Failure::TooLarge:
        return failure(
            Kind::Malformed,
            QStringLiteral("the answer is larger than %1").arg(sizeText(transfer.maxBytes)),
            status);
    case Transfer::Failure::Overdue:
        return failure(
            late, QStringLiteral("no whole answer within %1 s").arg(seconds(transfer.deadlineMs)),
            status);
    case Transfer::Failure::Unstored:
        return failure(
            Kind::Unstored,
            QStringLiteral("the answer could not be stored: %1").arg(transfer.failureText), status);
    case Transfer::Failure::TimedOut:
        return failure(
            late,
            transfer.unconnected
                ? QStringLiteral("no connection within %1 s").arg(seconds(transfer.timeoutMs))
            : transfer.answered
                ? QStringLiteral("no data for %1 s").arg(seconds(transfer.timeoutMs))
                : QStringLiteral("no answer within %1 s").arg(seconds(transfer.timeoutMs)),
            status);
    case Transfer::Failure::Malformed:
        return failure(Kind::Malformed, transfer.failureText, status);
    case Transfer::Failure::Untrusted:
        return failure(Kind::Untrusted, transfer.failureText);
    case Transfer::Failure::ProxyFailed:
        return failure(Kind::Proxy, transfer.failureText);
    case Transfer::Failure::ProxyAuth:
        return failure(Kind::Proxy, transfer.failureText, 407);
    case Transfer::Failure::Broken:
        if (!transfer.answered)
            return failure(Kind::Unreachable, transfer.failureText);
        return cutShort(transfer);
    case Transfer::Failure::None:
        break;
    }
    if (!transfer.answered)
        return failure(Kind::Unreachable, QStringLiteral("the service sent no answer"));
    // The network layer saw the final chunk, or knows there is no body to wait for.
    if (isChunked(transfer.transferEncoding) || hasNoBody(transfer.status))
        return answer;
    const std::optional<qint64> length = decimalCount(transfer.contentLength);
    if (!length && !transfer.contentLength.isEmpty())
        return failure(Kind::Malformed,
                       QStringLiteral("the answer's Content-Length is not a single number"),
                       status);
    // Without a length the body ends with the connection: whole only when the service closed
    // it with the TLS close alert. A bare TCP close (a cut, or a truncation attack) is not an end.
    if (!length) {
        if (transfer.closedWithAlert)
            return answer;
        return failure(Kind::Interrupted,
                       QStringLiteral("the answer declares no length and the connection ended "
                                      "without the TLS close alert, so a cut cannot be told "
                                      "from its end"),
                       status);
    }
    // The body may have gone into a file rather than into `answer`: what counts is what came.
    if (transfer.bodyBytes < *length)
        return cutShort(transfer);
    return answer;
}

QByteArray encodeBody(const Json &body) {
    // With `replace`, invalid UTF-8 in a string becomes the replacement character; the default
    // handler would throw. The output is compact, and letters outside ASCII stay as UTF-8 instead
    // of turning into escapes.
    const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray charsetOf(const QByteArray &contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    // Starts at 1 to pass over the media type. The first "charset" parameter wins, and its value
    // comes back unquoted and in lower case: `text/html; Charset="UTF-8"` gives "utf-8".
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

bool isJsonMediaType(const QByteArray &contentType) {
    const QByteArray type = contentType.split(';').constFirst().trimmed().toLower();
    const qsizetype slash = type.indexOf('/');
    // The suffix needs a name before it: "application/problem+json" passes, while
    // "application/+json" has just the five characters of "+json" after the slash and does not.
    return type == "application/json" || (slash > 0 && type.endsWith("+json") &&
                                          type.size() - slash - 1 > qsizetype(sizeof("+json") - 1));
}

ApiResult<QString> decodeBody(const QByteArray &contentType, const QByteArray &body) {
    QByteArray charset = charsetOf(contentType);
    // JSON without a declared charset is read as UTF-8; a declared one takes precedence.
    if (charset.isEmpty() && isJsonMediaType(contentType))
        charset = "utf-8";
    if (charset == "utf-8" || charset == "utf8") {
        // Stateless makes a character cut off at the end of the body an error, instead of leaving
        // it to wait for more bytes.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The type must be QString, not `auto`: `decode` returns a lazy object, and the conversion
        // to a string is what runs the decoder and sets the error asked for next.
        QString text = decoder.decode(body);
        if (decoder.hasError())
            return ApiError{QStringLiteral("the answer is not valid UTF-8")};
        return text;
    }
    if (charset == "us-ascii" || charset == "ascii") {
        for (const char byte : body) {
            if (static_cast<unsigned char>(byte) > 127)
                return ApiError{QStringLiteral("the answer holds a byte outside US-ASCII")};
        }
        return QString::fromLatin1(body);
    }
    // Other charsets, and none at all outside JSON, end up here. Latin-1 maps each byte to one
    // character, so this cannot fail.
    return QString::fromLatin1(body);
}

// The texts start in lower case and have no full stop, so they fit inside a longer message;
// `windowSentence` adds both. An empty result tells callers that the status has no text of its
// own.
QString statusText(int status) {
    if (status >= 300 && status < 400)
        return QStringLiteral("el servicio respondió con una redirección (%1) que el cliente no "
                              "sigue")
            .arg(status);
    if (status >= 500 && status < 600)
        return QStringLiteral("el servicio no está disponible (%1)").arg(status);
    if (status == 407)
        return QStringLiteral("el proxy necesita credenciales (407)");
    return {};
}

QString windowSentence(const ApiError &error) {
    QString text;
    // A proxy error that names its proxy gets a text with that name; without the name, only a
    // status known to `statusText` gives one.
    if (error.kind == ApiError::Kind::Proxy && !error.proxy.isEmpty())
        text = error.status == 407
                   ? QStringLiteral("el proxy %1 necesita credenciales (407)").arg(error.proxy)
                   : QStringLiteral("no se pudo usar el proxy %1").arg(error.proxy);
    else if (error.kind == ApiError::Kind::Status || error.kind == ApiError::Kind::Proxy)
        text = statusText(error.status);
    // Also guards the access to the first character below. A 503 gives "El servicio no está
    // disponible (503)."
    if (text.isEmpty())
        return {};
    text[0] = text.at(0).toUpper();
    return text + QLatin1Char('.');
}

std::optional<qint64> retryAfterSeconds(const QByteArray &retryAfter, const QByteArray &date,
                                        qint64 nowMs) {
    if (retryAfter.trimmed().isEmpty())
        return std::nullopt;
    // A plain number is already a delay in seconds: "120" gives 120. Anything else is tried as an
    // HTTP date.
    if (const std::optional<qint64> delay = decimalCount(retryAfter))
        return delay;
    const std::optional<QDateTime> until = ServiceClock::parseHttpDate(retryAfter.trimmed());
    if (!until)
        return std::nullopt;
    // The wait is measured from the answer's own Date where it can be read, so a wrong desktop
    // clock does not distort it: a Date of 10:00:00 and a retry at 10:00:30 give 30 seconds.
    const std::optional<QDateTime> answered = ServiceClock::parseHttpDate(date.trimmed());
    const qint64 fromMs = answered ? answered->toMSecsSinceEpoch() : nowMs;
    // Rounded up so as not to retry early: 1500 ms give (1500 + 999) / 1000 = 2. A moment already
    // past gives 0.
    return std::max<qint64>(0, (until->toMSecsSinceEpoch() - fromMs + 999) / 1000);
}

AccountRefusal accountRefusal(const RawAnswer &answer, qint64 nowMs) {
    AccountRefusal refusal;
    refusal.status = answer.status;
    refusal.retryAfterSeconds = retryAfterSeconds(answer.retryAfter, answer.date, nowMs);
    if (!isJsonMediaType(answer.contentType))
        return refusal;
    const ApiResult<Json> json = readJson(answer);
    if (!json.isOk() || !json.value().is_object())
        return refusal;
    const auto message = json.value().find("message");
    if (message == json.value().end() || !message->is_string())
        return refusal;
    const QString text =
        QString::fromStdString(message->get_ref<const std::string &>()).simplified();
    refusal.message = text.size() > kMaxRefusalChars ? text.left(kMaxRefusalChars) + u'…' : text;
    return refusal;
}

ApiResult<Json> parseJson(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    if (nestingDepth(utf8) > kMaxJsonDepth)
        return ApiError{
            QStringLiteral("the answer nests deeper than %1 levels").arg(kMaxJsonDepth)};
    // The last argument turns exceptions off: bad text gives a discarded value, tested next.
    Json value = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (value.is_discarded())
        return ApiError{QStringLiteral("the answer is not valid JSON")};
    return value;
}

ApiResult<Json> interpretAnswer(ResultForm form, const RawAnswer &answer) {
    const bool accepted = answer.status == 200;
    // What the form cannot take: named by a refusing status where there is one.
    const auto refused = [&answer](ApiError error) {
        if (std::optional<ApiError> byStatus = statusError(answer))
            return *byStatus;
        error.status = answer.status;
        return error;
    };
    if (form == ResultForm::Account && !accepted) {
        if (std::optional<ApiError> byStatus = statusError(answer))
            return *byStatus;
        return Json(nullptr);
    }
    // Handed on, not copied: a device list's document is as large as the account.
    ApiResult<Json> json = readJson(answer);
    if (!json.isOk())
        return refused(json.error());
    const Json &value = json.value();
    switch (form) {
    case ResultForm::Account:
        if (!value.is_object())
            return refused(wrongKind("object", value));
        return json;
    case ResultForm::Object:
        if (value.is_object() || (!accepted && value.is_null()))
            return json;
        return refused(wrongKind(accepted ? "object" : "object or null", value));
    case ResultForm::List:
        if (accepted) {
            if (!value.is_array())
                return refused(wrongKind("array", value));
            return json;
        }
        if (!value.is_object())
            return refused(wrongKind("object", value));
        return Json::array({value});
    }
    return ApiError{QStringLiteral("unknown result form")};
}

} // namespace ApiProtocol
