// velmora-service seen from the wire, the way a scanner, a load balancer or a hostile peer meets
// it: handshakes cut short or never started, silent and slow connections, more connections than
// it takes, keep-alive and its end, and which TLS suites it agrees to.
#include "credentials.h"
#include "demo_seed.h"
#include "http_server.h"
#include "service_api.h"
#include "service_fixture.h"
#include "store.h"
#include "tls.h"
#include "worker_pool.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// initTestCase seeds the store with this text and later pastes it unescaped into a JSON login
// body, so it must hold no quote or backslash.
const QString kDemoPassword = QStringLiteral("demo-test-password");
// "At once", generously: the suite also runs under AddressSanitizer on two busy cores.
constexpr int kAtOnceMs = 5000;
// The ceiling for waits that are expected to succeed. The waits return as soon as their condition
// holds, so the length costs time only when a test is about to fail.
constexpr int kWaitMs = 20000;

// Short deadlines, so that a test waits for them in well under a second each.
ConnectionLimits shortLimits(int maxConnections = 16) {
    ConnectionLimits limits;
    // The tests lean on these numbers. Pauses of 300 ms stay under idleMs, a head sent over more
    // than a second overruns headMs, and the lower bounds of 350 and 700 ms sit just below 400 and
    // 800. Changing a limit means changing those too.
    limits.handshakeMs = 400;
    limits.headMs = 400;
    limits.idleMs = 800;
    limits.maxConnections = maxConnections;
    return limits;
}

// The CA is added to a copy, so the process-wide default configuration stays as it was and only
// sockets given this result trust it through here.
QSslConfiguration clientTls() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(ServiceFixture::caCertificate());
    return config;
}

// An encrypted connection whose certificate was verified, or null.
std::unique_ptr<QSslSocket> openTls(quint16 port, const QSslConfiguration &config = clientTls()) {
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(config);
    // The host given here is also the name the certificate is checked against, so the server's
    // certificate has to cover 127.0.0.1.
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // The service runs on this thread: wait by running the event loop, never by blocking it.
    const bool encrypted = QTest::qWaitFor(
        [&] {
            // A refused handshake leaves the socket unconnected. Watching for that ends the wait
            // at once, where the refused rows of tlsSuites would otherwise each take the whole
            // kWaitMs.
            return socket->isEncrypted() || socket->state() == QAbstractSocket::UnconnectedState;
        },
        kWaitMs);
    if (!encrypted || !socket->isEncrypted())
        return nullptr;
    return socket;
}

// Connects to the TLS port without starting a handshake, so the service is left waiting for the
// first byte. Success here only says that the system took the connection. The service may not have
// counted it yet, which is why tests poll openConnections() as well.
std::unique_ptr<QTcpSocket> openTcp(quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; },
                         kWaitMs))
        return nullptr;
    return socket;
}

// Whether the service closed the connection within `ms`.
bool closedWithin(QAbstractSocket &socket, int ms) {
    // The wait runs the event loop, so a service on this thread can act on its deadlines
    // meanwhile. A socket that is already closed gives true at once, so a test that measures the
    // time has to know it was open before.
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
}

// One whole answer (head and Content-Length body) from the connection, or what came before it
// closed or `ms` passed.
QByteArray readAnswer(QAbstractSocket &socket, int ms = kWaitMs) {
    // readAll() empties the socket, so the pieces are gathered here across rounds. Bytes past the
    // first answer would be returned with it, hence callers send one request and read its answer
    // before sending the next.
    QByteArray received;
    (void)QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            const int end = received.indexOf("\r\n\r\n");
            if (end >= 0) {
                // Lower case lets the header name match however it is written, and 15 is the
                // length of "content-length:". Without that header the body counts as empty. With
                // the blank line at 120 and a length of 30, the answer is whole at 120 + 4 + 30 =
                // 154 bytes.
                const QByteArray head = received.left(end).toLower();
                const int at = head.indexOf("content-length:");
                const int length =
                    at < 0 ? 0 : head.mid(at + 15).split('\r').first().trimmed().toInt();
                if (received.size() >= end + 4 + length)
                    return true;
            }
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        ms);
    return received + socket.readAll();
}
} // namespace

