// The service as a whole: refusals at the HTTP level, the Date header, its log, its store across
// restarts, a full worker pool, and the program's command line.
#include "service_test_case.h"

#include "demo_seed.h"
#include "http_answer.h"
#include "login_throttle.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>
namespace {
// velmora-service as a child process, with the test certificate and these further arguments;
// stopped when this goes.
class ServiceProcess final {
public:
    // Port 0 lets the system pick a free port, so several children can run side by side; a test
    // that needs the port reads it from the child's output. start() returns before the child is
    // up, so a test has to call waitForStarted() before it relies on the process.
    explicit ServiceProcess(const QStringList &arguments) {
        const QString certs = ServiceFixture::certificateDirectory();
        process.start(QStringLiteral(VELMORA_SERVICE_BINARY),
                      QStringList{"--listen", "127.0.0.1:0", "--cert", certs + "/server.pem",
                                  "--key", certs + "/server.key"} +
                          arguments);
    }
    // Asks the child to stop and gives it 5 seconds before killing it. For a child that has
    // already exited, as after a refused option, waitForFinished() returns false at once and
    // kill() finds nothing left to end. A failed check returns early from a test, and this is what
    // then stops the child.
    ~ServiceProcess() {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    Q_DISABLE_COPY_MOVE(ServiceProcess)

    QProcess process;
};
} // namespace

class TestServiceHttp : public ServiceTestCase {
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void transportRefusals_data();
    void transportRefusals();
    void dateHeader_data();
    void dateHeader();
    void logLinesHoldNoSecrets();
    void storeSurvivesRestart();
    void heldBackAnswers();
    void fullPoolAnswersAtOnce();
    void secondServiceOnOneDatabase();
    void silentMeterOption_data();
    void silentMeterOption();
    void clockStartOption_data();
    void clockStartOption();
    void tokenLifetimeOption_data();
    void tokenLifetimeOption();
};

// The rows pin down which refusal wins as well as its code: 401 for a missing or wrong token, 400
// for a body that cannot be read, 403 for a key or device that is not demo's, and 404 for a device
// the route does not know.
void TestServiceHttp::refusals_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token"); // "demo": demo's token; "none": no header
    QTest::addColumn<int>("status");

    const QByteArray data = R"({"device_id":"VSM-1001","rango":1})";
    QTest::newRow("no token") << "/get_data" << data << "none" << 401;
    // An empty token is still a value handed to post(), unlike "none", and is refused in the same
    // way.
    QTest::newRow("empty token") << "/get_data" << data << "" << 401;
    QTest::newRow("wrong token") << "/get_data" << data << QString(64, QLatin1Char('a')) << 401;
    // The body is broken too, so 401 instead of 400 shows that the token is checked before the
    // body is parsed.
    QTest::newRow("no token, bad body") << "/list_devices" << QByteArray("{") << "none" << 401;
    QTest::newRow("another's key")
        << "/list_devices" << QByteArray(R"({"userDeviceData":"0123456789abcdef"})") << "demo"
        << 403;
    QTest::newRow("another's key to add")
        << "/add_device"
        << QByteArray(
               R"({"device_id":"VSM-3005","userOwner":"demo","name":"x","userDeviceData":"nope","type":"Sonometro"})")
        << "demo" << 403;
    // A known device that is not linked to demo gives 403, whereas the unknown serial NOPE below
    // gives 404.
    QTest::newRow("unowned device readings")
        << "/get_data" << QByteArray(R"({"device_id":"VSM-3005","rango":1})") << "demo" << 403;
    QTest::newRow("unowned device location")
        << "/get_location" << QByteArray(R"({"device_id":"VSM-3005"})") << "demo" << 403;
    QTest::newRow("unknown device readings")
        << "/get_data" << QByteArray(R"({"device_id":"NOPE","rango":1})") << "demo" << 404;
    // A gateway has no readings to give, so the answer is the same 404 as for an unknown device.
    QTest::newRow("gateway readings")
        << "/get_data" << QByteArray(R"({"device_id":"VGW-2001","rango":1})") << "demo" << 404;
    QTest::newRow("not json") << "/get_data" << QByteArray("device_id=VSM-1001") << "demo" << 400;
    // The raw string ends right after the serial's closing quote, so the object lacks its closing
    // brace.
    QTest::newRow("truncated json")
        << "/get_data" << QByteArray(R"({"device_id":"VSM-1001")") << "demo" << 400;
    QTest::newRow("array") << "/get_data" << QByteArray("[]") << "demo" << 400;
    QTest::newRow("empty body") << "/get_data" << QByteArray() << "demo" << 400;
    QTest::newRow("missing key") << "/get_data" << QByteArray(R"({"rango":1})") << "demo" << 400;
    QTest::newRow("wrong type") << "/get_location" << QByteArray(R"({"device_id":1001})") << "demo"
                                << 400;
    // The bytes 0xFF and 0xFE occur nowhere in UTF-8: the JSON around them is well formed, but the
    // string is not text.
    QTest::newRow("invalid utf-8")
        << "/get_location" << QByteArray("{\"device_id\":\"\xff\xfe\"}") << "demo" << 400;
    // 200000 open brackets stay below the 1 MiB limit and so reach the JSON parser. One that
    // recursed for each level could run out of stack instead of answering 400.
    QTest::newRow("deep nesting") << "/get_location" << QByteArray(200000, '[') << "demo" << 400;
    // Login and sign-in come before there is a token, so these two rows get as far as the body
    // check without one.
    QTest::newRow("login not json") << "/api/login" << QByteArray("user=demo") << "none" << 400;
    QTest::newRow("signin missing key")
        << "/api/signin" << QByteArray(R"({"username":"x"})") << "none" << 400;
}

