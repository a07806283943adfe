#pragma once

#include "connection_limits.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>

#include <functional>

class ServiceApi;
class TlsAcceptor;

// HTTPS front of the service: takes requests off the wire, hands them to ServiceApi, writes the
// answers and logs one line per request (method, path, status, duration; never headers or
// bodies). Connections come through a TlsAcceptor, which holds them to `limits`.
class HttpServer final : public QAbstractHttpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    using LogSink = std::function<void(const QString &line)>;

    explicit HttpServer(ServiceApi &api, const ConnectionLimits &limits = {},
                        QObject *parent = nullptr);
    ~HttpServer() override;

    // Port 0 picks a free port; port() then tells which.
    bool listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls,
                QString *error);
    quint16 port() const { return m_port; }
    // Connections open now (in their handshake or after it).
    int openConnections() const;
    // Connections accepted since listening began.
    qint64 acceptedConnections() const;

    // Default: standard error.
    void setLogSink(LogSink sink) { m_log = std::move(sink); }
    void log(const QByteArray &method, const QString &path, int status, double milliseconds);
    // Holds every answer back this long before writing it (0: none), to stand in for a slow
    // service when measuring the client.
    void setAnswerDelay(int milliseconds) { m_answerDelayMs = milliseconds; }
    // Answers to /get_data go out one byte every `milliseconds` (0: at once).
    void setReadingsDrip(int milliseconds) { m_readingsDripMs = milliseconds; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void logRefusal(const QByteArray &requestStart, int status);

    ServiceApi &m_api;
    const ConnectionLimits m_limits;
    LogSink m_log;
    QPointer<TlsAcceptor> m_acceptor;
    quint16 m_port = 0;
    int m_answerDelayMs = 0;
    int m_readingsDripMs = 0;
};
