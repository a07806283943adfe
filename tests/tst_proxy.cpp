#include "app/my_app.h"
#include "app/navigator.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "base/protocol/proxy_credentials.h"
#include "https_test_server.h"
#include "proxy_program.h"
#include "screen_driver.h"
#include "screens/dashboard.h"

#include <QApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace ScreenDriver;

namespace {
const QByteArray kLoginPath = "/api/login";
const QByteArray kAcceptedReply =
    R"({"token":"tok-1","userDeviceData":"devkey-1","userName":"ana","id":7,"name":"Ana"})";
const char *const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                       "http_proxy",  "HTTP_PROXY",  "no_proxy",  "NO_PROXY"};

void clearProxyVariables() {
    for (const char *name : kProxyVariables)
        qunsetenv(name);
}

// A login through ApiRest, waited for: its result.
std::optional<AccountResult> login() {
    std::optional<AccountResult> result;
    ApiRest().sendLoginInformation(QStringLiteral("ana"), QStringLiteral("pw"), nullptr,
                                   [&result](const AccountResult &answer) { result = answer; });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 60'000))
        return std::nullopt;
    return result;
}

QString describe(const std::optional<AccountResult> &result) {
    if (!result)
        return QStringLiteral("no answer");
    return result->isOk() ? QStringLiteral("ok") : result->error().description;
}

// A proxy that takes every CONNECT and joins it to a server of its choosing instead: what a
// proxy that inspects TLS does, with a certificate of its own.
class InterceptingProxy final : public QTcpServer {
public:
    explicit InterceptingProxy(quint16 target)
        : m_target(target) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = nextPendingConnection())
                take(client);
        });
    }
    int tunnels() const { return m_tunnels; }

private:
    void take(QTcpSocket *client) {
        auto *buffer = new QByteArray;
        connect(client, &QObject::destroyed, [buffer] { delete buffer; });
        connect(client, &QTcpSocket::readyRead, client, [this, client, buffer] {
            if (client->property("joined").toBool())
                return;
            *buffer += client->readAll();
            if (!buffer->contains("\r\n\r\n"))
                return;
            client->setProperty("joined", true);
            ++m_tunnels;
            auto *upstream = new QTcpSocket(client);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream] {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                connect(client, &QTcpSocket::readyRead, upstream,
                        [client, upstream] { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client,
                        [client, upstream] { client->write(upstream->readAll()); });
            });
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
        });
    }

    quint16 m_target;
    int m_tunnels = 0;
};
} // namespace

// The client through real proxies that Debian ships, started by the test: the proxy variables,
// no_proxy, credentials in the URL and through the dialog, a proxy that is down, a name that
// only the proxy knows, and TLS verified end to end through the tunnel.
class TestProxy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachVariableAloneTunnels_data();
    void eachVariableAloneTunnels();
    void noProxyGoesDirect_data();
    void noProxyGoesDirect();
    void credentialsInTheUrl();
    void nameKnownOnlyToTheProxy();
    void tlsIsVerifiedThroughTheTunnel_data();
    void tlsIsVerifiedThroughTheTunnel();
    void deadProxyIsToldInTheWindow();
    void credentialsThroughTheDialog();
    void manyRequestsAskOnce();
    void wrongCredentialsAskAgainABoundedNumberOfTimes();
    void declinedCredentialsFailTheRequests();

private:
    std::unique_ptr<MyApp> showApp();
    // A proxy that asks for credentials (user "ana", password "s3cret"), started and named by
    // https_proxy; nothing when it does not start.
    std::unique_ptr<ProxyProgram> proxyAsking(ProxyProgram::Kind kind);
    QLineEdit *field(const char *name) const {
        return m_app->findChild<QLineEdit *>(QLatin1String(name));
    }
    ModalDialog *proxyDialog() const {
        for (ModalDialog *dialog : openDialogs(m_app.get())) {
            if (dialog->objectName() == QLatin1String("proxyDialog"))
                return dialog;
        }
        return nullptr;
    }
    void pressLogin();

    HttpsTestServer m_server;
    std::unique_ptr<MyApp> m_app;
};

void TestProxy::initTestCase() {
    setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    m_server.setAnswer(kLoginPath, ScriptedAnswer::json(kAcceptedReply));
    m_server.setAnswer("/list_devices", ScriptedAnswer::json(R"({"list":[]})"));
}

void TestProxy::init() {
    clearProxyVariables();
    ProxyCredentials::forget();
    ProxyCredentials::setAsker({});
    AppSettings::current().serviceBase = m_server.baseUrl();
    m_server.clearRequests();
}

