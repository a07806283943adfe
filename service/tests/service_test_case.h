#pragma once

// The service's own test fixture: velmora-service started in this process (its store, worker
// pool, routes and HTTPS front on 127.0.0.1), spoken to through the client's protocol library,
// as the desktop client speaks to it.
#include "helpers/api_rest.h"
#include "http_server.h"
#include "service_api.h"
#include "service_fixture.h"
#include "store.h"
#include "worker_pool.h"

#include <QDateTime>
#include <QSslConfiguration>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

inline const QString kDemoPassword = QStringLiteral("demo-test-password");

template<typename R>
inline std::optional<R> await(const std::function<void(ApiRest::Callback<R>)> &start,
                              int ms = 20000) {
    auto result = std::make_shared<std::optional<R>>();
    start([result](const R &r) { *result = r; });
    (void)QTest::qWaitFor([&] { return result->has_value(); }, ms);
    return *result;
}

// Compact JSON text, so that QCOMPARE shows both sides on a mismatch.
inline QByteArray jtext(const Json &value) {
    return QByteArray::fromStdString(value.dump());
}

struct Session {
    QString token;
    QString userDeviceData;
    QString userName;
    QString name;
};

// What a raw exchange gave: status, content type and body.
struct Exchange {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    QByteArray allow;
    QByteArray retryAfter;
    QByteArray date;

    Json json() const { return Json::parse(body.cbegin(), body.cend(), nullptr, false); }
    bool isErrorObject() const {
        const Json value = json();
        return contentType.startsWith("application/json") && value.is_object() &&
               value.size() == 1 && value.contains("message") && value["message"].is_string();
    }
};

// Holds every worker of `pool` (and its queue) until the returned guard goes.
[[nodiscard]] std::shared_ptr<void> holdWorkers(WorkerPool &pool);

// The base of each test class of the service: its initTestCase() starts the service with the
// demo data on a set clock and logs the demo user in, and init() sets the clock back before each
// test; the helpers speak to it as clients do.
class ServiceTestCase : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

protected:
    // The set clock of every test's start.
    void resetClock();
    Session login(const QString &user, const QString &password);
    Session newAccount(const QString &userName);
    Exchange post(const QString &path, const QByteArray &body,
                  const std::optional<QString> &token = std::nullopt);
    Exchange send(const QByteArray &method, const QString &path, const QByteArray &body,
                  const QByteArray &contentType = "application/json");
    // The same to another server of this process, with no token.
    Exchange sendTo(quint16 port, const QByteArray &method, const QString &path,
                    const QByteArray &body, const QByteArray &contentType = "application/json");
    // A second front on the same store: its own clock, worker pool and throttle.
    struct SideService;
    QByteArray signinBody(const QString &userName, const QString &email,
                          const QString &password = QStringLiteral("pw"),
                          const QString &name = QStringLiteral("N"),
                          const QString &birth = QString());

    Store m_store;
    QSslConfiguration m_tls;
    QDateTime m_now;
    WorkerPool m_workers{2, 2};
    std::unique_ptr<ServiceApi> m_api;
    std::unique_ptr<HttpServer> m_server;
    QStringList m_log;
    Session m_demo;
    int m_accounts = 0;
};

struct ServiceTestCase::SideService {
    QDateTime now;
    WorkerPool workers{1, 4};
    ServiceApi api;
    HttpServer server;

    SideService(Store &store, const QSslConfiguration &tls, const QDateTime &start)
        : now(start)
        , api(store, workers, [this] { return now; })
        , server(api) {
        server.setLogSink([](const QString &) {});
        QString error;
        if (!server.listen(QHostAddress::LocalHost, 0, tls, &error))
            qFatal("side service: %s", qPrintable(error));
    }
};
