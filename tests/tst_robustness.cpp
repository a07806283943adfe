// Every screen that talks to the service, against a service that is down, silent, broken or not
// who it claims to be: no crash, no hang, no dialog, the screen keeps what it showed, and every
// request ends.

#include "app/my_app.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "base/protocol/poll_throttle.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "peak_memory.h"
#include "screen_driver.h"
#include "screens/dashboard.h"
#include "screens/devices_screens/sonometro_info.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

enum class Scene { Login, Signin, Dashboard, Card, MeterScreen };
enum class Fault { Body, Down, OtherHost, Untrusted };

// The nine operations, each driven through the screen that starts it.
enum class Operation {
    Login,
    Signin,
    ListDevices,
    DeviceInformation,
    RegisterDevice,
    LastLocation,
    CardReadings,
    ScreenReadings,
    RemoveDevice,
    Report,
};

struct OperationTraits {
    Scene scene;
    QByteArray path;
    QString failureLine; // what precedes the error's description; empty: the failure is silent
    int linesBefore;     // console lines the operation writes before it fails
};

OperationTraits traitsOf(Operation operation) {
    const QString unhandled = QStringLiteral("Unhandled error: ");
    switch (operation) {
    case Operation::Login:
        return {Scene::Login, "/api/login", unhandled, 0};
    case Operation::Signin:
        return {Scene::Signin, "/api/signin", unhandled, 0};
    case Operation::ListDevices:
        return {Scene::Dashboard, "/list_devices", QString(), 0};
    case Operation::DeviceInformation:
        return {Scene::Dashboard, "/get_device", unhandled, 1}; // the serial number
    case Operation::RegisterDevice:
        return {Scene::Dashboard, "/add_device", unhandled, 2}; // and the owner
    case Operation::LastLocation:
        return {Scene::MeterScreen, "/get_location", unhandled, 0};
    case Operation::CardReadings:
        return {Scene::Card, "/get_data", unhandled, 0};
    case Operation::ScreenReadings:
        return {Scene::MeterScreen, "/get_data", QStringLiteral("Error obteniendo datos: "), 0};
    case Operation::RemoveDevice:
        return {Scene::Card, "/remove_devices", unhandled, 0};
    case Operation::Report:
        return {Scene::MeterScreen, "/get_report_data",
                QStringLiteral("Error al realizar la solicitud: "), 1}; // the chosen day
    }
    return {};
}

// Ways an answer falls short on the wire after its headers.
enum class WireFault { CutShort, Stalled, Reset, NoFinalChunk, NoLengthNoCloseAlert };

// The timeout the wire-fault tests run with, instead of the product's 30 s.
constexpr int kShortTimeoutMs = 1000;

// `good` as it arrives when the wire misbehaves, and the description of the failure.
std::pair<ScriptedAnswer, QString> misbehave(ScriptedAnswer good, WireFault fault) {
    const qint64 size = good.body.size();
    switch (fault) {
    case WireFault::CutShort:
    case WireFault::Reset:
        // The whole good answer arrives, but a longer body was announced.
        good.body += QByteArray(1000, ' ');
        good.ending =
            fault == WireFault::Reset ? ScriptedAnswer::Ending::Reset : ScriptedAnswer::Ending::Cut;
        good.bodyBytesSent = size;
        return {good, QStringLiteral("the answer was cut short after %1 of %2 bytes")
                          .arg(size)
                          .arg(size + 1000)};
    case WireFault::Stalled:
        good.ending = ScriptedAnswer::Ending::Stall;
        good.bodyBytesSent = qMin<qint64>(23, size / 2);
        return {good, QStringLiteral("no data for 1 s")};
    case WireFault::NoFinalChunk:
        good.chunked = true;
        good.ending = ScriptedAnswer::Ending::Cut;
        return {good, QStringLiteral("the answer was cut short after %1 bytes, before its final "
                                     "chunk")
                          .arg(size)};
    case WireFault::NoLengthNoCloseAlert:
        good.withoutLength = true;
        good.ending = ScriptedAnswer::Ending::NoCloseAlert;
        return {good, QStringLiteral("the answer declares no length and the connection ended "
                                     "without the TLS close alert, so a cut cannot be told from "
                                     "its end")};
    }
    return {good, QString()};
}

