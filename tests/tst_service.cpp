/*
 * Tests the HTTPS service end to end: a real server on a loopback port, asked through the
 * application's own client and through raw requests. One seeded store, one service and one
 * logged-in demo account serve nearly all the tests, so accounts and device links made by one test
 * are still there for the next. Time is a variable that the service reads as its clock, which lets
 * expiry, readings and throttling be checked without waiting. Tests that would use up a shared
 * limit run a second front on the same store. The last ones start the service program itself as a
 * child process and check its options, exit codes and output.
 */
#include "app/settings.h"
#include "console_capture.h"
#include "credentials.h"
#include "demo_seed.h"
#include "helpers/api_rest.h"
#include "helpers/devices/sonometro.h"
#include "http_answer.h"
#include "http_server.h"
#include "https_test_server.h"
#include "meter_silence.h"
#include "screens/devices_screens/sonometro_info.h"
#include "service_api.h"
#include "service_fixture.h"
#include "store.h"
#include "tls.h"
#include "worker_pool.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <functional>
#include <memory>

namespace {
// The demo account is seeded with this password. fullPoolAnswersAtOnce repeats the same text
// inside a JSON literal, so the two have to change together.
const QString kDemoPassword = QStringLiteral("demo-test-password");

// Turns a callback-style client call into a plain return value: `start` receives the callback to
// hand on, and the event loop runs until it fires or `ms` have passed. An empty result means that
// no callback came in time, which is different from an R that holds an error, so callers test the
// optional first.
template<typename R>
std::optional<R> await(const std::function<void(ApiRest::Callback<R>)> &start, int ms = 20000) {
    // Shared with the callback rather than a local variable: after a timeout the callback may
    // still fire, when this call's frame is long gone.
    auto result = std::make_shared<std::optional<R>>();
    start([result](const R &r) { *result = r; });
    (void)QTest::qWaitFor([&] { return result->has_value(); }, ms);
    return *result;
}

// Compact JSON text, so that QCOMPARE shows both sides on a mismatch.
QByteArray jtext(const Json &value) {
    // dump() without an indent gives one line with no spaces, so equal values give equal text and
    // array order counts in the comparison.
    return QByteArray::fromStdString(value.dump());
}

// What a login hands out. The token travels in the x-access-token header, while userDeviceData
// goes into request bodies as the key to the account's device list. All fields empty means that
// the login failed, and tests check this with token.isEmpty().
struct Session {
    QString token;
    QString userDeviceData;
    QString userName;
    QString name;
};

// What a raw exchange gave: status, content type and body.
struct Exchange {
    // Stays 0 when no answer arrived, so a comparison with any expected HTTP status fails instead
    // of passing by accident.
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    // This field and the two below are filled by exchange() alone; post() leaves them empty. A
    // test that looks at Allow, Retry-After or Date has to go through send or sendTo.
    QByteArray allow;
    QByteArray retryAfter;
    QByteArray date;

    // Parses with exceptions switched off: a body that is not JSON gives a discarded value, for
    // which is_object() is false. isErrorObject can therefore be asked about any body, an HTML
    // page or an empty one included.
    Json json() const { return Json::parse(body.cbegin(), body.cend(), nullptr, false); }
    // The shape expected of refusals on the JSON routes: an object with the single key "message"
    // holding a string. Any further key fails the check, while the prefix test on the content type
    // lets a charset parameter pass.
    bool isErrorObject() const {
        const Json value = json();
        return contentType.startsWith("application/json") && value.is_object() &&
               value.size() == 1 && value.contains("message") && value["message"].is_string();
    }
};
} // namespace

// Qt Test runs the slots in the order declared here, on a single object, and a slot named with
// _data fills the table for the slot of the same name. The order matters for the spare meters:
// lookup and refusals need VSM-3005 without an owner, and racingLinksGiveOneOwner later links it
// and lets it go. VSM-3001 to VSM-3004 are each used up by one test, so a new test should not
// expect them to be unowned.
class TestService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each data row as well as before each plain test, so a clock moved by one row
    // does not reach the next.
    void init();

    void signinAndLogin();
    void signinRefusals_data();
    void signinRefusals();
    void loginRefusals_data();
    void loginRefusals();
    void listInLinkOrder();
    void lookup_data();
    void lookup();
    void addUnownedMakesCallerOwner();
    void addOwnedByAnotherIsForbidden();
    void location();
    void readings_data();
    void readings();
    void readingsRange_data();
    void readingsRange();
    void silentMeterReadings_data();
    void silentMeterReadings();
    void silentMeterReport();
    void removal();
    void report();
    void reportRefusals_data();
    void reportRefusals();
    void refusals_data();
    void refusals();
    void expiredToken();
    void transportRefusals_data();
    void transportRefusals();
    void dateHeader_data();
    void dateHeader();
    void passwordChange();
    void logLinesHoldNoSecrets();
    void storeSurvivesRestart();
    void heldBackAnswers();

    void registrationLimits_data();
    void registrationLimits();
    void emailIsNeverAnotherUserName();
    void loginThrottle();
    void passwordPageThrottle();
    void fullPoolAnswersAtOnce();
    void racingLinksGiveOneOwner();
    void secondServiceOnOneDatabase();
    void silentMeterOption_data();
    void silentMeterOption();
    void clockStartOption_data();
    void clockStartOption();

private:
    // Gives an all-empty Session on any failure and does not fail the test itself, so that refused
    // logins can be checked with it too.
    Session login(const QString &user, const QString &password);
    Session newAccount(const QString &userName);
    // With no token given, no x-access-token header is sent at all; an empty string sends the
    // header with nothing in it. refusals() has rows for both.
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

    // The order of these members matters: they are destroyed from the last to the first, so the
    // server goes before the ServiceApi it was built on, and that goes before the worker pool and
    // the store it was given.
    Store m_store;
    // Kept after start-up so that each SideService can listen with the same certificate.
    QSslConfiguration m_tls;
    // The main service's clock. It is read through the function passed in initTestCase, so an
    // assignment here takes effect for the next request.
    QDateTime m_now;
    WorkerPool m_workers{2, 2};
    std::unique_ptr<ServiceApi> m_api;
    std::unique_ptr<HttpServer> m_server;
    // Request lines of the main server only; a SideService throws its own away.
    QStringList m_log;
    // The demo session used by most requests. Its token lasts twelve hours of m_now, so a test
    // that moves the clock that far has to log in again before it ends, as expiredToken does.
    Session m_demo;
    // Number appended to each name by newAccount, so that two calls with the same name still make
    // two accounts.
    int m_accounts = 0;
};

// Runs once, and a failed check here makes Qt Test skip all the test functions. The order is fixed
// by what each step needs: the store before the service, listening before the port is known, and
// the trusted certificate and base address before the first client request.
void TestService::initTestCase() {
    QString error;
    QVERIFY2(ServiceFixture::openDemoStore(m_store, kDemoPassword, &error), qPrintable(error));
    m_now = QDateTime(QDate(2026, 6, 15), QTime(12, 0, 5));
    // The lambda captures `this` and returns the present value of m_now at each call, so the
    // service follows the variable rather than a copy taken here.
    m_api = std::make_unique<ServiceApi>(m_store, m_workers, [this] { return m_now; });
    m_server = std::make_unique<HttpServer>(*m_api);
    m_server->setLogSink([this](const QString &line) { m_log.append(line); });

    const std::optional<QSslConfiguration> tls = ServiceFixture::serverTls(&error);
    QVERIFY2(tls, qPrintable(error));
    m_tls = *tls;
    // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
    // chosen number can be asked for only once listen has succeeded.
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, *tls, &error), qPrintable(error));
    QVERIFY(m_server->port() != 0);
    // The client verifies certificates, so without this the test server's own certificate
    // authority would be unknown and requests would fail in the handshake.
    HttpsTestServer::trustTestCa();
    // send() builds its addresses from this setting, so it has to hold the real port before the
    // login below.
    AppSettings::current().serviceBase =
        QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server->port()));

    m_demo = login(DemoSeed::kUserName, kDemoPassword);
    QVERIFY(!m_demo.token.isEmpty());
}

void TestService::init() {
    // A local time with a one-digit minute and second, which makes missing zero padding visible:
    // readings() expects "12:0:5". The report tests count from this date as well, with 14 June as
    // a finished day, 15 June as today and 16 June as tomorrow.
    m_now = QDateTime(QDate(2026, 6, 15), QTime(12, 0, 5));
}

Session TestService::login(const QString &user, const QString &password) {
    // A lambda with an `auto` parameter is enough here because await's own signature supplies the
    // callback type; only the result type has to be named.
    const auto result = await<AccountResult>(
        [&](auto done) { ApiRest().sendLoginInformation(user, password, nullptr, done); });
    // Three different failures end here: no callback in time, a call that failed, and a service
    // that answered but refused, which the client reports as an ok result with no value.
    if (!result || !result->isOk() || !result->value())
        return {};
    const Json &answer = *result->value();
    // value() with a default turns a missing key into an empty string rather than an exception, so
    // the caller's own check reports the problem.
    return {QString::fromStdString(answer.value("token", "")),
            QString::fromStdString(answer.value("userDeviceData", "")),
            QString::fromStdString(answer.value("userName", "")),
            QString::fromStdString(answer.value("name", ""))};
}

// A fresh account with a password of "pw-" + its user name, logged in.
Session TestService::newAccount(const QString &userName) {
    // The stored name differs from the one asked for: in a full run the first call,
    // newAccount("empty"), makes "empty1". Callers must use the userName of the returned Session.
    // The password and the e-mail address are built from the numbered name too, and loginThrottle
    // relies on the address being that name plus "@example.org".
    const QString name = QStringLiteral("%1%2").arg(userName).arg(++m_accounts);
    const auto created = await<AccountResult>([&](auto done) {
        ApiRest().sendSigninInformation(name, QStringLiteral("pw-") + name,
                                        QStringLiteral("Ana Peña"), QStringLiteral("5/Marzo/1990"),
                                        name + QStringLiteral("@example.org"), nullptr, done);
    });
    // A failed sign-in gives the same empty Session as a failed login, so the caller sees it as an
    // empty token.
    if (!created || !created->isOk() || !created->value())
        return {};
    return login(name, QStringLiteral("pw-") + name);
}

Exchange TestService::post(const QString &path, const QByteArray &body,
                           const std::optional<QString> &token) {
    // Sends exact bytes through the client's transport and hands back the HTTP status, which the
    // typed ApiRest calls hide. Malformed JSON can be sent this way as well, since the body is not
    // built or checked here.
    ApiRest::Headers headers{{"Content-Type", "application/json"}};
    if (token)
        headers.append({"x-access-token", token->toUtf8()});
    // Held by shared pointer for the same reason as in await: the callback may come after the wait
    // below has given up.
    auto result = std::make_shared<std::optional<ApiResult<RawAnswer>>>();
    ApiRest::post(path, headers, body, RequestLimits{64 * 1024 * 1024, 60000}, nullptr,
                  [result](const ApiResult<RawAnswer> &answer) { *result = answer; });
    (void)QTest::qWaitFor([&] { return result->has_value(); }, 20000);
    // An answer with an error status still counts as ok here, since an exchange took place. Only a
    // missing answer or a failed transport gives the default Exchange with status 0.
    if (!result->has_value() || !(*result)->isOk())
        return {};
    const RawAnswer &raw = (*result)->value();
    return {raw.status, raw.contentType, raw.body, {}, {}, {}};
}

