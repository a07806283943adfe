#include "tls_acceptor.h"

#include <QSslSocket>
#include <QTimer>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <unistd.h>
#endif

namespace {
// After the system refused to accept (out of file descriptors), when to try again.
constexpr int kAcceptRetryMs = 100;
// Connections taken in one go before the event loop gets its turn again: QTcpServer accepts
// for as long as any are waiting, which a flood of connections can make last indefinitely.
constexpr int kAcceptBatch = 64;
// Connections the system queues for accepting, to ride out a burst.
constexpr int kBacklog = 1024;
// Encrypted connections handed over but not yet taken by the HTTP server (it takes each at once).
constexpr int kMaxPending = 30;

void closeDescriptor(qintptr handle) {
#if defined(Q_OS_WIN)
    closesocket(static_cast<SOCKET>(handle));
#else
    ::close(static_cast<int>(handle));
#endif
}
} // namespace

TlsAcceptor::TlsAcceptor(const QSslConfiguration &tls, const ConnectionLimits &limits,
                         ConnectionGuard::RefusalLog log, QObject *parent)
    : QTcpServer(parent)
    , m_tls(tls)
    , m_limits(limits)
    , m_log(std::move(log)) {
    setListenBacklogSize(kBacklog);
    setMaxPendingConnections(kMaxPending);
    // QTcpServer stops accepting for good after an accept error such as running out of file
    // descriptors; connections closing soon free some, so accepting resumes shortly.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        QTimer::singleShot(kAcceptRetryMs, this, [this] {
            if (isListening())
                resumeAccepting();
        });
    });
}

TlsAcceptor::~TlsAcceptor() = default;

void TlsAcceptor::incomingConnection(qintptr handle) {
    if (++m_batch == kAcceptBatch) {
        // QTcpServer's accept loop stops when no more connections may be pending.
        setMaxPendingConnections(0);
        QTimer::singleShot(0, this, [this] {
            m_batch = 0;
            setMaxPendingConnections(kMaxPending);
            if (isListening())
                resumeAccepting();
        });
    }
    if (m_open.size() >= m_limits.maxConnections && !makeRoom()) {
        closeDescriptor(handle);
        return;
    }
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        closeDescriptor(handle);
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_tls);
    auto *guard = new ConnectionGuard(socket, m_limits, m_log);
    m_open.insert(guard);
    connect(guard, &QObject::destroyed, this, [this, guard] { m_open.remove(guard); });

    // Until it is encrypted, a connection is this server's alone; any failure ends it.
    connect(socket, &QSslSocket::encrypted, this, [this, socket, guard] {
        socket->disconnect(this);
        guard->encrypted();
        addPendingConnection(socket);
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [socket] {
        if (!socket->isEncrypted()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    socket->startServerEncryption();
}

bool TlsAcceptor::makeRoom() {
    ConnectionGuard *longest = nullptr;
    qint64 since = 0;
    for (ConnectionGuard *guard : std::as_const(m_open)) {
        const qint64 waiting = guard->waitingSince();
        if (waiting >= 0 && (!longest || waiting < since)) {
            longest = guard;
            since = waiting;
        }
    }
    if (!longest)
        return false;
    m_open.remove(longest);
    longest->evict();
    return true;
}
