#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

using Json = nlohmann::ordered_json;

// Why an operation produced no result: a transport failure, an unreadable answer, or an answer
// of the wrong shape.
struct ApiError {
    QString description;
};

// The outcome of one service operation: a value or an error.
template<typename T> class ApiResult {
public:
    ApiResult(T value)
        : m_value(std::move(value)) {}
    ApiResult(ApiError error)
        : m_value(std::move(error)) {}

    bool isOk() const { return m_value.index() == 0; }
    const T &value() const { return std::get<0>(m_value); }
    const ApiError &error() const { return std::get<1>(m_value); }

private:
    std::variant<T, ApiError> m_value;
};

// What the service answered, before it is judged.
struct RawAnswer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// How one exchange ended, as the network layer saw it, before anything is judged.
struct Transfer {
    enum class Failure {
        None,      // the network layer reports nothing wrong
        TimedOut,  // nothing arrived for the transfer timeout
        TooLarge,  // stopped at the size cap
        Broken,    // refused, closed, reset, a TLS failure...
        Malformed, // the answer breaks HTTP's own rules (failureText says how)
    };
    Failure failure = Failure::None;
    QString failureText;   // the network layer's own words, for Broken
    bool answered = false; // the status line and headers arrived
    int status = 0;        // when answered
    // The raw header values; empty when absent.
    QByteArray contentLength;
    QByteArray transferEncoding;
    qint64 bodyBytes = 0; // how much of the body arrived, kept or not
    // The peer ended the connection with the TLS close alert, not by a bare TCP close: the end
    // of a body that declares no length is then its real end.
    bool closedWithAlert = false;
    int timeoutMs = 0; // the limits the request ran with, for the descriptions
    qint64 maxBytes = 0;
};

// The pure half of the protocol: request bodies and the judgement of answers. No network here.
namespace ApiProtocol {

// The three result forms of the service operations.
enum class ResultForm { Account, Object, List };

inline constexpr qint64 kMaxAnswerBytes = 32 * 1024 * 1024;
inline constexpr qint64 kMaxReportBytes = qint64(512) * 1024 * 1024;
inline constexpr int kTransferTimeoutMs = 30'000;
inline constexpr int kMaxJsonDepth = 256;

// How an answer's body is framed, for the exchange that reads it and the judgement alike.
// A plain decimal number (digits only, spaces around them) as a count, or nothing: the way a
// Content-Length is read; a list of several ("10, 10") is not one.
std::optional<qint64> decimalCount(const QByteArray &text);
bool isChunked(const QByteArray &transferEncoding);
// Statuses whose answers have no body whatever their headers say.
bool hasNoBody(int status);

// An exchange gives an answer only when its whole body arrived (the declared length, or the
// final chunk of a chunked body) and nothing went wrong on the way. Anything else is a failed
// request, with a description of what happened ("the answer was cut short after 34 of 1034
// bytes", "no data for 30 s").
ApiResult<RawAnswer> judgeTransfer(const Transfer &transfer, RawAnswer answer);

// Compact JSON, UTF-8, keys in insertion order.
QByteArray encodeBody(const Json &body);

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when absent.
QByteArray charsetOf(const QByteArray &contentType);

// The body as text by the answer's charset: strict UTF-8, ISO-8859-1 or US-ASCII; anything
// else (or no charset) is read as ISO-8859-1.
ApiResult<QString> decodeBody(const QByteArray &contentType, const QByteArray &body);

// Parses JSON text; any syntax error, or nesting deeper than kMaxJsonDepth, is an ApiError.
ApiResult<Json> parseJson(const QString &text);

// Judges an answer for a result form. Account and Object forms give a JSON object or null (no
// result); the List form gives a JSON array.
ApiResult<Json> interpretAnswer(ResultForm form, const RawAnswer &answer);

} // namespace ApiProtocol