namespace {
// One request through Qt's own client, which verifies the certificate.
Exchange exchange(const QUrl &url, const QByteArray &method, const QByteArray &body,
                  const QByteArray &contentType, const QByteArray &token) {
    // A manager for each call, so no connection, cookie or other client state passes from one
    // request to the next.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // An empty content type or token means that the header is not set here at all, which differs
    // from sending it empty.
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType);
    if (!token.isEmpty())
        request.setRawHeader("x-access-token", token);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000);
    // Deletion is put off until control returns to the event loop, so the reply can still be read
    // below, and the early return needs no clean-up of its own.
    reply->deleteLater();
    if (!reply->isFinished())
        return {};
    // With no HTTP answer, for instance after a failed handshake, the attribute is an invalid
    // QVariant and toInt() gives 0. A header that is absent reads as an empty array.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->rawHeader("Content-Type"),
            reply->readAll(),
            reply->rawHeader("Allow"),
            reply->rawHeader("Retry-After"),
            reply->rawHeader("Date")};
}
} // namespace

// For what ApiRest never sends: other methods, other bodies.
Exchange TestService::send(const QByteArray &method, const QString &path, const QByteArray &body,
                           const QByteArray &contentType) {
    // The demo token goes along with every request made here, so a refusal seen through send comes
    // from the method, the path or the body and not from a missing login.
    return exchange(AppSettings::current().serviceUrl(path), method, body, contentType,
                    m_demo.token.toUtf8());
}

Exchange TestService::sendTo(quint16 port, const QByteArray &method, const QString &path,
                             const QByteArray &body, const QByteArray &contentType) {
    // The last argument is the empty token: routes that need a login answer 401 here, which is
    // enough for clockStartOption, as it only wants the Date header.
    return exchange(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path)), method,
                    body, contentType, {});
}

// Because throttle counts belong to one service, a test can exhaust them here without locking the
// main service's logins out, although all requests come from the same loopback address. The store
// is shared, so accounts made through the main service can log in here. `now` starts at the given
// moment and is moved by the test alone. The members are declared in the order they depend on each
// other: api uses workers and now, and server uses api.
struct TestService::SideService {
    QDateTime now;
    WorkerPool workers{1, 4};
    ServiceApi api;
    HttpServer server;

    SideService(Store &store, const QSslConfiguration &tls, const QDateTime &start)
        : now(start)
        , api(store, workers, [this] { return now; })
        , server(api) {
        // Discards the log lines, so that m_log counts requests to the main server only.
        server.setLogSink([](const QString &) {});
        QString error;
        // There is no test result to hand back from here, and a side service that does not listen
        // would make each later request fail with status 0, so the run is ended with the reason.
        if (!server.listen(QHostAddress::LocalHost, 0, tls, &error))
            qFatal("side service: %s", qPrintable(error));
    }
};

// Holds every worker of `pool` (and its queue) until the returned guard goes.
auto holdWorkers(WorkerPool &pool) {
    // The flag is shared by the submitted tasks and the guard. A queued task may start only after
    // the guard has gone, and must still find a live flag, which then tells it to finish at once.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Submits blocking tasks until the pool refuses one, which is the sign that workers and queue
    // are full. The bound of 50 keeps the loop finite, so a pool that takes more than that would
    // not be filled.
    for (int i = 0; i < 50; ++i) {
        const bool taken = pool.trySubmit([release] {
            while (!release->load())
                QThread::msleep(2);
            return WorkerPool::Done();
        });
        if (!taken)
            break;
        // Without the pause a task could still sit in the queue while a worker is idle. The queue
        // would look full, the loop would stop early, and a place would open a moment later when
        // that worker took its task.
        QThread::msleep(5); // let an idle worker pick it up
    }
    // The guard must be kept in a named variable, since a discarded result would release the
    // workers immediately. It only raises the flag and does not wait, so tasks may need a few
    // milliseconds more to end after it has gone.
    return qScopeGuard([release] { release->store(true); });
}

QByteArray TestService::signinBody(const QString &userName, const QString &email,
                                   const QString &password, const QString &name,
                                   const QString &birth) {
    // toStdString gives UTF-8, as JSON needs. The default birth, a null QString, becomes an empty
    // string and not a JSON null, so the key is present with the type of text.
    const Json body = {{"username", userName.toStdString()},
                       {"password", password.toStdString()},
                       {"name", name.toStdString()},
                       {"birth", birth.toStdString()},
                       {"email", email.toStdString()}};
    return QByteArray::fromStdString(body.dump());
}

void TestService::signinAndLogin() {
    // Registers through the application's client, then logs in by user name, by e-mail address and
    // by the same address in other case. Whichever was typed, the answer must carry the registered
    // name "ana", not the text used to log in.
    const auto created = await<AccountResult>([](auto done) {
        ApiRest().sendSigninInformation(QStringLiteral("ana"), QStringLiteral("secreto"),
                                        QStringLiteral("Ana Peña"), QStringLiteral("5/Marzo/1990"),
                                        QStringLiteral("ana@example.org"), nullptr, done);
    });
    QVERIFY(created && created->isOk());
    QVERIFY(created->value().has_value());

    for (const QString &user : {QStringLiteral("ana"), QStringLiteral("ana@example.org"),
                                QStringLiteral("ANA@example.org")}) {
        const auto result = await<AccountResult>(
            [&](auto done) { ApiRest().sendLoginInformation(user, "secreto", nullptr, done); });
        QVERIFY(result && result->isOk() && result->value());
        const Json &answer = *result->value();
        QVERIFY(answer["token"].is_string());
        QCOMPARE(answer["token"].get<std::string>().size(), 64u); // 256 bits, hex
        QVERIFY(answer["userDeviceData"].is_string());
        QVERIFY(!answer["userDeviceData"].get<std::string>().empty());
        QCOMPARE(jtext(answer["userName"]), jtext("ana"));
        QCOMPARE(jtext(answer["name"]), jtext("Ana Peña"));
        QVERIFY(answer["id"].is_number_integer());
    }
    // Each login opens a session of its own.
    QVERIFY(login("ana", "secreto").token != login("ana", "secreto").token);
}

void TestService::signinRefusals_data() {
    // Each row spoils one field and leaves the others acceptable and unused, so that the refusal
    // can have no other cause. A new row needs its own e-mail address for the same reason.
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("email");

    QTest::newRow("user name taken") << "demo"
                                     << "x"
                                     << "other@example.org";
    QTest::newRow("e-mail taken") << "other"
                                  << "x"
                                  << "DEMO@velmora.example";
    QTest::newRow("empty user name") << ""
                                     << "x"
                                     << "e1@example.org";
    QTest::newRow("empty password") << "u1"
                                    << ""
                                    << "e2@example.org";
    QTest::newRow("empty e-mail") << "u2"
                                  << "x"
                                  << "";
}

void TestService::signinRefusals() {
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QString, email);
    // The same refused sign-in is sent twice: raw, to see the status and the error object, and
    // then through ApiRest, to see what the application gets. The second can meet the same refusal
    // because the first must have stored nothing.
    const Json body = {{"username", userName.toStdString()},
                       {"password", password.toStdString()},
                       {"name", "N"},
                       {"birth", ""},
                       {"email", email.toStdString()}};
    const Exchange answer = post("/api/signin", QByteArray::fromStdString(body.dump()));
    QVERIFY(answer.status >= 400);
    QVERIFY(answer.isErrorObject());

    const auto result = await<AccountResult>([&](auto done) {
        ApiRest().sendSigninInformation(userName, password, "N", "", email, nullptr, done);
    });
    // A refusal by the service is not a failed call: the result is ok and its optional is empty.
    // An error in the result would mean that no usable answer came.
    QVERIFY(result && result->isOk());
    QVERIFY(!result->value().has_value());
}

void TestService::loginRefusals_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << "demo"
                                    << "nope";
    // The demo account's real password under an unknown name, so the row shows that a password
    // alone opens nothing.
    QTest::newRow("unknown user") << "nobody" << kDemoPassword;
    QTest::newRow("empty") << ""
                           << "";
}

void TestService::loginRefusals() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    const auto result = await<AccountResult>(
        [&](auto done) { ApiRest().sendLoginInformation(user, password, nullptr, done); });
    QVERIFY(result && result->isOk());
    // The client sees the same empty value for a wrong password and for an unknown user.
    QVERIFY(!result->value().has_value());
}

void TestService::listInLinkOrder() {
    const auto result = await<ObjectResult>([&](auto done) {
        ApiRest().getListDevices(m_demo.token, m_demo.userDeviceData, nullptr, done);
    });
    QVERIFY(result && result->isOk() && result->value());
    // The expected order is that of linking, not of serial numbers: the gateway VGW-2001 stands
    // before VSM-1004. Comparing the text of the whole array makes a change of order fail the
    // test.
    const Json expected = Json::parse(R"([
        {"type":"Sonometro","owner":"demo","partnumber":"VSM-1001"},
        {"type":"Sonometro","owner":"demo","partnumber":"VSM-1002"},
        {"type":"Sonometro","owner":"demo","partnumber":"VSM-1003"},
        {"type":"Gateway","owner":"demo","partnumber":"VGW-2001"},
        {"type":"Sonometro","owner":"demo","partnumber":"VSM-1004"}])");
    QCOMPARE(jtext((*result->value())["list"]), jtext(expected));

    // An account without devices must still get "list" as an empty array, not null and not a
    // missing key.
    const Session fresh = newAccount("empty");
    const auto empty = await<ObjectResult>([&](auto done) {
        ApiRest().getListDevices(fresh.token, fresh.userDeviceData, nullptr, done);
    });
    QVERIFY(empty && empty->isOk() && empty->value());
    QCOMPARE(jtext((*empty->value())["list"]), jtext(Json::array()));
}

// An unowned device is described to any logged-in account, with userOwner null. The rows with 404
// leave the answer empty because only their status and error shape are checked.
void TestService::lookup_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("unowned")
        << "VSM-3005" << 200
        << QByteArray(R"({"device_id":"VSM-3005","type":"Sonometro","userOwner":null})");
    QTest::newRow("own") << "VGW-2001" << 200
                         << QByteArray(
                                R"({"device_id":"VGW-2001","type":"Gateway","userOwner":"demo"})");
    QTest::newRow("unknown") << "NO-SUCH" << 404 << QByteArray();
    QTest::newRow("sql text is only text") << "' OR 1=1 --" << 404 << QByteArray();
}

