#include "connection_guard.h"

#include "http_answer.h"
#include "service_api.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {
// After refusing an oversized request, what is still read (and dropped) so that the client
// finishes sending and can read the refusal, before the connection is closed anyway.
constexpr qint64 kDrainLimit = 64 * 1024 * 1024;
constexpr int kDrainMs = 10'000;
// How long a closing connection may take to hand its last bytes to a peer that does not read.
constexpr int kLingerMs = 10'000;
constexpr int kStartBytes = 8192; // also the longest request line taken

// "METHOD target HTTP/1.x", once the line is whole; empty lines before it are allowed.
enum class Line { Whole, Partial, Bad };
Line requestLine(const QByteArray &start) {
    int from = 0;
    while (from < start.size() && (start[from] == '\r' || start[from] == '\n'))
        ++from;
    const int end = start.indexOf('\n', from);
    if (end < 0)
        return start.size() >= kStartBytes ? Line::Bad : Line::Partial;
    const QList<QByteArray> parts = start.mid(from, end - from).trimmed().split(' ');
    const bool method =
        !parts.value(0).isEmpty() && std::all_of(parts[0].cbegin(), parts[0].cend(),
                                                 [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool version = parts.value(2) == "HTTP/1.1" || parts.value(2) == "HTTP/1.0";
    return parts.size() == 3 && method && !parts[1].isEmpty() && version ? Line::Whole : Line::Bad;
}

} // namespace

qint64 ConnectionGuard::nowMs() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

ConnectionGuard::ConnectionGuard(QTcpSocket *socket, const ConnectionLimits &limits, RefusalLog log,
                                 Clock clock, qint64 acceptedAt)
    : QObject(socket)
    , m_socket(socket)
    , m_limits(limits)
    , m_log(std::move(log))
    , m_clock(std::move(clock))
    , m_acceptedAt(acceptedAt) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ConnectionGuard::deadlinePassed);
    // Connected before the HTTP parser's own slot, so it runs first on every read.
    m_reading = connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::onReadyRead);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    rearm();
}

ConnectionGuard::~ConnectionGuard() = default;

ConnectionGuard *ConnectionGuard::of(QTcpSocket *socket) {
    return socket->findChild<ConnectionGuard *>(QString(), Qt::FindDirectChildrenOnly);
}

void ConnectionGuard::encrypted() {
    m_encrypted = true;
    m_waitingSince = nowMs();
    rearm();
}

int ConnectionGuard::takeRequest(bool closeAfter) {
    m_receiving = false;
    m_start.clear();
    const int place = m_nextPlace++;
    if (closeAfter && m_closeAfter < 0)
        m_closeAfter = place;
    rearm();
    return place;
}

bool ConnectionGuard::isHttp10() const {
    const int end = m_start.indexOf('\n');
    return m_start.left(end < 0 ? m_start.size() : end).trimmed().endsWith("HTTP/1.0");
}

void ConnectionGuard::answer(int place, const QByteArray &bytes) {
    if (m_closing || m_refused || place < m_nextToWrite)
        return;
    m_ready[place] = bytes;
    for (auto it = m_ready.begin(); it != m_ready.end() && it->first == m_nextToWrite;
         it = m_ready.erase(it)) {
        m_socket->write(it->second);
        if (m_nextToWrite++ == m_closeAfter) {
            close();
            return;
        }
    }
    if (owed() == 0)
        m_waitingSince = nowMs();
    rearm();
}

void ConnectionGuard::drip(int place, const QByteArray &bytes, int intervalMs) {
    if (place != m_nextToWrite || bytes.size() < 2) {
        answer(place, bytes);
        return;
    }
    auto *timer = new QTimer(this);
    connect(
        timer, &QTimer::timeout, this, [this, timer, place, bytes, sent = qsizetype(0)]() mutable {
            if (m_closing || m_refused) {
                timer->deleteLater();
            } else if (sent + 1 < bytes.size()) {
                m_socket->write(bytes.mid(sent++, 1));
            } else {
                timer->deleteLater();
                answer(place, bytes.mid(sent)); // the last byte, and the connection's usual ending
            }
        });
    timer->start(intervalMs);
}

qint64 ConnectionGuard::waitingSince() const {
    if (m_closing)
        return -1;
    if (m_refused)
        return 0; // only draining what the peer still sends: the first to go
    if (!m_encrypted)
        return m_acceptedAt;
    if (m_receiving)
        return m_receivingSince;
    return owed() > 0 ? -1 : m_waitingSince;
}

