/*
 * Runs an HTTPS server on the loopback address that records what clients ask and answers as the
 * test scripted it. The bytes of a connection gather in m_buffers until onReadyRead() can cut a
 * whole request out of them; it records and announces the request, then takes the answer from
 * answerFor(). send() writes that answer dripped, streamed or in one go, and end() closes the
 * connection in the way the answer asks for. Everything runs on signals and timers, so a test has
 * to keep the event loop going while it waits.
 */
#include "https_test_server.h"

#include "base/settings.h"
#include "helpers/api_rest.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {
// A missing certificate or key stops the run at once, instead of showing up later as a failed
// handshake.
QByteArray readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// The status line and headers of an answer whose body is `length` bytes long (not announced
// when negative or when the answer goes without a length).
QByteArray head(const ScriptedAnswer &answer, qint64 length) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                      reasonPhrase(answer.status) + "\r\n";
    for (const auto &[name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    if (answer.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (length >= 0 && !answer.withoutLength)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    // The empty line ends the headers. A kept connection needs no header of its own, because
    // HTTP/1.1 connections persist by default.
    return head + (answer.keepAlive ? "\r\n" : "Connection: close\r\n\r\n");
}
} // namespace

ScriptedAnswer ScriptedAnswer::json(const QByteArray &body, int status,
                                    const QByteArray &contentType) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = body;
    // An empty type leaves the header out altogether.
    if (!contentType.isEmpty())
        answer.headers.append({"Content-Type", contentType});
    return answer;
}

// Gives the first match, whatever its case. The result is empty both for a header that is absent
// and for one without a value; hasHeader() tells them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const {
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpsTestServer::HttpsTestServer(Identity identity, QObject *parent)
    : QObject(parent)
    , m_server(new QSslServer(this)) {
    const QString dir = certificateDirectory();
    const QString name = identity == Identity::Localhost   ? QStringLiteral("server")
                         : identity == Identity::OtherHost ? QStringLiteral("otherhost")
                                                           : QStringLiteral("untrusted");
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(
        QSslCertificate(readFile(dir + QStringLiteral("/") + name + QStringLiteral(".pem"))));
    config.setPrivateKey(
        QSslKey(readFile(dir + QStringLiteral("/") + name + QStringLiteral(".key")), QSsl::Rsa));
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients present no certificate
    m_server->setSslConfiguration(config);

    // Counted when the handshake starts, so a client that then refuses the certificate counts too.
    // Connecting the socket's signals here also has them in place before the first request is
    // decrypted.
    connect(m_server, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket *socket) {
        ++m_connections;
        onConnection(socket);
    });
    // These sockets were already set up at their handshake. They are taken off the queue only
    // because the server stops accepting once its pending list is full.
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (m_server->hasPendingConnections())
            m_server->nextPendingConnection();
    });
}

HttpsTestServer::~HttpsTestServer() = default;

// Port 0 lets the system pick a free one, so port() and baseUrl() are of use only after this has
// succeeded.
bool HttpsTestServer::listen() {
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpsTestServer::port() const {
    return m_server->serverPort();
}

QUrl HttpsTestServer::baseUrl() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port()));
}

void HttpsTestServer::setAnswer(const QByteArray &path, const ScriptedAnswer &answer) {
    m_answers.insert(path, answer);
}

void HttpsTestServer::enqueueAnswer(const QByteArray &path, const ScriptedAnswer &answer) {
    m_queued[path].enqueue(answer);
}

void HttpsTestServer::setHandler(std::function<ScriptedAnswer(const RecordedRequest &)> handler) {
    m_handler = std::move(handler);
}

QList<RecordedRequest> HttpsTestServer::requestsTo(const QByteArray &path) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

// Posts a probe whose answer is held back by delayMs and runs the event loop until its callback
// comes, which gives answers due earlier the time to arrive. Any result counts, an error too. The
// probe is recorded like other requests, and the delay applies only while no handler is set, since
// a handler bypasses the queue.
bool HttpsTestServer::waitForLaterAnswer(int delayMs) {
    ScriptedAnswer probe = ScriptedAnswer::json("{}");
    probe.delayMs = delayMs;
    enqueueAnswer("/probe", probe);
    // Shared with the callback, which may still come after the wait has timed out and this
    // function has returned.
    auto answered = std::make_shared<bool>(false);
    ApiRest::post(QStringLiteral("/probe"), {{"Content-Type", "application/json"}}, "{}",
                  RequestLimits{1024, 10000}, nullptr,
                  [answered](const ApiResult<RawAnswer> &) { *answered = true; });
    return QTest::qWaitFor([&] { return *answered; }, 10000);
}

