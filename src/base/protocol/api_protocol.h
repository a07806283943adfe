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
// of the wrong shape. `description` is the console's text; the other fields say the same as
// values, for whatever tells the user in the window without reading that text.
struct ApiError {
    enum class Kind {
        Unreachable,  // no connection to the service: refused, reset, name unknown, closed early
        Untrusted,    // the TLS handshake failed: a certificate not trusted, or for another host
        TimedOut,     // nothing moved for the transfer timeout, or the deadline passed
        Interrupted,  // the answer began and was cut short
        Status,       // the status says the service did not serve it (3xx, 5xx; see statusText)
        Proxy,        // the proxy cannot be reached or used, refused the tunnel, needs credentials
        Malformed,    // an answer that cannot be used: its HTTP, charset, JSON, kind or size
        Unstored,     // the body could not be written where it was going
        SessionEnded, // the service no longer takes the access token (401)
    };

    QString description;
    Kind kind = Kind::Malformed;
    int status = 0;      // the answer's HTTP status (407: the proxy's); 0 when none came
    QString operation{}; // the service path asked ("/api/login"); empty outside ApiRest
    QString proxy{};     // the proxy gone through ("127.0.0.1:3128 (https_proxy)"); empty: none
    std::optional<qint64> retryAfterSeconds{}; // the answer's Retry-After, when it gave one
};

// The outcome of one service operation: a value or an error.
template<typename T> class ApiResult {
public:
    ApiResult(T value)
        : m_value(std::move(value)) {}
    ApiResult(ApiError error)
        : m_value(std::move(error)) {}

    bool isOk() const { return m_value.index() == 0; }
    const T &value() const & { return std::get<0>(m_value); }
    // The value moved out of a result that is not needed after it.
    T &&value() && { return std::get<0>(std::move(m_value)); }
    const ApiError &error() const { return std::get<1>(m_value); }

private:
    std::variant<T, ApiError> m_value;
};

// What the service answered, before it is judged.
struct RawAnswer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    QByteArray retryAfter{}; // the raw header values; empty when absent
    QByteArray date{};
};

// How the service refused a login or a registration: its status, the wait its Retry-After asks
// for (429), and its own words, the "message" text of the error object it sends, when it does.
struct AccountRefusal {
    int status = 0;
    std::optional<qint64> retryAfterSeconds{};
    QString message{};
};

// How one exchange ended, as the network layer saw it, before anything is judged.
struct Transfer {
    enum class Failure {
        None,        // the network layer reports nothing wrong
        TimedOut,    // nothing arrived for the transfer timeout
        Overdue,     // the whole exchange took longer than its deadline
        TooLarge,    // stopped at the size cap
        Unstored,    // the body could not be written where it was going (failureText says why)
        Broken,      // refused, closed, reset...
        Malformed,   // the answer breaks HTTP's own rules (failureText says how)
        Untrusted,   // the TLS handshake failed (failureText: the TLS layer's words)
        ProxyFailed, // the proxy could not be reached or refused the tunnel (failureText)
        ProxyAuth,   // the proxy asks for credentials it was not given, or refused them
    };
    Failure failure = Failure::None;
    QString failureText;   // the network layer's own words, for Broken
    bool answered = false; // the status line and headers arrived
    // The connection (to the service, or to its proxy) never opened: a time limit that passes
    // then means the service cannot be reached.
    bool unconnected = false;
    int status = 0; // when answered
    // The raw header values; empty when absent.
    QByteArray contentLength;
    QByteArray transferEncoding;
    QByteArray date;          // the service's clock when it answered
    qint64 headArrivedMs = 0; // when the status line and headers were read (desktop clock)
    qint64 bodyBytes = 0;     // how much of the body arrived, kept or not
    // The peer ended the connection with the TLS close alert, not by a bare TCP close: the end
    // of a body that declares no length is then its real end.
    bool closedWithAlert = false;
    int timeoutMs = 0; // the limits the request ran with, for the descriptions
    int deadlineMs = 0;
    qint64 maxBytes = 0;
};

// What one request may cost: the largest answer body it takes, and the longest it may take in
// all, from the start of its connection to the end of its answer. The inactivity limit
// (kTransferTimeoutMs) applies within that as well.
struct RequestLimits {
    qint64 maxAnswerBytes = 0;
    int deadlineMs = 0;
};