void TestServiceHttp::refusals() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, token);
    QFETCH(int, status);
    // "demo" is swapped for the real token here, "none" leaves the optional without a value, and
    // other text, the empty string included, is passed on as the token itself.
    std::optional<QString> header;
    if (token == QLatin1String("demo"))
        header = m_demo.token;
    else if (token != QLatin1String("none"))
        header = token;
    const Exchange answer = post(path, body, header);
    QCOMPARE(answer.status, status);
    QVERIFY2(answer.isErrorObject(), answer.body.constData());
}

void TestServiceHttp::transportRefusals_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // Compared byte for byte, so the order in "GET, POST" counts. It is empty in the rows that are
    // not a 405.
    QTest::addColumn<QByteArray>("allow");

    const QByteArray data = R"({"device_id":"VSM-1001","rango":1})";
    QTest::newRow("GET on a POST path")
        << QByteArray("GET") << "/get_data" << QByteArray() << 405 << QByteArray("POST");
    QTest::newRow("PUT") << QByteArray("PUT") << "/api/login" << data << 405 << QByteArray("POST");
    QTest::newRow("DELETE on the page") << QByteArray("DELETE") << "/change_password_request"
                                        << QByteArray() << 405 << QByteArray("GET, POST");
    QTest::newRow("unknown path") << QByteArray("POST") << "/get_everything" << data << 404
                                  << QByteArray();
    QTest::newRow("unknown path, GET")
        << QByteArray("GET") << "/" << QByteArray() << 404 << QByteArray();
    // 1024 * 1024 + 1 = 1048577 bytes is one too many. Together with the row of 1048576 bytes
    // below, which gets 400 and not 413, it fixes the limit to the byte.
    QTest::newRow("just over 1 MiB") << QByteArray("POST") << "/get_data"
                                     << QByteArray(1024 * 1024 + 1, ' ') << 413 << QByteArray();
    QTest::newRow("3 MiB") << QByteArray("POST") << "/get_data" << QByteArray(3 * 1024 * 1024, 'x')
                           << 413 << QByteArray();
    // 1 MiB itself is read, and then refused as what it is: not JSON.
    QTest::newRow("exactly 1 MiB")
        << QByteArray("POST") << "/get_data" << QByteArray(1024 * 1024, ' ') << 400 << QByteArray();
}

void TestServiceHttp::transportRefusals() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    const Exchange answer = send(method, path, body);
    QCOMPARE(answer.status, status);
    // The body is cut to 200 bytes to keep the failure message short.
    QVERIFY2(answer.isErrorObject(), answer.body.left(200).constData());
    QCOMPARE(answer.allow, allow);

    // The service is still there and answers.
    QCOMPARE(post("/get_data", R"({"device_id":"VSM-1001","rango":1})", m_demo.token).status, 200);
}

