#include "app/assets.h"
#include "app/modal_dialog.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "base/protocol/poll_throttle.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "screens/dashboard.h"
#include "screens/device_area.h"
#include "screens/login.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
const QByteArray kListPath = "/list_devices";

QByteArray entry(const char *type, const char *partnumber, const char *owner = "ana") {
    return QByteArray(R"({"type":")") + type + R"(","owner":")" + owner + R"(","partnumber":")" +
           partnumber + R"("})";
}

QByteArray listOf(const QList<QByteArray> &entries) {
    return R"({"list":[)" + entries.join(',') + "]}";
}

// An account of `count` meters, "M-1" to "M-<count>".
// Meters PREFIX1, PREFIX2, ... A test that counts requests names its meters as no other test
// does: a request of an earlier test's cards may still come in while it counts.
QByteArray meters(int count, const QByteArray &prefix = "M-") {
    QList<QByteArray> entries;
    entries.reserve(count);
    for (int i = 1; i <= count; ++i)
        entries << entry("Sonometro", prefix + QByteArray::number(i));
    return listOf(entries);
}

// The serial numbers of meters(…, prefix) that the requests to /get_data named, in order.
QStringList polledSerials(const QList<RecordedRequest> &requests, const QString &prefix = "M-") {
    QStringList serials;
    for (const RecordedRequest &request : requests) {
        const QString serial = QString::fromStdString(
            Json::parse(request.body.toStdString()).value("device_id", std::string()));
        if (serial.startsWith(prefix))
            serials << serial;
    }
    return serials;
}

QStringList serialsOf(const QList<QWidget *> &items) {
    QStringList serials;
    for (QWidget *item : items) {
        if (auto *card = qobject_cast<SonometroWidget *>(item))
            serials << card->partnumber();
    }
    return serials;
}

// A meter card as itemTexts() shows it: its text without the live value line.
QString meterBox(const QString &partnumber, const QString &owner = QStringLiteral("ana")) {
    return QStringLiteral("Sonometro\nDueño: ") + owner + QStringLiteral("\nID: ") + partnumber;
}

// The dashboard on the navigation stack of a root window, above a login screen, as a login
// leaves it.
struct Dashboard {
    MyApp root;
    QPointer<DashBoardScreen> screen;

    Dashboard() {
        root.resize(1300, 800);
        screen = new DashBoardScreen(QStringLiteral("tok-1"), QStringLiteral("key-1"),
                                     QStringLiteral("ana"), QStringLiteral("Ana Peña"));
        root.navigator()->push(screen);
        root.show();
    }

    QTimer *timer() const {
        return screen ? screen->findChild<QTimer *>(QStringLiteral("_timer")) : nullptr;
    }
    // Waits for the start-up task: the first refresh has ended once the timer exists.
    bool waitForStart() const {
        return QTest::qWaitFor([this] { return timer() != nullptr; }, 10000);
    }
    // One tick of the refresh timer, as its period would give.
    void tick() const { QVERIFY(QMetaObject::invokeMethod(timer(), "timeout")); }
    QStringList countLines() const {
        QStringList lines;
        const auto labels = screen->findChildren<QLabel *>(QStringLiteral("countLine"));
        for (const QLabel *label : labels)
            lines << label->text();
        return lines;
    }
    DeviceArea *area() const {
        return screen->findChild<DeviceArea *>(QStringLiteral("deviceArea"));
    }
    QList<QWidget *> items() const { return area()->items(); }
    // Every card that exists ticks once, as its timer's period would give.
    void tickCards() const {
        const auto cards = screen->findChildren<SonometroWidget *>();
        for (SonometroWidget *card : cards) {
            auto *timer = card->findChild<QTimer *>(QStringLiteral("sonometroRefreshTimer"));
            if (timer->isActive())
                QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        }
    }
    QStringList itemTexts() const {
        QStringList texts;
        const auto widgets = items();
        for (QWidget *item : widgets) {
            if (auto *card = qobject_cast<SonometroWidget *>(item)) {
                QStringList lines =
                    card->findChild<QLabel *>(QStringLiteral("sonometroText"))->text().split(u'\n');
                lines.removeAt(1); // the live value
                texts << lines.join(u'\n');
                continue;
            }
            auto *label = qobject_cast<QLabel *>(item);
            texts << (label ? label->text()
                            : QStringLiteral("<%1>").arg(item->metaObject()->className()));
        }
        return texts;
    }
    void click(const char *button) const {
        auto *target = screen->findChild<QPushButton *>(QString::fromLatin1(button));
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
    }
};
} // namespace

class TestDashboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void beforeTheFirstAnswer();
    void firstAnswer_data();
    void firstAnswer();
    void answersWithoutAUsableListKeepTheScreen();
    void emptyListAfterDevicesEmptiesTheScreen();
    void itemsAreKeptWhileTheirEntryStaysListed();
    void unreachableServiceIsRetriedEveryTick();
    void staleAnswerIsDropped();
    void logoutBeforeTheFirstAnswer();
    void logoutAfterTheTimerStarted();
    void todosChangesNothing();
    void bannerOpensTheWebSite();
    void twelveDevicesLayout();
    void onlyTheCardsInViewPoll_data();
    void onlyTheCardsInViewPoll();
    void slowServiceKeepsConnectionsBounded();
    void meterScreenQuietsTheDashboard();
    void tabReachesTheCardsBeyondTheView();
    void focusedCardLeavingTheListIsLetGo();

private:
    // Waits for an answer the server sends `delayMs` after this call, so that every answer the
    // server was due to send before then has reached the client.
    void waitForLaterAnswer(int delayMs);

    HttpsTestServer m_server;
    int m_inFlightAtInit = 0;
};

void TestDashboard::initTestCase() {
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    Assets::loadFonts();
}

void TestDashboard::init() {
    AppSettings::current().serviceBase = m_server.baseUrl();
    m_server.clearRequests();
    m_server.setHandler({});
    m_server.setAnswer(kListPath, ScriptedAnswer::json(listOf({entry("Gateway", "GW-0")})));
    // The meter cards poll on their own; they get no readings and stay quiet.
    m_server.setAnswer("/get_data", ScriptedAnswer::json("[]"));
    m_inFlightAtInit = PollThrottle::inFlightOverall();
}

// What a test's cards and lists still have on their way ends before the next test counts
// requests and connections (the service answers at once). A request that a test leaves
// unanswered on purpose is waited for no longer than this.
void TestDashboard::cleanup() {
    if (!QTest::qWaitFor([this] { return PollThrottle::inFlightOverall() <= m_inFlightAtInit; },
                         3000))
        qInfo("requests of this test live on into the next");
}

void TestDashboard::waitForLaterAnswer(int delayMs) {
    QVERIFY(m_server.waitForLaterAnswer(delayMs));
}

void TestDashboard::beforeTheFirstAnswer() {
    ScriptedAnswer silent;
    silent.neverAnswer = true;
    m_server.setAnswer(kListPath, silent);
    ConsoleCapture console;
    Dashboard dashboard;

    QTRY_COMPARE(m_server.requestsTo(kListPath).size(), 1);
    const RecordedRequest request = m_server.requestsTo(kListPath).constFirst();
    QCOMPARE(request.header("x-access-token"), QByteArray("tok-1"));
    QCOMPARE(request.body, QByteArray(R"({"userDeviceData":"key-1"})"));

    QVERIFY(dashboard.countLines().isEmpty());
    QCOMPARE(dashboard.itemTexts(), QStringList{QStringLiteral("No hay dispositivos disponibles")});
    QCOMPARE(dashboard.items().constFirst()->size(), QSize(100, 100));
    QCOMPARE(dashboard.screen->findChild<QLabel *>(QStringLiteral("userNameLabel"))->text(),
             QStringLiteral("ana"));
    QCOMPARE(dashboard.screen->findChild<QLabel *>(QStringLiteral("versionLabel"))->text(),
             QStringLiteral("Version: 1.0.0"));
    QCOMPARE(dashboard.screen->findChild<DeviceArea *>()->size(), QSize(970, 400));
    QVERIFY(!dashboard.timer()); // no timer before the first refresh has ended
    QVERIFY(console.lines().isEmpty());
}

