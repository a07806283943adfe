// The dashboard in a real window (tests/x11/run.sh: Xvfb, with or without a window manager; the
// Windows build under Wine):
// while the window is minimised or wholly covered its cards ask the service for nothing, the
// alert watch goes on asking for the meter whose alerts are on, and the cards poll again at once
// when the window shows again. What the client asks for is what the test server records.

#include "app/my_app.h"
#include "app/navigator.h"
#include "app/window_view.h"
#include "base/alerts/alert_log.h"
#include "base/alerts/alert_watcher.h"
#include "base/alerts/meter_limits.h"
#include "base/records/meter_names.h"
#include "base/settings.h"
#include "helpers/api_rest.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "screens/dashboard.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {
const QStringList kMeters{QStringLiteral("WV-1"), QStringLiteral("WV-2"), QStringLiteral("WV-3")};
const QString kWatched = QStringLiteral("WV-2"); // the one with its alerts on

QByteArray listBody() {
    QList<QByteArray> entries;
    for (const QString &serial : kMeters)
        entries << R"({"type":"Sonometro","owner":"ana","partnumber":")" + serial.toUtf8() +
                       R"("})";
    return R"({"list":[)" + entries.join(',') + "]}";
}

int rangoOf(const RecordedRequest &request) {
    return int(Json::parse(request.body.toStdString()).value("rango", 0));
}

QString deviceOf(const RecordedRequest &request) {
    return QString::fromStdString(
        Json::parse(request.body.toStdString()).value("device_id", std::string()));
}
} // namespace

class TestWindowView final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void minimisedWindowAsksOnlyForTheWatchedMeter();
    void whollyCoveredWindowWaitsToo();

private:
    // The requests to /get_data from `from` on: the cards' (one reading) or the watch's.
    QList<RecordedRequest> cardRequests(qsizetype from) const;
    QList<RecordedRequest> watchRequests(qsizetype from) const;
    bool everyCardPolledSince(qsizetype from) const;
    QList<SonometroWidget *> cards() const { return m_root->findChildren<SonometroWidget *>(); }
    bool cardsPolling(bool on) const;

    HttpsTestServer m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<MyApp> m_root;
    QPointer<DashBoardScreen> m_dashboard;
    qint64 m_watchClockMs = 0;
};

void TestWindowView::initTestCase() {
    // A real window: X11 here, Windows' own under Wine.
    QVERIFY(QGuiApplication::platformName() != QLatin1String("offscreen"));
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    QVERIFY(m_dir.isValid());
}

