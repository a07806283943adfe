#include "base/protocol/https_exchange.h"
#include "base/protocol/tls_buffers.h"
#include "base/settings.h"
#include "helpers/api_rest.h"
#include "https_test_server.h"

#include <QPointer>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <functional>
#include <memory>
#include <optional>

namespace {
// Starts an operation and waits (on the event loop) for its result.
template<typename R>
std::optional<R> await(const std::function<void(ApiRest::Callback<R>)> &start, int ms = 15000) {
    // The callback holds its own share of the result. If the wait ends first, a late answer writes
    // to memory that is still alive and not to a stack frame that has gone.
    auto result = std::make_shared<std::optional<R>>();
    start([result](const R &r) { *result = r; });
    (void)QTest::qWaitFor([&] { return result->has_value(); }, ms);
    // Empty when the time ran out, so callers must test for a value before they look at the result
    // itself.
    return *result;
}

// Asks for readings and checks the outcome: an empty `error` expects the empty list, any other
// a failure described so.
void expectEmptyListOr(const QString &error) {
    // The ApiRest object is a temporary that is gone when the lambda returns, while the request
    // carries on. Asking for one reading also selects the 64 KiB cap that several expected texts
    // quote.
    const auto result =
        await<ListResult>([](auto done) { ApiRest().getDeviceData("t", "d", 1, nullptr, done); });
    // A failed check in here returns only from this helper. A test that goes on afterwards has to
    // ask Qt Test whether it has already failed.
    QVERIFY(result.has_value());
    if (error.isEmpty()) {
        QVERIFY2(result->isOk(), result->isOk() ? "" : qPrintable(result->error().description));
        QCOMPARE(result->value().size(), size_t(0));
    } else {
        QVERIFY(!result->isOk());
        QCOMPARE(result->error().description, error);
    }
}

// Starts operation number `operation` of ApiRest, as requestBytes' table numbers them (8: a
// card's one reading); `done` gets the error, or an empty text when there is a result.
void startOperation(int operation, const std::function<void(const QString &)> &done) {
    const ApiRest api;
    const QString token = QStringLiteral("tok-123");
    // An object answer, or an account answer (a login's, a registration's).
    const auto object = [done](const auto &r) {
        done(r.isOk() ? QString() : r.error().description);
    };
    const auto list = [done](const ListResult &r) {
        done(r.isOk() ? QString() : r.error().description);
    };
    const QString fullName = QStringLiteral("Ana Peña");
    switch (operation) {
    case 0:
        return api.sendLoginInformation("ana@x.mx", "pw", nullptr, object);
    case 1:
        return api.sendSigninInformation("ana", "pw", fullName, "5/Marzo/1990", "", nullptr,
                                         object);
    case 2:
        return api.getListDevices(token, "key-1", nullptr, object);
    case 3:
        return api.getDeviceInformation(token, "SN-9", "ana", nullptr, object);
    case 4:
        return api.registerDevice(token, "SN-9", "bob", "key-1", fullName, "Sonometro", nullptr,
                                  object);
    case 5:
        return api.getDevicesLastLocation(token, "SN-9", nullptr, object);
    case 6:
        return api.getDeviceData(token, "SN-9", 1000, nullptr, list);
    case 7:
        return api.removeDevice(token, "SN-9", "key-1", nullptr, list);
    case 8:
        return api.getDeviceData(token, "SN-9", 1, nullptr, list);
    }
}

// Runs an operation to its end: its error, or an empty text.
std::optional<QString> runOperation(int operation, int ms = 15000) {
    // Shared with the callback for the same reason as in await: the answer may come after this
    // function has given up.
    auto error = std::make_shared<std::optional<QString>>();
    startOperation(operation, [error](const QString &e) { *error = e; });
    (void)QTest::qWaitFor([&] { return error->has_value(); }, ms);
    return *error;
}

// Written in lower case because the test lowers a received name before it looks it up. A header
// that the HTTP layer starts to add must be listed here, or the request test fails.
const QSet<QByteArray> kClientAddedHeaders = {
    "host", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};
} // namespace

// The slots run in the order of declaration, and all but the certificate and connection failure
// tests talk to the one server held as a member.
class TestApiRest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void requestBytes_data();
    void requestBytes();
    void loginEscapesJson();
    void answersOverHttps_data();
    void answersOverHttps();
    void eachCallHasItsOwnConnection();
    void connectionClosedThoughTheServiceKeepsIt();
    void waitingConnectionGivesTlsBuffersBack_data();
    void waitingConnectionGivesTlsBuffersBack();
    void headerThatWouldSplitTheRequestIsRefused();
    void answersAsSentOnTheWire_data();
    void answersAsSentOnTheWire();
    void untrustedCertificateFails_data();
    void untrustedCertificateFails();
    void connectionThatCannotBeMadeFails_data();
    void connectionThatCannotBeMadeFails();
    void resultForReceiverThatHasGoneIsDropped();
    void eachOperationHasItsCap_data();
    void eachOperationHasItsCap();
    void drippedAnswerEndsAtTheDeadline_data();
    void drippedAnswerEndsAtTheDeadline();
    void answerMustArriveWhole_data();
    void answerMustArriveWhole();

private:
    // Lives for the whole run, so what one test scripts or causes can still be there in the next.
    // That is why requests are cleared before each test and connections are counted as
    // differences.
    HttpsTestServer m_server;
};

// The test CA must be trusted before the first connection is made, and the base address is read
// only once the server listens. If listening fails, the check stops here and the tests don't run.
void TestApiRest::initTestCase() {
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    AppSettings::current().serviceBase = m_server.baseUrl();
}

// Qt Test calls this before each test function and again before each row of a table, so a count of
// requests concerns the current row alone.
void TestApiRest::init() {
    m_server.clearRequests();
    m_server.setHandler({});
}

