// The client against velmora-service, watched on the wire: every request opens a connection of
// its own, which the service accepts and closes after one answer, and a connection after the
// first resumes the TLS session of an earlier one instead of a full handshake. A ticket is only
// offered to the host and port it came from, a change of trusted CAs drops the tickets, and a
// ticket never stands in for verifying the certificate of whoever answers.
#include "base/settings.h"
#include "credentials.h"
#include "demo_seed.h"
#include "helpers/api_rest.h"
#include "http_server.h"
#include "https_test_server.h"
#include "service_api.h"
#include "service_fixture.h"
#include "shared_tls_context.h"
#include "store.h"
#include "tls.h"
#include "tls_relay.h"
#include "worker_pool.h"

#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {
const QString kDemoPassword = QStringLiteral("demo-test-password");
constexpr int kWaitMs = 20000;
} // namespace

class TestSessionResumption : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void eachRequestItsOwnConnection_data();
    void eachRequestItsOwnConnection();
    void firstConnectionFullThenResumed();
    void ticketStaysWithItsHostAndPort();
    void ticketDoesNotStandInForVerification();
    void otherQtGetsFullHandshakes();

private:
    // Asks for `count` readings through `relay`, one after another or all at once; returns how
    // many were answered with a reading.
    int readings(TlsRelay &relay, int count, bool atOnce);

    Store m_store;
    WorkerPool m_workers{2, 8};
    std::unique_ptr<ServiceApi> m_api;
    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<TlsRelay> m_relay;
    QString m_token;
};

void TestSessionResumption::initTestCase() {
    if (!SharedTlsContext::isAvailable())
        QSKIP("built without Qt's private network headers: the service does not resume");
    QString error;
    QVERIFY2(ServiceFixture::openDemoStore(m_store, kDemoPassword, &error), qPrintable(error));
    m_api = std::make_unique<ServiceApi>(m_store, m_workers);
    m_server = std::make_unique<HttpServer>(*m_api);
    m_server->setLogSink([](const QString &) {});
    const std::optional<QSslConfiguration> tls = ServiceFixture::serverTls(&error);
    QVERIFY2(tls, qPrintable(error));
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, *tls, &error), qPrintable(error));
    m_relay = std::make_unique<TlsRelay>(m_server->port());
    QVERIFY(m_relay->listen());
    AppSettings::current().serviceBase =
        QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_relay->port()));
    HttpsTestServer::trustTestCa();

    bool done = false;
    ApiRest().sendLoginInformation("demo", kDemoPassword, nullptr, [&](const AccountResult &r) {
        if (r.isOk() && r.value())
            m_token = QString::fromStdString(r.value()->value("token", ""));
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QVERIFY(!m_token.isEmpty());
}

void TestSessionResumption::init() {
    m_relay->clear();
}

int TestSessionResumption::readings(TlsRelay &relay, int count, bool atOnce) {
    const QUrl saved = AppSettings::current().serviceBase;
    AppSettings::current().serviceBase =
        QUrl(QStringLiteral("https://127.0.0.1:%1").arg(relay.port()));
    int answered = 0;
    int ended = 0;
    for (int i = 0; i < count; ++i) {
        ApiRest().getDeviceData(
            m_token, QStringLiteral("VSM-1001"), 1, nullptr, [&](const ListResult &r) {
                ++ended;
                if (r.isOk() && r.value().size() == 1 && r.value()[0].contains("data"))
                    ++answered;
            });
        if (!atOnce)
            (void)QTest::qWaitFor([&] { return ended == i + 1; }, kWaitMs);
    }
    (void)QTest::qWaitFor([&] { return ended == count; }, kWaitMs);
    AppSettings::current().serviceBase = saved;
    return answered;
}

void TestSessionResumption::eachRequestItsOwnConnection_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("one after another") << 5 << false;
    // More than a shared HTTP connection has channels: none of them waits for another.
    QTest::newRow("all at once") << 12 << true;
}