// What a well-behaved service answers. The impostor servers (wrong host, untrusted CA) answer
// something else that is just as well-formed, so a screen that trusted them would change.
ScriptedAnswer goodAnswer(const QByteArray &path, bool impostor) {
    if (path == "/api/login")
        return ScriptedAnswer::json(R"({"token":"tok-2","userDeviceData":"key-2",)"
                                    R"("userName":"ana","name":"Ana Peña","id":1})");
    if (path == "/api/signin")
        return ScriptedAnswer::json(R"({"id":2,"username":"ana"})");
    if (path == "/list_devices") {
        QByteArray list = R"({"list":[{"type":"Sonometro","owner":"ana","partnumber":"M-1"})";
        if (impostor)
            list += R"(,{"type":"Sonometro","owner":"eve","partnumber":"M-2"})";
        return ScriptedAnswer::json(list + "]}");
    }
    if (path == "/get_device")
        return ScriptedAnswer::json(R"({"userOwner":"bob","device_id":"M-9","type":"Sonometro"})");
    if (path == "/add_device")
        return ScriptedAnswer::json(R"({"message":"Dispositivo agregado"})");
    if (path == "/get_location")
        return ScriptedAnswer::json(R"({"location":"40.4168,-3.7038"})");
    if (path == "/remove_devices")
        return ScriptedAnswer::json("[]");
    if (path == "/get_report_data")
        return ScriptedAnswer::json("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\n", 200,
                                    "application/pdf");
    if (path == "/get_data") {
        const QByteArray level = impostor ? "80.5" : "47.256";
        return ScriptedAnswer::json(
            R"([{"data":")" + level +
            R"(","id":2,"location":"19.4,-99.1","time":"15/6/2024 12:0:5"},)"
            R"({"data":"45","id":1,"location":"19.4,-99.1","time":"15/6/2024 12:0:4"}])");
    }
    return ScriptedAnswer::json(R"({"message":"no such path"})", 404);
}

QByteArray pathOf(Scene scene) {
    switch (scene) {
    case Scene::Login:
        return "/api/login";
    case Scene::Signin:
        return "/api/signin";
    case Scene::Dashboard:
        return "/list_devices";
    default:
        return "/get_data";
    }
}

// One screen on the window's navigation stack, set up against a good service, with its
// timers stopped so that the test alone decides when it asks again.
struct Stage {
    explicit Stage(Scene scene)
        : scene(scene) {
        root.resize(1300, 800);
        switch (scene) {
        case Scene::Login:
            screen = root.navigator()->top();
            break;
        case Scene::Signin:
            root.navigator()->pushNamed(QStringLiteral("signin"));
            screen = root.navigator()->top();
            break;
        case Scene::Dashboard:
            screen = new DashBoardScreen(QStringLiteral("tok-1"), QStringLiteral("key-1"),
                                         QStringLiteral("ana"), QStringLiteral("Ana Peña"));
            root.navigator()->push(screen);
            break;
        case Scene::Card:
            screen = new SonometroWidget(QStringLiteral("M-1"), QStringLiteral("tok-1"),
                                         QStringLiteral("ana"), QStringLiteral("key-1"));
            root.navigator()->push(screen);
            break;
        case Scene::MeterScreen:
            screen = new SonometroScreen(QStringLiteral("M-1"), QStringLiteral("tok-1"));
            root.navigator()->push(screen);
            // Rather than wait for the first tick.
            static_cast<SonometroScreen *>(screen.data())->getLast();
            break;
        }
        root.show();
    }

