/*
 * Starts the service on a loopback port and gives tests two ways to call it: through the client's
 * own ApiRest, or through a plain QNetworkAccessManager where a test needs another method or the
 * response headers. Requests are asynchronous, so each helper runs the event loop until the answer
 * comes or 20 seconds pass. Failures are not asserted in the helpers: they return an empty Session
 * or an Exchange, whose status is 0 if no answer came, for the test to check.
 */
#include "service_test_case.h"

#include "base/settings.h"
#include "demo_seed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <atomic>

void ServiceTestCase::initTestCase() {
    QString error;
    QVERIFY2(ServiceFixture::openDemoStore(m_store, kDemoPassword, &error), qPrintable(error));
    m_now = QDateTime(QDate(2026, 6, 15), QTime(12, 0, 5));
    // The lambda reads m_now at each call, so a test moves the service's clock just by assigning
    // m_now.
    m_api = std::make_unique<ServiceApi>(m_store, m_workers, [this] { return m_now; });
    m_server = std::make_unique<HttpServer>(*m_api);
    m_server->setLogSink([this](const QString &line) { m_log.append(line); });

    const std::optional<QSslConfiguration> tls = ServiceFixture::serverTls(&error);
    QVERIFY2(tls, qPrintable(error));
    m_tls = *tls;
    // Port 0 lets the system pick a free port; the base URL below needs the real one, so it is
    // built only after listening.
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, *tls, &error), qPrintable(error));
    QVERIFY(m_server->port() != 0);
    ServiceFixture::trustTestCa();
    AppSettings::current().serviceBase =
        QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server->port()));

    m_demo = login(DemoSeed::kUserName, kDemoPassword);
    QVERIFY(!m_demo.token.isEmpty());
}

// Only the clock goes back: the store, the log and the account counter carry over between the
// tests of a class.
void ServiceTestCase::init() {
    resetClock();
}

void ServiceTestCase::resetClock() {
    m_now = QDateTime(QDate(2026, 6, 15), QTime(12, 0, 5));
}

Session ServiceTestCase::login(const QString &user, const QString &password) {
    const auto result = await<AccountResult>(
        [&](auto done) { ApiRest().sendLoginInformation(user, password, nullptr, done); });
    if (!result || !result->isOk() || !result->value())
        return {};
    const Json &answer = *result->value();
    return {QString::fromStdString(answer.value("token", "")),
            QString::fromStdString(answer.value("userDeviceData", "")),
            QString::fromStdString(answer.value("userName", "")),
            QString::fromStdString(answer.value("name", ""))};
}

// A fresh account with a password of "pw-" + its user name, logged in.
Session ServiceTestCase::newAccount(const QString &userName) {
    // The counter keeps names distinct in the shared store: "ana" asked for twice as the first
    // accounts gives ana1 and ana2, with passwords pw-ana1 and pw-ana2.
    const QString name = QStringLiteral("%1%2").arg(userName).arg(++m_accounts);
    const auto created = await<AccountResult>([&](auto done) {
        ApiRest().sendSigninInformation(name, QStringLiteral("pw-") + name,
                                        QStringLiteral("Ana Peña"), QStringLiteral("5/Marzo/1990"),
                                        name + QStringLiteral("@example.org"), nullptr, done);
    });
    if (!created || !created->isOk() || !created->value())
        return {};
    return login(name, QStringLiteral("pw-") + name);
}

Exchange ServiceTestCase::post(const QString &path, const QByteArray &body,
                               const std::optional<QString> &token) {
    ApiRest::Headers headers{{"Content-Type", "application/json"}};
    // No token sends no header at all, while an empty token still sends the header with an empty
    // value.
    if (token)
        headers.append({"x-access-token", token->toUtf8()});
    // Shared with the callback, so an answer arriving after the wait has given up still has
    // somewhere to be written.
    auto result = std::make_shared<std::optional<ApiResult<RawAnswer>>>();
    ApiRest::post(path, headers, body, RequestLimits{64 * 1024 * 1024, 60000}, nullptr,
                  [result](const ApiResult<RawAnswer> &answer) { *result = answer; });
    (void)QTest::qWaitFor([&] { return result->has_value(); }, 20000);
    if (!result->has_value() || !(*result)->isOk())
        return {};
    const RawAnswer &raw = (*result)->value();
    return {raw.status, raw.contentType, raw.body, {}, {}, {}};
}

namespace {
// One request through Qt's own client, which verifies the certificate.
Exchange exchange(const QUrl &url, const QByteArray &method, const QByteArray &body,
                  const QByteArray &contentType, const QByteArray &token) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType);
    if (!token.isEmpty())
        request.setRawHeader("x-access-token", token);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000);
    // Deletion is deferred, so the reply can still be read below.
    reply->deleteLater();
    if (!reply->isFinished())
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->rawHeader("Content-Type"),
            reply->readAll(),
            reply->rawHeader("Allow"),
            reply->rawHeader("Retry-After"),
            reply->rawHeader("Date")};
}
} // namespace

// For what ApiRest never sends: other methods, other bodies.
Exchange ServiceTestCase::send(const QByteArray &method, const QString &path,
                               const QByteArray &body, const QByteArray &contentType) {
    return exchange(AppSettings::current().serviceUrl(path), method, body, contentType,
                    m_demo.token.toUtf8());
}

Exchange ServiceTestCase::sendTo(quint16 port, const QByteArray &method, const QString &path,
                                 const QByteArray &body, const QByteArray &contentType) {
    return exchange(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path)), method,
                    body, contentType, {});
}

// Submits until refused: with 2 workers and a queue of 2, four jobs are taken and the fifth is
// turned away.
std::shared_ptr<void> holdWorkers(WorkerPool &pool) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < 50; ++i) {
        const bool taken = pool.trySubmit([release] {
            while (!release->load())
                QThread::msleep(2);
            return WorkerPool::Done();
        });
        if (!taken)
            break;
        // A worker counts as idle only once it waits for work; without the pause, a pool just
        // started could refuse while its workers are still to come.
        QThread::msleep(5); // let an idle worker pick it up
    }
    // The deleter runs even for a null pointer, when the last copy goes. That must happen before
    // the pool is destroyed, as its destructor joins workers that loop until released.
    return std::shared_ptr<void>(nullptr, [release](void *) { release->store(true); });
}

QByteArray ServiceTestCase::signinBody(const QString &userName, const QString &email,
                                       const QString &password, const QString &name,
                                       const QString &birth) {
    const Json body = {{"username", userName.toStdString()},
                       {"password", password.toStdString()},
                       {"name", name.toStdString()},
                       {"birth", birth.toStdString()},
                       {"email", email.toStdString()}};
    return QByteArray::fromStdString(body.dump());
}