void TestService::lookup() {
    QFETCH(QString, serial);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);

    // The client call delivers a value for the 404 rows as well, so it cannot tell found from
    // refused by itself. That is why the same question is asked again below through post, where
    // the status can be seen.
    const auto result = await<ObjectResult>([&](auto done) {
        ApiRest().getDeviceInformation(m_demo.token, serial, "demo", nullptr, done);
    });
    QVERIFY(result && result->isOk() && result->value());
    // The expected text is parsed and dumped again, so spacing in the table does not matter to the
    // comparison.
    if (status == 200)
        QCOMPARE(jtext(*result->value()), jtext(Json::parse(answer.toStdString())));

    const Json body = {{"device_id", serial.toStdString()}, {"user_name", "demo"}};
    const Exchange raw = post("/get_device", QByteArray::fromStdString(body.dump()), m_demo.token);
    QCOMPARE(raw.status, status);
    if (status != 200)
        QVERIFY(raw.isErrorObject());
}

void TestService::addUnownedMakesCallerOwner() {
    // The new owner is checked in three places, since each could be wrong alone: the answer to the
    // registration, a later lookup, and the account's device list.
    const Session ana = newAccount("owner");
    const auto added = await<ObjectResult>([&](auto done) {
        ApiRest().registerDevice(ana.token, "VSM-3001", ana.userName, ana.userDeviceData, ana.name,
                                 "Sonometro", nullptr, done);
    });
    QVERIFY(added && added->isOk() && added->value());
    QCOMPARE(jtext((*added->value())["userOwner"]), jtext(ana.userName.toStdString()));

    const auto lookup = await<ObjectResult>([&](auto done) {
        ApiRest().getDeviceInformation(ana.token, "VSM-3001", ana.userName, nullptr, done);
    });
    QVERIFY(lookup && lookup->isOk() && lookup->value());
    QCOMPARE(jtext((*lookup->value())["userOwner"]), jtext(ana.userName.toStdString()));

    const auto list = await<ObjectResult>(
        [&](auto done) { ApiRest().getListDevices(ana.token, ana.userDeviceData, nullptr, done); });
    QVERIFY(list && list->isOk() && list->value());
    const Json entry = {
        {"type", "Sonometro"}, {"owner", ana.userName.toStdString()}, {"partnumber", "VSM-3001"}};
    QCOMPARE(jtext((*list->value())["list"]), jtext(Json::array({entry})));

    // Linking again keeps one entry.
    const Json again = {{"device_id", "VSM-3001"},
                        {"userOwner", ana.userName.toStdString()},
                        {"name", "x"},
                        {"userDeviceData", ana.userDeviceData.toStdString()},
                        {"type", "Sonometro"}};
    // A repeated link by the owner is accepted with 200 rather than refused, and the list checked
    // next must still have exactly one entry.
    QCOMPARE(post("/add_device", QByteArray::fromStdString(again.dump()), ana.token).status, 200);
    const Json body = {{"userDeviceData", ana.userDeviceData.toStdString()}};
    QCOMPARE(post("/list_devices", QByteArray::fromStdString(body.dump()), ana.token)
                 .json()["list"]
                 .size(),
             1u);
}

void TestService::addOwnedByAnotherIsForbidden() {
    // The serial number of demo's meter is no key to it, whatever owner the request names.
    const Session eve = newAccount("eve");
    // Names first the true owner and then the caller herself in userOwner. Both get 403, so the
    // decision rests on the stored owner and the token's account, not on what the body claims.
    for (const QString &owner : {QStringLiteral("demo"), eve.userName}) {
        const Json body = {{"device_id", "VSM-1001"},
                           {"userOwner", owner.toStdString()},
                           {"name", "Eve"},
                           {"userDeviceData", eve.userDeviceData.toStdString()},
                           {"type", "Sonometro"}};
        const Exchange answer =
            post("/add_device", QByteArray::fromStdString(body.dump()), eve.token);
        QCOMPARE(answer.status, 403);
        QVERIFY(answer.isErrorObject());
    }
    // Even the plain lookup is refused once a device belongs to another account, whereas an
    // unowned one is shown to anyone logged in. The list checked last proves that the refused
    // attempts left no link behind.
    const Json lookup = {{"device_id", "VSM-1001"}, {"user_name", eve.userName.toStdString()}};
    QCOMPARE(post("/get_device", QByteArray::fromStdString(lookup.dump()), eve.token).status, 403);
    const Json list = {{"userDeviceData", eve.userDeviceData.toStdString()}};
    QCOMPARE(jtext(post("/list_devices", QByteArray::fromStdString(list.dump()), eve.token)
                       .json()["list"]),
             jtext(Json::array()));
}

void TestService::location() {
    const auto result = await<ObjectResult>([&](auto done) {
        ApiRest().getDevicesLastLocation(m_demo.token, "VSM-1001", nullptr, done);
    });
    QVERIFY(result && result->isOk() && result->value());
    const Json &answer = *result->value();
    // The location is one string with two decimal numbers joined by a comma and no space, such as
    // "12.5,-3.25". The test checks the form only, because the position itself comes from the
    // service.
    QVERIFY(answer["location"].is_string());
    const QString text = QString::fromStdString(answer["location"].get<std::string>());
    QVERIFY2(
        QRegularExpression(QStringLiteral("^-?\\d+\\.\\d+,-?\\d+\\.\\d+$")).match(text).hasMatch(),
        qPrintable(text));
}

void TestService::readings_data() {
    QTest::addColumn<int>("rango");
    QTest::newRow("one") << 1;
    QTest::newRow("thousand") << 1000;
    // The largest count accepted; readingsRange holds the first one above it, 5001.
    QTest::newRow("most") << 5000;
}

void TestService::readings() {
    // Checks the answer against the clock alone: reading i must belong to the second m_now - i, in
    // its id and in its time text. It then feeds the same list to the application's own readers,
    // and last asks again ten seconds later to see that past readings do not change.
    QFETCH(int, rango);
    const auto result = await<ListResult>([&](auto done) {
        ApiRest().getDeviceData(m_demo.token, "VSM-1002", rango, nullptr, done);
    });
    QVERIFY(result && result->isOk());
    const std::vector<Json> &list = result->value();
    QCOMPARE(static_cast<int>(list.size()), rango);

    // Exactly one digit after the point: "54.0" matches, while "54" and "54.03" do not.
    const QRegularExpression decimal(QStringLiteral("^\\d+\\.\\d$"));
    const QRegularExpression timeForm(
        QStringLiteral("^(\\d+)/(\\d+)/(\\d{4}) (\\d+):(\\d+):(\\d+)$"));
    for (int i = 0; i < rango; ++i) {
        const Json &reading = list[static_cast<std::size_t>(i)];
        QCOMPARE(reading.size(), 4u);
        QVERIFY(reading["data"].is_string());
        QVERIFY(reading["id"].is_number_integer());
        QVERIFY(reading["location"].is_string());
        QVERIFY(reading["time"].is_string());
        const QString data = QString::fromStdString(reading["data"].get<std::string>());
        QVERIFY2(decimal.match(data).hasMatch(), qPrintable(data));

        // Newest first, one second apart, in the service's local time.
        const QDateTime expected = m_now.addSecs(-i);
        // The id is the reading's second since 1970, so ids fall by one from each element to the
        // next.
        QCOMPARE(reading["id"].get<qint64>(), expected.toSecsSinceEpoch());
        // Day, month and time of day carry no leading zeros: six seconds before 12:00:05 reads
        // "15/6/2026 11:59:59", but the newest reads "12:0:5". The captures come as day, month,
        // year and are therefore passed to QDate in reverse.
        const auto m = timeForm.match(QString::fromStdString(reading["time"].get<std::string>()));
        QVERIFY(m.hasMatch());
        const QDateTime read(
            QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt()),
            QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()));
        QCOMPARE(read, expected);
    }
    QCOMPARE(jtext(list[0]["time"]), jtext("15/6/2026 12:0:5"));

    // The client's own readers take every reading: records, times and chart points.
    ConsoleCapture console;
    const auto records = SonometroScreen::DeviceData::listFromJson(list);
    QVERIFY2(records.isOk(), records.isOk() ? "" : qPrintable(records.error().description));
    QCOMPARE(records.value().size(), rango);
    QCOMPARE(records.value().constFirst().time, m_now);
    for (const SonometroScreen::DeviceData &record : records.value())
        QVERIFY(SonometroScreen::DataPoint::fromDeviceData(record).isOk());
    QVERIFY(SonometroWidget::DeviceData::listFromJson(list).isOk());
    QVERIFY(console.lines().isEmpty()); // no time text failed to read

    // The same seconds read the same levels later on.
    m_now = m_now.addSecs(10);
    // Ten seconds on, the reading that was first stands at index 10, so at least eleven are
    // needed: a count of 1 asks for 11. The min() holds the row of 5000 at the accepted limit, as
    // 5010 would be refused.
    const auto later = await<ListResult>([&](auto done) {
        ApiRest().getDeviceData(m_demo.token, "VSM-1002", std::min(rango + 10, 5000), nullptr,
                                done);
    });
    QVERIFY(later && later->isOk());
    QVERIFY(later->value().size() > 10u);
    // Equal levels for the same second show that a reading depends on the meter and the second,
    // not on when it is asked for.
    QCOMPARE(jtext(later->value()[10]["data"]), jtext(list[0]["data"]));
}

void TestService::readingsRange_data() {
    // The column holds raw JSON text, because the rows need values that an int column cannot
    // express: a string, null, a float and a number too large for 64 bits. "10.0" is refused
    // although its value is whole, since the service wants a JSON integer.
    QTest::addColumn<QByteArray>("rango");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("negative") << QByteArray("-1");
    QTest::newRow("above 5000") << QByteArray("5001");
    QTest::newRow("huge") << QByteArray("99999999999999999999");
    QTest::newRow("text") << QByteArray(R"("10")");
    QTest::newRow("float") << QByteArray("10.0");
    QTest::newRow("null") << QByteArray("null");
}

void TestService::readingsRange() {
    QFETCH(QByteArray, rango);
    // The row's text is spliced unquoted into the body, so that it reaches the service as exactly
    // that JSON token.
    const Exchange answer =
        post("/get_data", R"({"device_id":"VSM-1001","rango":)" + rango + "}", m_demo.token);
    QCOMPARE(answer.status, 400);
    QVERIFY(answer.isErrorObject());
}

// VSM-1004:600:240 (the demo's): second t is silent when t mod 600 >= 360. While silent, the
// meter's readings are the ones it took before, newest first: the answer at the last second
// before the silence. Outside the silence, the answer of a meter that never falls silent.
void TestService::silentMeterReadings_data() {
    QTest::addColumn<int>("at");     // seconds into a cycle
    QTest::addColumn<int>("newest"); // the newest reading's second, into the same cycle
    QTest::newRow("cycle begins") << 0 << 0;
    QTest::newRow("before") << 200 << 200;
    // The silence begins at 600 - 240 = 360 seconds into the cycle. Second 359 is the last one
    // measured, and it stays the newest reading from 360 to 599; at 600 a new cycle begins and the
    // meter reads again.
    QTest::newRow("last before the silence") << 359 << 359;
    QTest::newRow("first silent second") << 360 << 359;
    QTest::newRow("during") << 480 << 359;
    QTest::newRow("last silent second") << 599 << 359;
    QTest::newRow("next cycle begins") << 600 << 600;
    QTest::newRow("after") << 601 << 601;
}

