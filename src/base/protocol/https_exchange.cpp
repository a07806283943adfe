#include "base/protocol/https_exchange.h"

#include "base/protocol/service_clock.h"
#include "base/protocol/tls_buffers.h"
#include "base/protocol/tls_sessions.h"
#include "base/settings.h"

#include <QIODevice>
#include <QScopeGuard>
#include <QSslSocket>

#include <algorithm>
#include <optional>
#include <utility>

namespace {
// Longest chunk-size line of a chunked body (the size in hex and any extensions).
constexpr qsizetype kMaxChunkLine = 4096;

bool isToken(const QByteArray &name) {
    return !name.isEmpty() && std::all_of(name.cbegin(), name.cend(),
                                          [](char c) { return c > 32 && c < 127 && c != ':'; });
}

// A value that cannot end its header line early or start another.
bool isSafeValue(const QByteArray &value) {
    return std::none_of(value.cbegin(), value.cend(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

QByteArray requestTarget(const QUrl &url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

QByteArray lineAt(const QByteArray &text, qsizetype from, qsizetype end) {
    QByteArray line = text.mid(from, end - from);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
} // namespace

HttpsExchange::HttpsExchange(Request request, Finished finished, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_finished(std::move(finished))
    , m_socket(new QSslSocket(this)) {
    m_transfer.timeoutMs = m_request.timeoutMs;
    m_transfer.deadlineMs = m_request.deadlineMs;
    m_transfer.maxBytes = m_maxBodyBytes = m_request.maxAnswerBytes;
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_request.timeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { fail(Transfer::Failure::TimedOut, {}); });
    // The inactivity limit restarts with every byte; this one does not, so a service that
    // drips its answer cannot hold the connection for ever.
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(m_request.deadlineMs);
    connect(&m_deadline, &QTimer::timeout, this, [this] { fail(Transfer::Failure::Overdue, {}); });
}

HttpsExchange::~HttpsExchange() {
    // The socket goes first, and says nothing on its way out.
    m_socket->disconnect(this);
    delete m_socket;
}

void HttpsExchange::start() {
    // What fails within this call is reported on the next turn of the event loop (finish()).
    m_starting = true;
    const auto started = qScopeGuard([this] { m_starting = false; });
    if (m_request.deadlineMs > 0)
        m_deadline.start();
    const QUrl &url = m_request.url;
    for (const auto &[name, value] : std::as_const(m_request.headers)) {
        if (!isToken(name) || !isSafeValue(value))
            return fail(Transfer::Failure::Broken,
                        QStringLiteral("a request header holds characters a header cannot hold"));
    }

    QByteArray head = "POST " + requestTarget(url) + " HTTP/1.1\r\nHost: " +
                      url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const auto &[name, value] : std::as_const(m_request.headers))
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(m_request.body.size()) +
            "\r\nConnection: close\r\n\r\n";

    m_trust = trustGeneration();
    TlsBuffers::enable();
    m_socket->setSslConfiguration(TlsSessions::configurationFor(url));
    const auto moved = [this] { m_idle.start(); };
    connect(m_socket, &QSslSocket::connected, this, moved);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, moved);
    // Sent only once the handshake has verified the peer; never when it fails.
    connect(m_socket, &QSslSocket::encrypted, this, [this, head] {
        m_idle.start();
        // A TLS 1.3 ticket comes after the handshake, on its own.
        if (m_socket->sessionProtocol() != QSsl::TlsV1_3)
            TlsSessions::keepTicket(m_request.url, m_trust, m_socket->sslConfiguration());
        m_socket->write(head);
        m_socket->write(m_request.body);
    });
    connect(m_socket, &QSslSocket::newSessionTicketReceived, this, [this] {
        TlsSessions::keepTicket(m_request.url, m_trust, m_socket->sslConfiguration());
    });
    connect(m_socket, &QSslSocket::readyRead, this, &HttpsExchange::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &HttpsExchange::onClosed);
    connect(m_socket, &QSslSocket::errorOccurred, this, &HttpsExchange::onError);

    m_idle.start();
    // A socket that cannot be made at all (Windows refuses some connections at once, and so
    // does any system out of descriptors) fails inside this call.
    m_socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
}

void HttpsExchange::onReadyRead() {
    m_idle.start();
    m_buffer += m_socket->readAll();
    parse();
    // What was taken goes once per read, not once per line or chunk.
    if (!m_reported && m_at > 0) {
        m_buffer.remove(0, m_at);
        m_lineStart = qMax<qsizetype>(0, m_lineStart - m_at);
        m_scanFrom = qMax<qsizetype>(0, m_scanFrom - m_at);
        m_at = 0;
    }
}

void HttpsExchange::onError() {
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    fail(Transfer::Failure::Broken, m_socket->errorString());
}

// The peer closed: whatever came with the close is read first.
void HttpsExchange::onClosed() {
    if (m_reported)
        return;
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_reported)
        return;
    if (m_stage == Stage::Body && m_framing == Framing::UntilClose) {
        // The end of the connection is the end of such a body; the judgement decides whether
        // that can be taken for a whole answer. Qt reports the close alert and a bare TCP close
        // with the same error code and tells them apart only by the text (its own, translated
        // the same way); a backend that words it otherwise falls on the refusing side.
        m_transfer.closedWithAlert =
            m_socket->error() == QAbstractSocket::RemoteHostClosedError &&
            m_socket->errorString() == QSslSocket::tr("The TLS/SSL connection has been closed");
        finish();
        return;
    }
    fail(Transfer::Failure::Broken,
         m_transfer.answered ? QStringLiteral("the connection closed")
                             : QStringLiteral("the connection closed before an answer came"));
}

void HttpsExchange::parse() {
    while (!m_reported) {
        switch (m_stage) {
        case Stage::Head:
            if (!parseHead())
                return;
            break;
        case Stage::Body:
            if (!takeBody(buffered()))
                return;
            break;
        case Stage::ChunkSize:
        case Stage::ChunkData:
        case Stage::ChunkEnd:
        case Stage::Trailer:
            if (!parseChunked())
                return;
            break;
        case Stage::Done:
            finish();
            return;
        }
    }
}

// The status line and headers, once all of them are here; 1xx interim answers are skipped. The
// search for a line's end goes on where the last read left it.
bool HttpsExchange::parseHead() {
    const auto tooLarge = [this] {
        fail(Transfer::Failure::Malformed, QStringLiteral("the answer's headers are larger than %1")
                                               .arg(ApiProtocol::sizeText(kMaxHeadBytes)));
        return false;
    };
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', qMax(m_scanFrom, m_lineStart));
        if (end < 0) {
            m_scanFrom = m_buffer.size();
            return m_headBytes + buffered() > kMaxHeadBytes ? tooLarge() : false;
        }
        m_scanFrom = end + 1;
        qsizetype length = end - m_lineStart;
        if (length > 0 && m_buffer.at(end - 1) == '\r')
            --length;
        const bool statusLine = m_lineStart == m_at;
        if (!statusLine && length == 0) {
            if (m_headBytes + (end + 1 - m_at) > kMaxHeadBytes)
                return tooLarge();
            return readHead(end);
        }
        const char first = length > 0 ? m_buffer.at(m_lineStart) : '\0';
        if (!statusLine && (first == ' ' || first == '\t')) {
            // A folded line (obsolete since RFC 7230) is refused rather than guessed at.
            fail(Transfer::Failure::Malformed,
                 QStringLiteral("the answer's headers hold a folded line"));
            return false;
        }
        m_lineStart = end + 1;
    }
}

// One whole head, from m_at to the LF at `end`.
bool HttpsExchange::readHead(qsizetype end) {
    const qsizetype start = m_at;
    m_at = m_lineStart = m_scanFrom = end + 1;
    m_headBytes += m_at - start;

    QList<QByteArray> lines;
    for (qsizetype at = start, next; at < m_at && (next = m_buffer.indexOf('\n', at)) >= 0;
         at = next + 1)
        lines.append(lineAt(m_buffer, at, next));
    const QByteArray statusLine = lines.value(0);
    const QList<QByteArray> parts = statusLine.split(' ');
    const qint64 status = parts.size() >= 2 && parts[1].size() == 3
                              ? ApiProtocol::decimalCount(parts[1]).value_or(-1)
                              : -1;
    if (!statusLine.startsWith("HTTP/1.") || status < 100) {
        fail(Transfer::Failure::Malformed, QStringLiteral("the service's answer is not HTTP"));
        return false;
    }
    if (status < 200) {
        if (status == 101) {
            fail(Transfer::Failure::Malformed,
                 QStringLiteral("the service switched protocols unasked"));
            return false;
        }
        if (++m_interimAnswers > kMaxInterimAnswers) {
            fail(Transfer::Failure::Malformed,
                 QStringLiteral("the service sent more than %1 interim answers")
                     .arg(kMaxInterimAnswers));
            return false;
        }
        return true; // an interim answer: the final one follows
    }

    m_transfer.answered = true;
    m_transfer.status = m_answer.status = int(status);
    m_transfer.headArrivedMs = ServiceClock::desktopNowMs();
    const auto joined = [](QByteArray &list, const QByteArray &value) {
        list += (list.isEmpty() ? "" : ", ") + value;
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type" && m_answer.contentType.isEmpty())
            m_answer.contentType = value;
        else if (name == "date" && m_transfer.date.isEmpty())
            m_transfer.date = value;
        else if (name == "content-length") // several make no length, as with Qt's own client
            joined(m_transfer.contentLength, value);
        else if (name == "transfer-encoding")
            joined(m_transfer.transferEncoding, value);
        else if (name == "content-encoding")
            joined(m_contentEncoding, value);
    }

    if (ApiProtocol::hasNoBody(m_answer.status)) {
        m_stage = Stage::Done;
        return true;
    }
    // Shown in a diagnostic: a header value, cut short should it be long.
    const auto quoted = [](const QByteArray &value) { return QString::fromLatin1(value.left(64)); };
    if (!m_transfer.transferEncoding.isEmpty() &&
        !ApiProtocol::isChunked(m_transfer.transferEncoding)) {
        fail(Transfer::Failure::Malformed,
             QStringLiteral("the answer's Transfer-Encoding is not chunked alone (%1)")
                 .arg(quoted(m_transfer.transferEncoding)));
        return false;
    }
    // The client asks for the body as it is: one encoded otherwise would be taken (and a
    // report saved) as something other than what was meant.
    if (!ApiProtocol::isIdentityEncoding(m_contentEncoding)) {
        fail(Transfer::Failure::Malformed,
             QStringLiteral("the answer's content is encoded (%1), which the client did not "
                            "ask for")
                 .arg(quoted(m_contentEncoding)));
        return false;
    }
    if (m_request.route) {
        const BodySink sink = m_request.route(m_answer);
        m_sink = sink.device;
        m_maxBodyBytes = m_transfer.maxBytes = sink.maxBytes;
        if (m_sink && !m_sink->isWritable()) {
            fail(Transfer::Failure::Unstored, m_sink->errorString());
            return false;
        }
    }

    if (ApiProtocol::isChunked(m_transfer.transferEncoding)) {
        m_framing = Framing::Chunked;
        m_stage = Stage::ChunkSize;
    } else if (const std::optional<qint64> length =
                   ApiProtocol::decimalCount(m_transfer.contentLength)) {
        if (*length > m_maxBodyBytes) {
            fail(Transfer::Failure::TooLarge, {});
            return false;
        }
        m_framing = Framing::Length;
        m_remaining = *length;
        m_stage = m_remaining == 0 ? Stage::Done : Stage::Body;
    } else {
        m_framing = Framing::UntilClose;
        m_stage = Stage::Body;
    }
    return true;
}

// Moves up to `available` buffered bytes into the body. False when more must come first.
bool HttpsExchange::takeBody(qsizetype available) {
    const qint64 wanted = m_framing == Framing::UntilClose ? available : m_remaining;
    const qsizetype taken = qsizetype(qMin<qint64>(wanted, available));
    if (m_transfer.bodyBytes + taken > m_maxBodyBytes) {
        fail(Transfer::Failure::TooLarge, {});
        return false;
    }
    if (taken > 0 && m_sink) {
        if (m_sink->write(m_buffer.constData() + m_at, taken) != taken) {
            fail(Transfer::Failure::Unstored, m_sink->errorString());
            return false;
        }
        m_at += taken;
    } else if (taken > 0 && m_answer.body.isEmpty() && m_at == 0 && taken == m_buffer.size()) {
        m_answer.body = std::exchange(m_buffer, QByteArray()); // no copy
    } else if (taken > 0) {
        m_answer.body.append(m_buffer.constData() + m_at, taken);
        m_at += taken;
    }
    m_transfer.bodyBytes += taken;
    if (m_framing == Framing::UntilClose)
        return false; // ends with the connection
    m_remaining -= taken;
    if (m_remaining > 0)
        return false;
    m_stage = m_framing == Framing::Chunked ? Stage::ChunkEnd : Stage::Done;
    return true;
}

bool HttpsExchange::parseChunked() {
    const auto malformed = [this] {
        fail(Transfer::Failure::Malformed,
             QStringLiteral("the answer's chunked body is malformed"));
        return false;
    };
    const auto trailerTooLarge = [this] {
        fail(Transfer::Failure::Malformed, QStringLiteral("the answer's trailer is larger than %1")
                                               .arg(ApiProtocol::sizeText(kMaxTrailerBytes)));
        return false;
    };
    if (m_stage == Stage::ChunkData)
        return takeBody(buffered());
    // Every line here starts at m_at.
    const qsizetype end = m_buffer.indexOf('\n', qMax(m_scanFrom, m_at));
    if (end < 0) {
        m_scanFrom = m_buffer.size();
        if (m_stage == Stage::Trailer)
            return m_trailerBytes + buffered() > kMaxTrailerBytes ? trailerTooLarge() : false;
        return buffered() > kMaxChunkLine ? malformed() : false;
    }
    const QByteArray line = lineAt(m_buffer, m_at, end);
    const qsizetype lineBytes = end + 1 - m_at;
    m_at = m_scanFrom = end + 1;
    switch (m_stage) {
    case Stage::ChunkEnd:
        if (!line.isEmpty())
            return malformed();
        m_stage = Stage::ChunkSize;
        return true;
    case Stage::ChunkSize: {
        if (lineBytes > kMaxChunkLine)
            return malformed();
        // The size, and blanks before an extension (";name=value"), which is ignored.
        const qsizetype extension = line.indexOf(';');
        QByteArray digits = extension < 0 ? line : line.left(extension);
        while (extension >= 0 && (digits.endsWith(' ') || digits.endsWith('\t')))
            digits.chop(1);
        const std::optional<qint64> size = ApiProtocol::chunkSize(digits);
        if (!size)
            return malformed();
        if (m_transfer.bodyBytes + *size > m_maxBodyBytes) {
            fail(Transfer::Failure::TooLarge, {});
            return false;
        }
        m_remaining = *size;
        m_stage = *size == 0 ? Stage::Trailer : Stage::ChunkData;
        return true;
    }
    case Stage::Trailer:
        m_trailerBytes += lineBytes;
        if (m_trailerBytes > kMaxTrailerBytes)
            return trailerTooLarge();
        if (line.isEmpty())
            m_stage = Stage::Done;
        return true;
    default:
        return malformed();
    }
}

void HttpsExchange::fail(Transfer::Failure failure, const QString &text) {
    if (m_reported)
        return;
    m_transfer.failure = failure;
    m_transfer.failureText = text;
    finish();
}

void HttpsExchange::finish() {
    if (m_reported)
        return;
    m_reported = true;
    m_idle.stop();
    m_deadline.stop();
    m_socket->disconnect(this);
    // The answer has been read, or never will be: the connection closes now, whatever the
    // service meant to do with it.
    if (m_transfer.failure != Transfer::Failure::None)
        m_socket->abort();
    else if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->disconnectFromHost();
    if (m_starting) {
        // Never from start() itself: its caller hears of it on the next turn of the event loop.
        QMetaObject::invokeMethod(this, &HttpsExchange::report, Qt::QueuedConnection);
        return;
    }
    report();
}

void HttpsExchange::report() {
    deleteLater();
    if (m_finished)
        m_finished(m_transfer, std::move(m_answer));
}