// The bodies are compared byte for byte, so the order of the keys and the raw UTF-8 of ñ belong to
// what is checked. The operation numbers are those of startOperation.
void TestApiRest::requestBytes_data() {
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QByteArray>("body");

    // Login and sign-in run before there is a token, so the header that carries it must be absent
    // from them and present in the rest.
    QTest::newRow("login") << 0 << QByteArray("/api/login") << false
                           << QByteArray(R"({"username_or_email":"ana@x.mx","password":"pw"})");
    QTest::newRow("signin")
        << 1 << QByteArray("/api/signin") << false
        << QByteArray(
               R"({"username":"ana","password":"pw","name":"Ana Peña","birth":"5/Marzo/1990","email":""})");
    QTest::newRow("list devices") << 2 << QByteArray("/list_devices") << true
                                  << QByteArray(R"({"userDeviceData":"key-1"})");
    QTest::newRow("device information") << 3 << QByteArray("/get_device") << true
                                        << QByteArray(R"({"device_id":"SN-9","user_name":"ana"})");
    QTest::newRow("register device")
        << 4 << QByteArray("/add_device") << true
        << QByteArray(
               R"({"device_id":"SN-9","userOwner":"bob","name":"Ana Peña","userDeviceData":"key-1","type":"Sonometro"})");
    QTest::newRow("last location")
        << 5 << QByteArray("/get_location") << true << QByteArray(R"({"device_id":"SN-9"})");
    QTest::newRow("readings, rango a JSON integer")
        << 6 << QByteArray("/get_data") << true
        << QByteArray(R"({"device_id":"SN-9","rango":1000})");
    QTest::newRow("remove device")
        << 7 << QByteArray("/remove_devices") << true
        << QByteArray(R"({"device_id":"SN-9","userDeviceData":"key-1"})");
}

void TestApiRest::requestBytes() {
    QFETCH(int, operation);
    QFETCH(QByteArray, path);
    QFETCH(bool, withToken);
    QFETCH(QByteArray, body);

    // An empty object is no list, so the operations that expect one end in an error. That doesn't
    // matter here: the callback comes in either case, and only the request is examined.
    m_server.setAnswer(path, ScriptedAnswer::json("{}"));
    const QString token = QStringLiteral("tok-123");
    bool done = false;
    startOperation(operation, [&done](const QString &) { done = true; });
    QTRY_VERIFY(done);

    // Exactly one request, so an operation may neither repeat itself nor ask for something else
    // first.
    QCOMPARE(m_server.requests().size(), 1);
    const RecordedRequest request = m_server.requests().constFirst();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, path);
    QCOMPARE(request.body, body);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
    QCOMPARE(request.hasHeader("x-access-token"), withToken);
    if (withToken)
        QCOMPARE(request.header("x-access-token"), token.toUtf8());
    // Works as a list of permitted names: a header that is not known here fails the test and names
    // itself. Names are lowered first because their case carries no meaning in HTTP.
    for (const auto &[name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        QVERIFY2(lower == "content-type" || lower == "x-access-token" ||
                     kClientAddedHeaders.contains(lower),
                 name.constData());
    }
}

void TestApiRest::loginEscapesJson() {
    // A 401 leaves the login without a result whatever the body, so the test needs no valid
    // account in its answer.
    m_server.setAnswer("/api/login", ScriptedAnswer::json("{}", 401));
    const auto result = await<AccountResult>([](auto done) {
        // The name a"b\c must go out as a\"b\\c. The null QString given as the password must
        // become an empty JSON string and not the JSON null.
        ApiRest().sendLoginInformation(QStringLiteral("a\"b\\c"), QString(), nullptr, done);
    });
    QVERIFY(result && result->isOk());
    QVERIFY(!result->value().has_value()); // 401: no result
    QCOMPARE(m_server.requests().constFirst().body,
             QByteArray(R"({"username_or_email":"a\"b\\c","password":""})"));
}

void TestApiRest::answersOverHttps_data() {
    // The rows repeat some cases of the protocol tests, this time through the real connection, to
    // show that status, content type and body reach the judgement unchanged.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    // The result written as compact JSON, or the word none for a success without a result. Ignored
    // where ok is false.
    QTest::addColumn<QString>("result");

    QTest::newRow("list devices 500 object is the result")
        << QByteArray("/list_devices") << 500 << QByteArray("application/json")
        << QByteArray(R"({"message":"boom"})") << true << QStringLiteral(R"({"message":"boom"})");
    QTest::newRow("list devices 404 null gives no result")
        << QByteArray("/list_devices") << 404 << QByteArray("application/json")
        << QByteArray("null") << true << QStringLiteral("none");
    QTest::newRow("readings 200 empty array")
        << QByteArray("/get_data") << 200 << QByteArray("application/json") << QByteArray("[]")
        << true << QStringLiteral("[]");
    QTest::newRow("readings 404 object becomes one element")
        << QByteArray("/get_data") << 404 << QByteArray("application/json")
        << QByteArray(R"({"message":"x"})") << true << QStringLiteral(R"([{"message":"x"}])");
    QTest::newRow("readings 404 null fails")
        << QByteArray("/get_data") << 404 << QByteArray("application/json") << QByteArray("null")
        << false << QString();
    QTest::newRow("login 200 empty array fails")
        << QByteArray("/api/login") << 200 << QByteArray("application/json") << QByteArray("[]")
        << false << QString();
    QTest::newRow("login 401 gives no result")
        << QByteArray("/api/login") << 401 << QByteArray("application/json")
        << QByteArray(R"({"token":"t"})") << true << QStringLiteral("none");
    // The letter a is written as \x61 on purpose: after \xb1 a plain a would be read as one more
    // hexadecimal digit of the same escape.
    QTest::newRow("json without charset is utf-8")
        << QByteArray("/api/login") << 200 << QByteArray("application/json")
        << QByteArray("{\"name\":\"Pe\xc3\xb1\x61\"}") << true
        << QStringLiteral("{\"name\":\"Peña\"}");
    QTest::newRow("latin-1 named is latin-1")
        << QByteArray("/api/login") << 200 << QByteArray("application/json; charset=iso-8859-1")
        << QByteArray("{\"name\":\"Pe\xf1\x61\"}") << true << QStringLiteral("{\"name\":\"Peña\"}");
    QTest::newRow("charset utf-8 decodes")
        << QByteArray("/api/login") << 200 << QByteArray("application/json; charset=utf-8")
        << QByteArray("{\"name\":\"Pe\xc3\xb1\x61\"}") << true
        << QStringLiteral("{\"name\":\"Peña\"}");
    QTest::newRow("invalid utf-8 fails")
        << QByteArray("/api/login") << 200 << QByteArray("application/json; charset=utf-8")
        << QByteArray("{\"name\":\"\xff\"}") << false << QString();
    // Neither a content type nor a body is given, so the failure comes from parsing empty text and
    // not from the transfer, which counts as whole.
    QTest::newRow("status 204 on an object answer fails (empty body)")
        << QByteArray("/get_location") << 204 << QByteArray() << QByteArray() << false << QString();
}

