#pragma once

#include "clock.h"
#include "connection_limits.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

class QTcpSocket;

// Watches one accepted connection from its first byte to its close, as a child of its socket:
// the deadline of each stage (TLS handshake, a request's head, waiting for the next request),
// the size of a request, and the answers, written back in the order of their requests whenever
// each is ready. The HTTP parser sees the same bytes after it; requests it takes whole come
// back here through takeRequest().
class ConnectionGuard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionGuard)

public:
    // A request refused here, before the service saw it: its first bytes and the status sent.
    using RefusalLog = std::function<void(const QByteArray &requestStart, int status)>;

    // Room for the request line and headers; with the largest body, what a request may hold.
    static constexpr qint64 kHeadAllowance = 64 * 1024;

    // `acceptedAt` (nowMs()): when the connection was accepted, which starts its handshake time.
    // `clock`: the service's, for the Date of the refusals written here.
    ConnectionGuard(QTcpSocket *socket, const ConnectionLimits &limits, RefusalLog log, Clock clock,
                    qint64 acceptedAt);
    ~ConnectionGuard() override;

    static ConnectionGuard *of(QTcpSocket *socket);

    // The handshake is over; from now on the connection waits for requests.
    void encrypted();
    // The parser has taken a whole request off the connection. Returns the place of its answer.
    // `closeAfter`: the connection closes once that answer is written.
    int takeRequest(bool closeAfter);
    // Whether the request being received is an HTTP/1.0 one (which closes after its answer).
    bool isHttp10() const;
    // The whole answer (status line, headers, body) for the request at `place`.
    void answer(int place, const QByteArray &bytes);
    // The same, sent one byte every `intervalMs` (for measuring clients against a service that
    // drips its answers). Only for a connection that owes no earlier answer.
    void drip(int place, const QByteArray &bytes, int intervalMs);

    // When the connection began to wait for its peer (monotonic ms), to pick the longest waiting
    // one when the service is full; -1 while the service owes it an answer or it is closing.
    qint64 waitingSince() const;
    // Closes at once, to make room.
    void evict();

    static qint64 nowMs();

private:
    void onReadyRead();
    void checkStillParsed();
    void refuse(int status, const QString &message);
    void drop();
    void deadlinePassed();
    void rearm();
    void close();
    void abort();
    int owed() const { return m_nextPlace - m_nextToWrite; }

    QTcpSocket *m_socket;
    const ConnectionLimits m_limits;
    RefusalLog m_log;
    Clock m_clock;
    QTimer m_deadline;
    QMetaObject::Connection m_reading;

    bool m_encrypted = false;
    bool m_closing = false;
    bool m_refused = false;
    qint64 m_acceptedAt;
    qint64 m_waitingSince = 0;

    // The request being received, not yet taken by the parser.
    bool m_receiving = false;
    bool m_headDone = false;
    qint64 m_receivingSince = 0;
    qint64 m_lastByteAt = 0;
    qint64 m_received = 0;
    qint64 m_drained = 0;
    QByteArray m_start; // its first bytes: request line, for logs and the HTTP version
    QByteArray m_tail;  // the last bytes of the head so far, to find its end across reads

    // Answers by place; written in order, from m_nextToWrite on.
    std::map<int, QByteArray> m_ready;
    int m_nextPlace = 0;
    int m_nextToWrite = 0;
    int m_closeAfter = -1;
};