// The pure half of the protocol: request bodies and the judgement of answers. No network here.
namespace ApiProtocol {

// The three result forms of the service operations.
enum class ResultForm { Account, Object, List };

inline constexpr qint64 kKiB = 1024;
inline constexpr qint64 kMiB = 1024 * kKiB;

// The limits of each kind of request. A cap is what the operation can really return, with
// room to spare; a deadline is about what the caller can still use the answer for.
// - Login and registration: an account object of a few hundred bytes. The service hashes the
//   password on purpose slowly, and may hold a login back when many fail.
inline constexpr RequestLimits kAccountLimits{64 * kKiB, 60'000};
// - Device lookup, registration and last location: one small object.
inline constexpr RequestLimits kDeviceLimits{64 * kKiB, 60'000};
// - The device list, and the removal, which answers with the account's list: an entry is about
//   150 bytes, 1.5 MB for an account of 10,000 meters.
inline constexpr RequestLimits kDeviceListLimits{8 * kMiB, 60'000};
// - A card's one reading (a few hundred bytes), asked again every second: an answer that takes
//   longer than this shows a value long gone.
inline constexpr RequestLimits kReadingLimits{64 * kKiB, 10'000};
// - The meter screen's 1000 readings (about 100 KB), asked again every 2 seconds.
inline constexpr RequestLimits kReadingsLimits{1 * kMiB, 20'000};
// - A day's report: it streams into a file, so only the disk bounds its size; a large one takes
//   its time. A report sent as JSON is read whole in memory, and has the smaller cap.
inline constexpr RequestLimits kReportLimits{512 * kMiB, 600'000};
inline constexpr qint64 kMaxJsonReportBytes = 32 * kMiB;

// The inactivity limit of every request: no byte moving for this long fails it.
inline constexpr int kTransferTimeoutMs = 30'000;
inline constexpr int kMaxJsonDepth = 256;

// How an answer's body is framed, for the exchange that reads it and the judgement alike.
// A plain decimal number (digits only, spaces around them) as a count, or nothing: the way a
// Content-Length is read; a list of several ("10, 10") is not one.
std::optional<qint64> decimalCount(const QByteArray &text);
// Transfer-Encoding must be "chunked" alone (any case): the only coding HTTP/1.1 requires a
// client to know. Anything else ("gzip, chunked", "notchunkedatall") is not chunked.
bool isChunked(const QByteArray &transferEncoding);
// The size of one chunk: 1 to 15 hexadecimal digits and nothing else (no sign, no "0x", no
// spaces around them), or nothing.
std::optional<qint64> chunkSize(const QByteArray &digits);
// Whether a Content-Encoding (empty when absent) leaves the body as it is: the client asks for
// "identity" and takes nothing else.
bool isIdentityEncoding(const QByteArray &contentEncoding);
// "64 KiB", "1 MiB", "100 bytes": a size limit for the descriptions.
QString sizeText(qint64 bytes);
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
// Whether a Content-Type names JSON: application/json or any type/subtype+json, in any case.
bool isJsonMediaType(const QByteArray &contentType);

// The body as text by the answer's charset: strict UTF-8, ISO-8859-1 or US-ASCII; another
// charset is read as ISO-8859-1. Without a charset, JSON (which is UTF-8 by definition, RFC 8259)
// is read as strict UTF-8 and anything else, or no Content-Type at all, as ISO-8859-1.
ApiResult<QString> decodeBody(const QByteArray &contentType, const QByteArray &body);

// What a status that refuses to serve says, for the console and the window: a redirect, which
// the client does not follow ("el servicio respondió con una redirección (308) que el cliente
// no sigue"), the service unavailable for a 5xx ("el servicio no está disponible (502)"), the
// proxy's demand for credentials for a 407. Empty for any other status.
QString statusText(int status);
// A sentence for the window about a failure whose cause the user can do something about, or
// wait out: a refusing status ("El servicio no está disponible (502).") or the proxy ("No se
// pudo usar el proxy 127.0.0.1:3128 (https_proxy)."). Empty for any other failure.
QString windowSentence(const ApiError &error);
// The seconds a Retry-After value asks to wait: delta-seconds, or an HTTP date taken against
// the answer's own Date (`date`) or else against `nowMs`. Nothing when absent or unreadable.
std::optional<qint64> retryAfterSeconds(const QByteArray &retryAfter, const QByteArray &date,
                                        qint64 nowMs);

// What a refusing answer to a login or registration says. Its body is read only for the
// service's words: a JSON object with a text "message", cut to kMaxRefusalChars; anything else
// leaves them empty.
inline constexpr qsizetype kMaxRefusalChars = 300;
AccountRefusal accountRefusal(const RawAnswer &answer, qint64 nowMs);

// Parses JSON text; any syntax error, or nesting deeper than kMaxJsonDepth, is an ApiError.
ApiResult<Json> parseJson(const QString &text);

// Judges an answer for a result form. Account and Object forms give a JSON object or null (no
// result); the List form gives a JSON array. A redirect, a 5xx or a 407 that the form would
// otherwise take for a refusal or fail on (a body that is no JSON of its kind) is an error of
// kind Status or Proxy that names the status; one whose body the form takes stays that answer.
ApiResult<Json> interpretAnswer(ResultForm form, const RawAnswer &answer);

} // namespace ApiProtocol