void TestProxy::cleanup() {
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clearProxyVariables();
    ProxyCredentials::setAsker({});
    ProxyCredentials::forget();
}

std::unique_ptr<MyApp> TestProxy::showApp() {
    auto app = std::make_unique<MyApp>();
    applyWindowSettings(*app);
    app->show();
    return app;
}

std::unique_ptr<ProxyProgram> TestProxy::proxyAsking(ProxyProgram::Kind kind) {
    auto proxy = std::make_unique<ProxyProgram>(kind, ProxyProgram::Options{"ana", "s3cret", {}});
    if (!proxy->start()) {
        qWarning("the proxy did not start: %s", qPrintable(proxy->why()));
        return nullptr;
    }
    qputenv("https_proxy", proxy->url());
    return proxy;
}

void TestProxy::pressLogin() {
    type(field("userNameField"), QStringLiteral("ana"));
    type(field("passwordField"), QStringLiteral("secreto"));
    click(m_app->findChild<QPushButton *>(QStringLiteral("loginButton")));
}

void TestProxy::eachVariableAloneTunnels_data() {
    QTest::addColumn<QByteArray>("variable");
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"})
        QTest::newRow(name) << QByteArray(name);
}

void TestProxy::eachVariableAloneTunnels() {
    QFETCH(QByteArray, variable);
    ProxyProgram proxy(ProxyProgram::Kind::Tinyproxy);
    QVERIFY2(proxy.start(), qPrintable(proxy.why()));
    qputenv(variable.constData(), proxy.url());

    const std::optional<AccountResult> result = login();
    QVERIFY2(result && result->isOk(), qPrintable(describe(result)));
    QCOMPARE(m_server.requestsTo(kLoginPath).size(), 1);
    const QString target = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
    QTRY_COMPARE(proxy.tunnels(), QStringList{target});
}

void TestProxy::noProxyGoesDirect_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("list");
    QTest::newRow("no_proxy, the address") << QByteArray("no_proxy") << QByteArray("127.0.0.1");
    QTest::newRow("NO_PROXY, a range") << QByteArray("NO_PROXY") << QByteArray("127.0.0.0/8");
    QTest::newRow("no_proxy, star") << QByteArray("no_proxy") << QByteArray("*");
}

void TestProxy::noProxyGoesDirect() {
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, list);
    ProxyProgram proxy(ProxyProgram::Kind::Tinyproxy);
    QVERIFY2(proxy.start(), qPrintable(proxy.why()));
    qputenv("https_proxy", proxy.url());
    qputenv(variable.constData(), list);

    const std::optional<AccountResult> result = login();
    QVERIFY2(result && result->isOk(), qPrintable(describe(result)));
    QCOMPARE(m_server.requestsTo(kLoginPath).size(), 1);
    // What the proxy would have logged by the time a later request through it is logged.
    qunsetenv(variable.constData());
    const std::optional<AccountResult> proxied = login();
    QVERIFY2(proxied && proxied->isOk(), qPrintable(describe(proxied)));
    QTRY_COMPARE(proxy.tunnels().size(), 1);
}

void TestProxy::credentialsInTheUrl() {
    ProxyProgram proxy(ProxyProgram::Kind::Tinyproxy, {"ana", "s3cret", {}});
    QVERIFY2(proxy.start(), qPrintable(proxy.why()));
    qputenv("https_proxy", "http://ana:s3cret@127.0.0.1:" + QByteArray::number(proxy.port()));

    const std::optional<AccountResult> result = login();
    QVERIFY2(result && result->isOk(), qPrintable(describe(result)));
    QCOMPARE(m_server.requestsTo(kLoginPath).size(), 1);
}

// squid knows other-host.example from its own hosts file; this machine does not. The client
// hands the name to the proxy and checks the certificate (made for that name) itself.
void TestProxy::nameKnownOnlyToTheProxy() {
    HttpsTestServer otherHost(HttpsTestServer::Identity::OtherHost);
    QVERIFY(otherHost.listen());
    otherHost.setAnswer(kLoginPath, ScriptedAnswer::json(kAcceptedReply));
    ProxyProgram proxy(ProxyProgram::Kind::Squid, {{}, {}, "127.0.0.1 other-host.example"});
    QVERIFY2(proxy.start(), qPrintable(proxy.why()));
    qputenv("HTTPS_PROXY", proxy.url());
    const QString service = QStringLiteral("other-host.example:%1").arg(otherHost.port());
    AppSettings::current().serviceBase = QUrl(QStringLiteral("https://") + service);

    const std::optional<AccountResult> result = login();
    QVERIFY2(result && result->isOk(), qPrintable(describe(result)));
    QCOMPARE(otherHost.requestsTo(kLoginPath).size(), 1);
    QTRY_COMPARE(proxy.tunnels(), QStringList{service});
}

