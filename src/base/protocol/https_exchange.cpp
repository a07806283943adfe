#include "base/protocol/https_exchange.h"

#include "base/protocol/service_clock.h"
#include "base/protocol/tls_buffers.h"
#include "base/protocol/tls_sessions.h"
#include "base/settings.h"

#include <QIODevice>
#include <QScopeGuard>
#include <QSslSocket>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <utility>

namespace {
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
} // namespace

HttpsExchange::HttpsExchange(Request request, Finished finished, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_finished(std::move(finished))
    , m_socket(new QSslSocket(this))
    , m_parser(m_request.maxAnswerBytes) {
    m_transfer.timeoutMs = m_request.timeoutMs;
    m_transfer.deadlineMs = m_request.deadlineMs;
    m_transfer.maxBytes = m_request.maxAnswerBytes;
    m_transfer.unconnected = true;
    // One timer for both limits, armed for whichever is due first and looked at again when it
    // fires: bytes moving only note the time, so that a request re-arms no system timer per read
    // or write (each costs a round trip to the window system's server on Windows and Wine).
    m_limits.setSingleShot(true);
    connect(&m_limits, &QTimer::timeout, this, &HttpsExchange::checkLimits);
}

void HttpsExchange::moved() {
    m_moved.start();
}

void HttpsExchange::checkLimits() {
    if (m_reported)
        return;
    // The inactivity limit restarts with every byte; the deadline does not, so a service that
    // drips its answer cannot hold the connection for ever.
    const qint64 idleLeft = m_request.timeoutMs - m_moved.elapsed();
    const qint64 deadlineLeft = m_request.deadlineMs > 0 ? m_request.deadlineMs - m_begun.elapsed()
                                                         : std::numeric_limits<qint64>::max();
    if (deadlineLeft <= 0 && deadlineLeft <= idleLeft)
        return fail(Transfer::Failure::Overdue, {});
    if (idleLeft <= 0)
        return fail(Transfer::Failure::TimedOut, {});
    // A timer may fire a little early: armed again for what is left.
    m_limits.start(int(std::min<qint64>(std::min(idleLeft, deadlineLeft), INT_MAX)));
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
    m_begun.start();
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

    if (!m_request.proxyProblem.isEmpty())
        return fail(Transfer::Failure::ProxyFailed, m_request.proxyProblem);

    m_trust = trustGeneration();
    TlsBuffers::enable();
    m_socket->setSslConfiguration(TlsSessions::configurationFor(url));
    // Set always, no proxy included, so that Qt makes no lookup of its own.
    m_socket->setProxy(m_request.proxy);
    connect(m_socket, &QSslSocket::connected, this, [this] {
        m_transfer.unconnected = false;
        moved();
    });
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &HttpsExchange::moved);
    // Sent only once the handshake has verified the peer; never when it fails.
    connect(m_socket, &QSslSocket::encrypted, this, [this, head] {
        moved();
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

    moved();
    checkLimits();
    // A socket that cannot be made at all (Windows refuses some connections at once, and so
    // does any system out of descriptors) fails inside this call.
    m_socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
}

void HttpsExchange::onReadyRead() {
    moved();
    m_parser.feed(m_socket->readAll());
    parse();
}

void HttpsExchange::onError() {
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    const bool proxied = m_request.proxy.type() != QNetworkProxy::NoProxy;
    Transfer::Failure failure = Transfer::Failure::Broken;
    switch (error) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        failure = Transfer::Failure::Untrusted;
        break;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        failure = Transfer::Failure::ProxyAuth;
        break;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        failure = Transfer::Failure::ProxyFailed;
        break;
    case QAbstractSocket::SocketAccessError:
        // What Qt reports when an HTTP proxy refuses the tunnel (403, 405).
        if (proxied)
            failure = Transfer::Failure::ProxyFailed;
        break;
    default:
        break;
    }
    fail(failure, m_socket->errorString());
}

// The peer closed: whatever came with the close is read first.
void HttpsExchange::onClosed() {
    if (m_reported)
        return;
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_reported)
        return;
    if (m_parser.endsAtClose()) {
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
        const HttpAnswerParser::Step step = m_parser.next();
        m_transfer.bodyBytes = m_parser.bodyBytes();
        switch (step) {
        case HttpAnswerParser::Step::NeedMore:
            return;
        case HttpAnswerParser::Step::Head:
            copyHead();
            if (!routeBody())
                return;
            break;
        case HttpAnswerParser::Step::Body:
            if (!storePiece())
                return;
            break;
        case HttpAnswerParser::Step::Done:
            finish();
            return;
        case HttpAnswerParser::Step::Failed:
            if (m_parser.hasHead())
                copyHead();
            fail(m_parser.failure() == HttpAnswerParser::Failure::TooLarge
                     ? Transfer::Failure::TooLarge
                     : Transfer::Failure::Malformed,
                 m_parser.failureText());
            return;
        }
    }
}

// The final answer's status and headers, as the judgement reads them.
void HttpsExchange::copyHead() {
    if (m_transfer.answered)
        return;
    const HttpAnswerParser::Head &head = m_parser.head();
    m_transfer.answered = true;
    m_transfer.status = m_answer.status = head.status;
    m_transfer.headArrivedMs = ServiceClock::desktopNowMs();
    m_answer.contentType = head.contentType;
    m_transfer.date = m_answer.date = head.date;
    m_answer.retryAfter = head.retryAfter;
    m_transfer.contentLength = head.contentLength;
    m_transfer.transferEncoding = head.transferEncoding;
}

// Where the body goes, and the most it may hold, chosen once its head is known.
bool HttpsExchange::routeBody() {
    if (!m_request.route || !m_parser.expectsBody())
        return true;
    const BodySink sink = m_request.route(m_answer);
    m_sink = sink.device;
    m_transfer.maxBytes = sink.maxBytes;
    m_parser.setMaxBodyBytes(sink.maxBytes);
    if (m_sink && !m_sink->isWritable()) {
        fail(Transfer::Failure::Unstored, m_sink->errorString());
        return false;
    }
    return true;
}

bool HttpsExchange::storePiece() {
    if (m_sink) {
        const QByteArrayView piece = m_parser.bodyPiece();
        if (m_sink->write(piece.data(), piece.size()) != piece.size()) {
            fail(Transfer::Failure::Unstored, m_sink->errorString());
            return false;
        }
    } else if (m_answer.body.isEmpty()) {
        m_answer.body = m_parser.takeBodyPiece(); // without a copy where it can
    } else {
        m_answer.body.append(m_parser.bodyPiece());
    }
    return true;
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
    m_limits.stop();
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