void TestApiRest::answersOverHttps() {
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, result);

    m_server.setAnswer(path, ScriptedAnswer::json(body, status, contentType));
    const ApiRest api;
    std::optional<bool> gotOk;
    QString got;
    auto onObject = [&](const auto &r) {
        gotOk = r.isOk();
        if (r.isOk())
            got = r.value() ? QString::fromStdString(r.value()->dump()) : QStringLiteral("none");
    };
    auto onList = [&](const ListResult &r) {
        gotOk = r.isOk();
        if (r.isOk())
            got = QString::fromStdString(Json(r.value()).dump());
    };
    if (path == "/api/login")
        api.sendLoginInformation("u", "p", nullptr, onObject);
    else if (path == "/list_devices")
        api.getListDevices("t", "k", nullptr, onObject);
    else if (path == "/get_location")
        api.getDevicesLastLocation("t", "d", nullptr, onObject);
    else
        api.getDeviceData("t", "d", 1, nullptr, onList);
    QTRY_VERIFY(gotOk.has_value());
    QCOMPARE(*gotOk, ok);
    if (ok)
        QCOMPARE(got, result);
}

void TestApiRest::eachCallHasItsOwnConnection() {
    m_server.setAnswer("/get_data", ScriptedAnswer::json("[]"));
    // The server goes on counting from earlier tests, so only the growth since this point says
    // anything.
    const int before = m_server.connectionCount();
    int answers = 0;
    for (int i = 0; i < 3; ++i)
        ApiRest().getDeviceData("t", "d", 1, nullptr, [&](const ListResult &) { ++answers; });
    // All three calls were started before the event loop ran again, so they are under way
    // together. Connections shared between them would give a growth of fewer than three.
    QTRY_COMPARE(answers, 3);
    QCOMPARE(m_server.connectionCount() - before, 3);
}

// The client closes each connection once the answer is read, even when the service would keep
// it open for another request.
void TestApiRest::connectionClosedThoughTheServiceKeepsIt() {
    ScriptedAnswer kept = ScriptedAnswer::json("[]");
    // The server leaves the connection open after its answer, so if the number of open connections
    // drops to zero, it was the client that closed it.
    kept.keepAlive = true;
    m_server.setAnswer("/get_data", kept);
    const int before = m_server.connectionCount();
    for (int i = 0; i < 2; ++i) {
        const auto result = await<ListResult>(
            [](auto done) { ApiRest().getDeviceData("t", "d", 1, nullptr, done); });
        QVERIFY(result && result->isOk());
        // Waited for inside the loop, so the second call begins with no connection left that it
        // could reuse. The wait is needed because the server learns of a close through the event
        // loop.
        QTRY_COMPARE(m_server.openConnections(), 0);
    }
    QCOMPARE(m_server.connectionCount() - before, 2);
}

// Once the service's session ticket has been read, a connection waiting for its answer gives
// OpenSSL's idle buffers back; what is sent and answered afterwards still arrives whole. Under
// VELMORA_ASSUME_OTHER_QT=1 (as CTest also runs it) the buffers are left alone, and the same
// exchanges still succeed.
void TestApiRest::waitingConnectionGivesTlsBuffersBack_data() {
    // The sizes lie far below and far above the 16 KiB that one TLS record can hold, so buffers
    // have to work again for many records after they were given back. The delay is how long the
    // server holds the answer.
    QTest::addColumn<int>("requestBytes");
    QTest::addColumn<int>("answerBytes");
    QTest::addColumn<int>("delayMs");

    QTest::newRow("short answer held back") << 40 << 2 << 3000;
    QTest::newRow("long request, long answer held back") << 312 * 1024 << 256 * 1024 << 3000;
    // With no delay there is no waiting period in which a release could be demanded, so this row
    // checks only that the exchange is intact.
    QTest::newRow("long answer at once") << 40 << 256 * 1024 << 0;
}