// Every answer carries the service's clock in its Date header (IMF-fixdate, GMT): successes,
// refusals of the routes and refusals of the connection layer alike.
void TestServiceHttp::dateHeader_data() {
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

void TestServiceHttp::dateHeader() {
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
    // QLocale::c() reads the English day and month names whatever the machine's language is. The
    // quoted 'GMT' is matched as plain text and sets no zone, so the result counts as local time
    // at first.
    QDateTime read = QLocale::c().toDateTime(QString::fromLatin1(answer.date),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // Keeps the date and the time of day and changes just the zone they are in: 15:25:12 local
    // becomes 15:25:12 UTC. Without this the comparison would be off by the machine's distance
    // from UTC.
    read.setTimeZone(QTimeZone::utc());
    // Compared in whole seconds, since the header carries no milliseconds.
    QCOMPARE(read.toSecsSinceEpoch(), m_now.toSecsSinceEpoch());
    QCOMPARE(answer.date, HttpAnswer::httpDate(m_now));
}

void TestServiceHttp::logLinesHoldNoSecrets() {
    // Earlier requests may have left lines behind. The count of 3 and the indexes below hold for
    // this test's own requests only after clearing.
    m_log.clear();
    // login() is itself a request and writes the first of the three lines; its password, token and
    // device key are the secrets looked for below.
    const Session session = login("demo", kDemoPassword);
    const Json body = {{"userDeviceData", session.userDeviceData.toStdString()}};
    QCOMPARE(post("/list_devices", QByteArray::fromStdString(body.dump()), session.token).status,
             200);
    QCOMPARE(send("GET", "/get_data", {}).status, 405);

    QCOMPARE(m_log.size(), 3);
    // Method, path, status and the time to a tenth of a millisecond, as in "POST /api/login 200
    // 12.3 ms". The anchors matter: without them, further text on the line would go unnoticed.
    const QRegularExpression form(QStringLiteral("^[A-Z]+ /\\S* \\d{3} \\d+\\.\\d ms$"));
    for (const QString &line : std::as_const(m_log)) {
        QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
        // contains() is true for an empty string, so a login that yielded no token fails here as
        // well instead of passing unseen.
        QVERIFY(!line.contains(session.token));
        QVERIFY(!line.contains(session.userDeviceData));
        QVERIFY(!line.contains(kDemoPassword));
    }
    QVERIFY(m_log[0].startsWith("POST /api/login 200 "));
    QVERIFY(m_log[1].startsWith("POST /list_devices 200 "));
    QVERIFY(m_log[2].startsWith("GET /get_data 405 "));
}

// Writes through one Store, lets it go and reads the same file back through a second one, as a
// restarted service would.
void TestServiceHttp::storeSurvivesRestart() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("service.sqlite");
    QString error;
    qint64 id = 0;
    {
        // The inner block ends this store before the file is opened again. An open database is
        // refused to a second Store, as secondServiceOnOneDatabase() checks.
        Store store;
        QVERIFY2(store.open(path, &error), qPrintable(error));
        QVERIFY2(DemoSeed::seed(store, "first", &error), qPrintable(error));
        Account account;
        account.userName = "kept";
        account.email = "kept@example.org";
        account.name = "Kept";
        account.deviceKey = "key";
        // id is filled in here and used after the block to look up the links, so the account has
        // to keep its id when the file is reopened.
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
    // The result is tested before it is dereferenced, so a read that gives nothing fails the check
    // instead of being taken for an account without devices.
    const auto linked = store.linkedDevices(id);
    QVERIFY(linked && linked->size() == 1);
    QVERIFY(store.findAccount("demo", &hash));
    ServiceApi api(store, m_workers);
    Q_UNUSED(api);
    const auto demoDevices = store.linkedDevices(store.findAccount("demo", nullptr)->id);
    QVERIFY(demoDevices);
    // The count is taken after two seedings, and a second set of links would raise it above 5.
    QCOMPARE(demoDevices->size(), 5);
}

// The delay stands in for a slow service: the answers must be the ones given without it.
void TestServiceHttp::heldBackAnswers() {
    // The answers given without a delay serve as the expected ones. The test leaves m_now alone,
    // so the same request asks for the same seconds and the bodies can be compared whole.
    const QByteArray body = R"({"device_id": "VSM-1001", "rango": 3})";
    const Exchange prompt = post("/get_data", body, m_demo.token);
    const Exchange refused = post("/get_data", body, QStringLiteral("0000"));
    QCOMPARE(prompt.status, 200);
    QCOMPARE(refused.status, 401);

    m_server->setAnswerDelay(300);
    // A failed check returns early, and without the guard the delay would then stay on for the
    // tests that follow.
    const auto restore = qScopeGuard([this] { m_server->setAnswerDelay(0); });
    for (const auto &[token, expected] :
         {std::pair{m_demo.token, prompt}, std::pair{QStringLiteral("0000"), refused}}) {
        QElapsedTimer elapsed;
        elapsed.start();
        const Exchange held = post("/get_data", body, token);
        // The timer spans the whole exchange, so 300 ms is a lower bound. It applies to the 401 as
        // much as to the 200: refusals are held back too.
        QVERIFY(elapsed.elapsed() >= 300);
        QCOMPARE(held.status, expected.status);
        QCOMPARE(held.contentType, expected.contentType);
        QCOMPARE(held.body, expected.body);
    }
}

// While the workers are held, routes that need one must answer 503 straight away instead of
// queueing, and a route that needs none must go on as usual. After their release the test checks
// that the requests turned away had no effect on later ones: the login is not throttled and the
// sign-in goes through.
void TestServiceHttp::fullPoolAnswersAtOnce() {
    const QByteArray loginBody = R"({"username_or_email":"demo","password":"demo-test-password"})";
    const QByteArray report = R"({"device_id":"VSM-1001","fecha":"2026-06-14 00:00:00.000"})";
    const Json list = {{"userDeviceData", m_demo.userDeviceData.toStdString()}};
    {
        // The workers are held for as long as this object lives, which is to the end of the block.
        const auto held = holdWorkers(m_workers);
        QElapsedTimer elapsed;
        elapsed.start();
        for (const auto &[path, body] :
             {std::pair{QStringLiteral("/api/login"), loginBody},
              std::pair{QStringLiteral("/get_report_data"), report},
              std::pair{QStringLiteral("/api/signin"), signinBody("busy", "busy@example.org")}}) {
            const Exchange busy = post(path, body, m_demo.token);
            QCOMPARE(busy.status, 503);
            QVERIFY(busy.isErrorObject());
        }
        // Retry-After tells the client to try again in one second.
        QCOMPARE(send("POST", "/api/login", loginBody).retryAfter, QByteArray("1"));
        // The <= makes limit + 1 attempts on one account. Had they counted as failed logins, the
        // same login after this block could meet the throttle instead of getting its 401.
        for (int i = 0; i <= LoginThrottle::kPerAccount.limit; ++i)
            QCOMPARE(post("/api/login", R"({"username_or_email":"guess","password":"x"})").status,
                     503);
        // What needs no worker is answered as ever.
        QCOMPARE(post("/list_devices", QByteArray::fromStdString(list.dump()), m_demo.token).status,
                 200);
        // One bound for the requests of the whole block, there to catch a request that waits for a
        // held worker.
        QVERIFY(elapsed.elapsed() < 10000);
    }
    // Attempts that never ran do not count as failed ones.
    QCOMPARE(post("/api/login", R"({"username_or_email":"guess","password":"x"})").status, 401);
    // Starting at 503 makes the loop run at least once. It tries for about 10 seconds (200 times
    // 50 ms) while workers come free; a different status ends it and is judged below.
    int status = 503;
    for (int i = 0; i < 200 && status == 503; ++i) {
        status = post("/api/signin", signinBody("busy", "busy@example.org")).status;
        if (status == 503)
            QTest::qWait(50); // the held workers finish
    }
    QCOMPARE(status, 200);
    // The password has to be the one signinBody() puts into its request.
    QVERIFY(!login("busy", "pw").token.isEmpty());
}

// Both children get the same arguments. Each listens on a free port of its own, so it is the
// database file and not the address that the second one is refused for.
void TestServiceHttp::secondServiceOnOneDatabase() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList arguments = {"--db", dir.filePath("one.sqlite"), "--demo"};
    ServiceProcess running(arguments);
    QProcess &first = running.process;
    QVERIFY(first.waitForStarted(10000));
    // The wait also ends when the child stops, so a failed start shows up in the next check
    // without using up the 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(first.canReadLine() || first.state() != QProcess::Running, 30000);
    QVERIFY(first.readLine().startsWith("Listening on https://127.0.0.1:"));

    QElapsedTimer elapsed;
    elapsed.start();
    ServiceProcess refused(arguments);
    QProcess &second = refused.process;
    QVERIFY(second.waitForFinished(20000));
    // waitForFinished() allows 20 seconds, but the refusal has to come within 10: the second
    // service must not sit waiting for the file.
    QVERIFY(elapsed.elapsed() < 10000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY(second.exitCode() != 0);
    // Nothing on standard output means that the second service did not announce an address.
    QVERIFY(second.readAllStandardOutput().isEmpty());
    const QByteArray message = second.readAllStandardError();
    QVERIFY2(message.contains("in use by another process"), message.constData());
    // The refused start must leave the service that holds the file running.
    QCOMPARE(first.state(), QProcess::Running);

    // A store of this process is refused the same way.
    Store again;
    QString error;
    QVERIFY(!again.open(dir.filePath("one.sqlite"), &error));
    QVERIFY(again.inUse());
}

// --silent-meter on the command line: a malformed value stops the service with exit code 2 and
// a message naming the option; well-formed ones (several, and one that --demo's default yields
// to) let it start.
void TestServiceHttp::silentMeterOption_data() {
    // A value reads SERIAL:EVERY:FOR in seconds, with 0 < FOR < EVERY: 600:240 is silent for 240
    // of every 600 seconds. 600:599 still leaves one second of readings in a cycle, whereas
    // 600:600 would leave none and is refused.
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("exitCode"); // -1: starts
    QTest::newRow("demo's") << QStringList{"VSM-1004:600:240"} << -1;
    QTest::newRow("two meters") << QStringList{"VSM-1004:10:1", "VSM-1001:600:599"} << -1;
    QTest::newRow("no numbers") << QStringList{"VSM-1004"} << 1;
    QTest::newRow("one number") << QStringList{"VSM-1004:600"} << 1;
    QTest::newRow("FOR = EVERY") << QStringList{"VSM-1004:600:600"} << 1;
    QTest::newRow("FOR zero") << QStringList{"VSM-1004:600:0"} << 1;
    QTest::newRow("negative") << QStringList{"VSM-1004:-600:240"} << 1;
    QTest::newRow("not a number") << QStringList{"VSM-1004:ten:1"} << 1;
    QTest::newRow("no serial") << QStringList{":600:240"} << 1;
    // Both values are well formed by themselves; what is refused is naming one meter twice.
    QTest::newRow("twice for a meter") << QStringList{"VSM-1004:600:240", "VSM-1004:60:1"} << 1;
}

void TestServiceHttp::silentMeterOption() {
    QFETCH(QStringList, values);
    QFETCH(int, exitCode);
    // An in-memory database leaves no file behind and cannot be in use by another child.
    QStringList arguments = {"--db", ":memory:", "--demo"};
    for (const QString &value : values)
        arguments << "--silent-meter" << value;
    ServiceProcess running(arguments);
    QProcess &service = running.process;
    QVERIFY(service.waitForStarted(10000));
    // A service that starts keeps running until the destructor of ServiceProcess stops it, so this
    // branch returns early. The checks on the exit code and the message are for refused values.
    if (exitCode < 0) {
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine() || service.state() != QProcess::Running,
                                 30000);
        QVERIFY(service.readLine().startsWith("Listening on https://127.0.0.1:"));
        return;
    }
    QVERIFY(service.waitForFinished(20000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), exitCode);
    QVERIFY(service.readAllStandardOutput().isEmpty());
    const QByteArray message = service.readAllStandardError();
    QVERIFY2(message.contains("velmora-service: --silent-meter"), message.constData());
}

// --clock-start: the service's clock starts at the moment given and runs on from there, as its
// Date header shows; anything but a date and a time of day stops it with exit code 1.
void TestServiceHttp::clockStartOption_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QDateTime>("start"); // invalid: refused
    // Without a zone the value means local time. The child inherits this process's environment, so
    // both sides take it in the same zone.
    QTest::newRow("local time") << "2026-12-15T02:00:00"
                                << QDateTime(QDate(2026, 12, 15), QTime(2, 0));
    QTest::newRow("UTC") << "2026-12-15T01:00:00Z"
                         << QDateTime(QDate(2026, 12, 15), QTime(1, 0), QTimeZone::utc());
    // 23:30 at five hours ahead of UTC is 18:30 UTC on the same day.
    QTest::newRow("offset") << "2027-03-28T23:30:00+05:00"
                            << QDateTime(QDate(2027, 3, 28), QTime(18, 30), QTimeZone::utc());
    QTest::newRow("a date alone") << "2026-12-15" << QDateTime();
    QTest::newRow("month 13") << "2026-13-01T00:00:00" << QDateTime();
    QTest::newRow("words") << "tonight" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestServiceHttp::clockStartOption() {
    QFETCH(QString, value);
    QFETCH(QDateTime, start);
    ServiceProcess running({"--db", ":memory:", "--clock-start", value});
    QProcess &service = running.process;
    QVERIFY(service.waitForStarted(10000));
    if (!start.isValid()) {
        QVERIFY(service.waitForFinished(20000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 1);
        const QByteArray message = service.readAllStandardError();
        QVERIFY2(message.contains("velmora-service: --clock-start"), message.constData());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine() || service.state() != QProcess::Running, 30000);
    static const QRegularExpression listening(QStringLiteral("^Listening on https://[^:]+:(\\d+)"));
    const QRegularExpressionMatch match = listening.match(QString::fromUtf8(service.readLine()));
    QVERIFY(match.hasMatch());
    // Sent without a token, hence the 401. A refusal carries the Date header too, so the clock can
    // be read without an account.
    const Exchange answer = sendTo(quint16(match.captured(1).toUInt()), "POST", "/get_location",
                                   R"({"device_id":"VSM-0000"})");
    QCOMPARE(answer.status, 401);
    QDateTime read = QLocale::c().toDateTime(QString::fromLatin1(answer.date),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // As in dateHeader(), the time of day stays and is now taken as UTC.
    read.setTimeZone(QTimeZone::utc());
    QVERIFY2(read.isValid(), answer.date.constData());
    // Seconds after the start (the time it took to start and answer), never before it.
    const qint64 after = start.secsTo(read);
    // The upper bound leaves room for a slow start, yet is tight enough to tell a clock set to the
    // given moment from one that is hours or days away.
    QVERIFY2(after >= 0 && after < 60, qPrintable(QString::number(after)));
}

// --token-lifetime: whole seconds from 1 to a year and a day; anything else stops it with exit
// code 1.
void TestServiceHttp::tokenLifetimeOption_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("taken");
    QTest::newRow("two seconds") << "2" << true;
    QTest::newRow("a year and a day") << "31622400" << true;
    QTest::newRow("zero") << "0" << false;
    QTest::newRow("negative") << "-5" << false;
    QTest::newRow("past a year and a day") << "31622401" << false;
    QTest::newRow("a fraction") << "1.5" << false;
    QTest::newRow("words") << "forever" << false;
}

void TestServiceHttp::tokenLifetimeOption() {
    QFETCH(QString, value);
    QFETCH(bool, taken);
    ServiceProcess running({"--db", ":memory:", "--token-lifetime", value});
    QProcess &service = running.process;
    QVERIFY(service.waitForStarted(10000));
    if (!taken) {
        QVERIFY(service.waitForFinished(20000));
        QCOMPARE(service.exitCode(), 1);
        const QByteArray message = service.readAllStandardError();
        QVERIFY2(message.contains("velmora-service: --token-lifetime"), message.constData());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine() || service.state() != QProcess::Running, 30000);
    QVERIFY(service.readLine().startsWith("Listening on https://"));
}

QTEST_MAIN(TestServiceHttp)
#include "tst_service_http.moc"