void TestDashboard::firstAnswer_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("countLines");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("console");

    const QString empty = QStringLiteral("No hay dispositivos disponibles");
    const QString noList = QStringLiteral("La lista no es del tipo esperado");
    const QString skipped = QStringLiteral("Entrada de dispositivo no válida, omitida: ");

    QTest::newRow("meters and a gateway")
        << 200
        << listOf({entry("Sonometro", "SN-1"), entry("Gateway", "GW-1"),
                   entry("Sonometro", "SN-2", "bob")})
        << QStringList{"Sonometro: 2", "Gateway: 1"}
        << QStringList{meterBox("SN-1"), "Tipo Desconocido: Gateway", meterBox("SN-2", "bob")}
        << QStringList{};
    QTest::newRow("lower-case sonometro is another type")
        << 200 << listOf({entry("sonometro", "SN-3"), entry("Sonometro", "SN-1")})
        << QStringList{"sonometro: 1", "Sonometro: 1"}
        << QStringList{"Tipo Desconocido: sonometro", meterBox("SN-1")} << QStringList{};
    QTest::newRow("malformed entries are skipped")
        << 200
        << listOf({"7", R"({"type":"Sonometro","owner":"ana"})",
                   R"({"type":5,"owner":"ana","partnumber":"X"})", entry("Sonometro", "SN-1"),
                   R"({"type":"Gateway","owner":null,"partnumber":"GW-2"})"})
        << QStringList{"Sonometro: 1"} << QStringList{meterBox("SN-1")}
        << QStringList{skipped + "7", skipped + "{type: Sonometro, owner: ana}",
                       skipped + "{type: 5, owner: ana, partnumber: X}",
                       skipped + "{type: Gateway, owner: null, partnumber: GW-2}"};
    QTest::newRow("no list") << 200 << QByteArray(R"({"message":"ok"})") << QStringList{}
                             << QStringList{empty} << QStringList{noList};
    QTest::newRow("null list") << 200 << QByteArray(R"({"list":null})") << QStringList{}
                               << QStringList{empty} << QStringList{noList};
    QTest::newRow("refusal with an error object")
        << 403 << QByteArray(R"({"message":"Prohibido"})") << QStringList{} << QStringList{empty}
        << QStringList{noList};
    QTest::newRow("no result") << 404 << QByteArray("null") << QStringList{} << QStringList{empty}
                               << QStringList{noList};
    QTest::newRow("empty list") << 200 << listOf({}) << QStringList{} << QStringList{empty}
                                << QStringList{QStringLiteral("La lista está vacía")};
    QTest::newRow("list is an object") << 200 << QByteArray(R"({"list":{"a":1}})") << QStringList{}
                                       << QStringList{empty} << QStringList{};
    QTest::newRow("list is a text") << 200 << QByteArray(R"({"list":"Sonometro"})") << QStringList{}
                                    << QStringList{empty} << QStringList{};
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QStringList{} << QStringList{empty}
                              << QStringList{};
}

void TestDashboard::firstAnswer() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, countLines);
    QFETCH(QStringList, items);
    QFETCH(QStringList, console);

    m_server.setAnswer(kListPath, ScriptedAnswer::json(body, status));
    ConsoleCapture capture;
    Dashboard dashboard;
    // The timer starts after the first refresh, whatever came of it.
    QVERIFY(dashboard.waitForStart());
    QCOMPARE(dashboard.timer()->interval(), 3000);
    QVERIFY(dashboard.timer()->isActive());

    QCOMPARE(dashboard.countLines(), countLines);
    QCOMPARE(dashboard.itemTexts(), items);
    QCOMPARE(capture.lines(), console);
    QCOMPARE(m_server.requestsTo(kListPath).size(), 1);
}

void TestDashboard::answersWithoutAUsableListKeepTheScreen() {
    m_server.enqueueAnswer(kListPath, ScriptedAnswer::json(listOf(
                                          {entry("Sonometro", "SN-1"), entry("Gateway", "GW-1")})));
    ConsoleCapture console;
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart());
    const QStringList shownLines = {"Sonometro: 1", "Gateway: 1"};
    const QStringList shownItems = {meterBox("SN-1"), "Tipo Desconocido: Gateway"};
    QCOMPARE(dashboard.countLines(), shownLines);

    // Without "list": a line on every refresh, the screen as it was.
    m_server.setAnswer(kListPath, ScriptedAnswer::json(R"({"message":"x"})"));
    for (int tick = 1; tick <= 2; ++tick) {
        dashboard.tick();
        QTRY_COMPARE(console.lines().size(), tick);
        QCOMPARE(console.lines().constLast(), QStringLiteral("La lista no es del tipo esperado"));
        QCOMPARE(dashboard.countLines(), shownLines);
        QCOMPARE(dashboard.itemTexts(), shownItems);
    }

    // A "list" that is no list: nothing written, nothing changed.
    m_server.setAnswer(kListPath, ScriptedAnswer::json(R"({"list":"Sonometro"})"));
    dashboard.tick();
    QTRY_COMPARE(m_server.requestsTo(kListPath).size(), 4);
    waitForLaterAnswer(200);
    QCOMPARE(console.lines().size(), 2);
    QCOMPARE(dashboard.countLines(), shownLines);
    QCOMPARE(dashboard.itemTexts(), shownItems);
}