QList<RecordedRequest> HttpsTestServer::requestsFor(const QByteArray &path,
                                                    const QString &deviceId) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : requestsTo(path)) {
        // With exceptions off, a body that does not parse becomes a discarded value, which is no
        // object, so the request is skipped.
        const Json body = Json::parse(request.body.constData(), nullptr, false);
        if (body.is_object() && body.value("device_id", "") == deviceId.toStdString())
            matching.append(request);
    }
    return matching;
}

QString HttpsTestServer::certificateDirectory() {
    return QStringLiteral(VELMORA_TEST_CERT_DIR);
}

QSslCertificate HttpsTestServer::caCertificate() {
    return QSslCertificate(readFile(certificateDirectory() + QStringLiteral("/ca.pem")));
}

void HttpsTestServer::trustTestCa() {
    trustExtraCaCertificates({caCertificate()});
}

void HttpsTestServer::onConnection(QSslSocket *socket) {
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        // The buffer is keyed by the socket's address and so must go with it. The socket is still
        // emitting this signal, hence deleteLater().
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}

void HttpsTestServer::dropOpenConnections() {
    const QList<QSslSocket *> sockets = m_buffers.keys(); // each leaves m_buffers as it goes
    for (QSslSocket *socket : sockets)
        socket->abort();
}

void HttpsTestServer::onReadyRead(QSslSocket *socket) {
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();

    // One read may bring part of a request or several at once: whole ones are taken in turn and
    // the rest waits for the next readyRead.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        // trimmed() drops the "\r" that splitting at "\n" leaves, and value() gives an empty
        // method or path where the request line is too short.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        // Without a Content-Length the request counts as having no body.
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i);
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        // The 4 is the "\r\n\r\n" after the headers: with headerEnd at 100 and a body of 20, the
        // request is whole at 124 bytes. Until then nothing is removed, and the headers are parsed
        // again on the next read.
        if (buffer.size() < headerEnd + 4 + contentLength)
            return;
        request.body = buffer.mid(headerEnd + 4, contentLength);
        buffer.remove(0, headerEnd + 4 + contentLength);

        // Recorded before the signal, so that a directly connected slot finds the request in the
        // list; announced before answerFor(), so that the slot can still set the answer to it.
        m_requests.append(request);
        emit requestReceived(request);
        const ScriptedAnswer answer = answerFor(request);
        // The connection stays open, and later requests on it are still handled.
        if (answer.neverAnswer)
            continue;
        if (answer.delayMs > 0) {
            // With the socket as context, the timer's call is dropped if the socket is deleted
            // before the delay is over.
            QTimer::singleShot(answer.delayMs, socket, [socket, answer] { send(socket, answer); });
        } else {
            send(socket, answer);
        }
    }
}

// A handler, once set, decides alone. Otherwise queued answers go first, each used once, then the
// fixed one, then a 404: with A fixed and B queued for a path, three requests get B, A, A.
ScriptedAnswer HttpsTestServer::answerFor(const RecordedRequest &request) {
    if (m_handler)
        return m_handler(request);
    auto queued = m_queued.find(request.path);
    if (queued != m_queued.end() && !queued->isEmpty())
        return queued->dequeue();
    ScriptedAnswer fallback;
    fallback.status = 404;
    return m_answers.value(request.path, fallback);
}