void TestApiRest::waitingConnectionGivesTlsBuffersBack() {
    QFETCH(int, requestBytes);
    QFETCH(int, answerBytes);
    QFETCH(int, delayMs);
    const bool otherQt = qEnvironmentVariableIntValue("VELMORA_ASSUME_OTHER_QT") != 0;
    // When the variable pretends that another Qt is in use, enabling must be refused. Otherwise a
    // refusal means that this build has nothing to test, and the row is skipped.
    if (otherQt)
        QVERIFY(!TlsBuffers::enable());
    else if (!TlsBuffers::enable())
        QSKIP("this build or TLS backend leaves OpenSSL's buffers as they are");

    // Builds a recognisable pattern of an exact length. For 40 bytes the alphabet of 36 characters
    // is repeated 40 / 36 + 1 = 2 times and the 72 characters are cut to 40.
    const auto filler = [](int bytes) {
        const QByteArray alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
        return alphabet.repeated(bytes / alphabet.size() + 1).left(bytes);
    };
    const QByteArray sent = filler(requestBytes);
    ScriptedAnswer answer;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    answer.body = filler(answerBytes);
    answer.delayMs = delayMs;
    m_server.setAnswer("/held", answer);

    HttpsExchange::Request request;
    request.url = m_server.baseUrl().resolved(QUrl(QStringLiteral("/held")));
    request.body = sent;
    // Has to stay above the largest answer of the table, 256 KiB, or the cap would end the
    // exchange.
    request.maxAnswerBytes = 1024 * 1024;
    request.timeoutMs = 15000;
    std::optional<Transfer> transfer;
    RawAnswer received;
    // Declared after the two variables that the callback writes to, so it is destroyed before them
    // when the test returns.
    QObject holder;
    // The counter covers the whole process and not this exchange, so only its change can be
    // judged.
    const quint64 releasedBefore = TlsBuffers::released();
    // The request is moved into the exchange and can't be read afterwards; the separate copy in
    // sent is what the server's record is compared with.
    auto *exchange = new HttpsExchange(
        std::move(request),
        [&](const Transfer &t, RawAnswer raw) {
            transfer = t;
            received = std::move(raw);
        },
        &holder);
    exchange->start();

    // The release must be seen at least half a second before the answer is due, within 2500 ms of
    // a delay of 3000. The check that no transfer has ended yet proves it happened during the
    // wait.
    if (delayMs > 0 && !otherQt) {
        QTRY_VERIFY_WITH_TIMEOUT(TlsBuffers::released() > releasedBefore, delayMs - 500);
        QVERIFY(!transfer);
    }
    QTRY_VERIFY_WITH_TIMEOUT(transfer.has_value(), 15000);
    // The failure and the status come first, so a broken exchange is reported as such and not as a
    // body of the wrong size.
    QCOMPARE(transfer->failure, Transfer::Failure::None);
    QCOMPARE(received.status, 200);
    QCOMPARE(received.body.size(), answer.body.size());
    QVERIFY(received.body == answer.body);
    QCOMPARE(m_server.requestsTo("/held").size(), 1);
    QVERIFY(m_server.requestsTo("/held").constFirst().body == sent);
    // Refused at the start, the release must also not have happened in the course of the exchange.
    if (otherQt)
        QCOMPARE(TlsBuffers::released(), releasedBefore);
}

void TestApiRest::headerThatWouldSplitTheRequestIsRefused() {
    m_server.setAnswer("/get_data", ScriptedAnswer::json("[]"));
    const auto result = await<ListResult>([](auto done) {
        // Sent as it is, the line break in the token would end its header and make the rest a
        // header of its own. The call must fail, and the server must not see a request at all.
        ApiRest().getDeviceData(QStringLiteral("t\r\nx-injected: 1"), "d", 1, nullptr, done);
    });
    QVERIFY(result && !result->isOk());
    QVERIFY(m_server.requests().isEmpty());
}

