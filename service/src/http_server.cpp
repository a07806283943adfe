/*
 * Carries each request from its socket to ServiceApi and the answer back. listen() creates the
 * acceptor and binds it to the base class, which then calls handleRequest() for the requests it
 * parses. That method takes a place from the connection's ConnectionGuard and passes the API a
 * callback, which logs the request, builds the raw answer and hands it to the guard under the same
 * place. The callback may run after the server or the connection has gone, so it watches both
 * through QPointer.
 */
#include "http_server.h"

#include "connection_guard.h"
#include "http_answer.h"
#include "service_api.h"
#include "tls_acceptor.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

// Whether a Connection header asks to close after this request.
bool asksToClose(const QByteArray &connection) {
    // The header is a comma-separated list, so "keep-alive, Close" counts as a request to close.
    const QList<QByteArray> options = connection.split(',');
    return std::any_of(options.cbegin(), options.cend(), [](const QByteArray &option) {
        return option.trimmed().compare("close", Qt::CaseInsensitive) == 0;
    });
}

} // namespace

HttpServer::HttpServer(ServiceApi &api, const ConnectionLimits &limits, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_api(api)
    , m_limits(limits)
    , m_log([](const QString &line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        // Flushed line by line, so that a log sent to a file or pipe is up to date.
        std::fflush(stderr);
    }) {}

// The connections go first, while everything they may call is still whole.
HttpServer::~HttpServer() {
    delete m_acceptor;
}

bool HttpServer::listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls,
                        QString *error) {
    // Refusals of the connection layer carry the same Date as every other answer.
    auto *acceptor = new TlsAcceptor(
        tls, m_limits, [this](const QByteArray &start, int status) { logRefusal(start, status); },
        [api = &m_api] { return api->now(); });
    // Until bind() the acceptor has no parent, so a failed listen has to delete it here.
    // m_acceptor and m_port are set only on success.
    if (!acceptor->listen(address, port)) {
        if (error)
            *error = acceptor->errorString();
        delete acceptor;
        return false;
    }
    // Read back from the acceptor, because a requested port 0 has been replaced by a real one.
    m_port = acceptor->serverPort();
    m_acceptor = acceptor;
    bind(acceptor);
    return true;
}

int HttpServer::openConnections() const {
    return m_acceptor ? m_acceptor->openConnections() : 0;
}

qint64 HttpServer::acceptedConnections() const {
    return m_acceptor ? m_acceptor->acceptedConnections() : 0;
}

void HttpServer::log(const QByteArray &method, const QString &path, int status,
                     double milliseconds) {
    m_log(QStringLiteral("%1 %2 %3 %4 ms")
              .arg(QString::fromLatin1(method), path)
              .arg(status)
              .arg(milliseconds, 0, 'f', 1));
}

// Logs a request refused before it was parsed, from its raw first bytes. "GET /get_data?a=1
// HTTP/1.1" gives the method GET and the path /get_data: the query is cut off to keep it out of
// the log. Parts that are missing come out empty, and the caps of 16 and 256 bytes bound the line
// whatever the peer sent. The duration is logged as 0.
void HttpServer::logRefusal(const QByteArray &requestStart, int status) {
    const QList<QByteArray> parts = requestStart.left(requestStart.indexOf('\r')).split(' ');
    const QByteArray method = parts.value(0).left(16);
    QByteArray path = parts.value(1).left(256);
    path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
    log(method.isEmpty() ? QByteArray("-") : method,
        QUrl(QString::fromLatin1(path)).path(QUrl::FullyEncoded), status, 0);
}

bool HttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    QElapsedTimer elapsed;
    elapsed.start();
    ConnectionGuard *guard = ConnectionGuard::of(socket);
    if (!guard) {
        // Every connection comes through the acceptor, which gives it a guard.
        socket->abort();
        return true;
    }

    ServiceRequest call;
    call.method = methodName(request.method());
    call.path = request.url().path(QUrl::FullyDecoded);
    call.peer = request.remoteAddress().toString();
    // An HTTP/1.0 connection closes after its answer whatever its headers say; on later versions
    // only a Connection header with "close" does that.
    bool closing = guard->isHttp10();
    for (const auto &[name, value] : request.headers()) {
        // The first token header wins and later ones are ignored, while a repeated Content-Type
        // replaces the one before.
        if (name.compare("x-access-token", Qt::CaseInsensitive) == 0 && !call.token)
            call.token = value;
        else if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            call.contentType = value;
        else if (name.compare("connection", Qt::CaseInsensitive) == 0 && asksToClose(value))
            closing = true;
    }
    call.body = request.body();
    // Taken before the API is called, since the callback needs the place and the API may answer at
    // once or later. The guard and the answer's head are given the same value of closing.
    const int place = guard->takeRequest(closing);

    m_api.handle(call, [self = QPointer<HttpServer>(this),
                        target = QPointer<ConnectionGuard>(guard), place, closing,
                        method = call.method, path = request.url().path(QUrl::FullyEncoded),
                        elapsed](const ServiceAnswer &answer) {
        // Checked before anything else, because the log, the clock and the settings used below
        // belong to the server.
        if (!self)
            return;
        // Logged before any delay or drip, so the duration covers the API's work and not the time
        // held back. A request whose peer has gone is logged too.
        self->log(method, path, answer.status, static_cast<double>(elapsed.nsecsElapsed()) / 1e6);
        const QByteArray raw =
            HttpAnswer::wire(answer, self->m_api.now(), method != "HEAD", closing);
        if (!target)
            return; // the peer has gone
        // The drip goes before the delay: with both set, /get_data drips without being held back
        // first.
        if (self->m_readingsDripMs > 0 && path == QLatin1String("/get_data")) {
            target->drip(place, raw, self->m_readingsDripMs);
        } else if (self->m_answerDelayMs > 0) {
            // The guard is the timer's context object, so if the connection goes during the delay
            // the answer is dropped with it.
            QTimer::singleShot(self->m_answerDelayMs, target,
                               [target, place, raw] { target->answer(place, raw); });
        } else {
            target->answer(place, raw);
        }
    });
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket) {
    // handleRequest takes every request; kept for the interface.
    if (ConnectionGuard *guard = ConnectionGuard::of(socket)) {
        const int place = guard->takeRequest(false);
        guard->answer(place,
                      HttpAnswer::wire(ServiceAnswer::error(404, QStringLiteral("No such path")),
                                       m_api.now(), true, false));
    }
}