void TestProxy::tlsIsVerifiedThroughTheTunnel_data() {
    QTest::addColumn<int>("identity");
    QTest::newRow("a certificate of a CA nobody trusts")
        << int(HttpsTestServer::Identity::Untrusted);
    QTest::newRow("a trusted certificate for another name")
        << int(HttpsTestServer::Identity::OtherHost);
}

void TestProxy::tlsIsVerifiedThroughTheTunnel() {
    QFETCH(int, identity);
    HttpsTestServer interceptor{HttpsTestServer::Identity(identity)};
    QVERIFY(interceptor.listen());
    interceptor.setAnswer(kLoginPath, ScriptedAnswer::json(kAcceptedReply));
    InterceptingProxy proxy(interceptor.port());
    QVERIFY(proxy.listen(QHostAddress::LocalHost));
    qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.serverPort()));

    const std::optional<AccountResult> result = login();
    QVERIFY(result);
    QVERIFY(!result->isOk());
    QCOMPARE(result->error().kind, ApiError::Kind::Untrusted);
    QCOMPARE(proxy.tunnels(), 1);
    QVERIFY(interceptor.requests().isEmpty()); // not a byte of the request went to it
    QVERIFY(m_server.requests().isEmpty());
}

void TestProxy::deadProxyIsToldInTheWindow() {
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(port));
    m_app = showApp();
    ConsoleCapture console;

    pressLogin();
    QTRY_COMPARE(openDialogs(m_app.get()).size(), 1);

    const QString proxyName = QStringLiteral("127.0.0.1:%1 (https_proxy)").arg(port);
    ModalDialog *dialog = openDialogs(m_app.get()).constFirst();
    QCOMPARE(childText(dialog, "dialogTitle"), QStringLiteral("Error de inicio de sesión"));
    QCOMPARE(childText(dialog, "dialogText"),
             QStringLiteral("No se pudo usar el proxy %1.").arg(proxyName));
    QCOMPARE(console.lines().size(), 1);
    const QString prefix =
        QStringLiteral("Unhandled error: /api/login: no se pudo usar el proxy %1: ").arg(proxyName);
    QVERIFY2(console.lines().constFirst().startsWith(prefix),
             qPrintable(console.lines().join('\n')));
    QVERIFY(m_server.requests().isEmpty());
    QCOMPARE(m_app->navigator()->depth(), 1);
}

// The proxy asks; the window's dialog asks the user; the login goes through with what was typed.
void TestProxy::credentialsThroughTheDialog() {
    const std::unique_ptr<ProxyProgram> proxy = proxyAsking(ProxyProgram::Kind::Tinyproxy);
    QVERIFY(proxy);
    m_app = showApp();
    ConsoleCapture console;

    pressLogin();
    QTRY_VERIFY(proxyDialog());
    ModalDialog *dialog = proxyDialog();
    QCOMPARE(childText(dialog, "dialogText"),
             QStringLiteral("El proxy 127.0.0.1:%1 (https_proxy) pide un usuario y una contraseña.")
                 .arg(proxy->port()));
    QCOMPARE(focused(m_app.get()), field("proxyUserField"));
    typeKeys(m_app.get(), "ana");
    press(m_app.get(), Qt::Key_Tab);
    QCOMPARE(focused(m_app.get()), field("proxyPasswordField"));
    QCOMPARE(field("proxyPasswordField")->echoMode(), QLineEdit::Password);
    typeKeys(m_app.get(), "s3cret");
    press(m_app.get(), Qt::Key_Return);

    QTRY_COMPARE(m_app->navigator()->depth(), 2);
    QVERIFY(qobject_cast<DashBoardScreen *>(m_app->navigator()->top()));
    QCOMPARE(m_server.requestsTo(kLoginPath).size(), 1);
    // The dashboard's own requests take the same credentials without asking.
    QTRY_VERIFY(!m_server.requestsTo("/list_devices").isEmpty());
    QVERIFY(!proxyDialog());
    // Nothing of them reaches the console.
    for (const QString &line : console.lines())
        QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
}