void TestDashboard::emptyListAfterDevicesEmptiesTheScreen() {
    m_server.enqueueAnswer(kListPath, ScriptedAnswer::json(listOf({entry("Sonometro", "SN-1")})));
    ConsoleCapture console;
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart());
    QCOMPARE(dashboard.itemTexts(), QStringList{meterBox("SN-1")});

    m_server.setAnswer(kListPath, ScriptedAnswer::json(listOf({})));
    // The last device was removed: the dashboard no longer shows (nor keeps) it.
    dashboard.tick();
    QTRY_COMPARE(console.lines(), QStringList{QStringLiteral("La lista está vacía")});
    QVERIFY(dashboard.countLines().isEmpty());
    QCOMPARE(dashboard.itemTexts(), QStringList{QStringLiteral("No hay dispositivos disponibles")});
    QVERIFY(dashboard.screen->deviceMapList().isEmpty());
}

void TestDashboard::itemsAreKeptWhileTheirEntryStaysListed() {
    m_server.enqueueAnswer(kListPath, ScriptedAnswer::json(listOf(
                                          {entry("Sonometro", "SN-1"), entry("Gateway", "GW-1")})));
    m_server.enqueueAnswer(kListPath, ScriptedAnswer::json(listOf(
                                          {entry("Gateway", "GW-1"), entry("Sonometro", "SN-1"),
                                           entry("Sonometro", "SN-1", "bob")})));
    m_server.enqueueAnswer(kListPath, ScriptedAnswer::json(listOf({entry("Gateway", "GW-1")})));
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart());
    const QPointer<QWidget> meter = dashboard.items().at(0);
    const QPointer<QWidget> gateway = dashboard.items().at(1);

    dashboard.tick();
    QTRY_COMPARE(dashboard.items().size(), 3);
    QCOMPARE(dashboard.items().at(0), gateway.data());
    QCOMPARE(dashboard.items().at(1), meter.data());
    QCOMPARE(dashboard.itemTexts().at(2), meterBox("SN-1", "bob")); // another owner, another item
    const QPointer<QWidget> bobsMeter = dashboard.items().at(2);

    dashboard.tick();
    QTRY_COMPARE(dashboard.items().size(), 1);
    QCOMPARE(dashboard.items().at(0), gateway.data());
    QTRY_VERIFY(!meter && !bobsMeter);
    QCOMPARE(dashboard.countLines(), QStringList{"Gateway: 1"});
}

void TestDashboard::unreachableServiceIsRetriedEveryTick() {
    HttpsTestServer untrusted(HttpsTestServer::Identity::Untrusted);
    QVERIFY(untrusted.listen());
    AppSettings::current().serviceBase = untrusted.baseUrl();
    ConsoleCapture console;
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart()); // a failed first refresh still starts the timer
    QCOMPARE(untrusted.connectionCount(), 1);
    QCOMPARE(dashboard.itemTexts(), QStringList{QStringLiteral("No hay dispositivos disponibles")});

    // Back in reach: the list shows.
    AppSettings::current().serviceBase = m_server.baseUrl();
    m_server.setAnswer(kListPath, ScriptedAnswer::json(listOf({entry("Sonometro", "SN-1")})));
    dashboard.tick();
    QTRY_COMPARE(dashboard.itemTexts(), QStringList{meterBox("SN-1")});

    // Out of reach again: each tick tries once more and the screen keeps what it showed.
    AppSettings::current().serviceBase = untrusted.baseUrl();
    for (int tick = 1; tick <= 3; ++tick) {
        dashboard.tick();
        QTRY_COMPARE(untrusted.connectionCount(), 1 + tick);
    }
    // A newer good answer lands after the failed ones.
    AppSettings::current().serviceBase = m_server.baseUrl();
    waitForLaterAnswer(300);
    QCOMPARE(dashboard.itemTexts(), QStringList{meterBox("SN-1")});
    QCOMPARE(dashboard.countLines(), QStringList{"Sonometro: 1"});
    QVERIFY(console.lines().isEmpty());
}

void TestDashboard::staleAnswerIsDropped() {
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart());

    ScriptedAnswer slow = ScriptedAnswer::json(listOf({entry("Sonometro", "OLD")}));
    slow.delayMs = 400;
    m_server.enqueueAnswer(kListPath, slow);
    m_server.enqueueAnswer(kListPath, ScriptedAnswer::json(listOf({entry("Sonometro", "NEW")})));
    bool oldEnded = false;
    bool newEnded = false;
    dashboard.screen->updateDeviceMap([&] { oldEnded = true; });
    QTRY_COMPARE(m_server.requestsTo(kListPath).size(), 2); // the slow one is under way first
    dashboard.screen->updateDeviceMap([&] { newEnded = true; });

    QTRY_VERIFY(newEnded);
    QVERIFY(!oldEnded);
    QCOMPARE(dashboard.itemTexts(), QStringList{meterBox("NEW")});
    QTRY_VERIFY(oldEnded);
    QCOMPARE(dashboard.itemTexts(), QStringList{meterBox("NEW")});
    QCOMPARE(dashboard.screen->deviceMapList().constFirst().partnumber, QStringLiteral("NEW"));
}