void ConnectionGuard::evict() {
    abort();
}

void ConnectionGuard::onReadyRead() {
    const qint64 available = m_socket->bytesAvailable();
    if (m_refused) {
        drop();
        if (m_drained > kDrainLimit)
            abort();
        return;
    }
    if (m_closing || available <= 0)
        return;

    const qint64 now = nowMs();
    if (!m_receiving) {
        m_receiving = true;
        m_headDone = false;
        m_receivingSince = now;
        m_received = 0;
        m_start.clear();
        m_tail.clear();
    }
    m_lastByteAt = now;
    if (!m_headDone) {
        const QByteArray fresh = m_socket->peek(std::min(available, kHeadAllowance));
        if (m_start.size() < kStartBytes)
            m_start += fresh.left(kStartBytes - m_start.size());
        if (requestLine(m_start) == Line::Bad) {
            refuse(400, QStringLiteral("The request line is not HTTP/1.1"));
            return;
        }
        const QByteArray seen = m_tail + fresh;
        m_headDone = seen.contains("\r\n\r\n") || seen.contains("\n\n");
        m_tail = seen.right(3);
        if (!m_headDone && m_received + available > kHeadAllowance) {
            refuse(431, QStringLiteral("The request line and headers are larger than 64 KiB"));
            return;
        }
    }
    m_received += available;
    // The parser buffers a whole request before the service sees it: one that outgrows the
    // body limit is refused here instead, without buffering it.
    if (m_received > ServiceApi::kMaxBodyBytes + kHeadAllowance) {
        refuse(413, QStringLiteral("The body is larger than 1 MiB"));
        return;
    }
    rearm();
    if (m_encrypted) {
        // The parser gives up on bytes that are not HTTP by dropping every connection of the
        // socket, this one's included; then the peer is told and the connection closed.
        QMetaObject::invokeMethod(this, &ConnectionGuard::checkStillParsed, Qt::QueuedConnection);
    }
}

void ConnectionGuard::checkStillParsed() {
    if (m_reading || m_closing || m_refused)
        return;
    m_reading = connect(m_socket, &QIODevice::readyRead, this, &ConnectionGuard::onReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, m_socket, &QObject::deleteLater);
    refuse(400, QStringLiteral("The request is not valid HTTP"));
}

void ConnectionGuard::refuse(int status, const QString &message) {
    m_refused = true;
    m_receiving = false;
    drop();
    m_socket->write(HttpAnswer::wire(ServiceAnswer::error(status, message),
                                     m_clock ? m_clock() : QDateTime::currentDateTime(), true,
                                     true));
    if (m_log)
        m_log(m_start, status);
    // Reads on (and drops) for a while, so that a client still sending gets to read the
    // refusal rather than a reset connection.
    m_deadline.start(std::min(kDrainMs, m_limits.headMs));
}

void ConnectionGuard::drop() {
    // What the parser holds of the request goes too: a transaction keeps every byte read in it.
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    const qint64 available = m_socket->bytesAvailable();
    m_drained += available;
    m_socket->skip(available);
}

void ConnectionGuard::deadlinePassed() {
    if (m_refused) {
        close();
    } else if (!m_encrypted) {
        abort();
    } else if (m_receiving && !m_headDone) {
        refuse(408, QStringLiteral("The request head took too long"));
    } else {
        // Waiting for the next request, or for the rest of a body, for too long.
        close();
    }
}

void ConnectionGuard::rearm() {
    if (m_closing || m_refused)
        return;
    qint64 due = 0;
    if (!m_encrypted)
        due = m_acceptedAt + m_limits.handshakeMs;
    else if (m_receiving && !m_headDone)
        due = m_receivingSince + m_limits.headMs;
    else if (m_receiving)
        due = m_lastByteAt + m_limits.idleMs;
    else if (owed() > 0)
        due = -1; // the service owes an answer: no deadline of the peer's runs
    else
        due = m_waitingSince + m_limits.idleMs;
    if (due < 0) {
        m_deadline.stop();
        return;
    }
    m_deadline.start(static_cast<int>(std::max<qint64>(0, due - nowMs())));
}

void ConnectionGuard::close() {
    m_closing = true;
    m_deadline.stop();
    m_socket->disconnectFromHost();
    // A peer that reads nothing cannot hold the connection open.
    QTimer::singleShot(kLingerMs, m_socket, [socket = m_socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void ConnectionGuard::abort() {
    m_closing = true;
    m_deadline.stop();
    m_socket->abort();
    m_socket->deleteLater();
}