// However many connections meet the proxy's demand at once, the user is asked once.
void TestProxy::manyRequestsAskOnce() {
    const std::unique_ptr<ProxyProgram> proxy = proxyAsking(ProxyProgram::Kind::Tinyproxy);
    QVERIFY(proxy);
    QList<ProxyCredentials::Reply> replies;
    QList<ProxyCredentials::Question> questions;
    ProxyCredentials::setAsker(
        [&](const ProxyCredentials::Question &question, ProxyCredentials::Reply reply) {
            questions << question;
            replies << std::move(reply);
        });

    constexpr int kRequests = 8;
    QList<AccountResult> results;
    for (int i = 0; i < kRequests; ++i)
        ApiRest().sendLoginInformation(QStringLiteral("ana"), QStringLiteral("pw"), nullptr,
                                       [&results](const AccountResult &r) { results << r; });
    QTRY_COMPARE(questions.size(), 1);
    QTRY_COMPARE(proxy->tunnels().size(), kRequests); // every one met the demand
    QVERIFY(!questions.constFirst().refused);

    replies.takeFirst()(ProxyCredentials::Given{QStringLiteral("ana"), QStringLiteral("s3cret")});
    QTRY_COMPARE(results.size(), kRequests);
    for (const AccountResult &result : std::as_const(results))
        QVERIFY2(result.isOk(), result.isOk() ? "" : qPrintable(result.error().description));
    QCOMPARE(questions.size(), 1);
    QCOMPARE(m_server.requestsTo(kLoginPath).size(), kRequests);
}

// squid, which answers wrong credentials with another 407 (tinyproxy answers 401, which Qt
// takes for a broken proxy).
void TestProxy::wrongCredentialsAskAgainABoundedNumberOfTimes() {
    const std::unique_ptr<ProxyProgram> proxy = proxyAsking(ProxyProgram::Kind::Squid);
    QVERIFY(proxy);
    QList<ProxyCredentials::Question> questions;
    ProxyCredentials::setAsker(
        [&questions](const ProxyCredentials::Question &question, ProxyCredentials::Reply reply) {
            questions << question;
            reply(ProxyCredentials::Given{QStringLiteral("ana"), QStringLiteral("wrong")});
        });

    const std::optional<AccountResult> result = login();
    QVERIFY(result && !result->isOk());
    QCOMPARE(questions.size(), 3);
    QVERIFY(!questions.at(0).refused);
    QVERIFY(questions.at(1).refused);
    QCOMPARE(questions.at(1).user, QStringLiteral("ana"));
    const ApiError &error = result->error();
    QCOMPARE(error.kind, ApiError::Kind::Proxy);
    QCOMPARE(error.status, 407);
    QCOMPARE(error.operation, QStringLiteral("/api/login"));
    QCOMPARE(error.description,
             QStringLiteral("/api/login: el proxy 127.0.0.1:%1 (https_proxy) necesita credenciales "
                            "(407) y rechazó las que se le dieron")
                 .arg(proxy->port()));
    QVERIFY(m_server.requests().isEmpty());
}

// "Cancelar" fails the requests that wait. The dashboard's polling does not ask again after
// that; the next login does.
void TestProxy::declinedCredentialsFailTheRequests() {
    const std::unique_ptr<ProxyProgram> proxy = proxyAsking(ProxyProgram::Kind::Tinyproxy);
    QVERIFY(proxy);
    m_app = showApp();
    ConsoleCapture console;

    pressLogin();
    QTRY_VERIFY(proxyDialog());
    click(proxyDialog()->findChild<QPushButton *>(QStringLiteral("proxyCancelButton")));
    QTRY_COMPARE(console.lines().size(), 1);
    QCOMPARE(console.lines().constFirst(),
             QStringLiteral("Unhandled error: /api/login: el proxy 127.0.0.1:%1 (https_proxy) "
                            "necesita credenciales (407) y no se le dieron")
                 .arg(proxy->port()));
    // Told in the window too, once the question is gone.
    QTRY_COMPARE(openDialogs(m_app.get()).size(), 1);
    ModalDialog *told = openDialogs(m_app.get()).constFirst();
    QCOMPARE(childText(told, "dialogText"),
             QStringLiteral("El proxy 127.0.0.1:%1 (https_proxy) necesita credenciales (407).")
                 .arg(proxy->port()));
    click(told->findChild<QPushButton *>(QStringLiteral("dialogButton")));

    std::optional<ObjectResult> polled;
    ApiRest().getListDevices(QStringLiteral("tok"), QStringLiteral("key"), nullptr,
                             [&polled](const ObjectResult &result) { polled = result; });
    QTRY_VERIFY(polled.has_value());
    QVERIFY(!polled->isOk());
    QCOMPARE(polled->error().status, 407);
    QVERIFY(openDialogs(m_app.get()).isEmpty());

    pressLogin();
    QTRY_VERIFY(proxyDialog());
    QVERIFY(m_server.requests().isEmpty());
}

QTEST_MAIN(TestProxy)
#include "tst_proxy.moc"