// Answers written byte for byte: how the client reads HTTP's framing.
void TestApiRest::answersAsSentOnTheWire_data() {
    // A row holds the complete answer, status line included, so the server adds nothing and the
    // client's reading of it is what is tested.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("error"); // empty: the answer is the empty list

    // A head without its closing blank line, so that each row can add the framing headers it needs
    // before it ends the head itself.
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    // The interim head ends with a blank line of its own. It must be skipped, and the 200 that
    // follows is the answer.
    QTest::newRow("an interim 100 Continue first")
        << "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\n[]" << QString();
    QTest::newRow("lines ended by LF alone")
        << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\n[]") << QString();
    // The two chunks of one byte each join to []. The extension after the semicolon and the
    // trailer line after the final chunk are read past and leave nothing in the body.
    QTest::newRow("chunks with an extension, and a trailer")
        << ok + "Transfer-Encoding: chunked\r\n\r\n1;x=y\r\n[\r\n1\r\n]\r\n0\r\nX-T: 1\r\n\r\n"
        << QString();
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n")
                              << QStringLiteral("the service's answer is not HTTP");
    QTest::newRow("headers over 64 KiB")
        << ok + "X-Long: " + QByteArray(70000, 'a') + "\r\n\r\n"
        << QStringLiteral("the answer's headers are larger than 64 KiB");
    QTest::newRow("a chunk size that is not hexadecimal")
        << ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n[]\r\n0\r\n\r\n"
        << QStringLiteral("the answer's chunked body is malformed");
    // The chunk announces 2 bytes and [] fills them, so xx stands where the line end is due.
    // Accepting it would mean losing track of where chunks begin.
    QTest::newRow("chunk data not followed by its line end")
        << ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n[]xx\r\n0\r\n\r\n"
        << QStringLiteral("the answer's chunked body is malformed");
    // No body is sent at all, so the refusal has to come from the declared length alone, before
    // anything is read or stored.
    QTest::newRow("a declared length over the cap")
        << ok + "Content-Length: 40000000\r\n\r\n"
        << QStringLiteral("the answer is larger than 64 KiB");
    // Three bytes follow, enough for either length, so neither value can be ruled out by waiting.
    // The disagreement itself is the error.
    QTest::newRow("two different lengths")
        << ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n[] "
        << QStringLiteral("the answer's Content-Length is not a single number");
    QTest::newRow("switching protocols unasked")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n")
        << QStringLiteral("the service switched protocols unasked");

    // Interim answers and trailers are bounded: none can keep a request alive for ever.
    const QByteArray interim = "HTTP/1.1 102 Processing\r\n\r\n";
    const QByteArray whole = ok + "Content-Length: 2\r\n\r\n[]";
    // Eight is the last permitted number, and the real answer behind them must still be read. The
    // next row goes far beyond it.
    QTest::newRow("eight interim answers") << interim.repeated(8) + whole << QString();
    QTest::newRow("endless interim answers")
        << interim.repeated(5000) + whole
        << QStringLiteral("the service sent more than 8 interim answers");
    // One such head takes 14,036 bytes and would pass by itself, and five are fewer than eight.
    // Together they make 70,180 bytes, over the 65,536 allowed, so the heads must be added up.
    QTest::newRow("interim answers whose heads pass 64 KiB together")
        << (interim.chopped(2) + "X-Pad: " + QByteArray(14000, 'p') + "\r\n\r\n").repeated(5) +
               whole
        << QStringLiteral("the answer's headers are larger than 64 KiB");
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n";
    // One line is 17 bytes, so 800 of them make 13,600, under the limit of 16,384. The body is
    // already complete at this point, and the trailer must still be read to its end.
    QTest::newRow("a trailer within 16 KiB")
        << chunked + QByteArray("X-T: 1234567890\r\n").repeated(800) + "\r\n"
        << QString();
    QTest::newRow("endless trailer lines")
        << chunked + QByteArray("X-T: 1234567890\r\n").repeated(100000) + "\r\n"
        << QStringLiteral("the answer's trailer is larger than 16 KiB");

    // Framing as strict as RFC 9112.
    QTest::newRow("a folded header line")
        << ok + "X-Folded: a\r\n b\r\nContent-Length: 2\r\n\r\n[]"
        << QStringLiteral("the answer's headers hold a folded line");
    // Joined to the line before it, the fold would give a valid length of 2 and a good answer. It
    // is refused all the same, whichever character begins the continued line.
    QTest::newRow("a header line folded with a tab")
        << ok + "Content-Length:\r\n\t2\r\n\r\n[]"
        << QStringLiteral("the answer's headers hold a folded line");
    QTest::newRow("chunked in capitals")
        << ok + "Transfer-Encoding: CHUNKED\r\n\r\n2\r\n[]\r\n0\r\n\r\n"
        << QString();
    QTest::newRow("a blank before a chunk extension")
        << ok + "Transfer-Encoding: chunked\r\n\r\n2 ;x=y\r\n[]\r\n0\r\n\r\n"
        << QString();
    // The chunked body built here is correct, so a row can fail only through the value of its
    // header.
    const auto coding = [&](const QByteArray &transferEncoding) {
        return ok + "Transfer-Encoding: " + transferEncoding + "\r\n\r\n2\r\n[]\r\n0\r\n\r\n";
    };
    const QString notChunkedAlone =
        QStringLiteral("the answer's Transfer-Encoding is not chunked alone (%1)");
    // A search for the word inside the value would accept this one; the value has to be the
    // coding's name as a whole.
    QTest::newRow("a transfer coding that only contains chunked")
        << coding("notchunkedatall") << notChunkedAlone.arg("notchunkedatall");
    QTest::newRow("gzip before chunked")
        << coding("gzip, chunked") << notChunkedAlone.arg("gzip, chunked");
    // The text passed in carries a line break and so makes two headers. The expected message shows
    // that their values are joined by a comma before they are judged.
    QTest::newRow("chunked twice, in two headers")
        << coding("chunked\r\nTransfer-Encoding: chunked")
        << notChunkedAlone.arg("chunked, chunked");
    // The valid length beside it doesn't help: any transfer coding other than chunked alone is
    // refused.
    QTest::newRow("identity coding")
        << ok + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n[]"
        << notChunkedAlone.arg("identity");
    // Only the text of the size varies, while the two bytes of data and the final chunk are right.
    // Forms that a lenient number parser would accept as 2 must therefore fail by their spelling.
    const auto sized = [&](const QByteArray &size) {
        return ok + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n[]\r\n0\r\n\r\n";
    };
    const QString malformed = QStringLiteral("the answer's chunked body is malformed");
    QTest::newRow("chunk size 0x2") << sized("0x2") << malformed;
    QTest::newRow("chunk size +2") << sized("+2") << malformed;
    // Built by hand because it takes the place of the final chunk. Read as zero it would end the
    // body, so the sign alone has to make it malformed.
    QTest::newRow("chunk size -0") << ok + "Transfer-Encoding: chunked\r\n\r\n-0\r\n\r\n"
                                   << malformed;
    QTest::newRow("empty chunk size") << sized("") << malformed;
    QTest::newRow("chunk size with a blank before it") << sized(" 2") << malformed;
    // The value is still 2, so it is the number of digits that is limited. Fifteen hexadecimal
    // digits are 60 bits and fit a signed 64-bit number; sixteen may not.
    QTest::newRow("chunk size of 16 digits") << sized("0000000000000002") << malformed;
    QTest::newRow("chunk size of 15 digits") << sized("000000000000002") << QString();
    // The two bytes would be good JSON if the header were ignored. The header alone has the answer
    // refused, since the body can't be taken as it stands.
    QTest::newRow("a content coding not asked for")
        << ok + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n[]"
        << QStringLiteral("the answer's content is encoded (gzip), which the client did not "
                          "ask for");
    QTest::newRow("identity content coding")
        << ok + "Content-Encoding: identity\r\nContent-Length: 2\r\n\r\n[]" << QString();
}

void TestApiRest::answersAsSentOnTheWire() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, error);
    ScriptedAnswer answer;
    answer.raw = raw;
    m_server.setAnswer("/get_data", answer);
    // The raw answers meant to succeed carry [] as their body, so one helper serves both the good
    // and the failing rows.
    expectEmptyListOr(error);
}