void TestService::silentMeterReadings() {
    QFETCH(int, at);
    QFETCH(int, newest);
    // The service object is shared by all the tests. The guard clears the silences even when a
    // check returns early, so that later tests do not find this meter still silent.
    const auto restore = qScopeGuard([this] { m_api->setSilences({}); });
    // Integer division drops the remainder, which gives the start of the ten-minute cycle that
    // holds m_now; 1234, for example, would become 1200. `at` and `newest` can then be added to it
    // directly.
    const qint64 cycle = m_now.toSecsSinceEpoch() / 600 * 600;
    const QByteArray body = R"({"device_id":"VSM-1004","rango":5})";

    MeterSilences silences;
    silences.set(DemoSeed::silentMeter());
    m_api->setSilences(silences);
    m_now = QDateTime::fromSecsSinceEpoch(cycle + at);
    const Exchange silent = post("/get_data", body, m_demo.token);
    QCOMPARE(silent.status, 200);
    const Json readings = silent.json();
    QVERIFY(readings.is_array() && readings.size() == 5u);
    QCOMPARE(readings[0]["id"].get<qint64>(), cycle + newest);
    // The time text is built from the newest second as well, so the service may not give an old id
    // together with the present time.
    QCOMPARE(jtext(readings[0]["time"]), jtext(QDateTime::fromSecsSinceEpoch(cycle + newest)
                                                   .toString(QStringLiteral("d/M/yyyy H:m:s"))
                                                   .toStdString()));

    // The same as a meter that never falls silent answers at that second.
    m_api->setSilences({});
    // Moves the clock to the last measured second with the silence switched off. The body from
    // inside the silence must match this one byte for byte, in all five readings.
    m_now = QDateTime::fromSecsSinceEpoch(cycle + newest);
    const Exchange then = post("/get_data", body, m_demo.token);
    QCOMPARE(then.status, 200);
    QCOMPARE(silent.body, then.body);

    // Other meters are not silenced.
    m_api->setSilences(silences);
    // Back to the silent moment: VSM-1001 must still give the present second as its newest
    // reading, so the silence belongs to one serial number and not to the service.
    m_now = QDateTime::fromSecsSinceEpoch(cycle + at);
    const Exchange other = post("/get_data", R"({"device_id":"VSM-1001","rango":1})", m_demo.token);
    QCOMPARE(other.json()[0]["id"].get<qint64>(), cycle + at);
}

// The day report leaves the silent seconds out: fewer seconds measured, still a report.
void TestService::silentMeterReport() {
    // The first report below is taken before any silence is set and serves as the one to compare
    // with; the guard puts that state back at the end.
    const auto restore = qScopeGuard([this] { m_api->setSilences({}); });
    const QByteArray body = R"({"device_id":"VSM-1004","fecha":"2026-06-15 00:00:00.000"})";
    const Exchange whole = post("/get_report_data", body, m_demo.token);
    QCOMPARE(whole.status, 200);
    MeterSilences silences;
    silences.set(DemoSeed::silentMeter());
    m_api->setSilences(silences);
    const Exchange gaps = post("/get_report_data", body, m_demo.token);
    QCOMPARE(gaps.status, 200);
    QVERIFY(gaps.body.startsWith("%PDF-"));
    // Only a difference is asked for: with the silent seconds left out the document must change,
    // but its contents are not examined here.
    QVERIFY(gaps.body != whole.body);

    // A day that so far is all silence has no data yet.
    silences.set(MeterSilence{"VSM-1004", 2'000'000'000, 1'999'999'999});
    // The cycle is 2,000,000,000 seconds with 1,999,999,999 of them silent, so only its very first
    // second is measured. Mid-June 2026 lies about 1.78 billion seconds after 1970, inside the
    // first cycle, which leaves the whole day silent. Setting the same meter again on `silences`
    // takes the place of its earlier entry.
    m_api->setSilences(silences);
    QCOMPARE(post("/get_report_data", body, m_demo.token).status, 404);
}

void TestService::removal() {
    // Follows two meters through a full change of hands: linked, removed, taken by another
    // account, and dropped again. VSM-3003 stays linked throughout, so that the list is not empty
    // after a removal and its order can be checked.
    const Session ana = newAccount("remover");
    for (const char *serial : {"VSM-3002", "VSM-3003"}) {
        const auto added = await<ObjectResult>([&](auto done) {
            ApiRest().registerDevice(ana.token, serial, ana.userName, ana.userDeviceData, ana.name,
                                     "Sonometro", nullptr, done);
        });
        QVERIFY(added && added->isOk());
    }
    // Another account cannot unlink it, not even with its own key.
    const Json foreign = {{"device_id", "VSM-3002"},
                          {"userDeviceData", m_demo.userDeviceData.toStdString()}};
    // Demo's token and key belong together here, so the 403 comes from the meter not being linked
    // to that account.
    QCOMPARE(
        post("/remove_devices", QByteArray::fromStdString(foreign.dump()), m_demo.token).status,
        403);

    const auto removed = await<ListResult>([&](auto done) {
        ApiRest().removeDevice(ana.token, "VSM-3002", ana.userDeviceData, nullptr, done);
    });
    QVERIFY(removed && removed->isOk());
    // A successful removal answers with the devices that remain linked, not with the one removed.
    QCOMPARE(removed->value().size(), 1u);
    QCOMPARE(jtext(removed->value()[0]["partnumber"]), jtext("VSM-3003"));

    // Removing it again: an error object, which the list form hands over as its one element.
    const auto again = await<ListResult>([&](auto done) {
        ApiRest().removeDevice(ana.token, "VSM-3002", ana.userDeviceData, nullptr, done);
    });
    // Because the result is ok and has one element in both cases, a caller that only counts
    // elements cannot tell this refusal from a list with one device; the "message" key makes the
    // difference.
    QVERIFY(again && again->isOk());
    QCOMPARE(again->value().size(), 1u);
    QVERIFY(again->value()[0].contains("message"));

    // Removed, the device is let go: its remover can no longer read it, and it has no owner.
    const Json readings = {{"device_id", "VSM-3002"}, {"rango", 1}};
    QCOMPARE(post("/get_data", QByteArray::fromStdString(readings.dump()), ana.token).status, 403);
    // Asked by demo on purpose: a lookup of another account's device is refused, so an answer with
    // a null owner shows that the meter is free again.
    const auto lookup = await<ObjectResult>([&](auto done) {
        ApiRest().getDeviceInformation(m_demo.token, "VSM-3002", "demo", nullptr, done);
    });
    QVERIFY(lookup && lookup->isOk() && lookup->value());
    QCOMPARE(jtext((*lookup->value())["userOwner"]), jtext(nullptr));

    // Another account links it; then it is that one's, and its remover is refused.
    const Session taker = newAccount("taker");
    const auto taken = await<ObjectResult>([&](auto done) {
        ApiRest().registerDevice(taker.token, "VSM-3002", taker.userName, taker.userDeviceData,
                                 taker.name, "Sonometro", nullptr, done);
    });
    QVERIFY(taken && taken->isOk() && taken->value());
    QCOMPARE(jtext((*taken->value())["message"]), jtext("Device linked"));
    // Used twice: it is refused with 403 while the second account owns the meter, and accepted
    // with 200 once that account has let it go.
    const Json relink = {{"device_id", "VSM-3002"},
                         {"userOwner", ana.userName.toStdString()},
                         {"name", "x"},
                         {"userDeviceData", ana.userDeviceData.toStdString()},
                         {"type", "Sonometro"}};
    QCOMPARE(post("/add_device", QByteArray::fromStdString(relink.dump()), ana.token).status, 403);
    QCOMPARE(post("/get_data", QByteArray::fromStdString(readings.dump()), taker.token).status,
             200);

    // Let go once more, it can come back to its first account, last in its list.
    const auto dropped = await<ListResult>([&](auto done) {
        ApiRest().removeDevice(taker.token, "VSM-3002", taker.userDeviceData, nullptr, done);
    });
    QVERIFY(dropped && dropped->isOk());
    QCOMPARE(post("/add_device", QByteArray::fromStdString(relink.dump()), ana.token).status, 200);
    const auto list = await<ObjectResult>(
        [&](auto done) { ApiRest().getListDevices(ana.token, ana.userDeviceData, nullptr, done); });
    QVERIFY(list && list->isOk() && list->value());
    // Index 1 is the end of the list: VSM-3003 kept its place, and a new link goes last even for a
    // meter that once stood first.
    QCOMPARE(jtext((*list->value())["list"][1]["partnumber"]), jtext("VSM-3002"));
}

void TestService::report() {
    // 14 June is a complete day by the test clock, which stands at noon on the 15th.
    const Exchange answer =
        post("/get_report_data", R"({"device_id":"VSM-1001","fecha":"2026-06-14 00:00:00.000"})",
             m_demo.token);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.contentType, QByteArray("application/pdf"));
    // A PDF begins with these bytes. Together with the size check below, this tells a real
    // document from an error text sent with the wrong type.
    QVERIFY(answer.body.startsWith("%PDF-"));
    QVERIFY(answer.body.size() > 1000);

    // Today so far.
    const Exchange today =
        post("/get_report_data", R"({"device_id":"VSM-1001","fecha":"2026-06-15 00:00:00.000"})",
             m_demo.token);
    // A day that is not yet over gives a report of its seconds so far and is not treated as being
    // without data.
    QCOMPARE(today.status, 200);
    QVERIFY(today.body.startsWith("%PDF-"));
}

void TestService::reportRefusals_data() {
    // The rows separate two kinds of refusal: 400 when fecha does not have the exact form
    // "2026-06-14 00:00:00.000" or is no real date, and 404 when it is well formed but there is
    // nothing to report, as for tomorrow. "Tomorrow" is 16 June only because init sets the clock
    // to the 15th.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    QTest::newRow("tomorrow")
        << QByteArray(R"({"device_id":"VSM-1001","fecha":"2026-06-16 00:00:00.000"})") << 404;
    QTest::newRow("next year")
        << QByteArray(R"({"device_id":"VSM-1001","fecha":"2027-01-01 00:00:00.000"})") << 404;
    QTest::newRow("date only") << QByteArray(R"({"device_id":"VSM-1001","fecha":"2026-06-14"})")
                               << 400;
    QTest::newRow("day first")
        << QByteArray(R"({"device_id":"VSM-1001","fecha":"14-06-2026 00:00:00.000"})") << 400;
    QTest::newRow("iso T") << QByteArray(
                                  R"({"device_id":"VSM-1001","fecha":"2026-06-14T00:00:00.000"})")
                           << 400;
    QTest::newRow("month 13")
        << QByteArray(R"({"device_id":"VSM-1001","fecha":"2026-13-01 00:00:00.000"})") << 400;
    QTest::newRow("no millis") << QByteArray(
                                      R"({"device_id":"VSM-1001","fecha":"2026-06-14 00:00:00"})")
                               << 400;
    QTest::newRow("number") << QByteArray(R"({"device_id":"VSM-1001","fecha":20260614})") << 400;
    QTest::newRow("no fecha") << QByteArray(R"({"device_id":"VSM-1001"})") << 400;
    QTest::newRow("another's meter")
        << QByteArray(R"({"device_id":"VSM-3004","fecha":"2026-06-14 00:00:00.000"})") << 403;
    // Demo owns this gateway, so the ownership check passes and the 404 says that the device has
    // no report.
    QTest::newRow("gateway") << QByteArray(
                                    R"({"device_id":"VGW-2001","fecha":"2026-06-14 00:00:00.000"})")
                             << 404;
}

