#include "tls_acceptor.h"

#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/socket.h>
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
// Handshakes begun in one turn of the event loop.
constexpr int kHandshakesPerTurn = 2;
// Encrypted connections handed over but not yet taken by the HTTP server (it takes each at once).
constexpr int kMaxPending = 30;

// Whether the peer has closed without sending a byte: nothing to read but the end.
bool closedByPeer(qintptr handle) {
    char byte = 0;
#if defined(Q_OS_WIN)
    return recv(static_cast<SOCKET>(handle), &byte, 1, MSG_PEEK) == 0;
#else
    return ::recv(static_cast<int>(handle), &byte, 1, MSG_PEEK) == 0;
#endif
}

void closeDescriptor(qintptr handle) {
#if defined(Q_OS_WIN)
    closesocket(static_cast<SOCKET>(handle));
#else
    ::close(static_cast<int>(handle));
#endif
}
} // namespace

TlsAcceptor::TlsAcceptor(const QSslConfiguration &tls, const ConnectionLimits &limits,
                         ConnectionGuard::RefusalLog log, Clock clock, QObject *parent)
    : QTcpServer(parent)
    , m_tls(tls)
    , m_limits(limits)
    , m_log(std::move(log))
    , m_clock(std::move(clock)) {
    m_silentDeadline.setSingleShot(true);
    connect(&m_silentDeadline, &QTimer::timeout, this, &TlsAcceptor::silentDeadlines);
    m_handshakeTurn.setSingleShot(true);
    m_handshakeTurn.setInterval(0);
    connect(&m_handshakeTurn, &QTimer::timeout, this, &TlsAcceptor::beginHandshakes);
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

TlsAcceptor::~TlsAcceptor() {
    while (!m_silent.empty())
        closeSilent(m_silent.begin());
    for (const Ready &ready : m_ready)
        closeDescriptor(ready.handle);
}

void TlsAcceptor::incomingConnection(qintptr handle) {
    ++m_accepted;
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
    if (openConnections() >= m_limits.maxConnections && !makeRoom()) {
        closeDescriptor(handle);
        return;
    }
    const qint64 now = ConnectionGuard::nowMs();
    auto *notifier = new QSocketNotifier(handle, QSocketNotifier::Read, this);
    const auto silent = m_silent.insert(m_silent.end(), Silent{handle, notifier, now});
    connect(notifier, &QSocketNotifier::activated, this, [this, silent] { firstBytes(silent); });
    if (!m_silentDeadline.isActive())
        m_silentDeadline.start(m_limits.handshakeMs);
}

void TlsAcceptor::firstBytes(std::list<Silent>::iterator silent) {
    const Silent waiting = *silent;
    // One watcher per descriptor: this one goes before the TLS socket makes its own.
    waiting.notifier->setEnabled(false);
    waiting.notifier->deleteLater();
    m_silent.erase(silent);
    // A scanner or a health check that only connects needs no TLS socket to be told goodbye.
    if (closedByPeer(waiting.handle)) {
        closeDescriptor(waiting.handle);
        return;
    }
    // The turn's timer also gives the next turn its allowance back.
    if (!m_handshakeTurn.isActive())
        m_handshakeTurn.start();
    if (m_ready.empty() && m_begunThisTurn < kHandshakesPerTurn) {
        ++m_begunThisTurn;
        startTls(waiting.handle, waiting.acceptedAt);
        return;
    }
    m_ready.push_back(Ready{waiting.handle, waiting.acceptedAt});
}

void TlsAcceptor::beginHandshakes() {
    const qint64 now = ConnectionGuard::nowMs();
    // Those that waited past the handshake deadline are at the front.
    while (!m_ready.empty() && now - m_ready.front().acceptedAt >= m_limits.handshakeMs) {
        closeDescriptor(m_ready.front().handle);
        m_ready.pop_front();
    }
    for (m_begunThisTurn = 0; m_begunThisTurn < kHandshakesPerTurn && !m_ready.empty();
         ++m_begunThisTurn) {
        const Ready ready = m_ready.back();
        m_ready.pop_back();
        startTls(ready.handle, ready.acceptedAt);
    }
    // Once more after a turn that began any, to give the allowance back.
    if (!m_ready.empty() || m_begunThisTurn > 0)
        m_handshakeTurn.start();
}

void TlsAcceptor::startTls(qintptr handle, qint64 acceptedAt) {
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        closeDescriptor(handle);
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_tls);
    auto *guard = new ConnectionGuard(socket, m_limits, m_log, m_clock, acceptedAt);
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
    m_tlsContext.prepare(socket);
    socket->startServerEncryption();
    m_tlsContext.adopt(socket);
}

void TlsAcceptor::closeSilent(std::list<Silent>::iterator silent) {
    silent->notifier->setEnabled(false);
    silent->notifier->deleteLater();
    closeDescriptor(silent->handle);
    m_silent.erase(silent);
}

// Silent connections are in the order accepted, so their deadlines come in that order too.
void TlsAcceptor::silentDeadlines() {
    const qint64 now = ConnectionGuard::nowMs();
    while (!m_silent.empty() && now - m_silent.front().acceptedAt >= m_limits.handshakeMs)
        closeSilent(m_silent.begin());
    if (!m_silent.empty()) {
        m_silentDeadline.start(static_cast<int>(
            std::max<qint64>(0, m_silent.front().acceptedAt + m_limits.handshakeMs - now)));
    }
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
    // Whoever has waited longest on its peer goes: a silent connection (the first of them is the
    // oldest), or one that is idle, slow or already refused.
    if (!m_silent.empty() && (!longest || m_silent.front().acceptedAt <= since)) {
        closeSilent(m_silent.begin());
        return true;
    }
    if (!longest) {
        // Everyone else is owed an answer; of those still waiting for their handshake, the one
        // that has waited longest would be the last to begin.
        if (m_ready.empty())
            return false;
        closeDescriptor(m_ready.front().handle);
        m_ready.pop_front();
        return true;
    }
    m_open.remove(longest);
    longest->evict();
    return true;
}