// Tests that need no special limits share m_server, while those about deadlines or the cap build
// their own with shortServer(). All of these servers answer from the one ServiceApi. Qt Test runs
// the slots in declaration order, and silentConnectionsHoldNobodyUp counts exactly 300 connections
// on m_server, so the test before it must wait until none is left.
class TestServiceConnections : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void cutHandshakesHoldNobodyUp();
    void silentConnectionsHoldNobodyUp();
    void newcomerGoesBeforeAHandshakeBurst();
    void handshakeDeadline();
    void headDeadline_data();
    void headDeadline();
    void idleDeadline();
    void keepAliveAndClose_data();
    void keepAliveAndClose();
    void capMakesRoomFromTheLongestWaiting();
    void capRefusesWhenEveryConnectionIsOwed();
    void refusedOnTheWire_data();
    void refusedOnTheWire();
    void tlsSuites_data();
    void tlsSuites();

private:
    std::unique_ptr<HttpServer> shortServer(int maxConnections = 16);
    QByteArray request(const QByteArray &version = "HTTP/1.1",
                       const QByteArray &extraHeaders = {}) const;
    // A reading asked for the way the client asks: a connection of its own. Returns the status;
    // `ms` gets how long it took.
    int plainRequest(quint16 port, qint64 *ms = nullptr);

    // Members are destroyed in reverse order: the server goes first, then the API it was built on,
    // then the pool and the store. Keep the declarations in this order.
    Store m_store;
    WorkerPool m_workers{2, 8};
    std::unique_ptr<ServiceApi> m_api;
    std::unique_ptr<HttpServer> m_server;
    QSslConfiguration m_tls;
    // Filled by the login in initTestCase and sent as x-access-token by both request() and
    // plainRequest().
    QByteArray m_token;
};