void TestApiRest::untrustedCertificateFails_data() {
    // The identity is stored as a plain int, which Qt Test can hold without a metatype
    // declaration, and is turned back into the enum in the test.
    QTest::addColumn<int>("identity");
    QTest::newRow("certificate from an unknown CA") << int(HttpsTestServer::Identity::Untrusted);
    QTest::newRow("certificate for another host") << int(HttpsTestServer::Identity::OtherHost);
}

void TestApiRest::untrustedCertificateFails() {
    QFETCH(int, identity);
    // A server of its own with the bad certificate, so the shared one keeps the identity that the
    // other tests rely on.
    HttpsTestServer other{HttpsTestServer::Identity(identity)};
    QVERIFY(other.listen());
    // A good answer is ready, so a client that accepted the certificate would end in success and
    // be noticed.
    other.setAnswer("/api/login", ScriptedAnswer::json(R"({"token":"t"})"));
    const QUrl saved = AppSettings::current().serviceBase;
    AppSettings::current().serviceBase = other.baseUrl();
    const auto result = await<AccountResult>(
        [](auto done) { ApiRest().sendLoginInformation("u", "p", nullptr, done); });
    // Put back before the checks, because a failed check leaves the function and later tests would
    // go on talking to a server that no longer exists.
    AppSettings::current().serviceBase = saved;
    QVERIFY(result.has_value());
    QVERIFY(!result->isOk());
    QVERIFY(other.requests().isEmpty()); // nothing was sent over the refused connection
}

void TestApiRest::connectionThatCannotBeMadeFails_data() {
    // Both rows fail locally. They differ in how early: the second can't even create a socket.
    QTest::addColumn<bool>("outOfDescriptors");
    QTest::newRow("refused") << false; // Windows refuses it within the call
#ifdef Q_OS_UNIX
    QTest::newRow("no descriptor left") << true; // no socket at all, within the call
#endif
}

// A failure that comes at once still comes after the call has returned, as every other does.
void TestApiRest::connectionThatCannotBeMadeFails() {
    QFETCH(bool, outOfDescriptors);
#ifndef Q_OS_UNIX
    Q_UNUSED(outOfDescriptors)
#endif
    const QUrl saved = AppSettings::current().serviceBase;
    AppSettings::current().serviceBase = QUrl(QStringLiteral("https://127.0.0.1:1"));
    std::optional<ListResult> result;
    // Set only after the call has come back. A callback that runs earlier finds it false and so
    // marks itself as having come within the call.
    bool returned = false;
    bool calledWithinTheCall = false;
    const auto done = [&](const ListResult &answer) {
        calledWithinTheCall = !returned;
        result = answer;
    };
#ifdef Q_OS_UNIX
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The original limit is copied before it is lowered, to be restored once the call has
    // returned.
    const rlimit unlimited = limit;
    if (outOfDescriptors) {
        // The lowest free descriptor becomes the limit: the next one cannot be had.
        const int lowestFree = dup(0);
        QVERIFY(lowestFree >= 0);
        // Closed again so that only the number is kept; the limit, not an occupied descriptor, is
        // what stops the socket.
        close(lowestFree);
        limit.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
#endif
    ApiRest().getDeviceData("t", "d", 1, nullptr, done);
    returned = true;
#ifdef Q_OS_UNIX
    // Restored before the event loop runs again and before the checks on the result, since the
    // rest of the process also needs descriptors.
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &unlimited), 0);
#endif
    AppSettings::current().serviceBase = saved;

    QTRY_VERIFY(result.has_value());
    // Callers may rely on the callback coming after the call has returned, for instance to store
    // something first. That must hold even for failures known at once.
    QVERIFY(!calledWithinTheCall);
    QVERIFY(!result->isOk());
    QVERIFY(!result->error().description.isEmpty());
}

void TestApiRest::resultForReceiverThatHasGoneIsDropped() {
    ScriptedAnswer slow = ScriptedAnswer::json("[]");
    // Leaves time to destroy the receiver between the arrival of the request and the answer.
    slow.delayMs = 300;
    m_server.setAnswer("/get_data", slow);
    auto *receiver = new QObject;
    bool called = false;
    ApiRest().getDeviceData("t", "d", 1, receiver, [&](const ListResult &) { called = true; });
    // The receiver may be deleted only once the request has reached the server; earlier, the test
    // would not cover an answer that is already on its way.
    QTRY_COMPARE(m_server.requestsTo("/get_data").size(), 1);
    delete receiver;
    // Longer than the 300 ms of the answer's delay, so the answer had its chance to arrive before
    // the test concludes that the callback was dropped.
    QTest::qWait(800);
    QVERIFY(!called);
}

// Needed by the deadline table further down, which stores the request kind in a column.
Q_DECLARE_METATYPE(ApiRest::RequestKind)

void TestApiRest::eachOperationHasItsCap_data() {
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("empty"); // an answer of the operation's form
    QTest::addColumn<qint64>("cap");

    // The column is a qint64 and Qt Test demands the exact type, so the units are of that type and
    // so are their products.
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = 1024 * KiB;
    QTest::newRow("login") << 0 << QByteArray("/api/login") << QByteArray("{}") << 64 * KiB;
    QTest::newRow("signin") << 1 << QByteArray("/api/signin") << QByteArray("{}") << 64 * KiB;
    // About 150 bytes an entry: 10,000 meters fit.
    QTest::newRow("list devices") << 2 << QByteArray("/list_devices") << QByteArray("{}")
                                  << 8 * MiB;
    QTest::newRow("device information")
        << 3 << QByteArray("/get_device") << QByteArray("{}") << 64 * KiB;
    QTest::newRow("register device")
        << 4 << QByteArray("/add_device") << QByteArray("{}") << 64 * KiB;
    QTest::newRow("last location")
        << 5 << QByteArray("/get_location") << QByteArray("{}") << 64 * KiB;
    // Cases 6 and 8 use one path but different caps, 1 MiB here and 64 KiB in the last row, so the
    // number of readings asked for takes part in the choice.
    QTest::newRow("1000 readings") << 6 << QByteArray("/get_data") << QByteArray("[]") << MiB;
    QTest::newRow("remove device, answered with the list")
        << 7 << QByteArray("/remove_devices") << QByteArray("[]") << 8 * MiB;
    QTest::newRow("a card's one reading")
        << 8 << QByteArray("/get_data") << QByteArray("[]") << 64 * KiB;
}