void TestDashboard::logoutBeforeTheFirstAnswer() {
    ScriptedAnswer late = ScriptedAnswer::json(listOf({entry("Sonometro", "SN-1")}));
    late.delayMs = 300;
    m_server.setAnswer(kListPath, late);
    ConsoleCapture console;
    Dashboard dashboard;
    QTRY_COMPARE(m_server.requestsTo(kListPath).size(), 1);

    dashboard.click("logoutButton");
    QCOMPARE(dashboard.root.navigator()->depth(), 1);
    QVERIFY(qobject_cast<LoginScreen *>(dashboard.root.navigator()->top()));
    QTRY_VERIFY(!dashboard.screen);

    waitForLaterAnswer(600); // the dashboard's answer has come and been dropped
    QCOMPARE(m_server.requestsTo(kListPath).size(), 1);
    QVERIFY(console.lines().isEmpty());
    QVERIFY(dashboard.root.findChildren<QTimer *>(QStringLiteral("_timer")).isEmpty());
}

void TestDashboard::logoutAfterTheTimerStarted() {
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart());
    const QPointer<QTimer> timer = dashboard.timer();
    QWidget *firstLogin = dashboard.root.navigator()->widget(0);

    ScriptedAnswer late = ScriptedAnswer::json(listOf({entry("Sonometro", "SN-1")}));
    late.delayMs = 300;
    m_server.setAnswer(kListPath, late);
    dashboard.tick();
    QTRY_COMPARE(m_server.requestsTo(kListPath).size(), 2);

    ConsoleCapture console;
    dashboard.click("logoutButton");
    QVERIFY(!timer || !timer->isActive());
    QCOMPARE(dashboard.root.navigator()->depth(), 1);
    auto *login = qobject_cast<LoginScreen *>(dashboard.root.navigator()->top());
    QVERIFY(login);
    QVERIFY(login != firstLogin); // a fresh login screen, the old one gone too
    QTRY_VERIFY(!dashboard.screen);

    waitForLaterAnswer(600);
    QCOMPARE(m_server.requestsTo(kListPath).size(), 2);
    QVERIFY(console.lines().isEmpty());
}

void TestDashboard::todosChangesNothing() {
    m_server.setAnswer(kListPath, ScriptedAnswer::json(listOf({entry("Sonometro", "SN-1")})));
    ConsoleCapture console;
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart());
    const QList<QWidget *> items = dashboard.items();
    const QStringList lines = dashboard.countLines();

    dashboard.click("todosButton");
    waitForLaterAnswer(200);
    QCOMPARE(m_server.requestsTo(kListPath).size(), 1);
    QCOMPARE(dashboard.items(), items);
    QCOMPARE(dashboard.countLines(), lines);
    QCOMPARE(dashboard.root.navigator()->top(), dashboard.screen.data());
    QVERIFY(!dashboard.root.findChild<ModalDialog *>());
    QVERIFY(console.lines().isEmpty());
}

void TestDashboard::bannerOpensTheWebSite() {
    QList<QUrl> opened;
    const Platform::UrlOpener previous = Platform::setUrlOpener([&](const QUrl &url) {
        opened << url;
        return false; // whether the browser opened is not looked at
    });
    Dashboard dashboard;
    dashboard.click("banner");
    Platform::setUrlOpener(previous);
    QCOMPARE(opened, QList<QUrl>{AppSettings::current().webSite});
    QCOMPARE(dashboard.root.navigator()->top(), dashboard.screen.data());
}