// A failed check in here makes Qt Test skip all the test functions, so they can take the store,
// the listening server and the token for granted.
void TestServiceConnections::initTestCase() {
    QString error;
    QVERIFY2(ServiceFixture::openDemoStore(m_store, kDemoPassword, &error), qPrintable(error));
    m_api = std::make_unique<ServiceApi>(m_store, m_workers);
    m_server = std::make_unique<HttpServer>(*m_api);
    m_server->setLogSink([](const QString &) {});
    const std::optional<QSslConfiguration> tls = ServiceFixture::serverTls(&error);
    QVERIFY2(tls, qPrintable(error));
    m_tls = *tls;
    // Port 0 lets the system pick a free port, which port() then reports, so runs side by side do
    // not collide.
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, m_tls, &error), qPrintable(error));
    // plainRequest() gives its network manager no TLS configuration of its own, unlike openTls(),
    // whose sockets carry the CA themselves.
    ServiceFixture::trustTestCa();

    // The login goes over a bare socket, so the head is written by hand and Content-Length must
    // match the body byte for byte. The socket closes when this function returns.
    const std::unique_ptr<QSslSocket> socket = openTls(m_server->port());
    QVERIFY(socket);
    const QByteArray body =
        R"({"username_or_email":"demo","password":")" + kDemoPassword.toUtf8() + R"("})";
    socket->write("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                  "application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QByteArray answer = readAnswer(*socket);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    const Json json = Json::parse(answer.mid(answer.indexOf("\r\n\r\n") + 4).toStdString());
    m_token = QByteArray::fromStdString(json["token"].get<std::string>());
}

// Gives a server already listening on a port of its own, with the short limits. QVERIFY cannot be
// used in a function that returns a value, so a failed listen ends the whole run through qFatal.
std::unique_ptr<HttpServer> TestServiceConnections::shortServer(int maxConnections) {
    auto server = std::make_unique<HttpServer>(*m_api, shortLimits(maxConnections));
    server->setLogSink([](const QString &) {});
    QString error;
    if (!server->listen(QHostAddress::LocalHost, 0, m_tls, &error))
        qFatal("%s", qPrintable(error));
    return server;
}

// Builds one complete request. Each line in `extraHeaders` must bring its own "\r\n", as in
// "Connection: close\r\n", because the blank line that ends the head follows it directly.
QByteArray TestServiceConnections::request(const QByteArray &version,
                                           const QByteArray &extraHeaders) const {
    const QByteArray body = R"({"device_id":"VSM-1001","rango":1})";
    return "POST /get_data " + version +
           "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nx-access-token: " + m_token +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders +
           "\r\n" + body;
}

// The manager lives for one call, so no connection is reused and the measured time covers
// connecting, the TLS handshake and the answer. Without an HTTP answer the status attribute is
// missing and the result is 0, which fails the callers' comparison with 200.
int TestServiceConnections::plainRequest(quint16 port, qint64 *ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    QNetworkAccessManager manager;
    QNetworkRequest call(QUrl(QStringLiteral("https://127.0.0.1:%1/get_data").arg(port)));
    call.setRawHeader("Content-Type", "application/json");
    call.setRawHeader("x-access-token", m_token);
    QNetworkReply *reply = manager.post(call, R"({"device_id":"VSM-1001","rango":1})");
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, kWaitMs);
    if (ms)
        *ms = elapsed.elapsed();
    // deleteLater() takes effect no sooner than the next turn of the event loop, so the attribute
    // can still be read below.
    reply->deleteLater();
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void TestServiceConnections::cutHandshakesHoldNobodyUp() {
    // A truncated ClientHello: a handshake record header that promises more than comes.
    const QByteArray partialHello = QByteArray::fromHex("160301020001000200030300112233");
    // What is sent goes by i % 3 and how it ends by i % 2, so six successive rounds cover each
    // pairing. Round 0 sends nothing and closes in order, round 1 sends the partial hello and
    // aborts, round 5 sends plain HTTP and aborts.
    for (int i = 0; i < 100; ++i) {
        const std::unique_ptr<QTcpSocket> socket = openTcp(m_server->port());
        QVERIFY(socket);
        if (i % 3 == 1)
            socket->write(partialHello);
        else if (i % 3 == 2)
            socket->write("GET / HTTP/1.1\r\n\r\n"); // plain HTTP on the TLS port
        // abort() throws away whatever is still buffered, so the bytes have to be pushed out first
        // or the aborted rounds would all look silent.
        socket->flush();
        if (i % 2)
            socket->abort();
        else
            socket->disconnectFromHost();
    }
    qint64 ms = 0;
    QCOMPARE(plainRequest(m_server->port(), &ms), 200);
    QVERIFY2(ms < kAtOnceMs, qPrintable(QString::number(ms)));
    // Every one of them has gone, none lingers until a deadline.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, kWaitMs);
}

void TestServiceConnections::silentConnectionsHoldNobodyUp() {
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(openTcp(m_server->port()));
        QVERIFY(silent.back());
    }
    // The client's side being connected is not enough: the request is timed only once the service
    // itself holds all 300. That needs a cap of at least 300 in the default limits, and a
    // handshake deadline longer than it takes to open them.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 300, kWaitMs);
    qint64 ms = 0;
    QCOMPARE(plainRequest(m_server->port(), &ms), 200);
    QVERIFY2(ms < kAtOnceMs, qPrintable(QString::number(ms)));
    // Destroying the sockets closes them, and the service must notice that for the count to fall
    // to zero.
    silent.clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, kWaitMs);
}

// Full handshakes begin a few at a time, the waiting ones newest first: a connection that comes
// while a burst of them waits is encrypted before most of the burst.
void TestServiceConnections::newcomerGoesBeforeAHandshakeBurst() {
    constexpr int kBurst = 200;
    const quint16 port = m_server->port();
    // The sockets' handlers write to this by reference, so it is declared before them and outlives
    // them.
    int burstEncrypted = 0;
    std::vector<std::unique_ptr<QSslSocket>> burst;
    for (int i = 0; i < kBurst; ++i) {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSslConfiguration(clientTls());
        connect(socket.get(), &QSslSocket::encrypted, this,
                [&burstEncrypted] { ++burstEncrypted; });
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        burst.push_back(std::move(socket));
    }
    // Each has sent its ClientHello once connected.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(burst.begin(), burst.end(), [](const auto &socket) {
                return socket->state() == QAbstractSocket::ConnectedState;
            });
        },
        kWaitMs));
    // Guards the premise. Fewer than 50 of the 200 may be done, so at least 151 are still
    // outstanding when the newcomer arrives. With the burst nearly served, the comparison below
    // would prove nothing.
    QVERIFY2(burstEncrypted < kBurst / 4, qPrintable(QString::number(burstEncrypted)));

    int burstBeforeNewcomer = -1;
    QSslSocket newcomer;
    newcomer.setSslConfiguration(clientTls());
    // Freezes the burst's count at the moment the newcomer is encrypted; -1 means that has not
    // happened yet. Served oldest first, the newcomer would find the count near 200, so staying
    // under 100 tells the two orders apart.
    connect(&newcomer, &QSslSocket::encrypted, this, [&] { burstBeforeNewcomer = burstEncrypted; });
    newcomer.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    QVERIFY(QTest::qWaitFor([&] { return burstBeforeNewcomer >= 0; }, kWaitMs));
    QVERIFY2(burstBeforeNewcomer < kBurst / 2,
             qPrintable(QStringLiteral("%1 of the burst went first").arg(burstBeforeNewcomer)));

    // The burst is served all the same.
    QVERIFY(QTest::qWaitFor([&] { return burstEncrypted == kBurst; }, kWaitMs));
}