// An answer as large as its operation's cap is read; one byte more fails, and says which cap.
void TestApiRest::eachOperationHasItsCap() {
    QFETCH(int, operation);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, empty);
    QFETCH(qint64, cap);
    for (const qint64 extra : {0, 1}) {
        // The valid JSON takes 2 bytes and blanks fill the rest, which JSON permits after a value.
        // For 64 KiB that is 65,534 blanks for a body of exactly 65,536 bytes, then one blank
        // more.
        m_server.setAnswer(path, ScriptedAnswer::json(empty + QByteArray(cap - 2 + extra, ' ')));
        // Allows far more time than usual, because the largest bodies are 8 MiB and pass through
        // TLS on both sides within this one process.
        const std::optional<QString> error = runOperation(operation, 60000);
        QVERIFY(error.has_value());
        QCOMPARE(
            *error,
            extra == 0
                ? QString()
                : QStringLiteral("the answer is larger than %1").arg(ApiProtocol::sizeText(cap)));
    }
}

void TestApiRest::drippedAnswerEndsAtTheDeadline_data() {
    QTest::addColumn<int>("operation");
    QTest::addColumn<ApiRest::RequestKind>("kind");
    QTest::addColumn<int>("dripMs");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<QString>("error"); // empty: the answer is read

    using K = ApiRest::RequestKind;
    // A byte every 20 ms: the head is read however it is cut into reads.
    QTest::newRow("a card's reading, a byte at a time, within the deadline")
        << 8 << K::Reading << 20 << ApiProtocol::kReadingLimits.deadlineMs << QString();
    // A byte every 200 ms keeps the 1 s inactivity limit from ever ending the request.
    QTest::newRow("a card's reading, dripped past the deadline")
        << 8 << K::Reading << 200 << 1500 << "no whole answer within 1.5 s";
    // The deadlines are shortened for the test and differ from row to row, so the text shows that
    // the limit of the right request kind was applied.
    QTest::newRow("1000 readings, dripped past the deadline")
        << 6 << K::Readings << 200 << 2000 << "no whole answer within 2 s";
    QTest::newRow("device list, dripped past the deadline")
        << 2 << K::DeviceList << 200 << 1000 << "no whole answer within 1 s";
}

// The inactivity limit restarts at every byte; the deadline does not.
void TestApiRest::drippedAnswerEndsAtTheDeadline() {
    QFETCH(int, operation);
    QFETCH(ApiRest::RequestKind, kind);
    QFETCH(int, dripMs);
    QFETCH(int, deadlineMs);
    QFETCH(QString, error);

    ScriptedAnswer dripped;
    // Both answers are 40 bytes long. At 20 ms a byte they take about 0.8 s, at 200 ms about 8 s,
    // far beyond each shortened deadline. Only the device list expects an object.
    dripped.raw = operation == 2 ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"
                                 : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]";
    dripped.dripMs = dripMs;
    m_server.setAnswer(operation == 2 ? "/list_devices" : "/get_data", dripped);
    // Connections an earlier test left behind (Wine tells the server of some closes late).
    const int openBefore = m_server.openConnections();
    // Kept so that the kind gets its own limits back afterwards; only the deadline is replaced,
    // the size cap stays.
    const RequestLimits limits = ApiRest::limits(kind);
    ApiRest::setLimits(kind, {limits.maxAnswerBytes, deadlineMs});
    // One second lies well above the 200 ms between two bytes, so inactivity can't be what ends
    // the dripped requests.
    ApiRest::setTransferTimeoutMs(1000);
    const std::optional<QString> got = runOperation(operation);
    // Both settings apply to the whole process and are put back before the first check, which
    // would leave the function on failure.
    ApiRest::setTransferTimeoutMs(ApiProtocol::kTransferTimeoutMs);
    ApiRest::setLimits(kind, limits);

    QVERIFY(got.has_value());
    QCOMPARE(*got, error);
    QTRY_VERIFY(m_server.openConnections() <= openBefore); // the client let the connection go
}

// Lets the table below store the way in which the server ends its answer.
Q_DECLARE_METATYPE(ScriptedAnswer::Ending)