void TestService::reportRefusals() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // VSM-3004 belongs to someone else for the "another's meter" row.
    static const Session other = newAccount("reporter");
    // The function runs once for each row, but the meter can be given away only once; the static
    // variables carry the account and the link over to the later rows. The flag is set only after
    // the link has succeeded, so a failed attempt is made again in the next row.
    static bool linked = false;
    if (!linked) {
        const Json add = {{"device_id", "VSM-3004"},
                          {"userOwner", other.userName.toStdString()},
                          {"name", "x"},
                          {"userDeviceData", other.userDeviceData.toStdString()},
                          {"type", "Sonometro"}};
        QCOMPARE(post("/add_device", QByteArray::fromStdString(add.dump()), other.token).status,
                 200);
        linked = true;
    }
    const Exchange answer = post("/get_report_data", body, m_demo.token);
    QCOMPARE(answer.status, status);
    QVERIFY(answer.isErrorObject());
}

void TestService::refusals_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token"); // "demo": demo's token; "none": no header
    QTest::addColumn<int>("status");

    // A body that would succeed with a proper token, so that the rows below it can fail on the
    // token alone.
    const QByteArray data = R"({"device_id":"VSM-1001","rango":1})";
    QTest::newRow("no token") << "/get_data" << data << "none" << 401;
    QTest::newRow("empty token") << "/get_data" << data << "" << 401;
    // It has the length of a real token, 64 characters, so the refusal cannot come from a check of
    // its length.
    QTest::newRow("wrong token") << "/get_data" << data << QString(64, QLatin1Char('a')) << 401;
    // Both the token and the body are bad. The expected 401 settles the order: the login is
    // checked before the body is read as JSON, so a caller without a session learns nothing about
    // the body.
    QTest::newRow("no token, bad body") << "/list_devices" << QByteArray("{") << "none" << 401;
    QTest::newRow("another's key")
        << "/list_devices" << QByteArray(R"({"userDeviceData":"0123456789abcdef"})") << "demo"
        << 403;
    QTest::newRow("another's key to add")
        << "/add_device"
        << QByteArray(
               R"({"device_id":"VSM-3005","userOwner":"demo","name":"x","userDeviceData":"nope","type":"Sonometro"})")
        << "demo" << 403;
    // An unowned meter can be looked up by any account but not read: its readings and location are
    // refused until someone links it.
    QTest::newRow("unowned device readings")
        << "/get_data" << QByteArray(R"({"device_id":"VSM-3005","rango":1})") << "demo" << 403;
    QTest::newRow("unowned device location")
        << "/get_location" << QByteArray(R"({"device_id":"VSM-3005"})") << "demo" << 403;
    QTest::newRow("unknown device readings")
        << "/get_data" << QByteArray(R"({"device_id":"NOPE","rango":1})") << "demo" << 404;
    QTest::newRow("gateway readings")
        << "/get_data" << QByteArray(R"({"device_id":"VGW-2001","rango":1})") << "demo" << 404;
    QTest::newRow("not json") << "/get_data" << QByteArray("device_id=VSM-1001") << "demo" << 400;
    QTest::newRow("truncated json")
        << "/get_data" << QByteArray(R"({"device_id":"VSM-1001")") << "demo" << 400;
    // Valid JSON, but not an object, so no key could be looked up in it.
    QTest::newRow("array") << "/get_data" << QByteArray("[]") << "demo" << 400;
    QTest::newRow("empty body") << "/get_data" << QByteArray() << "demo" << 400;
    QTest::newRow("missing key") << "/get_data" << QByteArray(R"({"rango":1})") << "demo" << 400;
    QTest::newRow("wrong type") << "/get_location" << QByteArray(R"({"device_id":1001})") << "demo"
                                << 400;
    // The bytes ff and fe do not occur in UTF-8 text, so the body is refused as a whole instead of
    // being searched for a strange serial number.
    QTest::newRow("invalid utf-8")
        << "/get_location" << QByteArray("{\"device_id\":\"\xff\xfe\"}") << "demo" << 400;
    // 200,000 opening brackets that are not closed: the parser has to give up with an error, and
    // deep nesting must not exhaust the stack of the service.
    QTest::newRow("deep nesting") << "/get_location" << QByteArray(200000, '[') << "demo" << 400;
    QTest::newRow("login not json") << "/api/login" << QByteArray("user=demo") << "none" << 400;
    QTest::newRow("signin missing key")
        << "/api/signin" << QByteArray(R"({"username":"x"})") << "none" << 400;
}

void TestService::refusals() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, token);
    QFETCH(int, status);
    // Maps the table's token column to three cases: "demo" becomes the live session token, "none"
    // leaves the header out, and any other text is sent as it stands, the empty string included.
    // The live token cannot stand in the table itself, since expiredToken replaces it.
    std::optional<QString> header;
    if (token == QLatin1String("demo"))
        header = m_demo.token;
    else if (token != QLatin1String("none"))
        header = token;
    const Exchange answer = post(path, body, header);
    QCOMPARE(answer.status, status);
    QVERIFY2(answer.isErrorObject(), answer.body.constData());
}

void TestService::expiredToken() {
    // A separate session opened at the moment init has set, so the twelve hours below count from a
    // known start.
    const Session session = login("demo", kDemoPassword);
    const Json body = {{"userDeviceData", session.userDeviceData.toStdString()}};
    const QByteArray bytes = QByteArray::fromStdString(body.dump());

    // A session is good for less than twelve hours: after 43,199 seconds it still works, and at
    // 43,200 exactly it is refused.
    m_now = m_now.addSecs(12 * 3600 - 1);
    QCOMPARE(post("/list_devices", bytes, session.token).status, 200);
    m_now = m_now.addSecs(1);
    const Exchange expired = post("/list_devices", bytes, session.token);
    QCOMPARE(expired.status, 401);
    QVERIFY(expired.isErrorObject());
    // Gone for good, even if the clock were to go back.
    m_now = m_now.addSecs(-3600);
    // The clock is now an hour before the end of the session and yet it is refused, so an expired
    // session is dropped when it is found and not merely compared with the clock each time.
    QCOMPARE(post("/list_devices", bytes, session.token).status, 401);

    // Demo's own session has expired with the rest.
    init();
    // The clock has been set back first, so the new session begins at the moment from which the
    // later tests start. Without this login, their requests would be answered with 401.
    m_demo = login(DemoSeed::kUserName, kDemoPassword);
}

void TestService::transportRefusals_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // Holds the exact Allow header; empty means that the header must be absent or empty.
    QTest::addColumn<QByteArray>("allow");

    const QByteArray data = R"({"device_id":"VSM-1001","rango":1})";
    QTest::newRow("GET on a POST path")
        << QByteArray("GET") << "/get_data" << QByteArray() << 405 << QByteArray("POST");
    QTest::newRow("PUT") << QByteArray("PUT") << "/api/login" << data << 405 << QByteArray("POST");
    // The password page is the one path in this table with two methods, and Allow must list both.
    QTest::newRow("DELETE on the page") << QByteArray("DELETE") << "/change_password_request"
                                        << QByteArray() << 405 << QByteArray("GET, POST");
    QTest::newRow("unknown path") << QByteArray("POST") << "/get_everything" << data << 404
                                  << QByteArray();
    QTest::newRow("unknown path, GET")
        << QByteArray("GET") << "/" << QByteArray() << 404 << QByteArray();
    // One byte over the limit of 1,048,576 gives 413, while exactly that size is read and gives
    // 400 for its content. The pair fixes the limit on both sides.
    QTest::newRow("just over 1 MiB") << QByteArray("POST") << "/get_data"
                                     << QByteArray(1024 * 1024 + 1, ' ') << 413 << QByteArray();
    QTest::newRow("3 MiB") << QByteArray("POST") << "/get_data" << QByteArray(3 * 1024 * 1024, 'x')
                           << 413 << QByteArray();
    // 1 MiB itself is read, and then refused as what it is: not JSON.
    QTest::newRow("exactly 1 MiB")
        << QByteArray("POST") << "/get_data" << QByteArray(1024 * 1024, ' ') << 400 << QByteArray();
}

void TestService::transportRefusals() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    // Sent with demo's token, so the wrong method, path or size is what the service objects to.
    const Exchange answer = send(method, path, body);
    QCOMPARE(answer.status, status);
    // Prints at most the first 200 bytes on failure, in case a large body comes back.
    QVERIFY2(answer.isErrorObject(), answer.body.left(200).constData());
    QCOMPARE(answer.allow, allow);

    // The service is still there and answers.
    QCOMPARE(post("/get_data", R"({"device_id":"VSM-1001","rango":1})", m_demo.token).status, 200);
}

// Every answer carries the service's clock in its Date header (IMF-fixdate, GMT): successes,
// refusals of the routes and refusals of the connection layer alike.
void TestService::dateHeader_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QByteArray data = R"({"device_id":"VSM-1001","rango":1})";
    QTest::newRow("success") << QByteArray("POST") << "/get_data" << data << 200;
    QTest::newRow("page") << QByteArray("GET") << "/change_password_request" << QByteArray() << 200;
    QTest::newRow("no such device") << QByteArray("POST") << "/get_location"
                                    << QByteArray(R"({"device_id":"VSM-0000"})") << 404;
    QTest::newRow("unknown path") << QByteArray("POST") << "/get_everything" << data << 404;
    QTest::newRow("wrong method") << QByteArray("GET") << "/get_data" << QByteArray() << 405;
    QTest::newRow("not json") << QByteArray("POST") << "/get_data" << QByteArray("x") << 400;
    // Refused by the connection layer before the service reads it.
    QTest::newRow("3 MiB") << QByteArray("POST") << "/get_data" << QByteArray(3 * 1024 * 1024, 'x')
                           << 413;
}