void TestServiceConnections::handshakeDeadline() {
    const auto server = shortServer();
    QElapsedTimer elapsed;
    elapsed.start();
    const std::unique_ptr<QTcpSocket> silent = openTcp(server->port());
    QVERIFY(silent);
    QVERIFY(closedWithin(*silent, kWaitMs));
    // The timer started before the connection did, so it cannot read less than the service's own
    // wait. The lower bound shows that the 400 ms deadline closed the connection and not an
    // immediate refusal.
    QVERIFY(elapsed.elapsed() >= 350);
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), 0, kWaitMs);
}

void TestServiceConnections::headDeadline_data() {
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QByteArray>("status");
    // The head is what counts: 3 pieces 100 ms apart arrive inside 400 ms, 12 do not.
    QTest::newRow("slow but in time") << 3 << 100 << QByteArray("200");
    QTest::newRow("slower than the deadline") << 12 << 100 << QByteArray("408");
}

void TestServiceConnections::headDeadline() {
    QFETCH(int, pieces);
    QFETCH(int, pauseMs);
    QFETCH(QByteArray, status);
    const auto server = shortServer();
    const std::unique_ptr<QSslSocket> socket = openTls(server->port());
    QVERIFY(socket);
    const QByteArray whole = request();
    // The head is counted with its closing blank line, so that the last piece completes it and the
    // body can follow separately.
    const int head = static_cast<int>(whole.indexOf("\r\n\r\n")) + 4;
    QElapsedTimer elapsed;
    elapsed.start();
    // The slow row is cut off partway, and the state check stops the loop from writing to a closed
    // connection.
    for (int i = 0; i < pieces && socket->state() == QAbstractSocket::ConnectedState; ++i) {
        // Neighbouring slices share a boundary computed the same way, so rounding neither loses
        // nor repeats a byte. A head of 200 bytes in 3 pieces gives 0 to 66, 66 to 133 and 133 to
        // 200. The third piece leaves at about 200 ms, the twelfth would leave at about 1100 ms.
        socket->write(whole.mid(i * head / pieces, (i + 1) * head / pieces - i * head / pieces));
        socket->flush();
        QTest::qWait(pauseMs);
    }
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->write(whole.mid(head));
    // Bytes already received stay readable after the peer has closed, so the 408 is found even if
    // the connection ended during the loop.
    const QByteArray answer = readAnswer(*socket);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.left(100).constData());
    if (status == "408") {
        QVERIFY(elapsed.elapsed() >= 350);
        QVERIFY(answer.contains("Connection: close"));
        QVERIFY(closedWithin(*socket, kWaitMs));
    }
}

void TestServiceConnections::idleDeadline() {
    const auto server = shortServer();
    // Requests 300 ms apart keep the connection for longer than the idle time...
    const std::unique_ptr<QSslSocket> busy = openTls(server->port());
    QVERIFY(busy);
    // Five requests with four pauses of 300 ms take at least 1200 ms, more than the 800 ms idle
    // time, so the connection survives only if each request starts that time afresh.
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            QTest::qWait(300);
        busy->write(request());
        QVERIFY(readAnswer(*busy).startsWith("HTTP/1.1 200"));
    }
    // ...and it closes once nothing comes for that long.
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(busy->state(), QAbstractSocket::ConnectedState);
    QVERIFY(closedWithin(*busy, kWaitMs));
    // The service began its idle time when it sent the last answer, a little before this timer
    // started, so the bound stays 100 ms under the limit.
    QVERIFY(elapsed.elapsed() >= 700);

    // A connection that never asks anything after its handshake goes the same way.
    const std::unique_ptr<QSslSocket> mute = openTls(server->port());
    QVERIFY(mute);
    QVERIFY(closedWithin(*mute, kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), 0, kWaitMs);
}