void TestSessionResumption::eachRequestItsOwnConnection() {
    QFETCH(int, count);
    QFETCH(bool, atOnce);
    QCOMPARE(readings(*m_relay, 1, false), 1); // a ticket to start from
    m_relay->clear();
    const qint64 acceptedBefore = m_server->acceptedConnections();

    QCOMPARE(readings(*m_relay, count, atOnce), count);

    QCOMPARE(m_server->acceptedConnections() - acceptedBefore, qint64(count));
    const QList<TlsRelay::Connection> seen = m_relay->connections();
    QCOMPARE(seen.size(), count);
    for (const TlsRelay::Connection &connection : seen) {
        QVERIFY(connection.clientHello && connection.serverHello);
        QVERIFY(connection.offeredTicket);
        QVERIFY(connection.resumed);
    }
    // The service closed each connection after its one answer; the client did too.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, kWaitMs);
}

// A change of the trusted CAs drops every ticket: the next connection verifies the certificate
// in a full handshake, and the one after it resumes that session.
void TestSessionResumption::firstConnectionFullThenResumed() {
    QCOMPARE(readings(*m_relay, 1, false), 1);
    QVERIFY(m_relay->connections().constLast().resumed);
    HttpsTestServer::trustTestCa();
    m_relay->clear();

    QCOMPARE(readings(*m_relay, 2, false), 2);

    const QList<TlsRelay::Connection> seen = m_relay->connections();
    QCOMPARE(seen.size(), 2);
    QVERIFY(!seen[0].offeredTicket);
    QVERIFY(!seen[0].resumed);
    QVERIFY(seen[1].offeredTicket);
    QVERIFY(seen[1].resumed);
}

void TestSessionResumption::ticketStaysWithItsHostAndPort() {
    QCOMPARE(readings(*m_relay, 1, false), 1);
    TlsRelay other(m_server->port());
    QVERIFY(other.listen());

    QCOMPARE(readings(other, 2, false), 2);
    QCOMPARE(readings(*m_relay, 1, false), 1);

    const QList<TlsRelay::Connection> there = other.connections();
    QCOMPARE(there.size(), 2);
    QVERIFY(!there[0].offeredTicket); // the same service, but another port
    QVERIFY(there[1].offeredTicket && there[1].resumed);
    QVERIFY(m_relay->connections().constLast().resumed); // its own ticket still holds
}

// Whoever answers at the address a ticket came from gets the ticket offered, but can only take
// it by holding the session's keys; otherwise it must show a certificate, which is verified.
void TestSessionResumption::ticketDoesNotStandInForVerification() {
    QCOMPARE(readings(*m_relay, 1, false), 1);
    HttpsTestServer impostor(HttpsTestServer::Identity::Untrusted);
    QVERIFY(impostor.listen());
    m_relay->setTargetPort(impostor.port());
    m_relay->clear();

    const int answered = readings(*m_relay, 1, false);
    m_relay->setTargetPort(m_server->port());

    QCOMPARE(answered, 0);
    QCOMPARE(m_relay->connections().size(), 1);
    QVERIFY(m_relay->connections().constFirst().offeredTicket);
    QVERIFY(!m_relay->connections().constFirst().resumed);
    QVERIFY(impostor.requests().isEmpty());
}

// Under a Qt other than the one built against, the service leaves Qt's private API alone: every
// connection has a context of its own, so an offered ticket is never taken, and every request is
// still answered.
void TestSessionResumption::otherQtGetsFullHandshakes() {
    qputenv("VELMORA_ASSUME_OTHER_QT", "1");
    const auto restore = qScopeGuard([] { qunsetenv("VELMORA_ASSUME_OTHER_QT"); });
    QVERIFY(!SharedTlsContext::isAvailable());
    HttpServer server(*m_api);
    server.setLogSink([](const QString &) {});
    QString error;
    const std::optional<QSslConfiguration> tls = ServiceFixture::serverTls(&error);
    QVERIFY2(tls, qPrintable(error));
    QVERIFY2(server.listen(QHostAddress::LocalHost, 0, *tls, &error), qPrintable(error));
    TlsRelay relay(server.port());
    QVERIFY(relay.listen());

    QCOMPARE(readings(relay, 3, false), 3);

    const QList<TlsRelay::Connection> seen = relay.connections();
    QCOMPARE(seen.size(), 3);
    for (const TlsRelay::Connection &connection : seen)
        QVERIFY(connection.serverHello && !connection.resumed);
    QVERIFY(seen[1].offeredTicket && seen[2].offeredTicket);
}

QTEST_GUILESS_MAIN(TestSessionResumption)
#include "tst_session_resumption.moc"