void TestService::dateHeader() {
    // The service's date must follow m_now, so the clock is first moved to a moment that the
    // machine's clock would not give by chance: 12:00:05 plus 3:25:07 is 15:25:12 local time.
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // A moment of the clock the test sets, not of the machine's.
    m_now = m_now.addSecs(3 * 3600 + 25 * 60 + 7);
    const Exchange answer = send(method, path, body);
    QCOMPARE(answer.status, status);
    static const QRegularExpression imfFixdate(QStringLiteral(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d{4} \\d{2}:\\d{2}:\\d{2} GMT$"));
    QVERIFY2(imfFixdate.match(QString::fromLatin1(answer.date)).hasMatch(),
             answer.date.constData());
    // The C locale is needed for the English day and month names, whatever language the machine
    // uses. GMT stands in quotes as plain text, so the parser reads the digits without learning
    // their time zone.
    QDateTime read = QLocale::c().toDateTime(QString::fromLatin1(answer.date),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // Labels the digits just read as UTC without shifting them. Left as local time, the value
    // would be off by the machine's UTC offset in the comparison below.
    read.setTimeZone(QTimeZone::utc());
    QCOMPARE(read.toSecsSinceEpoch(), m_now.toSecsSinceEpoch());
    QCOMPARE(answer.date, HttpAnswer::httpDate(m_now));
}

void TestService::passwordChange() {
    // The page is fetched with no content type, as a browser would. The field names looked for
    // next are the ones that the form posts further down must use.
    const Exchange page = send("GET", "/change_password_request", {}, {});
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.startsWith("text/html"));
    for (const char *field :
         {"name=\"user\"", "name=\"current_password\"", "name=\"new_password\""})
        QVERIFY2(page.body.contains(field), field);

    const Session ana = newAccount("changer");
    // Encoded as a browser does: '+' and '&' escaped, spaces as '+'.
    const auto form = [](const QString &user, const QString &current, const QString &next) {
        // Spaces are exempt from the percent encoding and then turned into '+'. A real '+' has
        // become %2B by then, so the two cannot be mixed up: "a b+c" gives "a+b%2Bc".
        const auto encode = [](const QString &value) {
            return QUrl::toPercentEncoding(value, " ").replace(' ', '+');
        };
        return "user=" + encode(user) + "&current_password=" + encode(current) +
               "&new_password=" + encode(next);
    };
    const QByteArray formType = "application/x-www-form-urlencoded";

    // An unknown user and a wrong password read exactly the same.
    const Exchange unknown =
        send("POST", "/change_password_request", form("<b>nobody</b>", "x", "y"), formType);
    const Exchange wrong =
        send("POST", "/change_password_request", form(ana.userName, "wrong", "y"), formType);
    QVERIFY(unknown.status >= 400);
    // Status and body must both be equal, since any difference would show whether the account
    // exists.
    QCOMPARE(wrong.status, unknown.status);
    QCOMPARE(wrong.body, unknown.body);
    // The user name typed in is markup on purpose: it must not come back unescaped in the page.
    QVERIFY(!unknown.body.contains("<b>nobody</b>"));

    // A space, a letter beyond ASCII and the characters '+', '&' and '=' all have a meaning in
    // form encoding or need escaping. The later login with this password works only if the service
    // decoded each of them correctly.
    const QString next = QStringLiteral("nueva contraseña+&=");
    const Exchange changed = send("POST", "/change_password_request",
                                  form(ana.userName, "pw-" + ana.userName, next), formType);
    QCOMPARE(changed.status, 200);
    QVERIFY(changed.body != wrong.body);

    // The old sessions end; the new password logs in, the old one no longer does.
    const Json body = {{"userDeviceData", ana.userDeviceData.toStdString()}};
    // The token was valid until the change, so the 401 shows that changing the password also ends
    // sessions that are already open.
    QCOMPARE(post("/list_devices", QByteArray::fromStdString(body.dump()), ana.token).status, 401);
    QVERIFY(login(ana.userName, "pw-" + ana.userName).token.isEmpty());
    QVERIFY(!login(ana.userName, next).token.isEmpty());
}

void TestService::logLinesHoldNoSecrets() {
    // Earlier tests have filled the log; once it is cleared, the three requests below must give
    // exactly three lines.
    m_log.clear();
    const Session session = login("demo", kDemoPassword);
    const Json body = {{"userDeviceData", session.userDeviceData.toStdString()}};
    QCOMPARE(post("/list_devices", QByteArray::fromStdString(body.dump()), session.token).status,
             200);
    QCOMPARE(send("GET", "/get_data", {}).status, 405);

    QCOMPARE(m_log.size(), 3);
    // Method, path, status and duration with one decimal, such as "POST /api/login 200 12.3 ms".
    // Anchoring both ends leaves no room for further text in a line.
    const QRegularExpression form(QStringLiteral("^[A-Z]+ /\\S* \\d{3} \\d+\\.\\d ms$"));
    for (const QString &line : std::as_const(m_log)) {
        QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
        QVERIFY(!line.contains(session.token));
        QVERIFY(!line.contains(session.userDeviceData));
        QVERIFY(!line.contains(kDemoPassword));
    }
    QVERIFY(m_log[0].startsWith("POST /api/login 200 "));
    QVERIFY(m_log[1].startsWith("POST /list_devices 200 "));
    QVERIFY(m_log[2].startsWith("GET /get_data 405 "));
}

void TestService::storeSurvivesRestart() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A real file in a temporary directory, because the test closes the database and opens it
    // again. The directory and its contents are removed when `dir` goes out of scope.
    const QString path = dir.filePath("service.sqlite");
    QString error;
    qint64 id = 0;
    {
        // The block ends this store's life before the second one opens the file; a database that
        // is still in use is refused, as secondServiceOnOneDatabase shows.
        Store store;
        QVERIFY2(store.open(path, &error), qPrintable(error));
        QVERIFY2(DemoSeed::seed(store, "first", &error), qPrintable(error));
        Account account;
        account.userName = "kept";
        account.email = "kept@example.org";
        account.name = "Kept";
        account.deviceKey = "key";
        QCOMPARE(store.createAccount(account, {}, "hash", &id), Store::NewAccount::Created);
        QVERIFY(store.link(id, "VSM-3001"));
    }
    Store store;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    // Seeding once more changes nothing: the demo password stays the first one.
    QVERIFY2(DemoSeed::seed(store, "second", &error), qPrintable(error));
    QByteArray hash;
    QVERIFY(store.findAccount("kept", &hash));
    QCOMPARE(hash, QByteArray("hash"));
    // `id` was handed out by the first store, so this also checks that account numbers stay the
    // same across a restart.
    const auto linked = store.linkedDevices(id);
    QVERIFY(linked && linked->size() == 1);
    QVERIFY(store.findAccount("demo", &hash));
    ServiceApi api(store, m_workers);
    Q_UNUSED(api);
    const auto demoDevices = store.linkedDevices(store.findAccount("demo", nullptr)->id);
    QVERIFY(demoDevices);
    // Five links after two seedings, not ten: the second run must find the demo's devices and
    // leave them as they are.
    QCOMPARE(demoDevices->size(), 5);
}

// The delay stands in for a slow service: the answers must be the ones given without it.
void TestService::heldBackAnswers() {
    const QByteArray body = R"({"device_id": "VSM-1001", "rango": 3})";
    // One accepted and one refused answer, taken without a delay as the pattern for the delayed
    // ones. Their bodies can be compared byte for byte because m_now stands still, so the readings
    // are those of the same three seconds.
    const Exchange prompt = post("/get_data", body, m_demo.token);
    const Exchange refused = post("/get_data", body, QStringLiteral("0000"));
    QCOMPARE(prompt.status, 200);
    QCOMPARE(refused.status, 401);

    m_server->setAnswerDelay(300);
    // The server is shared, so the delay is taken off even when a check below returns early;
    // otherwise each later request would be slowed too.
    const auto restore = qScopeGuard([this] { m_server->setAnswerDelay(0); });
    for (const auto &[token, expected] :
         {std::pair{m_demo.token, prompt}, std::pair{QStringLiteral("0000"), refused}}) {
        QElapsedTimer elapsed;
        elapsed.start();
        const Exchange held = post("/get_data", body, token);
        // The delay applies to refusals as well as to successes.
        QVERIFY(elapsed.elapsed() >= 300);
        QCOMPARE(held.status, expected.status);
        QCOMPARE(held.contentType, expected.contentType);
        QCOMPARE(held.body, expected.body);
    }
}

void TestService::registrationLimits_data() {
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("birth");
    QTest::addColumn<int>("status");

    // Tells characters from UTF-16 units: 64 of these make 128 units and are accepted, 65 are
    // refused. A limit that counted QString::size() would refuse both.
    const QString speaker = QString::fromUcs4(U"\U0001F50A"); // one character, two UTF-16 units
    const QString domain = QStringLiteral("@example.org");
    // Builds an address of exactly `length` characters, domain included: for 254 that is 242 fill
    // letters and the 12 of "@example.org".
    const auto email = [&](int length, char fill) {
        return QString(length - domain.size(), QLatin1Char(fill)) + domain;
    };
    // Tells bytes from characters for the password limit: 512 of them are 1024 bytes and accepted,
    // and one more "x" makes 1025 and is refused, although that is only 513 characters.
    const QString enye = QStringLiteral("ñ"); // two bytes in UTF-8

    QTest::newRow("user name of 64") << QString(64, 'a') << "l1@example.org"
                                     << "pw"
                                     << "N" << QString() << 200;
    QTest::newRow("user name of 65") << QString(65, 'b') << "l2@example.org"
                                     << "pw"
                                     << "N" << QString() << 400;
    QTest::newRow("user name of a million") << QString(1'000'000, 'c') << "l3@example.org"
                                            << "pw"
                                            << "N" << QString() << 400;
    QTest::newRow("64 characters beyond 16 bits") << speaker.repeated(64) << "l4@example.org"
                                                  << "pw"
                                                  << "N" << QString() << 200;
    QTest::newRow("65 characters beyond 16 bits") << speaker.repeated(65) << "l5@example.org"
                                                  << "pw"
                                                  << "N" << QString() << 400;
    QTest::newRow("user name with @") << "someone@example.org"
                                      << "l6@example.org"
                                      << "pw"
                                      << "N" << QString() << 400;
    QTest::newRow("leading space") << " lead"
                                   << "l7@example.org"
                                   << "pw"
                                   << "N" << QString() << 400;
    QTest::newRow("trailing space") << "trail "
                                    << "l8@example.org"
                                    << "pw"
                                    << "N" << QString() << 400;
    QTest::newRow("inner space") << "Ana María"
                                 << "l9@example.org"
                                 << "pw"
                                 << "N" << QString() << 200;
    QTest::newRow("control character") << "tab\tbed"
                                       << "l10@example.org"
                                       << "pw"
                                       << "N" << QString() << 400;
    QTest::newRow("e-mail of 254") << "mail254" << email(254, 'd') << "pw"
                                   << "N" << QString() << 200;
    QTest::newRow("e-mail of 255") << "mail255" << email(255, 'e') << "pw"
                                   << "N" << QString() << 400;
    QTest::newRow("e-mail with two @") << "twoats"
                                       << "a@b@example.org"
                                       << "pw"
                                       << "N" << QString() << 400;
    QTest::newRow("e-mail without @") << "noat"
                                      << "example.org"
                                      << "pw"
                                      << "N" << QString() << 400;
    QTest::newRow("name of 128") << "name128"
                                 << "l11@example.org"
                                 << "pw" << QString(128, 'n') << QString() << 200;
    QTest::newRow("name of 129") << "name129"
                                 << "l12@example.org"
                                 << "pw" << QString(129, 'n') << QString() << 400;
    QTest::newRow("password of 1024 bytes")
        << "pw1024"
        << "l13@example.org" << enye.repeated(512) << "N" << QString() << 200;
    QTest::newRow("password of 1025 bytes") << "pw1025"
                                            << "l14@example.org" << enye.repeated(512) + "x"
                                            << "N" << QString() << 400;
    QTest::newRow("birth of 32") << "birth32"
                                 << "l15@example.org"
                                 << "pw"
                                 << "N" << QString(32, '1') << 200;
    QTest::newRow("birth of 33") << "birth33"
                                 << "l16@example.org"
                                 << "pw"
                                 << "N" << QString(33, '1') << 400;
}

void TestService::registrationLimits() {
    QFETCH(QString, userName);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, name);
    QFETCH(QString, birth);
    QFETCH(int, status);

    // Goes through post with a ready-made body, so that the limits met here are the service's own.
    // Accepted rows stay in the store, which is why each row has its own name and address.
    const Exchange answer = post("/api/signin", signinBody(userName, email, password, name, birth));
    QCOMPARE(answer.status, status);
    if (status != 200) {
        QVERIFY2(answer.isErrorObject(), answer.body.left(200).constData());
        // Refused means not stored, and not echoed either.
        QCOMPARE(m_store.available(userName, email), Store::NewAccount::Created);
        // The row with a million characters makes this matter: an error message that quoted the
        // input would be far longer than 200 bytes.
        QVERIFY(answer.body.size() < 200);
        return;
    }
    QCOMPARE(jtext(answer.json()["userName"]), jtext(userName.toStdString()));
    QVERIFY(!login(userName, password).token.isEmpty());
}