// The first case that fits wins: raw bytes, then a stream, then an answer built from its parts.
// Raw bytes go out without a head, and the connection closes after them whatever `ending` and
// `keepAlive` say.
void HttpsTestServer::send(QSslSocket *socket, const ScriptedAnswer &answer) {
    if (!answer.raw.isEmpty() && answer.dripMs > 0) {
        auto *drip = new QTimer(socket); // goes with the connection
        // Counts the bytes sent across ticks. Five raw bytes at 20 ms go out at about 20, 40, 60,
        // 80 and 100 ms, and the fifth tick closes the connection.
        auto sent = std::make_shared<qsizetype>(0);
        connect(drip, &QTimer::timeout, socket, [socket, drip, sent, raw = answer.raw] {
            socket->write(raw.mid((*sent)++, 1));
            if (*sent == raw.size()) {
                drip->stop();
                socket->disconnectFromHost();
            }
        });
        drip->start(answer.dripMs);
        return;
    }
    if (!answer.raw.isEmpty()) {
        socket->write(answer.raw);
        socket->disconnectFromHost();
        return;
    }
    if (answer.streamBytes > 0) {
        stream(socket, answer);
        return;
    }
    // bodyBytesSent matters only for an answer that is not to be complete. The head still
    // announces the full body: of 10 bytes with bodyBytesSent 4, the client is promised 10 and
    // gets 4.
    const bool whole = answer.ending == ScriptedAnswer::Ending::Complete;
    const QByteArray body =
        whole || answer.bodyBytesSent < 0 ? answer.body : answer.body.left(answer.bodyBytesSent);

    socket->write(head(answer, answer.chunked ? -1 : answer.body.size()));
    if (answer.chunked) {
        // Chunk sizes are in hexadecimal: 26 bytes are announced as "1a". An empty body writes no
        // chunk here, because a size of zero means the end.
        if (!body.isEmpty())
            socket->write(QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n");
        // Left out of a broken-off answer, so the client can tell that the body never reached its
        // end.
        if (whole)
            socket->write("0\r\n\r\n");
    } else {
        socket->write(body);
    }
    if (!(answer.keepAlive && whole))
        end(socket, answer.ending);
}

void HttpsTestServer::end(QSslSocket *socket, ScriptedAnswer::Ending ending) {
    using Ending = ScriptedAnswer::Ending;
    // Both close in good order; what sets Cut apart is the shorter body that send() may have
    // written before.
    if (ending == Ending::Complete || ending == Ending::Cut) {
        socket->disconnectFromHost(); // flushes, then sends the TLS close alert
        return;
    }
    if (ending == Ending::Stall)
        return;
    // Closing below the TLS layer discards what is still buffered: wait until it has gone out,
    // and a little longer so that the client has read the headers before the connection ends.
    auto finish = [socket, ending] {
        if (ending == Ending::Reset) {
            // Lingering for no time makes closing send a reset rather than a FIN.
            const linger resetOnClose{1, 0};
#ifdef Q_OS_WIN
            const auto descriptor = SOCKET(socket->socketDescriptor());
#else
            const auto descriptor = int(socket->socketDescriptor());
#endif
            setsockopt(descriptor, SOL_SOCKET, SO_LINGER,
                       reinterpret_cast<const char *>(&resetOnClose), sizeof resetOnClose);
        }
        socket->abort(); // closes the TCP connection without a TLS close alert
    };
    // Bytes wait in two places: plain ones not yet encrypted, and encrypted ones not yet handed to
    // the system.
    auto flushed = [socket] {
        return socket->bytesToWrite() + socket->encryptedBytesToWrite() == 0;
    };
    // The slot has to cut its own connection, which exists only after the slot is made, so the
    // handle is shared and filled in afterwards.
    auto check = std::make_shared<QMetaObject::Connection>();
    auto whenFlushed = [socket, flushed, finish, check] {
        if (!flushed())
            return;
        QObject::disconnect(*check);
        QTimer::singleShot(100, socket, finish);
    };
    *check = QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, whenFlushed);
    // If everything has already gone out, no further encryptedBytesWritten will come; this one
    // check covers that case.
    QTimer::singleShot(0, socket, whenFlushed);
}

void HttpsTestServer::stream(QSslSocket *socket, const ScriptedAnswer &answer) {
    // The body is only a pattern here, repeated up to streamBytes. A body of 100 bytes repeats 655
    // times into a chunk of 65,500; for 200,000 bytes that makes three full chunks and a last
    // piece of 3,500.
    const qint64 length = answer.streamBytes;
    socket->write(head(answer, length));
    // Refill the socket as it drains; stops when the client goes away.
    const QByteArray chunk =
        answer.body.repeated(qMax<qsizetype>(1, 65536 / qMax<qsizetype>(1, answer.body.size())));
    auto remaining = std::make_shared<qint64>(length);
    auto refill = [socket, chunk, remaining] {
        // Stops once four chunks or more are waiting, so a long stream is not held in memory as a
        // whole.
        while (*remaining > 0 &&
               socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * chunk.size()) {
            const qint64 n = qMin<qint64>(*remaining, chunk.size());
            socket->write(chunk.constData(), n);
            *remaining -= n;
        }
        // Later encryptedBytesWritten signals call this again: -1 marks the stream as closed,
        // where 0 would ask for the disconnect each time.
        if (*remaining == 0) {
            *remaining = -1;
            socket->disconnectFromHost();
        }
    };
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, refill);
    refill();
}
