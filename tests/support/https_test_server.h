#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <functional>

class QSslServer;
class QSslSocket;

// What the test server answers to one request.
struct ScriptedAnswer {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // e.g. {"Content-Type", "application/json"}
    QByteArray body;
    int delayMs = 0;          // wait this long before answering
    bool neverAnswer = false; // keep the connection open and say nothing
    // When set, the body is `streamBytes` bytes of `body` repeated, produced as the client
    // reads them (so the server holds no more than a chunk in memory).
    qint64 streamBytes = 0;
    // No Content-Length: the body ends when the server closes the connection.
    bool withoutLength = false;

    // How the answer ends on the wire. Every ending but Complete sends only the first
    // `bodyBytesSent` bytes of the body (all of it when negative) after the full headers.
    enum class Ending {
        Complete,     // the whole body, then the TLS close alert and the connection closed
        Cut,          // part of the body, then closed cleanly as above
        Stall,        // part of the body, then silence on a connection left open
        Reset,        // part of the body, then a TCP reset
        NoCloseAlert, // part of the body, then the TCP connection closed without the TLS alert
    };
    Ending ending = Ending::Complete;
    qint64 bodyBytesSent = -1;
    // Transfer-Encoding: chunked instead of Content-Length; only a complete answer gets the
    // final (empty) chunk.
    bool chunked = false;
    // Sent as they are instead of an answer made from the fields above, then closed.
    QByteArray raw{};
    // When set, `raw` goes out one byte at a time, one every `dripMs`.
    int dripMs = 0;
    // Without "Connection: close", and the connection left open after a complete answer.
    bool keepAlive = false;

    static ScriptedAnswer json(const QByteArray &body, int status = 200,
                               const QByteArray &contentType = "application/json; charset=utf-8");
};

// One request as it came in.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
    QByteArray body;                              // raw bytes

    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
    bool hasHeader(const QByteArray &name) const;
};

// An HTTPS/1.1 server on 127.0.0.1 with scripted answers per path, recording every request's
// headers and raw body. Its certificate is signed by the committed test CA.
class HttpsTestServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpsTestServer)

public:
    enum class Identity { Localhost, OtherHost, Untrusted };

    explicit HttpsTestServer(Identity identity = Identity::Localhost, QObject *parent = nullptr);
    ~HttpsTestServer() override;

    bool listen();
    quint16 port() const;
    QUrl baseUrl() const; // https://127.0.0.1:PORT

    // The answer for every request to `path` (default for paths not scripted: 404, empty).
    void setAnswer(const QByteArray &path, const ScriptedAnswer &answer);
    // Answers used once each, in order, before falling back to setAnswer's.
    void enqueueAnswer(const QByteArray &path, const ScriptedAnswer &answer);
    // Computes the answer from the request; overrides the scripted ones when set.
    void setHandler(std::function<ScriptedAnswer(const RecordedRequest &)> handler);

    // Sends a request to "/probe" whose answer is held back for `delayMs`, and waits for it: by
    // then the answers due earlier have arrived. False when it never came.
    bool waitForLaterAnswer(int delayMs);

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
    // The requests to `path` whose JSON body names this "device_id".
    QList<RecordedRequest> requestsFor(const QByteArray &path, const QString &deviceId) const;
    void clearRequests() { m_requests.clear(); }
    int connectionCount() const { return m_connections; }
    // Connections that have sent something and are still open.
    int openConnections() const { return int(m_buffers.size()); }
    // Aborts those connections (a TCP reset), held-back answers included.
    void dropOpenConnections();

    // The test CA that signs the server certificate.
    static QSslCertificate caCertificate();
    // Makes this process trust the test CA (for every connection made after the call).
    static void trustTestCa();
    static QString certificateDirectory();

signals:
    void requestReceived(const RecordedRequest &request);

private:
    void onConnection(QSslSocket *socket);
    void onReadyRead(QSslSocket *socket);
    ScriptedAnswer answerFor(const RecordedRequest &request);
    static void send(QSslSocket *socket, const ScriptedAnswer &answer);
    static void stream(QSslSocket *socket, const ScriptedAnswer &answer);
    static void end(QSslSocket *socket, ScriptedAnswer::Ending ending);

    QSslServer *m_server;
    QHash<QByteArray, ScriptedAnswer> m_answers;
    QHash<QByteArray, QQueue<ScriptedAnswer>> m_queued;
    std::function<ScriptedAnswer(const RecordedRequest &)> m_handler;
    QList<RecordedRequest> m_requests;
    QHash<QSslSocket *, QByteArray> m_buffers;
    int m_connections = 0;
};
