#pragma once

#include "base/protocol/api_protocol.h"
#include "base/protocol/http_answer_parser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QUrl>

#include <functional>

class QIODevice;
class QSslSocket;

// One HTTPS POST on a connection of its own, made on the calling (GUI) thread: connects,
// verifies the certificate, sends the request with "Connection: close", reads the answer
// (HttpAnswerParser) and closes the connection. No thread, no connection shared with another
// request, and so nothing ever waits for a free connection.
// Not QNetworkAccessManager: a socket per request resumes its TLS session every time (996 of
// 1000), at 1.9 against 3.1-5.4 ms of client CPU a request (measured in bench/README.md). How the
// exchange ended is reported once as a Transfer with the answer read so far, for
// ApiProtocol::judgeTransfer; the exchange then deletes itself.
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
        // The way to the service: straight, or through this proxy (CONNECT for an HTTP one).
        // TLS runs end to end through it, verified against the service's name as always.
        QNetworkProxy proxy{QNetworkProxy::NoProxy};
        QString proxyProblem; // set: the proxy settings cannot be used, and the exchange fails
    };

    // `finished` never runs from start() itself, nor when the exchange is deleted before its
    // end (as when the application quits).
    HttpsExchange(Request request, Finished finished, QObject *parent);
    ~HttpsExchange() override;

    void start();

    // The largest response head (status line and headers, with every interim answer before
    // it) accepted, the most interim (1xx) answers before the final one, and the largest
    // trailer of a chunked body.
    static constexpr qsizetype kMaxHeadBytes = HttpAnswerParser::kMaxHeadBytes;
    static constexpr int kMaxInterimAnswers = HttpAnswerParser::kMaxInterimAnswers;
    static constexpr qsizetype kMaxTrailerBytes = HttpAnswerParser::kMaxTrailerBytes;

private:
    void moved();
    void checkLimits();
    void onReadyRead();
    void onClosed();
    void onError();
    void parse();
    void copyHead();
    bool routeBody();
    bool storePiece();
    void fail(Transfer::Failure failure, const QString &text);
    void finish();
    void report();

    Request m_request;
    Finished m_finished;
    QSslSocket *m_socket;
    QTimer m_limits;       // the inactivity limit or the deadline, whichever is due first
    QElapsedTimer m_moved; // since a byte last moved
    QElapsedTimer m_begun; // since start()
    int m_trust = 0;
    bool m_reported = false;
    bool m_starting = false; // inside start(), where a socket may fail before it returns
    HttpAnswerParser m_parser;
    QIODevice *m_sink = nullptr; // where the body goes, when not into m_answer
    Transfer m_transfer;
    RawAnswer m_answer;
};