    // Waits for the first answers to be shown, then stops every timer.
    bool settle() {
        const bool ready = QTest::qWaitFor(
            [this] {
                if (ApiRest::requestsInFlight() != 0)
                    return false;
                switch (scene) {
                case Scene::Dashboard:
                    return screen->findChild<QTimer *>(QStringLiteral("_timer")) &&
                           shown().contains(QStringLiteral("47.26"));
                case Scene::Card:
                    return shown().contains(QStringLiteral("47.26"));
                case Scene::MeterScreen:
                    return static_cast<SonometroScreen *>(screen.data())->dataPoints().size() == 2;
                default:
                    return true;
                }
            },
            10000);
        const auto timers = root.findChildren<QTimer *>();
        for (QTimer *timer : timers)
            timer->stop();
        return ready;
    }

    // Sends the screen's request once more, as its timer or its button would.
    void ask() {
        switch (scene) {
        case Scene::Login:
            ScreenDriver::type(screen->findChild<QLineEdit *>(QStringLiteral("userNameField")),
                               QStringLiteral("ana"));
            ScreenDriver::type(screen->findChild<QLineEdit *>(QStringLiteral("passwordField")),
                               QStringLiteral("secreto"));
            ScreenDriver::click(
                screen->findChild<QAbstractButton *>(QStringLiteral("loginButton")));
            break;
        case Scene::Signin:
            for (const char *name : {"userNameField", "passwordField", "passwordConfirmationField",
                                     "fullNameField", "emailField"}) {
                ScreenDriver::type(screen->findChild<QLineEdit *>(QLatin1String(name)),
                                   QStringLiteral("ana@example.org"));
            }
            ScreenDriver::click(
                screen->findChild<QAbstractButton *>(QStringLiteral("signinButton")));
            break;
        case Scene::Dashboard:
            QVERIFY(QMetaObject::invokeMethod(screen->findChild<QTimer *>(QStringLiteral("_timer")),
                                              "timeout"));
            break;
        case Scene::Card:
            QVERIFY(QMetaObject::invokeMethod(
                screen->findChild<QTimer *>(QStringLiteral("sonometroRefreshTimer")), "timeout"));
            break;
        case Scene::MeterScreen:
            static_cast<SonometroScreen *>(screen.data())->getLast();
            break;
        }
    }

    // Everything the screen shows that an answer could change.
    QString shown() const {
        QStringList texts{QString::fromLatin1(root.navigator()->top()->metaObject()->className())};
        texts << QString::number(root.navigator()->depth());
        const auto labels = root.navigator()->top()->findChildren<QLabel *>();
        for (const QLabel *label : labels)
            texts << label->text();
        if (const auto *meter = qobject_cast<const SonometroScreen *>(screen.data())) {
            texts << QString::number(meter->dataPoints().size())
                  << QString::number(meter->lastLevel());
        }
        return texts.join(u'|');
    }

    QStringList openDialogNames() const {
        QStringList names;
        for (const ModalDialog *dialog : ScreenDriver::openDialogs(&root))
            names << dialog->objectName();
        return names;
    }

    bool anyDialog() const {
        if (!ScreenDriver::openDialogs(&root).isEmpty())
            return true;
        const auto windows = QApplication::topLevelWidgets();
        return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) {
            return window->isVisible() && !qobject_cast<const MyApp *>(window);
        });
    }

    Scene scene;
    MyApp root;
    QPointer<QWidget> screen;
};

} // namespace

class TestRobustness : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void hostileService_data();
    void hostileService();
    void silentServiceTimesOut();
    void hugeAnswerStopsAtTheCap_data();
    void hugeAnswerStopsAtTheCap();
    void answerCutOrStalled_data();
    void answerCutOrStalled();
    void markupIsShownLiterally_data();
    void markupIsShownLiterally();

    void cleanup();

private:
    void serveGoodAnswers(HttpsTestServer &server, bool impostor);

    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<HttpsTestServer> m_otherHost;
    std::unique_ptr<HttpsTestServer> m_untrusted;
    QUrl m_deadUrl;
};

void TestRobustness::serveGoodAnswers(HttpsTestServer &server, bool impostor) {
    server.setHandler(
        [impostor](const RecordedRequest &request) { return goodAnswer(request.path, impostor); });
}