void TestDashboard::twelveDevicesLayout() {
    setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    QList<QByteArray> entries;
    for (int i = 1; i <= 12; ++i) {
        const QByteArray serial = "SN-" + QByteArray::number(i);
        entries << (i % 4 == 0 ? entry("Gateway", serial.constData())
                               : entry("Sonometro", serial.constData()));
    }
    m_server.setAnswer(kListPath, ScriptedAnswer::json(listOf(entries)));
    Dashboard dashboard;
    applyWindowSettings(dashboard.root);
    QVERIFY(dashboard.waitForStart());
    QCOMPARE(dashboard.root.size(), QSize(1300, 800));
    QCOMPARE(dashboard.countLines(), (QStringList{"Sonometro: 9", "Gateway: 3"}));
    const auto lines = dashboard.screen->findChildren<QLabel *>(QStringLiteral("countLine"));
    for (const QLabel *line : lines)
        QVERIFY(line->isVisible());

    const QString path = QDir::tempPath() + QStringLiteral("/dashboard-12-devices.png");
    QVERIFY(dashboard.root.grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));

    // Items in rows, left to right, none overlapping another or the panel's header.
    auto *area = dashboard.screen->findChild<DeviceArea *>();
    const QRect header =
        dashboard.screen->findChild<QLabel *>(QStringLiteral("todosHeading"))->geometry();
    QVERIFY(area->geometry().top() >= header.bottom());
    const QList<QWidget *> items = dashboard.items();
    QCOMPARE(items.size(), 12);
    for (int i = 0; i < items.size(); ++i) {
        const QRect r = items.at(i)->geometry();
        QVERIFY(r.left() >= 0 && r.right() < area->width());
        if (i > 0) {
            const QRect previous = items.at(i - 1)->geometry();
            QVERIFY(r.top() > previous.top() ||
                    (r.top() == previous.top() && r.left() > previous.right()));
            QVERIFY(!r.intersects(previous));
        }
    }

    // Rows beyond the fixed area scroll into view: the last card can be reached.
    auto *scroll = area->findChild<QScrollArea *>(QStringLiteral("deviceScroll"));
    QVERIFY(scroll);
    QCOMPARE(scroll->size(), QSize(970, 400));
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    scroll->ensureWidgetVisible(items.constLast(), 0, 0);
    const QRect last(items.constLast()->mapTo(scroll->viewport(), QPoint(0, 0)),
                     items.constLast()->size());
    QVERIFY2(scroll->viewport()->rect().contains(last), "the last card is out of reach");
    QVERIFY(dashboard.root.grab().save(QDir::tempPath() +
                                       QStringLiteral("/dashboard-12-devices-scrolled.png")));
}

// Accounts of any size cost the cards in view: only they exist (with a row either side, for
// Tab), only they poll, and one scrolled into view polls at once.
void TestDashboard::onlyTheCardsInViewPoll_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("1,000 meters") << 1000;
    QTest::newRow("10,000 meters") << 10000;
}

void TestDashboard::onlyTheCardsInViewPoll() {
    QFETCH(int, count);
    const QString prefix = QStringLiteral("V%1-").arg(count);
    m_server.setAnswer(kListPath, ScriptedAnswer::json(meters(count, prefix.toLatin1())));
    const int inFlightBefore = PollThrottle::inFlightOverall();
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart());
    QCOMPARE(dashboard.area()->entryCount(), count);
    QCOMPARE(dashboard.countLines(), QStringList{QStringLiteral("Sonometro: %1").arg(count)});

    // Five cards a row, a row and a half in view, a row beyond it for Tab. (The cards' timers
    // run: a card in view may have polled more than once by the time this looks.)
    const QStringList seen = serialsOf(dashboard.area()->itemsOnScreen());
    QStringList firstTen;
    for (int i = 1; i <= 10; ++i)
        firstTen << prefix + QString::number(i);
    QCOMPARE(seen, firstTen);
    QCOMPARE(dashboard.screen->findChildren<SonometroWidget *>().size(), 15);
    const auto polled = [this, prefix] {
        const QStringList serials = polledSerials(m_server.requestsTo("/get_data"), prefix);
        return QSet<QString>(serials.cbegin(), serials.cend());
    };
    QTRY_COMPARE(polled(), QSet<QString>(seen.cbegin(), seen.cend()));
    const auto cards = dashboard.screen->findChildren<SonometroWidget *>();
    for (SonometroWidget *card : cards)
        QCOMPARE(card->isPolling(), seen.contains(card->partnumber()));

    // Far down the list: the card there polls at once; those scrolled away are gone, and what
    // polls is what is seen.
    const QPointer<SonometroWidget> first = dashboard.screen->findChild<SonometroWidget *>();
    dashboard.area()->scrollToEntry(count / 2);
    const QString target = prefix + QString::number(count / 2 + 1);
    const QStringList seenThere = serialsOf(dashboard.area()->itemsOnScreen());
    QVERIFY(seenThere.contains(target));
    QTRY_VERIFY(!first);
    // The cards that went may still have requests on their way to the service; they end soon
    // (it answers at once), and only then does the count start again.
    QTRY_VERIFY(PollThrottle::inFlightOverall() <= inFlightBefore);
    m_server.clearRequests();
    dashboard.area()->scrollToEntry(count / 2 + 1); // the same row: nothing is made again
    dashboard.tickCards();
    QTRY_COMPARE(polled(), QSet<QString>(seenThere.cbegin(), seenThere.cend()));
    QVERIFY(dashboard.screen->findChildren<SonometroWidget *>().size() <= 20);

    // The same list again rebuilds nothing.
    const QList<QWidget *> items = dashboard.items();
    dashboard.tick();
    waitForLaterAnswer(200);
    QCOMPARE(dashboard.items(), items);
}

