#include "http_server.h"

#include "service_api.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <cstdio>

namespace {

// Room for the request line and headers on top of the largest body that is accepted whole.
constexpr qint64 kHeaderAllowance = 64 * 1024;
// After refusing an oversized request, what is still read (and dropped) so that the client
// finishes sending and can read the refusal, before the connection is closed anyway.
constexpr qint64 kDrainLimit = 64 * 1024 * 1024;
constexpr int kDrainMs = 10'000;
const QString kGuardName = QStringLiteral("connection-guard");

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

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    default:
        return status >= 500 ? "Server Error" : "Error";
    }
}

// Counts what a connection sends for the request under way. The HTTP parser buffers a whole
// request before the service sees it; a request that outgrows the body limit is answered 413
// here instead, without buffering it, and its remaining bytes are dropped.
class ConnectionGuard final : public QObject {
    Q_DISABLE_COPY_MOVE(ConnectionGuard)

public:
    ConnectionGuard(QTcpSocket *socket, HttpServer *server)
        : QObject(socket)
        , m_socket(socket)
        , m_server(server) {
        setObjectName(kGuardName);
        // Connected before the HTTP server's own slot, so it runs first on every chunk.
        connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::onReadyRead);
    }

    void requestAnswered() {
        m_received = 0;
        m_requestLine.clear();
    }

private:
    void onReadyRead() {
        if (m_refused) {
            m_drained += m_socket->bytesAvailable();
            m_socket->skip(m_socket->bytesAvailable());
            if (m_drained > kDrainLimit)
                m_socket->abort();
            return;
        }
        if (m_received == 0)
            m_requestLine = m_socket->peek(2048);
        m_received += m_socket->bytesAvailable();
        if (m_received <= ServiceApi::kMaxBodyBytes + kHeaderAllowance)
            return;

        m_refused = true;
        m_timer.start();
        m_socket->skip(m_socket->bytesAvailable());
        const ServiceAnswer answer =
            ServiceAnswer::error(413, QStringLiteral("The body is larger than 1 MiB"));
        m_socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: " + answer.contentType +
                        "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + answer.body);
        QTimer::singleShot(kDrainMs, m_socket,
                           [socket = m_socket] { socket->disconnectFromHost(); });

        const QList<QByteArray> parts = m_requestLine.left(m_requestLine.indexOf('\r')).split(' ');
        const QByteArray method = parts.value(0).left(16);
        QByteArray path = parts.value(1).left(256);
        path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        m_server->log(method.isEmpty() ? QByteArray("-") : method,
                      QUrl(QString::fromLatin1(path)).path(QUrl::FullyEncoded), 413,
                      static_cast<double>(m_timer.nsecsElapsed()) / 1e6);
    }

    QTcpSocket *m_socket;
    HttpServer *m_server;
    qint64 m_received = 0;
    qint64 m_drained = 0;
    bool m_refused = false;
    QByteArray m_requestLine;
    QElapsedTimer m_timer;
};

class GuardedSslServer final : public QSslServer {
    Q_DISABLE_COPY_MOVE(GuardedSslServer)

public:
    GuardedSslServer(HttpServer *server)
        : QSslServer(server)
        , m_server(server) {}

    QTcpSocket *nextPendingConnection() override {
        QTcpSocket *socket = QSslServer::nextPendingConnection();
        if (socket)
            new ConnectionGuard(socket, m_server);
        return socket;
    }

private:
    HttpServer *m_server;
};

} // namespace

HttpServer::HttpServer(ServiceApi &api, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_api(api)
    , m_log([](const QString &line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls,
                        QString *error) {
    auto *server = new GuardedSslServer(this);
    server->setSslConfiguration(tls);
    if (!server->listen(address, port)) {
        if (error)
            *error = server->errorString();
        delete server;
        return false;
    }
    m_port = server->serverPort();
    bind(server);
    return true;
}

void HttpServer::log(const QByteArray &method, const QString &path, int status,
                     double milliseconds) {
    m_log(QStringLiteral("%1 %2 %3 %4 ms")
              .arg(QString::fromLatin1(method), path)
              .arg(status)
              .arg(milliseconds, 0, 'f', 1));
}

bool HttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The guard has no meta-object of its own, so it is found by name.
    if (QObject *guard = socket->findChild<QObject *>(kGuardName, Qt::FindDirectChildrenOnly))
        static_cast<ConnectionGuard *>(guard)->requestAnswered();

    ServiceRequest call;
    call.method = methodName(request.method());
    call.path = request.url().path(QUrl::FullyDecoded);
    for (const auto &[name, value] : request.headers()) {
        if (name.compare("x-access-token", Qt::CaseInsensitive) == 0 && !call.token)
            call.token = value;
        else if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            call.contentType = value;
    }
    call.body = request.body();

    const ServiceAnswer answer = m_api.handle(call);

    if (m_answerDelayMs > 0) {
        // The responder cannot outlive the request, so the held-back answer is written whole.
        QByteArray raw = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                         reasonPhrase(answer.status) + "\r\nContent-Type: " + answer.contentType +
                         "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        for (const auto &[name, value] : answer.headers)
            raw += name + ": " + value + "\r\n";
        raw += "\r\n";
        if (call.method != "HEAD")
            raw += answer.body;
        QTimer::singleShot(m_answerDelayMs, socket, [socket, raw] { socket->write(raw); });
        log(call.method, request.url().path(QUrl::FullyEncoded), answer.status,
            static_cast<double>(elapsed.nsecsElapsed()) / 1e6);
        return true;
    }

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(answer.status));
    responder.writeHeader("Content-Type", answer.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    for (const auto &[name, value] : answer.headers)
        responder.writeHeader(name, value);
    responder.writeBody(call.method == "HEAD" ? QByteArray() : answer.body);

    log(call.method, request.url().path(QUrl::FullyEncoded), answer.status,
        static_cast<double>(elapsed.nsecsElapsed()) / 1e6);
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    // handleRequest takes every request; kept for the interface.
    const ServiceAnswer answer = ServiceAnswer::error(404, QStringLiteral("No such path"));
    makeResponder(request, socket)
        .write(answer.body, answer.contentType, QHttpServerResponder::StatusCode::NotFound);
}