void TestRobustness::initTestCase() {
    HttpsTestServer::trustTestCa();
    m_server = std::make_unique<HttpsTestServer>();
    m_otherHost = std::make_unique<HttpsTestServer>(HttpsTestServer::Identity::OtherHost);
    m_untrusted = std::make_unique<HttpsTestServer>(HttpsTestServer::Identity::Untrusted);
    for (HttpsTestServer *server : {m_server.get(), m_otherHost.get(), m_untrusted.get()})
        QVERIFY(server->listen());
    serveGoodAnswers(*m_otherHost, true);
    serveGoodAnswers(*m_untrusted, true);

    // A port that was just free and is closed again: nothing listens there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    m_deadUrl = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(probe.serverPort()));
}

void TestRobustness::init() {
    serveGoodAnswers(*m_server, false);
    AppSettings::current().serviceBase = m_server->baseUrl();
    QCOMPARE(ApiRest::requestsInFlight(), 0);
}

void TestRobustness::hostileService_data() {
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("body");

    QByteArray noise(4096, '\0');
    QRandomGenerator random(7);
    for (char &byte : noise)
        byte = char(random.bounded(256));

    const std::pair<const char *, Scene> scenes[] = {{"login", Scene::Login},
                                                     {"signin", Scene::Signin},
                                                     {"dashboard", Scene::Dashboard},
                                                     {"card", Scene::Card},
                                                     {"meter screen", Scene::MeterScreen}};
    for (const auto &[name, scene] : scenes) {
        const QByteArray good = goodAnswer(pathOf(scene), false).body;
        const std::pair<const char *, QByteArray> bodies[] = {
            {"random bytes", noise},
            {"truncated JSON", good.left(good.size() / 2)},
            {"array of wrong kinds", R"([1, "x", null, {"data": 47}, [true]])"},
            {"object of wrong kinds", R"({"list": {"a": 1}, "token": 5, "id": "7", "data": []})"},
            {"bare string", R"("47.256")"},
            // Invalid UTF-8 inside every string of an otherwise good answer.
            {"invalid UTF-8", QByteArray(good).replace(R"(":")", "\":\"\xff\xfe")},
            {"overlong UTF-8 encoding", QByteArray(good).replace(R"(":")", "\":\"\xc0\xaf")},
        };
        for (const auto &[kind, body] : bodies) {
            // Any object is a registration's success: it has no wrong kinds to speak of.
            if (scene == Scene::Signin && qstrcmp(kind, "object of wrong kinds") == 0)
                continue;
            QTest::addRow("%s, %s", name, kind) << scene << Fault::Body << body;
        }
        QTest::addRow("%s, service down", name) << scene << Fault::Down << QByteArray();
        QTest::addRow("%s, certificate for another host", name)
            << scene << Fault::OtherHost << QByteArray();
        QTest::addRow("%s, certificate from an untrusted CA", name)
            << scene << Fault::Untrusted << QByteArray();
    }
}

void TestRobustness::hostileService() {
    QFETCH(Scene, scene);
    QFETCH(Fault, fault);
    QFETCH(QByteArray, body);

    Stage stage(scene);
    QVERIFY(stage.settle());
    const QString before = stage.shown();

    switch (fault) {
    case Fault::Body:
        m_server->setHandler({});
        m_server->setAnswer(pathOf(scene), ScriptedAnswer::json(body));
        break;
    case Fault::Down:
        AppSettings::current().serviceBase = m_deadUrl;
        break;
    case Fault::OtherHost:
        AppSettings::current().serviceBase = m_otherHost->baseUrl();
        break;
    case Fault::Untrusted:
        AppSettings::current().serviceBase = m_untrusted->baseUrl();
        break;
    }

    ConsoleCapture capture;
    m_server->clearRequests();
    stage.ask();
    QCOMPARE(ApiRest::requestsInFlight(), 1);
    QTRY_COMPARE(ApiRest::requestsInFlight(), 0);
    if (fault == Fault::Body)
        QCOMPARE(m_server->requestsTo(pathOf(scene)).size(), 1);
    // The impostors never get as far as a request.
    QVERIFY(m_otherHost->requests().isEmpty());
    QVERIFY(m_untrusted->requests().isEmpty());

    QVERIFY(stage.screen);
    QCOMPARE(stage.shown(), before);
    QVERIFY(!stage.anyDialog());
    // The dashboard drops a failed refresh quietly and asks again at its next tick; the other
    // screens say what went wrong.
    if (scene != Scene::Dashboard)
        QVERIFY2(!capture.lines().isEmpty(), "no diagnostic on the console");
}

