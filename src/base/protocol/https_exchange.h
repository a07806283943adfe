#pragma once

#include "base/protocol/api_protocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QUrl>

#include <functional>

class QIODevice;
class QSslSocket;

// One HTTPS POST on a connection of its own, made on the calling (GUI) thread: connects,
// verifies the certificate, sends the request with "Connection: close", reads the answer and
// closes the connection. No thread, no connection shared with another request, and so nothing
// ever waits for a free connection. How the exchange ended is reported once as a Transfer with
// the answer read so far, for ApiProtocol::judgeTransfer; the exchange then deletes itself.
class HttpsExchange final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpsExchange)

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using Finished = std::function<void(const Transfer &, RawAnswer)>;

    // Where the body of the final answer goes: into `device` as it arrives (which must be open
    // for writing), or, without one, into RawAnswer::body; and the most it may hold.
    struct BodySink {
        QIODevice *device = nullptr;
        qint64 maxBytes = 0;
    };
    // Chooses the sink once the final answer's status and headers are read.
    using BodyRoute = std::function<BodySink(const RawAnswer &head)>;

    struct Request {
        QUrl url; // https, with host and path
        Headers headers;
        QByteArray body;
        qint64 maxAnswerBytes = 0; // unless `route` says otherwise
        int timeoutMs = 0;         // without any byte moving
        int deadlineMs = 0;        // from start() to the end of the answer; 0: none
        BodyRoute route;           // none: the body is kept in memory
    };

    // `finished` never runs from start() itself, nor when the exchange is deleted before its
    // end (as when the application quits).
    HttpsExchange(Request request, Finished finished, QObject *parent);
    ~HttpsExchange() override;

    void start();

    // The largest response head (status line and headers, with every interim answer before
    // it) accepted, the most interim (1xx) answers before the final one, and the largest
    // trailer of a chunked body.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxInterimAnswers = 8;
    static constexpr qsizetype kMaxTrailerBytes = 16 * 1024;

private:
    enum class Stage { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };
    enum class Framing { Length, Chunked, UntilClose };

    void onReadyRead();
    void onClosed();
    void onError();
    void parse();
    bool parseHead();
    bool readHead(qsizetype end);
    bool parseChunked();
    bool takeBody(qsizetype available);
    qsizetype buffered() const { return m_buffer.size() - m_at; }
    void fail(Transfer::Failure failure, const QString &text);
    void finish();
    void report();

    Request m_request;
    Finished m_finished;
    QSslSocket *m_socket;
    QTimer m_idle;
    QTimer m_deadline;
    int m_trust = 0;
    bool m_reported = false;
    bool m_starting = false; // inside start(), where a socket may fail before it returns
    Stage m_stage = Stage::Head;
    Framing m_framing = Framing::UntilClose;
    qint64 m_remaining = 0; // of the body or of the current chunk
    QByteArray m_buffer;    // received; what is before m_at has been taken
    qsizetype m_at = 0;
    // The head being read: where its current line starts in m_buffer, and where the search
    // for that line's end goes on (so each byte of a head is looked at once).
    qsizetype m_lineStart = 0;
    qsizetype m_scanFrom = 0;
    qsizetype m_headBytes = 0; // of every head read so far, interim ones included
    int m_interimAnswers = 0;
    qsizetype m_trailerBytes = 0;
    QByteArray m_contentEncoding;
    QIODevice *m_sink = nullptr; // where the body goes, when not into m_answer
    qint64 m_maxBodyBytes = 0;
    Transfer m_transfer;
    RawAnswer m_answer;
};