// A service that never answers the readings: each card keeps at most its cap in flight and the
// console says so once per card, not once per tick; the connections stay bounded. Only the cards
// in view ask. The requests live far longer than the ticks take on any machine, so none of them
// ends and frees its slot while they are counted.
void TestDashboard::slowServiceKeepsConnectionsBounded() {
    m_server.setAnswer(kListPath, ScriptedAnswer::json(meters(1000, "S-")));
    ScriptedAnswer silent;
    silent.neverAnswer = true;
    m_server.setAnswer("/get_data", silent);
    ConsoleCapture console;
    // What earlier tests left in flight (a list that was never answered lives on).
    const int before = PollThrottle::inFlightOverall();
    const int connectionsBefore = m_server.openConnections();
    const RequestLimits limits = ApiRest::limits(ApiRest::RequestKind::Reading);
    ApiRest::setLimits(ApiRest::RequestKind::Reading, {limits.maxAnswerBytes, 600'000});
    // Should a check fail, the requests it leaves do not outlive it, nor does the silence.
    const auto restore = qScopeGuard([&] {
        ApiRest::setLimits(ApiRest::RequestKind::Reading, limits);
        m_server.setAnswer("/get_data", ScriptedAnswer::json("[]"));
        m_server.dropOpenConnections();
    });
    {
        Dashboard dashboard;
        QVERIFY(dashboard.waitForStart());
        const QStringList seen = serialsOf(dashboard.area()->itemsOnScreen());
        QCOMPARE(seen.size(), 10);
        for (int tick = 0; tick < 20; ++tick) {
            dashboard.tickCards();
            dashboard.tick();
            QCoreApplication::processEvents();
        }
        const int cap = int(seen.size()) * PollThrottle::kMaxPerPoller;
        // The cards' and the device list's.
        QVERIFY(PollThrottle::inFlightOverall() <= before + cap + PollThrottle::kMaxPerPoller);
        // The requests outlive this wait whatever it takes: a slow machine gets longer.
        QTRY_COMPARE_WITH_TIMEOUT(polledSerials(m_server.requestsTo("/get_data"), "S-").size(), cap,
                                  30'000);
        const QStringList polled = polledSerials(m_server.requestsTo("/get_data"), "S-");
        QCOMPARE(QSet<QString>(polled.cbegin(), polled.cend()),
                 QSet<QString>(seen.cbegin(), seen.cend()));
        QVERIFY(m_server.openConnections() <=
                connectionsBefore + cap + PollThrottle::kMaxPerPoller);
        const QStringList waiting = console.lines().filter(QStringLiteral("en espera"));
        QCOMPARE(waiting.filter(QStringLiteral("Actualización de S-")).size(), seen.size());
        QVERIFY(waiting.size() <= seen.size() + 1); // and perhaps the device list's

        // Once the requests have ended (here the service lets their connections go), the cards
        // are back in step at their next tick and say so.
        m_server.setAnswer("/get_data", ScriptedAnswer::json("[]"));
        m_server.dropOpenConnections();
        QTRY_VERIFY(PollThrottle::inFlightOverall() <= before);
        dashboard.tickCards();
        QTRY_COMPARE(console.lines()
                         .filter(QStringLiteral("reanudada"))
                         .filter(QStringLiteral("Actualización de S-"))
                         .size(),
                     seen.size());
    }
    // The requests of the last tick are answered at once; none reaches a later test.
    QTRY_VERIFY(PollThrottle::inFlightOverall() <= before);
}

// Under the meter screen nothing of the dashboard can be seen: neither the cards nor the list
// poll. Back on it, both poll at once.
void TestDashboard::meterScreenQuietsTheDashboard() {
    m_server.setAnswer(kListPath, ScriptedAnswer::json(meters(3, "Q-")));
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart());
    QTRY_COMPARE(polledSerials(m_server.requestsTo("/get_data"), "Q-").size(), 3);

    dashboard.screen->findChild<QPushButton *>(QStringLiteral("sonometroMoreButton"))->click();
    QCOMPARE(dashboard.root.navigator()->depth(), 3);
    const auto cards = dashboard.screen->findChildren<SonometroWidget *>();
    QCOMPARE(cards.size(), 3);
    for (SonometroWidget *card : cards)
        QVERIFY(!card->isPolling());
    QVERIFY(!dashboard.timer()->isActive());
    QVERIFY(dashboard.area()->itemsOnScreen().isEmpty());

    m_server.clearRequests();
    dashboard.root.navigator()->pop();
    QCOMPARE(dashboard.root.navigator()->top(), dashboard.screen.data());
    for (SonometroWidget *card : cards)
        QVERIFY(card->isPolling());
    QVERIFY(dashboard.timer()->isActive());
    QTRY_COMPARE(polledSerials(m_server.requestsTo("/get_data"), "Q-").size(), 3);
    QTRY_COMPARE(m_server.requestsTo(kListPath).size(), 1);
}

// Cards beyond the view do not exist until they come near it; Tab still goes through every card
// in list order, each scrolled into view as it takes the focus.
void TestDashboard::tabReachesTheCardsBeyondTheView() {
    m_server.setAnswer(kListPath, ScriptedAnswer::json(meters(30)));
    Dashboard dashboard;
    QVERIFY(dashboard.waitForStart());
    QVERIFY(QTest::qWaitForWindowActive(&dashboard.root));
    auto *first = dashboard.screen->findChild<QPushButton *>(QStringLiteral("sonometroMoreButton"));
    first->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), first);

    QStringList visited;
    for (int press = 0; press < 2 * 30 - 1; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto *card = qobject_cast<SonometroWidget *>(
            QApplication::focusWidget()
                ? QApplication::focusWidget()->parentWidget()->parentWidget()
                : nullptr);
        QVERIFY2(card, "the focus left the cards");
        QVERIFY2(dashboard.area()->itemsOnScreen().contains(card), "the focused card is not seen");
        if (visited.isEmpty() || visited.constLast() != card->partnumber())
            visited << card->partnumber();
    }
    QStringList expected;
    for (int i = 1; i <= 30; ++i)
        expected << QStringLiteral("M-%1").arg(i);
    QCOMPARE(visited, expected);
    QVERIFY(dashboard.screen->findChildren<SonometroWidget *>().size() <= 20);
}

