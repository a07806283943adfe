#pragma once

#include "connection_guard.h"
#include "connection_limits.h"

#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>

// Accepts TCP connections, runs each one's TLS handshake itself and hands a connection to the
// HTTP server only once it is encrypted. Handshakes that fail, stall or never start cost one
// connection each until their deadline and hold up nobody else. Open connections are capped:
// when full, a new connection takes the place of the one that has waited longest for its peer
// (idle, or slow to send), and is closed at once only when every open connection is owed an
// answer.
class TlsAcceptor final : public QTcpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsAcceptor)

public:
    TlsAcceptor(const QSslConfiguration &tls, const ConnectionLimits &limits,
                ConnectionGuard::RefusalLog log, QObject *parent = nullptr);
    ~TlsAcceptor() override;

    // Connections open now, in their handshake or after it.
    int openConnections() const { return static_cast<int>(m_open.size()); }

protected:
    void incomingConnection(qintptr handle) override;

private:
    bool makeRoom();

    const QSslConfiguration m_tls;
    const ConnectionLimits m_limits;
    ConnectionGuard::RefusalLog m_log;
    QSet<ConnectionGuard *> m_open;
    int m_batch = 0;
};