// A service that takes the request and never answers, or sends the headers of its answer and
// then nothing: each request ends with an error at its transfer timeout or deadline, the screens
// keep what they showed, and requests in flight never outnumber the ones asked for.
void TestRobustness::silentServiceTimesOut() {
    Stage login(Scene::Login);
    Stage signin(Scene::Signin);
    Stage dashboard(Scene::Dashboard);
    Stage card(Scene::Card);
    Stage meter(Scene::MeterScreen);
    QList<Stage *> stages{&login, &signin, &dashboard, &card, &meter};
    for (Stage *stage : stages)
        QVERIFY(stage->settle());
    QStringList before;
    for (Stage *stage : stages)
        before << stage->shown();

    // The product's limits a fifth as long: 6 s without a byte instead of 30, deadlines of 2 s
    // for the card's reading and 4 s for the meter screen's readings instead of 10 and 20. They
    // keep their order, so each request ends by the same limit as it would in the product.
    constexpr int kShortening = 5;
    constexpr int kTimeoutMs = ApiProtocol::kTransferTimeoutMs / kShortening;
    ApiRest::setTransferTimeoutMs(kTimeoutMs);
    ApiRest::setLimits(ApiRest::RequestKind::Reading,
                       {ApiProtocol::kReadingLimits.maxAnswerBytes,
                        ApiProtocol::kReadingLimits.deadlineMs / kShortening});
    ApiRest::setLimits(ApiRest::RequestKind::Readings,
                       {ApiProtocol::kReadingsLimits.maxAnswerBytes,
                        ApiProtocol::kReadingsLimits.deadlineMs / kShortening});
    QVERIFY(ApiRest::limits(ApiRest::RequestKind::Reading).deadlineMs < kTimeoutMs);
    QVERIFY(ApiRest::limits(ApiRest::RequestKind::Readings).deadlineMs < kTimeoutMs);
    QVERIFY(ApiRest::limits(ApiRest::RequestKind::DeviceList).deadlineMs > kTimeoutMs);

    ScriptedAnswer silence;
    silence.neverAnswer = true;
    // The account screens get the headers of an answer, the meter's the silence.
    ScriptedAnswer headersOnly = ScriptedAnswer::json(goodAnswer("/api/login", false).body);
    headersOnly.ending = ScriptedAnswer::Ending::Stall;
    headersOnly.bodyBytesSent = 0;
    m_server->setHandler([silence, headersOnly](const RecordedRequest &request) {
        return request.path.startsWith("/api/") ? headersOnly : silence;
    });
    m_server->clearRequests();
    ConsoleCapture capture;

    // Three rounds, as three timer periods would give while the first requests still hang. The
    // pollers (the device list, the card, the meter screen) send up to their cap and skip the
    // rest, saying so once each; a button sends whenever it is pressed.
    int asked = 0;
    for (int round = 0; round < 3; ++round) {
        for (Stage *stage : stages) {
            stage->ask();
            const bool polls = stage == &dashboard || stage == &card || stage == &meter;
            if (!polls || round < PollThrottle::kMaxPerPoller)
                ++asked;
        }
    }
    QCOMPARE(asked, 6 + 3 * PollThrottle::kMaxPerPoller);
    QCOMPARE(ApiRest::requestsInFlight(), asked);
    QTRY_COMPARE(m_server->requests().size(), asked);

    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, kTimeoutMs + 15000);
    QCOMPARE(m_server->requests().size(), asked); // nothing was sent again

    for (int i = 0; i < stages.size(); ++i) {
        QCOMPARE(stages[i]->shown(), before[i]);
        QVERIFY(!stages[i]->anyDialog());
    }
    // One line per request of the screens that report (all but the dashboard): three rounds
    // of login and registration, cut by the inactivity limit; those sent of the card and of the
    // meter screen, cut by their shorter deadlines; and one line for each poller that skipped.
    QCOMPARE(capture.lines().filter(QStringLiteral("no data for 6 s")).size(), 6);
    QCOMPARE(capture.lines().filter(QStringLiteral("no whole answer within 2 s")).size(),
             PollThrottle::kMaxPerPoller);
    QCOMPARE(capture.lines().filter(QStringLiteral("no whole answer within 4 s")).size(),
             PollThrottle::kMaxPerPoller);
    QCOMPARE(capture.lines().filter(QStringLiteral("en espera")),
             (QStringList{
                 "Actualización de la lista de dispositivos en espera: el servicio no responde "
                 "a tiempo",
                 "Actualización de M-1 en espera: el servicio no responde a tiempo",
                 "Actualización de la gráfica de M-1 en espera: el servicio no responde a tiempo",
             }));
    QCOMPARE(capture.lines().size(), 6 + 2 * PollThrottle::kMaxPerPoller + 3);
}