// The card whose removal was just confirmed holds the focus (it goes back to its "Eliminar"),
// and the next list no longer has it: letting the card go moves the focus on, which runs the
// area's placing again from inside itself. (It crashed so once.)
void TestDashboard::focusedCardLeavingTheListIsLetGo() {
    // Five meters and a gateway fill the first row; the sixth meter starts the second.
    const QList<QByteArray> firstRow{entry("Sonometro", "M-1"), entry("Sonometro", "M-2"),
                                     entry("Sonometro", "M-3"), entry("Gateway", "GW-1"),
                                     entry("Sonometro", "M-4")};
    m_server.setAnswer(kListPath,
                       ScriptedAnswer::json(listOf(firstRow + QList{entry("Sonometro", "M-5")})));
    Dashboard dashboard;
    QApplication::setActiveWindow(&dashboard.root);
    QVERIFY(QTest::qWaitForWindowActive(&dashboard.root));
    QVERIFY(dashboard.waitForStart());
    QCOMPARE(dashboard.area()->entryCount(), 6);
    SonometroWidget *leaving = nullptr;
    for (SonometroWidget *card : dashboard.screen->findChildren<SonometroWidget *>()) {
        if (card->partnumber() == QLatin1String("M-5"))
            leaving = card;
    }
    QVERIFY(leaving);
    const QPointer<SonometroWidget> gone(leaving);
    // Removed through its dialog: the focus goes back to its "Eliminar".
    auto *remove = leaving->findChild<QPushButton *>("sonometroRemoveButton");
    remove->setFocus();
    QTest::keyClick(remove, Qt::Key_Space);
    auto *field = dashboard.root.findChild<QLineEdit *>("removeDeviceField");
    QVERIFY(field);
    QTest::keyClicks(field, QStringLiteral("DELETE"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(QApplication::focusWidget(), remove);

    m_server.setAnswer(kListPath, ScriptedAnswer::json(listOf(firstRow)));
    dashboard.tick();
    QTRY_COMPARE(dashboard.area()->entryCount(), 5);
    QTRY_VERIFY(!gone);
    QCOMPARE(dashboard.countLines(), (QStringList{"Sonometro: 4", "Gateway: 1"}));
    QStringList shown;
    for (SonometroWidget *card : dashboard.screen->findChildren<SonometroWidget *>())
        shown << card->partnumber();
    shown.sort();
    QCOMPARE(shown, (QStringList{"M-1", "M-2", "M-3", "M-4"}));
    // The focus is not left on the card that went (which is out of the window). Where it goes
    // is the platform's: on to the next control here, nowhere under Wine.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(!focus || focus->window() == dashboard.screen->window());
}

QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