void TestService::emailIsNeverAnotherUserName() {
    QCOMPARE(post("/api/signin", signinBody("holder", "shared@example.org", "pw-holder")).status,
             200);
    // Another account cannot take that address as its user name, nor the address in other case.
    const Exchange asUserName =
        post("/api/signin", signinBody("shared@example.org", "taker@example.org", "pw-taker"));
    // Refused with 400 for its form, since a user name may not contain "@"; the address in other
    // case gets 409 below, as that is a conflict with an existing account.
    QCOMPARE(asUserName.status, 400);
    QVERIFY(asUserName.isErrorObject());
    const Exchange otherCase =
        post("/api/signin", signinBody("taker", "SHARED@Example.ORG", "pw-taker"));
    QCOMPARE(otherCase.status, 409);
    QVERIFY(otherCase.isErrorObject());
    // The address still leads to its first holder, in whatever case it is typed.
    QCOMPARE(login("SHARED@example.org", "pw-holder").userName, QStringLiteral("holder"));

    // An account stored before user names lost their "@" no longer stands in for the address.
    Account legacy;
    // Written straight into the store, because the sign-in route would refuse a user name with
    // "@". The password is hashed properly so that its later refusal and acceptance come from real
    // checks.
    legacy.userName = QStringLiteral("old@example.org");
    legacy.email = QStringLiteral("legacy-owner@example.org");
    legacy.name = QStringLiteral("Legacy");
    legacy.deviceKey = QStringLiteral("legacy-key");
    qint64 id = 0;
    QCOMPARE(m_store.createAccount(legacy, {}, Credentials::hashPassword("pw-legacy"), &id),
             Store::NewAccount::Created);
    // The address equals the older account's user name in other case and is still free, because
    // names and addresses are no longer compared with each other.
    QCOMPARE(post("/api/signin", signinBody("mailer", "OLD@example.org", "pw-mailer")).status, 200);
    QCOMPARE(login("old@example.org", "pw-mailer").userName, QStringLiteral("mailer"));
    // Text with "@" is looked up as an e-mail address, so it finds "mailer" and the older password
    // does not fit. The older account is not lost: the last line of the test logs it in by its own
    // address.
    QVERIFY(login("old@example.org", "pw-legacy").token.isEmpty());
    // The password page reads the address the same way.
    const Exchange changed =
        send("POST", "/change_password_request",
             "user=old%40example.org&current_password=pw-mailer&new_password=pw-new",
             "application/x-www-form-urlencoded");
    QCOMPARE(changed.status, 200);
    QCOMPARE(login("mailer", "pw-new").userName, QStringLiteral("mailer"));
    QVERIFY(!login("legacy-owner@example.org", "pw-legacy").token.isEmpty());
}

void TestService::loginThrottle() {
    const Session ana = newAccount("guessed");
    const QString right = QStringLiteral("pw-") + ana.userName;
    // Wrong guesses are counted in this side service only, and waiting is done by moving side.now,
    // so the test takes no real minute.
    SideService side(m_store, m_tls, m_now);
    const auto attempt = [&](const QString &user, const QString &password) {
        const Json body = {{"username_or_email", user.toStdString()},
                           {"password", password.toStdString()}};
        return sendTo(side.server.port(), "POST", "/api/login",
                      QByteArray::fromStdString(body.dump()));
    };

    // Uses up exactly the failures allowed for one account. Each is still answered 401; the next
    // attempt is the first to get 429, whatever its password.
    for (int i = 0; i < LoginThrottle::kPerAccount.limit; ++i)
        QCOMPARE(attempt(ana.userName, QStringLiteral("wrong")).status, 401);
    // Used up: even the right password waits, under the e-mail address as well.
    for (const QString &user : {ana.userName, ana.userName + QStringLiteral("@example.org")}) {
        const Exchange refused = attempt(user, right);
        QCOMPARE(refused.status, 429);
        QVERIFY(refused.isErrorObject());
        // No test time has passed since the failures, so the full 60 seconds remain. After 45
        // seconds the header must say 15, and after 60 the right password is let in.
        QCOMPARE(refused.retryAfter, QByteArray("60"));
    }
    {
        // Refused before any hashing: answered at once with every worker held.
        const auto held = holdWorkers(side.workers);
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(attempt(ana.userName, QStringLiteral("wrong")).status, 429);
        QVERIFY(elapsed.elapsed() < 5000);
    }
    side.now = side.now.addSecs(45);
    QCOMPARE(attempt(ana.userName, right).retryAfter, QByteArray("15"));
    side.now = side.now.addSecs(15);
    QCOMPARE(attempt(ana.userName, right).status, 200);
    // A right password forgives the account's failures.
    QCOMPARE(attempt(ana.userName, QStringLiteral("wrong")).status, 401);
    // Had the earlier failures still counted, the single wrong attempt above would have been
    // answered 429 and so would this one.
    QCOMPARE(attempt(ana.userName, right).status, 200);

    // One address guessing across many names is held too.
    side.now = side.now.addSecs(61);
    for (int i = 0; i < LoginThrottle::kPerAddress.limit; ++i)
        QCOMPARE(attempt(QStringLiteral("nobody%1").arg(i), QStringLiteral("x")).status, 401);
    // The name is new and has no failures of its own, so this refusal can come only from the count
    // kept for the address. Ana's right password is held back next for the same reason.
    QCOMPARE(attempt(QStringLiteral("nobody-else"), QStringLiteral("x")).status, 429);
    QCOMPARE(attempt(ana.userName, right).status, 429);
    // Another service's counts are its own: the main one still lets ana in.
    QVERIFY(!login(ana.userName, right).token.isEmpty());
}

void TestService::passwordPageThrottle() {
    const Session ana = newAccount("pagethrottle");
    SideService side(m_store, m_tls, m_now);
    const auto change = [&](const QString &current) {
        return sendTo(side.server.port(), "POST", "/change_password_request",
                      "user=" + ana.userName.toUtf8() + "&current_password=" + current.toUtf8() +
                          "&new_password=nueva",
                      "application/x-www-form-urlencoded");
    };
    // The page answers a wrong password with 400, where the login route uses 401; the throttle's
    // 429 is the same for both.
    for (int i = 0; i < LoginThrottle::kPerAccount.limit; ++i)
        QCOMPARE(change(QStringLiteral("wrong")).status, 400);
    const Exchange refused = change(QStringLiteral("pw-") + ana.userName);
    QCOMPARE(refused.status, 429);
    // The password page speaks to a browser, so its refusal is HTML and not the JSON error object
    // of the other routes.
    QVERIFY(refused.contentType.startsWith("text/html"));
    QVERIFY(!refused.retryAfter.isEmpty());
    // The page and the login count together.
    const Json body = {{"username_or_email", ana.userName.toStdString()},
                       {"password", ("pw-" + ana.userName).toStdString()}};
    // No login was tried on this side service before, so the 429 shows that both routes share one
    // count and that guessing cannot go on by changing the route.
    QCOMPARE(
        sendTo(side.server.port(), "POST", "/api/login", QByteArray::fromStdString(body.dump()))
            .status,
        429);
    // Nothing changed: the old password still logs in.
    QVERIFY(!login(ana.userName, "pw-" + ana.userName).token.isEmpty());
}

void TestService::fullPoolAnswersAtOnce() {
    const QByteArray loginBody = R"({"username_or_email":"demo","password":"demo-test-password"})";
    const QByteArray report = R"({"device_id":"VSM-1001","fecha":"2026-06-14 00:00:00.000"})";
    const Json list = {{"userDeviceData", m_demo.userDeviceData.toStdString()}};
    {
        // Lives until the end of the inner block; the requests after the block need the workers
        // again.
        const auto held = holdWorkers(m_workers);
        QElapsedTimer elapsed;
        elapsed.start();
        // These three routes need a worker and must answer 503 at once rather than wait for a
        // place. Their bodies and token are good, so being busy is the only reason for the
        // refusal.
        for (const auto &[path, body] :
             {std::pair{QStringLiteral("/api/login"), loginBody},
              std::pair{QStringLiteral("/get_report_data"), report},
              std::pair{QStringLiteral("/api/signin"), signinBody("busy", "busy@example.org")}}) {
            const Exchange busy = post(path, body, m_demo.token);
            QCOMPARE(busy.status, 503);
            QVERIFY(busy.isErrorObject());
        }
        // Asked through send, because post does not pass Retry-After on.
        QCOMPARE(send("POST", "/api/login", loginBody).retryAfter, QByteArray("1"));
        // The "<=" makes one attempt more than the account limit. If busy attempts counted as
        // failures, the attempt made after the block would get 429 instead of 401.
        for (int i = 0; i <= LoginThrottle::kPerAccount.limit; ++i)
            QCOMPARE(post("/api/login", R"({"username_or_email":"guess","password":"x"})").status,
                     503);
        // What needs no worker is answered as ever.
        QCOMPARE(post("/list_devices", QByteArray::fromStdString(list.dump()), m_demo.token).status,
                 200);
        QVERIFY(elapsed.elapsed() < 10000);
    }
    // Attempts that never ran do not count as failed ones.
    QCOMPARE(post("/api/login", R"({"username_or_email":"guess","password":"x"})").status, 401);
    int status = 503;
    // Releasing the guard does not wait for the workers, so a 503 may still come for a moment. The
    // loop repeats the sign-in only on that status, for about ten seconds at most, and stops on
    // any other answer.
    for (int i = 0; i < 200 && status == 503; ++i) {
        status = post("/api/signin", signinBody("busy", "busy@example.org")).status;
        if (status == 503)
            QTest::qWait(50); // the held workers finish
    }
    QCOMPARE(status, 200);
    // The sign-in refused while the pool was full must have stored nothing, or the repeated one
    // would have found the name taken. "pw" is signinBody's default password.
    QVERIFY(!login("busy", "pw").token.isEmpty());
}