void TestRobustness::hugeAnswerStopsAtTheCap_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("withoutLength");
    QTest::newRow("100 MiB, length announced") << 100LL * 1024 * 1024 << false;
    QTest::newRow("100 MiB, length not announced") << 100LL * 1024 * 1024 << true;
    // Only what comes before the cap is ever sent, so a larger offer costs no time.
    QTest::newRow("1 GiB, length not announced") << 1024LL * 1024 * 1024 << true;
}

// A huge answer, produced as the client reads: the request fails at the announced length or
// once the meter screen's cap has come, and what the process holds meanwhile does not grow with the
// offer.
void TestRobustness::hugeAnswerStopsAtTheCap() {
    QFETCH(qint64, size);
    QFETCH(bool, withoutLength);
    Stage meter(Scene::MeterScreen);
    QVERIFY(meter.settle());
    const QString before = meter.shown();

    ScriptedAnswer huge = ScriptedAnswer::json(QByteArray(64 * 1024, ' '));
    huge.streamBytes = size;
    huge.withoutLength = withoutLength;
    m_server->setAnswer("/get_data", huge);
    m_server->setHandler({});

    const PeakMemory memory;
    ConsoleCapture capture;
    meter.ask();
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, 60000);
    const qint64 cap = ApiRest::limits(ApiRest::RequestKind::Readings).maxAnswerBytes;
    QCOMPARE(
        capture.lines()
            .filter(QStringLiteral("the answer is larger than %1").arg(ApiProtocol::sizeText(cap)))
            .size(),
        1);
    QCOMPARE(meter.shown(), before);
    QVERIFY(!meter.anyDialog());

    // The answer read up to the cap, and as much again in buffers freed on the way. What the
    // process holds anyway besides (a connection, the screen's redraws) counts for more than
    // so small a cap.
    if (const std::optional<double> growth = memory.growthMiB()) {
        qInfo("resident memory grew by at most %.1f MiB", *growth);
        const double boundMiB = qMax(3 * double(cap) / (1024 * 1024), 16.0);
        QVERIFY2(*growth < boundMiB, qPrintable(QStringLiteral("%1 MiB").arg(*growth)));
    }
}

void TestRobustness::cleanup() {
    ApiRest::setTransferTimeoutMs(ApiProtocol::kTransferTimeoutMs);
    ApiRest::setLimits(ApiRest::RequestKind::Reading, ApiProtocol::kReadingLimits);
    ApiRest::setLimits(ApiRest::RequestKind::Readings, ApiProtocol::kReadingsLimits);
    Platform::setUrlOpener({});
    Platform::setSavePathAsker({});
}