// HTTP/1.1 keeps a connection unless told otherwise and HTTP/1.0 does not. The "TE, Close" row
// needs the header read as a comma-separated list, without regard to case.
void TestServiceConnections::keepAliveAndClose_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("closes");
    QTest::newRow("HTTP/1.1") << QByteArray("HTTP/1.1") << QByteArray() << false;
    QTest::newRow("keep-alive asked")
        << QByteArray("HTTP/1.1") << QByteArray("Connection: keep-alive\r\n") << false;
    QTest::newRow("close") << QByteArray("HTTP/1.1") << QByteArray("Connection: close\r\n") << true;
    QTest::newRow("Close among others")
        << QByteArray("HTTP/1.1") << QByteArray("Connection: TE, Close\r\n") << true;
    QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0") << QByteArray() << true;
}

void TestServiceConnections::keepAliveAndClose() {
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, headers);
    QFETCH(bool, closes);
    const std::unique_ptr<QSslSocket> socket = openTls(m_server->port());
    QVERIFY(socket);
    socket->write(request(version, headers));
    const QByteArray answer = readAnswer(*socket);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(100).constData());
    QVERIFY(answer.contains("\"data\""));
    // The header has to appear exactly when the connection is going to close: a kept connection
    // must not announce an end, nor a closing one keep quiet about it.
    QCOMPARE(answer.contains("Connection: close\r\n"), closes);
    if (closes) {
        // The client never closes its side here, so the end can only come from the service.
        QVERIFY(closedWithin(*socket, kAtOnceMs));
        return;
    }
    // Kept: the next request goes on the same connection.
    socket->write(request(version, headers));
    QVERIFY(readAnswer(*socket).startsWith("HTTP/1.1 200"));
}

void TestServiceConnections::capMakesRoomFromTheLongestWaiting() {
    const auto server = shortServer(8);
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(openTcp(server->port()));
        QVERIFY(silent.back());
        // Waiting for the count after each connection fixes the order in which the service met
        // them, and that order decides which one has to go first.
        QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), i + 1, kWaitMs);
    }
    // A ninth takes the place of the first, which has waited longest.
    const std::unique_ptr<QTcpSocket> ninth = openTcp(server->port());
    QVERIFY(ninth);
    QVERIFY(closedWithin(*silent.front(), kAtOnceMs));
    // One left and one came, so the count stays at the cap. The loop below shows that nobody but
    // the first was dropped, which can be seen only while the others are still within their 400 ms
    // handshake deadline.
    QCOMPARE(server->openConnections(), 8);
    for (std::size_t i = 1; i < silent.size(); ++i)
        QCOMPARE(silent[i]->state(), QAbstractSocket::ConnectedState);
    // A client's request still gets through, taking the next one's place.
    qint64 ms = 0;
    QCOMPARE(plainRequest(server->port(), &ms), 200);
    QVERIFY(ms < kAtOnceMs);
    QVERIFY(closedWithin(*silent[1], kAtOnceMs));
    // An upper bound rather than an exact count, since the client's own connection ends with its
    // manager and the silent ones may be reaching their deadline.
    QVERIFY(server->openConnections() <= 8);
}

void TestServiceConnections::capRefusesWhenEveryConnectionIsOwed() {
    const auto server = shortServer(4);
    // The delay is longer than each deadline in shortLimits(), so the answers read at the end also
    // show that a connection owed an answer is not closed for waiting.
    server->setAnswerDelay(3000); // the service owes each request its answer meanwhile
    std::vector<std::unique_ptr<QSslSocket>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(openTls(server->port()));
        QVERIFY(waiting.back());
        waiting.back()->write(request());
        waiting.back()->flush();
    }
    QTest::qWait(300); // the requests arrive
    // The system completes the connection before the service can turn it away, so opening succeeds
    // and the refusal shows as a close afterwards.
    const std::unique_ptr<QTcpSocket> fifth = openTcp(server->port());
    QVERIFY(fifth);
    QVERIFY(closedWithin(*fifth, 2000));
    for (const auto &socket : waiting)
        QVERIFY(readAnswer(*socket).startsWith("HTTP/1.1 200"));
}