void TestService::racingLinksGiveOneOwner() {
    // The same base name twice still gives two accounts, thanks to the number that newAccount
    // appends.
    const Session first = newAccount("racer");
    const Session second = newAccount("racer");
    std::optional<ObjectResult> answers[2];
    const Session *racers[2] = {&first, &second};
    // Both requests are started before the event loop runs again, so they are under way together
    // instead of one after the other.
    for (int i = 0; i < 2; ++i) {
        const Session &racer = *racers[i];
        ApiRest().registerDevice(racer.token, "VSM-3005", racer.userName, racer.userDeviceData,
                                 racer.name, "Sonometro", nullptr,
                                 [&answers, i](const ObjectResult &r) { answers[i] = r; });
    }
    QTRY_VERIFY_WITH_TIMEOUT(answers[0] && answers[1], 20000);
    int linked = 0;
    for (const auto &answer : answers) {
        QVERIFY(answer->isOk() && answer->value());
        const Json &value = *answer->value();
        // Which of the two wins is left open; the test asks only for one link and one refusal. The
        // refused caller too gets an ok result with a value, so the message text has to tell them
        // apart.
        if (value.value("message", "") == "Device linked")
            ++linked;
        else
            QCOMPARE(jtext(value["message"]), jtext("That device belongs to another account"));
    }
    QCOMPARE(linked, 1);

    // One process or two, the store lets only one of two claims through.
    const qint64 a = m_store.findAccount(first.userName, nullptr)->id;
    const qint64 b = m_store.findAccount(second.userName, nullptr)->id;
    // Read from the store after the race, so that the claims below can name the winner and the
    // loser.
    const qint64 owner = *m_store.device("VSM-3005")->ownerId;
    bool claimed = true;
    // The return value says that the store could carry out the request, and `claimed` says whether
    // the account now owns the device. A claim by the loser works as a call but leaves the owner
    // unchanged; one by the present owner counts as claimed.
    QVERIFY(m_store.claim("VSM-3005", owner == a ? b : a, &claimed));
    QVERIFY(!claimed);
    QVERIFY(m_store.claim("VSM-3005", owner, &claimed));
    QVERIFY(claimed);
    bool changed = false;
    // Lets the meter go again, so that VSM-3005 ends the test without an owner, as it began.
    QVERIFY(m_store.release(owner, "VSM-3005", &changed));
    QVERIFY(changed);
    QVERIFY(!m_store.device("VSM-3005")->ownerId);
}

void TestService::secondServiceOnOneDatabase() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString certs = HttpsTestServer::certificateDirectory();
    // Both processes get the same database file but port 0, so the second can fail over the
    // database and not over an occupied port.
    const QStringList arguments = {
        "--listen", "127.0.0.1:0",         "--cert", certs + "/server.pem",
        "--key",    certs + "/server.key", "--db",   dir.filePath("one.sqlite"),
        "--demo"};
    QProcess first;
    first.start(QStringLiteral(VELMORA_SERVICE_BINARY), arguments);
    QVERIFY(first.waitForStarted(10000));
    // Stops the child process even when a check returns early: first by asking, then by force if
    // it has not ended after five seconds.
    const auto stop = qScopeGuard([&first] {
        first.terminate();
        if (!first.waitForFinished(5000))
            first.kill();
    });
    // Waits for the first line of output, or for the process to end, so that a service that failed
    // to start does not cost the full 30 seconds. The second process may start only after this
    // line, when the first has its database open.
    QTRY_VERIFY_WITH_TIMEOUT(first.canReadLine() || first.state() != QProcess::Running, 30000);
    QVERIFY(first.readLine().startsWith("Listening on https://127.0.0.1:"));

    QProcess second;
    QElapsedTimer elapsed;
    elapsed.start();
    second.start(QStringLiteral(VELMORA_SERVICE_BINARY), arguments);
    QVERIFY(second.waitForFinished(20000));
    // The second process has to give up quickly instead of waiting for the first to let go of the
    // file.
    QVERIFY(elapsed.elapsed() < 10000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY(second.exitCode() != 0);
    // Nothing on standard output means that it did not announce an address; the reason is on
    // standard error.
    QVERIFY(second.readAllStandardOutput().isEmpty());
    const QByteArray message = second.readAllStandardError();
    QVERIFY2(message.contains("in use by another process"), message.constData());
    QCOMPARE(first.state(), QProcess::Running);

    // A store of this process is refused the same way.
    Store again;
    QString error;
    QVERIFY(!again.open(dir.filePath("one.sqlite"), &error));
    // Tells "in use" apart from other reasons for which open can fail.
    QVERIFY(again.inUse());
}

// --silent-meter on the command line: a malformed value stops the service with exit code 2 and
// a message naming the option; well-formed ones (several, and one that --demo's default yields
// to) let it start.
void TestService::silentMeterOption_data() {
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("exitCode"); // -1: starts
    QTest::newRow("demo's") << QStringList{"VSM-1004:600:240"} << -1;
    // The second value is the longest silence allowed, 599 of 600 seconds, which leaves one second
    // measured in each cycle; a silence as long as the cycle is refused below.
    QTest::newRow("two meters") << QStringList{"VSM-1004:10:1", "VSM-1001:600:599"} << -1;
    QTest::newRow("no numbers") << QStringList{"VSM-1004"} << 1;
    QTest::newRow("one number") << QStringList{"VSM-1004:600"} << 1;
    QTest::newRow("FOR = EVERY") << QStringList{"VSM-1004:600:600"} << 1;
    QTest::newRow("FOR zero") << QStringList{"VSM-1004:600:0"} << 1;
    QTest::newRow("negative") << QStringList{"VSM-1004:-600:240"} << 1;
    QTest::newRow("not a number") << QStringList{"VSM-1004:ten:1"} << 1;
    QTest::newRow("no serial") << QStringList{":600:240"} << 1;
    // Both values are fine on their own; a second entry for the same meter is what gets refused.
    QTest::newRow("twice for a meter") << QStringList{"VSM-1004:600:240", "VSM-1004:60:1"} << 1;
}

void TestService::silentMeterOption() {
    QFETCH(QStringList, values);
    QFETCH(int, exitCode);
    const QString certs = HttpsTestServer::certificateDirectory();
    // SQLite keeps a ":memory:" database inside the process, so the rows leave no file behind and
    // cannot block each other.
    QStringList arguments = {
        "--listen", "127.0.0.1:0", "--cert", certs + "/server.pem", "--key", certs + "/server.key",
        "--db",     ":memory:",    "--demo"};
    // The option is repeated for each value, not given once with a list.
    for (const QString &value : values)
        arguments << "--silent-meter" << value;
    QProcess service;
    service.start(QStringLiteral(VELMORA_SERVICE_BINARY), arguments);
    QVERIFY(service.waitForStarted(10000));
    const auto stop = qScopeGuard([&service] {
        service.terminate();
        if (!service.waitForFinished(5000))
            service.kill();
    });
    // A negative exit code in the table means that the service should start. It then runs until
    // stopped, so this branch checks the first line and leaves the ending to the guard.
    if (exitCode < 0) {
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine() || service.state() != QProcess::Running,
                                 30000);
        QVERIFY(service.readLine().startsWith("Listening on https://127.0.0.1:"));
        return;
    }
    QVERIFY(service.waitForFinished(20000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), exitCode);
    // A refused option must stop the program before it listens, so no address may have been
    // printed.
    QVERIFY(service.readAllStandardOutput().isEmpty());
    const QByteArray message = service.readAllStandardError();
    QVERIFY2(message.contains("velmora-service: --silent-meter"), message.constData());
}

// --clock-start: the service's clock starts at the moment given and runs on from there, as its
// Date header shows; anything but a date and a time of day stops it with exit code 1.
void TestService::clockStartOption_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QDateTime>("start"); // invalid: refused
    QTest::newRow("local time") << "2026-12-15T02:00:00"
                                << QDateTime(QDate(2026, 12, 15), QTime(2, 0));
    // With a "Z" the moment is UTC, while the row above, without any suffix, is read as the
    // machine's local time.
    QTest::newRow("UTC") << "2026-12-15T01:00:00Z"
                         << QDateTime(QDate(2026, 12, 15), QTime(1, 0), QTimeZone::utc());
    // 23:30 at five hours ahead of UTC is 18:30 UTC on the same day.
    QTest::newRow("offset") << "2027-03-28T23:30:00+05:00"
                            << QDateTime(QDate(2027, 3, 28), QTime(18, 30), QTimeZone::utc());
    // A default QDateTime is invalid, which marks the row as one that the service must refuse.
    QTest::newRow("a date alone") << "2026-12-15" << QDateTime();
    QTest::newRow("month 13") << "2026-13-01T00:00:00" << QDateTime();
    QTest::newRow("words") << "tonight" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestService::clockStartOption() {
    QFETCH(QString, value);
    QFETCH(QDateTime, start);
    const QString certs = HttpsTestServer::certificateDirectory();
    const QStringList arguments = {"--listen",      "127.0.0.1:0",
                                   "--cert",        certs + "/server.pem",
                                   "--key",         certs + "/server.key",
                                   "--db",          ":memory:",
                                   "--clock-start", value};
    QProcess service;
    service.start(QStringLiteral(VELMORA_SERVICE_BINARY), arguments);
    QVERIFY(service.waitForStarted(10000));
    const auto stop = qScopeGuard([&service] {
        service.terminate();
        if (!service.waitForFinished(5000))
            service.kill();
    });
    if (!start.isValid()) {
        QVERIFY(service.waitForFinished(20000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 1);
        const QByteArray message = service.readAllStandardError();
        QVERIFY2(message.contains("velmora-service: --clock-start"), message.constData());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine() || service.state() != QProcess::Running, 30000);
    // Captures the port: it was asked for as 0, so this line is the only place where the test can
    // learn the real number.
    static const QRegularExpression listening(QStringLiteral("^Listening on https://[^:]+:(\\d+)"));
    const QRegularExpressionMatch match = listening.match(QString::fromUtf8(service.readLine()));
    QVERIFY(match.hasMatch());
    // Sent without a token, so 401 is the expected answer. That is enough, because the Date header
    // comes with refusals too and no account has to exist in this database.
    const Exchange answer = sendTo(quint16(match.captured(1).toUInt()), "POST", "/get_location",
                                   R"({"device_id":"VSM-0000"})");
    QCOMPARE(answer.status, 401);
    QDateTime read = QLocale::c().toDateTime(QString::fromLatin1(answer.date),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    read.setTimeZone(QTimeZone::utc());
    QVERIFY2(read.isValid(), answer.date.constData());
    // Seconds after the start (the time it took to start and answer), never before it.
    const qint64 after = start.secsTo(read);
    QVERIFY2(after >= 0 && after < 60, qPrintable(QString::number(after)));
}

QTEST_MAIN(TestService)
#include "tst_service.moc"