void TestWindowView::init() {
    AppSettings::current().serviceBase = m_server.baseUrl();
    MeterLimits::instance().useStoreFile(m_dir.filePath(QStringLiteral("limits.ini")));
    MeterNames::instance().useStoreFile(m_dir.filePath(QStringLiteral("names.ini")));
    AlertLog::instance().useFile(m_dir.filePath(QStringLiteral("alert-log.txt")));
    MeterLimits::instance().set(kWatched, {65, 10, true});
    m_server.clearRequests();
    m_server.setAnswer("/list_devices", ScriptedAnswer::json(listBody()));
    // A quiet reading, under the limit, for whoever asks.
    m_server.setAnswer("/get_data",
                       ScriptedAnswer::json(R"([{"data":"40.0","id":1,)"
                                            R"("location":"","time":"4/1/2027 12:00:00"}])"));

    m_root = std::make_unique<MyApp>();
    m_root->resize(1300, 800);
    m_dashboard = new DashBoardScreen(QStringLiteral("tok-1"), QStringLiteral("key-1"),
                                      QStringLiteral("ana"), QStringLiteral("Ana"));
    // The watch's steady clock is the test's: ten seconds pass when the test says so.
    m_watchClockMs = 1'000'000;
    m_dashboard->alertWatcher()->setClock([this] { return m_watchClockMs; });
    m_root->navigator()->push(m_dashboard);
    m_root->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
    QTRY_COMPARE_WITH_TIMEOUT(cards().size(), kMeters.size(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(everyCardPolledSince(0), 20000);
}

void TestWindowView::cleanup() {
    m_root.reset();
    MeterLimits::instance().useStoreFile({});
    MeterNames::instance().useStoreFile({});
    AlertLog::instance().useFile({});
}

QList<RecordedRequest> TestWindowView::cardRequests(qsizetype from) const {
    QList<RecordedRequest> found;
    const QList<RecordedRequest> all = m_server.requestsTo("/get_data");
    for (qsizetype i = from; i < all.size(); ++i) {
        if (rangoOf(all.at(i)) == 1)
            found << all.at(i);
    }
    return found;
}

QList<RecordedRequest> TestWindowView::watchRequests(qsizetype from) const {
    QList<RecordedRequest> found;
    const QList<RecordedRequest> all = m_server.requestsTo("/get_data");
    for (qsizetype i = from; i < all.size(); ++i) {
        if (rangoOf(all.at(i)) == AlertWatcher::kReadingsPerRequest)
            found << all.at(i);
    }
    return found;
}

bool TestWindowView::everyCardPolledSince(qsizetype from) const {
    QSet<QString> polled;
    for (const RecordedRequest &request : cardRequests(from))
        polled.insert(deviceOf(request));
    return polled == QSet<QString>(kMeters.cbegin(), kMeters.cend());
}

bool TestWindowView::cardsPolling(bool on) const {
    const auto all = cards();
    return std::all_of(all.cbegin(), all.cend(),
                       [on](const SonometroWidget *card) { return card->isPolling() == on; });
}

void TestWindowView::minimisedWindowAsksOnlyForTheWatchedMeter() {
    m_root->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(!WindowView::of(m_root.get())->showsAnything(), 20000);
    QVERIFY(cardsPolling(false));
    // Answers to requests sent before may still come in; none is sent from here on.
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, 20000);
    const qsizetype minimised = m_server.requestsTo("/get_data").size();

    // Twice ten seconds of the watch: each time it asks for the watched meter, and only for it;
    // no card asks for anything while the watch's ticks come (a second apart, in real time).
    for (int round = 1; round <= 2; ++round) {
        m_watchClockMs += AlertWatcher::kWatchIntervalMs;
        QTRY_COMPARE_WITH_TIMEOUT(watchRequests(minimised).size(), round, 20000);
        QCOMPARE(deviceOf(watchRequests(minimised).constLast()), kWatched);
        QCOMPARE(cardRequests(minimised).size(), 0);
    }
    QVERIFY(cardsPolling(false));

    // Shown again: every card asks at once, without waiting for its next tick.
    const qsizetype restored = m_server.requestsTo("/get_data").size();
    m_root->showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(WindowView::of(m_root.get())->showsAnything(), 20000);
    QVERIFY(cardsPolling(true));
    QTRY_VERIFY_WITH_TIMEOUT(everyCardPolledSince(restored), 20000);
}

void TestWindowView::whollyCoveredWindowWaitsToo() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("only X11 tells a program that its window is wholly covered");
    if (!qEnvironmentVariableIsEmpty("VELMORA_X11_WM"))
        QSKIP("a window manager decides which window is on top; covered without one");
    // Another top-level window over the whole of this one: X tells it that it is fully obscured.
    QWidget cover;
    cover.setWindowFlag(Qt::FramelessWindowHint);
    cover.setGeometry(m_root->geometry().adjusted(-50, -50, 50, 50));
    cover.show();
    cover.raise();
    QTRY_VERIFY_WITH_TIMEOUT(!WindowView::of(m_root.get())->showsAnything(), 20000);
    QVERIFY(cardsPolling(false));
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, 20000);

    // Half of it seen again: the cards poll at once.
    const qsizetype uncovered = m_server.requestsTo("/get_data").size();
    cover.move(m_root->geometry().center());
    QTRY_VERIFY_WITH_TIMEOUT(WindowView::of(m_root.get())->showsAnything(), 20000);
    QVERIFY(cardsPolling(true));
    QTRY_VERIFY_WITH_TIMEOUT(everyCardPolledSince(uncovered), 20000);
}

QTEST_MAIN(TestWindowView)
#include "tst_window_view.moc"