void TestApiRest::answerMustArriveWhole_data() {
    // The ending says how the server closes, the sent column how much of the body goes out before
    // that. The two flags choose how the body's length is announced, if at all.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentEncoding");
    QTest::addColumn<ScriptedAnswer::Ending>("ending");
    QTest::addColumn<qint64>("sent"); // body bytes sent; -1: all of them
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("withoutLength");
    QTest::addColumn<QString>("error"); // empty: the answer is whole and read

    using E = ScriptedAnswer::Ending;
    // A JSON array padded to 1034 bytes: whatever part of it arrives is still valid JSON from
    // its 2nd byte on, so only the judgement of the transfer can tell a cut.
    const QByteArray body = "[]" + QByteArray(1032, ' ');
    const QByteArray plain;
    const QString declaresNoLength =
        QStringLiteral("the answer declares no length and the connection ended without the TLS "
                       "close alert, so a cut cannot be told from its end");
    QTest::newRow("whole, length declared")
        << 200 << body << plain << E::Complete << -1LL << false << false << QString();
    // The declared length was reached, and that proves the end by itself. A missing close alert
    // matters only where nothing else marks the end.
    QTest::newRow("whole, length declared, closed without the TLS alert")
        << 200 << body << plain << E::NoCloseAlert << -1LL << false << false << QString();
    QTest::newRow("whole, chunked")
        << 200 << body << plain << E::Complete << -1LL << true << false << QString();
    QTest::newRow("cut after 34 of 1034 bytes")
        << 200 << body << plain << E::Cut << 34LL << false << false
        << "the answer was cut short after 34 of 1034 bytes";
    // The 2 bytes are [], a complete and valid empty list. Judged by its JSON alone, this cut
    // answer would be taken for one without readings.
    QTest::newRow("cut after 2 bytes: whole JSON, longer length declared")
        << 200 << body << plain << E::Cut << 2LL << false << false
        << "the answer was cut short after 2 of 1034 bytes";
    QTest::newRow("cut, closed without the TLS alert")
        << 200 << body << plain << E::NoCloseAlert << 34LL << false << false
        << "the answer was cut short after 34 of 1034 bytes";
    // The object is 16 bytes and the blanks make 1016. Exactly the object arrives, so the message
    // would be readable, but the transfer is judged before status and body.
    QTest::newRow("error answer cut short")
        << 404 << R"({"message":"no"})" + QByteArray(1000, ' ') << plain << E::Cut << 16LL << false
        << false << "the answer was cut short after 16 of 1016 bytes";
    QTest::newRow("reset mid-body") << 200 << body << plain << E::Reset << 34LL << false << false
                                    << "the answer was cut short after 34 of 1034 bytes";
    // The head has arrived, so the text speaks of missing data and not of a missing answer. The
    // test's own timeout gives the 1 s.
    QTest::newRow("stalled right after the headers")
        << 200 << body << plain << E::Stall << 0LL << false << false << "no data for 1 s";
    QTest::newRow("stalled mid-body")
        << 200 << body << plain << E::Stall << 23LL << false << false << "no data for 1 s";
    QTest::newRow("chunked, no final chunk")
        << 200 << body << plain << E::Cut << 34LL << true << false
        << "the answer was cut short after 34 bytes, before its final chunk";
    // All 1034 bytes of data are there. Without the final chunk the client can't know that, so the
    // answer counts as cut like the shorter one above.
    QTest::newRow("chunked, all data but no final chunk")
        << 200 << body << plain << E::Cut << -1LL << true << false
        << "the answer was cut short after 1034 bytes, before its final chunk";
    QTest::newRow("chunked, no final chunk, closed without the TLS alert")
        << 200 << body << plain << E::NoCloseAlert << 34LL << true << false
        << "the answer was cut short after 34 bytes, before its final chunk";
    QTest::newRow("no length, closed without the TLS alert")
        << 200 << body << plain << E::NoCloseAlert << -1LL << false << true << declaresNoLength;
    // The close alert marks the end of a body that declares no length.
    QTest::newRow("no length, closed cleanly")
        << 200 << body << plain << E::Complete << -1LL << false << true << QString();
    // The 34 bytes are [] and blanks, and the clean close is the only end that such an answer can
    // have, so they are read as the empty list.
    QTest::newRow("no length, cut, closed cleanly")
        << 200 << body << plain << E::Cut << 34LL << false << true << QString();
    // Qt drops the length of a compressed answer it inflates itself and then takes a cut for
    // the end; the client asks for answers as they are, and sees the cut.
    // An encoding it did not ask for is refused at once, whole or cut.
    const QByteArray deflated = qCompress(body).mid(4); // the zlib stream alone
    const QString encoded = QStringLiteral(
        "the answer's content is encoded (deflate), which the client did not ask for");
    QTest::newRow("compressed answer") << 200 << deflated << QByteArray("deflate") << E::Complete
                                       << -1LL << false << false << encoded;
    // The encoding is refused when the headers are read, so the text is that of the whole answer
    // and says nothing of the cut. Dividing by 2LL gives the column its exact 64-bit type.
    QTest::newRow("compressed answer cut short")
        << 200 << deflated << QByteArray("deflate") << E::Cut << deflated.size() / 2LL << false
        << false << encoded;
}

// Every way an answer can fall short on the wire fails the request and says how; only a body
// that arrived whole is judged as an answer.
void TestApiRest::answerMustArriveWhole() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentEncoding);
    QFETCH(ScriptedAnswer::Ending, ending);
    QFETCH(qint64, sent);
    QFETCH(bool, chunked);
    QFETCH(bool, withoutLength);
    QFETCH(QString, error);

    ScriptedAnswer answer = ScriptedAnswer::json(body, status);
    // The header is added only where a row names an encoding, so the other rows are answered
    // without it.
    if (!contentEncoding.isEmpty())
        answer.headers.append({QByteArray("Content-Encoding"), contentEncoding});
    answer.ending = ending;
    answer.bodyBytesSent = sent;
    answer.chunked = chunked;
    answer.withoutLength = withoutLength;
    m_server.setAnswer("/get_data", answer);
    // A short timeout lets the stalled rows end after a second, and it is the time that their
    // expected text quotes.
    ApiRest::setTransferTimeoutMs(1000);
    expectEmptyListOr(error);
    ApiRest::setTransferTimeoutMs(ApiProtocol::kTransferTimeoutMs);
    // The helper's checks return only from the helper, so a failure there has to be asked for
    // before the test goes on.
    if (QTest::currentTestFailed())
        return;
    // The client asks for the body as it is. An answer that were compressed at its request might
    // be inflated on the way, and its declared length would no longer measure what arrived.
    QCOMPARE(m_server.requests().constFirst().header("Accept-Encoding"), QByteArray("identity"));
    // Whatever the outcome, the request must be released. Waiting for zero also keeps it from
    // running on into the next row.
    QTRY_COMPARE(ApiRest::requestsInFlight(), 0);
}

// As in the protocol tests, an event loop without a display is enough, and it is what drives both
// the client and the server.
QTEST_GUILESS_MAIN(TestApiRest)
#include "tst_api_rest.moc"
