#pragma once

#include "helpers/api_protocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QUrl>

#include <functional>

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

    struct Request {
        QUrl url; // https, with host and path
        Headers headers;
        QByteArray body;
        qint64 maxAnswerBytes = 0;
        int timeoutMs = 0; // without any byte moving
    };

    // `finished` never runs from start() itself, nor when the exchange is deleted before its
    // end (as when the application quits).
    HttpsExchange(Request request, Finished finished, QObject *parent);
    ~HttpsExchange() override;

    void start();

    // The largest response head (status line and headers) accepted.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

private:
    enum class Stage { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };
    enum class Framing { Length, Chunked, UntilClose };

    void onReadyRead();
    void onClosed();
    void onError();
    void parse();
    bool parseHead();
    bool parseChunked();
    bool takeBody(qsizetype available);
    void fail(Transfer::Failure failure, const QString &text);
    void finish();
    void report();

    Request m_request;
    Finished m_finished;
    QSslSocket *m_socket;
    QTimer m_idle;
    int m_trust = 0;
    bool m_reported = false;
    bool m_starting = false; // inside start(), where a socket may fail before it returns
    Stage m_stage = Stage::Head;
    Framing m_framing = Framing::UntilClose;
    qint64 m_remaining = 0; // of the body or of the current chunk
    QByteArray m_buffer;    // received and not taken yet
    Transfer m_transfer;
    RawAnswer m_answer;
};