void TestRobustness::answerCutOrStalled_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<WireFault>("fault");

    const std::pair<const char *, Operation> operations[] = {
        {"login", Operation::Login},
        {"registration", Operation::Signin},
        {"device list", Operation::ListDevices},
        {"device lookup", Operation::DeviceInformation},
        {"device registration", Operation::RegisterDevice},
        {"last location", Operation::LastLocation},
        {"card's reading", Operation::CardReadings},
        {"meter screen's readings", Operation::ScreenReadings},
        {"device removal", Operation::RemoveDevice},
        {"report", Operation::Report},
    };
    const std::pair<const char *, WireFault> faults[] = {
        {"cut short", WireFault::CutShort},
        {"stalled after the headers", WireFault::Stalled},
        {"reset mid-body", WireFault::Reset},
        {"chunked without its final chunk", WireFault::NoFinalChunk},
        {"no length, closed without the TLS close alert", WireFault::NoLengthNoCloseAlert},
    };
    for (const auto &[operationName, operation] : operations) {
        for (const auto &[faultName, fault] : faults)
            QTest::addRow("%s, %s", operationName, faultName) << operation << fault;
    }
}

// Each operation, started from its screen as a person would, against an answer whose headers
// arrive whole and whose body does not: the operation takes its failure path, whatever part of
// the body came. Nothing on the screen changes, no dialog opens or closes, nothing is opened or
// saved, and the console says what happened.
void TestRobustness::answerCutOrStalled() {
    QFETCH(Operation, operation);
    QFETCH(WireFault, fault);
    const OperationTraits traits = traitsOf(operation);
    ApiRest::setTransferTimeoutMs(kShortTimeoutMs);

    Stage stage(traits.scene);
    QVERIFY(stage.settle());
    QWidget *window = &stage.root;
    // What a person does before the press that sends the request.
    switch (operation) {
    case Operation::DeviceInformation:
    case Operation::RegisterDevice: {
        ScreenDriver::click(stage.screen->findChild<QAbstractButton *>("addDeviceButton"));
        QCOMPARE(ScreenDriver::openDialogs(window).size(), 1);
        ScreenDriver::type(window->findChild<QLineEdit *>("serialNumberField"), "M-9");
        break;
    }
    case Operation::RemoveDevice:
        ScreenDriver::click(stage.screen->findChild<QAbstractButton *>("sonometroRemoveButton"));
        ScreenDriver::type(window->findChild<QLineEdit *>("removeDeviceField"), "DELETE");
        break;
    default:
        break;
    }
    QList<QUrl> opened;
    Platform::setUrlOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    QTemporaryDir dir;
    const QString reportPath = dir.filePath(QStringLiteral("reporte.pdf"));
    {
        QFile earlier(reportPath);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier report");
    }
    int saveDialogs = 0;
    Platform::setSavePathAsker(
        [&](const Platform::SaveDialogOptions &, const Platform::SavePathAnswer &answered) {
            ++saveDialogs;
            answered(reportPath);
        });
    const QString before = stage.shown();
    const QStringList dialogsBefore = stage.openDialogNames();

    // What arrives is well-formed and, were it taken, would change what the screen shows.
    const auto [misbehaving, description] = misbehave(goodAnswer(traits.path, true), fault);
    m_server->setHandler([path = traits.path, misbehaving](const RecordedRequest &request) {
        return request.path == path ? misbehaving : goodAnswer(request.path, false);
    });
    m_server->clearRequests();
    ConsoleCapture capture;

    switch (operation) {
    case Operation::DeviceInformation:
    case Operation::RegisterDevice:
        ScreenDriver::click(window->findChild<QAbstractButton *>("acceptButton"));
        break;
    case Operation::LastLocation:
        ScreenDriver::click(stage.screen->findChild<QAbstractButton *>("locationButton"));
        break;
    case Operation::RemoveDevice:
        ScreenDriver::click(window->findChild<QAbstractButton *>("removeDeviceConfirm"));
        break;
    case Operation::Report: {
        ScreenDriver::click(stage.screen->findChild<QAbstractButton *>("reportButton"));
        ModalDialog *picker = ScreenDriver::openPicker(window);
        QVERIFY(picker);
        ScreenDriver::click(ScreenDriver::pickerButton(picker, QDialogButtonBox::Ok));
        break;
    }
    default:
        stage.ask();
        break;
    }
    QTRY_COMPARE(m_server->requestsTo(traits.path).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, kShortTimeoutMs + 10000);

    QVERIFY(stage.screen);
    QCOMPARE(stage.shown(), before);
    // The removal dialog closes at the press, before its request is sent.
    QCOMPARE(stage.openDialogNames(),
             operation == Operation::RemoveDevice ? QStringList() : dialogsBefore);
    QVERIFY(opened.isEmpty());
    QCOMPARE(saveDialogs, 0);
    QFile report(reportPath);
    QVERIFY(report.open(QIODevice::ReadOnly));
    QCOMPARE(report.readAll(), QByteArray("earlier report"));
    QCOMPARE(m_server->requests().size(), operation == Operation::RegisterDevice ? 2 : 1);

    const QStringList lines = capture.lines();
    if (traits.failureLine.isEmpty()) {
        QCOMPARE(lines, QStringList());
    } else {
        QCOMPARE(lines.size(), traits.linesBefore + 1);
        QCOMPARE(lines.constLast(), traits.failureLine + description);
    }
}

