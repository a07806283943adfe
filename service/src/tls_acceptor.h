#pragma once

#include "connection_guard.h"
#include "connection_limits.h"
#include "shared_tls_context.h"

#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <list>

class QSocketNotifier;

// Accepts TCP connections, runs each one's TLS handshake itself and hands a connection to the
// HTTP server only once it is encrypted. Handshakes that fail, stall or never start cost one
// connection each until their deadline and hold up nobody else. A connection that has sent
// nothing yet is only a descriptor being watched: its TLS socket is made when its first bytes
// come. Open connections are capped: when full, a new connection takes the place of the one
// that has waited longest for its peer (silent, idle, or slow to send), and is closed at once
// only when every open connection is owed an answer. All handshakes use one TLS context, so
// that a client can resume the session of an earlier connection (SharedTlsContext).
//
// A full handshake costs the event loop a signature. So that a burst of them (a thousand
// clients connecting at once) cannot hold everything else up for a second or more, only two
// begin per turn of the event loop, and those that wait begin newest first: a connection that
// has just arrived starts its handshake at once or in the next turn, whatever the backlog, and
// under overload those that waited longest are the ones that reach their deadline.
class TlsAcceptor final : public QTcpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsAcceptor)

public:
    TlsAcceptor(const QSslConfiguration &tls, const ConnectionLimits &limits,
                ConnectionGuard::RefusalLog log, Clock clock = systemClock(),
                QObject *parent = nullptr);
    ~TlsAcceptor() override;

    // Connections open now: silent so far, in their handshake or after it.
    int openConnections() const {
        return static_cast<int>(m_open.size() + m_silent.size() + m_ready.size());
    }
    // Connections accepted since listening began, refused ones included.
    qint64 acceptedConnections() const { return m_accepted; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    // Accepted, and nothing received yet.
    struct Silent {
        qintptr handle;
        QSocketNotifier *notifier;
        qint64 acceptedAt;
    };

    // Sent its first bytes, and waits for its handshake to begin.
    struct Ready {
        qintptr handle;
        qint64 acceptedAt;
    };

    void firstBytes(std::list<Silent>::iterator silent);
    void beginHandshakes();
    void startTls(qintptr handle, qint64 acceptedAt);
    void closeSilent(std::list<Silent>::iterator silent);
    void silentDeadlines();
    bool makeRoom();

    const QSslConfiguration m_tls;
    SharedTlsContext m_tlsContext;
    const ConnectionLimits m_limits;
    ConnectionGuard::RefusalLog m_log;
    Clock m_clock;
    QSet<ConnectionGuard *> m_open;
    std::list<Silent> m_silent; // in the order accepted: the first has waited longest
    QTimer m_silentDeadline;
    std::deque<Ready> m_ready; // in the order their first bytes came: the newest at the back
    QTimer m_handshakeTurn;
    int m_begunThisTurn = 0;
    int m_batch = 0;
    qint64 m_accepted = 0;
};