void TestServiceConnections::refusedOnTheWire_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("not HTTP") << QByteArray("\x01\x02 nonsense\r\n\r\n") << QByteArray("400");
    // The head has no closing blank line, so the limit must act on the bytes received so far: 70 *
    // 1024 is 71680, above 65536.
    QTest::newRow("head over 64 KiB")
        << "POST /get_data HTTP/1.1\r\nX-Filler: " + QByteArray(70 * 1024, 'f')
        << QByteArray("431");
}

void TestServiceConnections::refusedOnTheWire() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, status);
    // Refused before the service reads the request, and still dated by the service's clock.
    m_api->setClock(
        [] { return QDateTime(QDate(2026, 12, 15), QTime(9, 13, 35), QTimeZone::utc()); });
    // The API is shared with m_server, so the fixed clock must not outlive this test. The guard
    // also runs when a check returns early, and being declared before the server and the socket,
    // it runs after both are gone.
    const auto restore = qScopeGuard([this] { m_api->setClock(systemClock()); });
    const auto server = shortServer();
    const std::unique_ptr<QSslSocket> socket = openTls(server->port());
    QVERIFY(socket);
    socket->write(bytes);
    const QByteArray answer = readAnswer(*socket);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.left(100).toHex().constData());
    QVERIFY(answer.contains("Connection: close"));
    QVERIFY2(answer.contains("\r\nDate: Tue, 15 Dec 2026 09:13:35 GMT\r\n"),
             answer.left(200).constData());
    QVERIFY(answer.contains("{\"message\":"));
    QVERIFY(closedWithin(*socket, kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), 0, kWaitMs);
    // Turning away one bad connection must leave the server able to answer the next client.
    QCOMPARE(plainRequest(server->port()), 200);
}

void TestServiceConnections::tlsSuites_data() {
    QTest::addColumn<QString>("cipher"); // empty: whatever TLS 1.3 offers
    QTest::addColumn<bool>("agreed");
    // A bare string literal streamed into a row becomes a QString, which is what the column holds.
    QTest::newRow("TLS 1.3") << QString() << true;
    QTest::newRow("ECDHE with AES-GCM") << "ECDHE-RSA-AES128-GCM-SHA256" << true;
    QTest::newRow("ECDHE with ChaCha20") << "ECDHE-RSA-CHACHA20-POLY1305" << true;
    QTest::newRow("RSA key exchange") << "AES128-GCM-SHA256" << false;
    QTest::newRow("CBC with SHA-1") << "ECDHE-RSA-AES128-SHA" << false;
    QTest::newRow("CBC with SHA-256") << "ECDHE-RSA-AES128-SHA256" << false;
    QTest::newRow("RSA and CBC") << "AES256-SHA" << false;
}

void TestServiceConnections::tlsSuites() {
    QFETCH(QString, cipher);
    QFETCH(bool, agreed);
    QSslConfiguration config = clientTls();
    if (cipher.isEmpty()) {
        config.setProtocol(QSsl::TlsV1_3OrLater);
    } else {
        // A name the local TLS library does not know gives a null cipher. Such a row is skipped,
        // because a handshake failing for that reason would say nothing about the service.
        const QSslCipher offered(cipher);
        if (offered.isNull())
            QSKIP("this TLS library does not offer that suite");
        // Only TLS 1.2 and a single suite are offered, so the service cannot fall back on a TLS
        // 1.3 suite and a refusal shows as a failed handshake.
        config.setProtocol(QSsl::TlsV1_2);
        config.setCiphers({offered});
    }
    const std::unique_ptr<QSslSocket> socket = openTls(m_server->port(), config);
    // openTls() gives null for a failed handshake, and the agreed rows show that the certificate
    // itself is not what fails.
    QCOMPARE(socket != nullptr, agreed);
    if (socket && !cipher.isEmpty())
        QCOMPARE(socket->sessionCipher().name(), cipher);
}

QTEST_MAIN(TestServiceConnections)
#include "tst_service_connections.moc"