void TestRobustness::markupIsShownLiterally_data() {
    QTest::addColumn<QString>("markup");

    QTest::newRow("underline and bold") << QStringLiteral("<u>ana</u> <b>bold</b>");
    QTest::newRow("heading") << QStringLiteral("<h1>GW</h1>");
    // As rich text a label would read the file and draw it.
    QTest::newRow("local image") << QStringLiteral("<img src=\"%1\" width=900 height=900>")
                                        .arg(QFINDTESTDATA("../assets/images/Baner.png"));
    // As large as the login answer, which carries it twice, can be within its 64 KiB cap.
    QString table = QStringLiteral("<table border=1>");
    for (int row = 0; row < 900; ++row)
        table += QStringLiteral("<tr><td>%1</td><td>x</td></tr>").arg(row);
    QTest::newRow("large table") << table + QStringLiteral("</table>");
}

// Every text of an answer that reaches the screen (the user name of the login reply; the
// types, owners and serial numbers of the device list) is shown as it was sent, markup and all.
void TestRobustness::markupIsShownLiterally() {
    QFETCH(QString, markup);
    const std::string text = markup.toStdString();
    m_server->setHandler([text](const RecordedRequest &request) {
        if (request.path == "/api/login") {
            const Json reply = {{"token", "tok-2"},
                                {"userDeviceData", "key-2"},
                                {"userName", text},
                                {"name", text},
                                {"id", 1}};
            return ScriptedAnswer::json(QByteArray::fromStdString(reply.dump()));
        }
        if (request.path == "/list_devices") {
            const Json list = {{"list",
                                {{{"type", "Sonometro"}, {"owner", text}, {"partnumber", text}},
                                 {{"type", text}, {"owner", text}, {"partnumber", "GW-1"}}}}};
            return ScriptedAnswer::json(QByteArray::fromStdString(list.dump()));
        }
        return goodAnswer(request.path, false);
    });

    Stage stage(Scene::Login);
    QVERIFY(stage.settle());
    stage.ask();
    QTRY_VERIFY(qobject_cast<DashBoardScreen *>(stage.root.navigator()->top()));
    QWidget *dashboard = stage.root.navigator()->top();
    QTRY_COMPARE(dashboard->findChildren<SonometroWidget *>().size(), 1);
    QTRY_VERIFY(stage.shown().contains(QStringLiteral("47.26")));

    QStringList literal;
    const auto labels = dashboard->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        if (!label->text().contains(markup))
            continue;
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
        literal << label->text();
    }
    const QString sonometroText = QStringLiteral("Sonometro\nValor actual: 47.26\nDueño: ") +
                                  markup + QStringLiteral("\nID: ") + markup;
    literal.sort();
    QStringList expected{markup, markup + QStringLiteral(": 1"),
                         QStringLiteral("Tipo Desconocido: ") + markup, sonometroText};
    expected.sort();
    QCOMPARE(literal, expected);
}

QTEST_MAIN(TestRobustness)
#include "tst_robustness.moc"
