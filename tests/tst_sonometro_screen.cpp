#include "app/modal_dialog.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "app/status_notifier.h"
#include "base/records/meter_names.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "https_test_server.h"
#include "screens/devices_screens/indices_panel.h"
#include "screens/devices_screens/level_chart.h"
#include "screens/devices_screens/sonometro_info.h"

#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>

#include <cmath>
#include <memory>

namespace {
// The token handed to each screen; noRequestBeforeTheFirstTick() expects it back in the
// x-access-token header.
const QString kToken = QStringLiteral("tok-1");

// One reading as a JSON object. The level is a quoted string and goes in unchecked, so a case can
// pass "alto" to get a bad one, while the id is a bare number. The time has no leading zeros in
// day, month or hour: 5 March 2024 gives "5/3/2024 14:07:09".
QByteArray reading(const QString &level, const QDateTime &time, int id) {
    return QStringLiteral(R"({"data":"%1","id":%2,"location":"40.4168,-3.7038","time":"%3"})")
        .arg(level)
        .arg(id)
        .arg(time.toString(QStringLiteral("d/M/yyyy H:mm:ss")))
        .toUtf8();
}

// Readings one second apart, newest first, as the service sends them.
QByteArray readings(const QStringList &levels,
                    const QDateTime &newest = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))) {
    // With the default time, {"45", "70"} gives id 1 at 14:07:09 with level 45 and id 2 at
    // 14:07:08 with level 70. An empty list gives "[]", which is a valid answer and not a failure.
    QByteArray body = "[";
    for (int i = 0; i < levels.size(); ++i) {
        // The comma goes before every element but the first, so none trails at the end, where JSON
        // does not allow one.
        if (i > 0)
            body += ',';
        body += reading(levels[i], newest.addSecs(-i), i + 1);
    }
    return body + ']';
}

// The screen pushed over a page of its own navigation stack, in a window. Each screen has a serial
// number of its own, so that a request left under way by an earlier test is not counted as its
// own.
struct Host {
    // Declared first and so destroyed last, after the guarded pointer to the screen it shows.
    Navigator navigator;
    // Turns null when the screen is deleted, which is how the cases that press the back button see
    // that it is really gone.
    QPointer<SonometroScreen> screen;
    const QString partnumber;
    // Shared by all hosts and raised before use, so the first is SN-1 and no two hosts in one run
    // have the same serial number.
    static inline int serial = 0;

    // The size is fixed because the layout limits and the 1300 by 800 picture depend on it. The
    // plain page goes in first, so that going back from the screen leaves a depth of 1. The window
    // must be shown, since indices() asks isVisible(), which is false for the children of a hidden
    // window.
    Host()
        : partnumber(QStringLiteral("SN-%1").arg(++serial)) {
        navigator.resize(1300, 800);
        navigator.push(new QWidget);
        screen = new SonometroScreen(partnumber, kToken);
        navigator.push(screen);
        navigator.show();
    }

    // Counts only requests that carry this host's serial number, so traffic of another screen on
    // the shared server does not disturb the count.
    QList<RecordedRequest> requestsTo(const HttpsTestServer &server, const QByteArray &path) const {
        return server.requestsFor(path, partnumber);
    }
    // Looked up by name at each call and not kept, because resuming after a pause replaces the
    // timer with a new one of the same name.
    QTimer *timer() const { return screen->findChild<QTimer *>("sonometroScreenTimer"); }
    // Stops the real ticks; the test then drives every tick itself.
    void holdTimer() const { timer()->stop(); }
    // Calls the signal by name, since timeout is private to QTimer and cannot be emitted from
    // outside. It works on a stopped timer too, so it goes together with holdTimer().
    void tick() const { QMetaObject::invokeMethod(timer(), "timeout"); }
    QString lastLevelText() const { return screen->findChild<QLabel *>("lastLevelLabel")->text(); }
    // The cast to int lets the count be compared with plain integer literals.
    int chartSamples() const { return int(screen->chart()->samples().size()); }
    // Searches by the common base class, so it finds both the push buttons and the tool buttons of
    // the screen.
    void click(const char *name) const {
        QTest::mouseClick(screen->findChild<QAbstractButton *>(name), Qt::LeftButton);
    }
    QLabel *label(const char *name) const { return screen->findChild<QLabel *>(name); }
    // The panel's figures as shown, Leq to L90, then the span; or "Sin lecturas".
    QStringList indices() const {
        // The empty notice decides alone: while it is visible the figures are not read, so a case
        // sees a list with one text instead of six.
        if (label("indicesEmpty")->isVisible())
            return {label("indicesEmpty")->text()};
        QStringList texts;
        // The order of these names is the order of the expected list in indicesFollowTheChart();
        // change both together.
        for (const char *name :
             {"leqValue", "lmaxValue", "lminValue", "l10Value", "l90Value", "indicesSpan"})
            texts << label(name)->text();
        return texts;
    }
};

// Save dialogs that stay open until the test answers them, in place of the real one while
// this lives.
struct SaveDialogs {
    // Both lists grow in the same call, so the same index in each belongs to the same dialog.
    QList<Platform::SaveDialogOptions> options;
    QList<Platform::SavePathAnswer> answers;
    Platform::SavePathAsker previous;

    // The callback keeps a pointer to this object and fills the two lists, which are declared
    // before `previous` and so already exist when the callback is installed.
    SaveDialogs()
        : previous(Platform::setSavePathAsker(
              [this](const Platform::SaveDialogOptions &o, Platform::SavePathAnswer answered) {
                  options.append(o);
                  answers.append(std::move(answered));
              })) {}
    // Puts the earlier asker back, so that no later save request reaches a callback whose object
    // is gone.
    ~SaveDialogs() { Platform::setSavePathAsker(std::move(previous)); }
    // A copy would put the earlier asker back a second time, and the installed callback would
    // still fill the lists of the first object.
    SaveDialogs(const SaveDialogs &) = delete;
    SaveDialogs &operator=(const SaveDialogs &) = delete;
};

// Gives an empty array when the file cannot be opened, so a missing file looks like an empty one.
// The callers compare with text that is not empty, and so fail in both cases.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Qt Test runs the private slots in the order declared: initTestCase() once, then init() and
// cleanup() around each case and each of its data rows. A slot ending in _data supplies the rows
// for the case of the same name. Helpers such as script() must stay out of the slots section, or
// they would be taken for cases.
class TestSonometroScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void noRequestBeforeTheFirstTick();
    void answerReplacesTheChart_data();
    void answerReplacesTheChart();
    void failedRefreshKeepsTheChart_data();
    void failedRefreshKeepsTheChart();
    void unreadableTimeIsDrawnAtTheRefresh();
    void olderAnswerArrivingLateIsDropped();
    void pauseAndResume();
    void mapLocation_data();
    void mapLocation();
    void mapFailures_data();
    void mapFailures();
    void browserThatFailsIsReported();
    void reportDayPicker();
    void saveDialogLeavesTheScreenWorking();
    void indicesFollowTheChart();
    void indicesSpan_data();
    void indicesSpan();
    void exportSavesTheRowsOfThePress();
    void exportCancelledOrEmptyDoesNothing();
    void exportOutlivesTheScreen();
    void exportFailureIsReported();
    void backClosesTheScreen();
    void screenshotWithThousandReadings();

private:
    void script(const Host &host, const QByteArray &path, QList<ScriptedAnswer> first,
                const ScriptedAnswer &then);

    // One server for the whole run, so handlers and counts have to tell the screens apart by
    // serial number.
    HttpsTestServer m_server;
    // Links the screen asked to open, in order. They are only recorded here.
    QList<QUrl> m_opened;
    bool m_openerWorks = true;
};

// Prepares what all cases share. The server's address is read only after listen() has succeeded;
// if that fails, the check fails this function and Qt Test runs none of the cases.
void TestSonometroScreen::initTestCase() {
    setUpApplication(*qApp);
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    AppSettings::current().serviceBase = m_server.baseUrl();
    // The expected links in mapLocation() and browserThatFailsIsReported() start with this
    // address.
    AppSettings::current().mapService = QUrl(QStringLiteral("https://maps.example"));
    Platform::setUrlOpener([this](const QUrl &url) {
        m_opened.append(url);
        return m_openerWorks;
    });
}

void TestSonometroScreen::init() {
    // A request left by the previous case would report into this case's console.
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, 35000);
    // Cleared only after the wait above, so no request of an earlier case can be recorded after
    // the clearing.
    m_server.clearRequests();
    m_server.setHandler({});
    m_opened.clear();
    m_openerWorks = true;
}

// A handler carries the serial number and answers of one case, so it is removed as soon as that
// case ends, even when a check failed halfway.
void TestSonometroScreen::cleanup() {
    m_server.setHandler({});
}

// Answers this screen's requests to `path` with `first`, one each in order, then with `then`;
// everything else gets the server's default answer.
void TestSonometroScreen::script(const Host &host, const QByteArray &path,
                                 QList<ScriptedAnswer> first, const ScriptedAnswer &then) {
    // The queue is held by shared pointer because the handler may be copied and must use up one
    // common queue. It also lets the lambda, whose captures are const, take elements out. With {A}
    // and then B, the answers are A, B, B and so on.
    auto queue = std::make_shared<QList<ScriptedAnswer>>(std::move(first));
    const std::string device = host.partnumber.toStdString();
    m_server.setHandler([queue, then, device, path](const RecordedRequest &request) {
        // The path is compared first, so bodies sent to other paths are not parsed here. A body
        // without device_id yields an empty string, which matches no serial number.
        if (request.path == path &&
            Json::parse(request.body.constData()).value("device_id", "") == device)
            return queue->isEmpty() ? then : queue->takeFirst();
        return ScriptedAnswer{404, {}, {}, 0, false};
    });
}

// Checks the screen as it looks before any reading: texts, positions and the empty panel.
// Positions are mapped to the screen's coordinates first, because widgets with different parents
// cannot be compared by x() and y() directly.
void TestSonometroScreen::layout() {
    Host host;
    QCOMPARE(host.screen->findChild<QLabel *>("appBarTitle")->text(),
             QStringLiteral("Gráfica de Nivel Actual"));
    QVERIFY(host.screen->findChild<QToolButton *>("backButton"));
    QList<QLabel *> labels = host.screen->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.cbegin(), labels.cend(),
                        [](QLabel *label) { return label->text() == u"Ver ubicación: "; }));
    QCOMPARE(host.screen->findChild<QPushButton *>("locationButton")->text(),
             QStringLiteral("Ubicacion GPS"));
    QCOMPARE(host.screen->findChild<QPushButton *>("reportButton")->text(),
             QStringLiteral("Generar reporte"));
    QCOMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 0.00"));

    // The level and the pause button sit over the chart's top right corner.
    QWidget *chart = host.screen->chart();
    for (const char *name : {"lastLevelLabel", "pauseButton"}) {
        QWidget *overlay = host.screen->findChild<QWidget *>(name);
        const QRect box(overlay->mapTo(host.screen, QPoint()), overlay->size());
        const QRect chartBox(chart->mapTo(host.screen, QPoint()), chart->size());
        QVERIFY2(chartBox.contains(box), name);
        // In the right half of the chart, and on the next line, less than 100 pixels below its
        // top.
        QVERIFY2(box.left() > chartBox.center().x(), name);
        QVERIFY2(box.top() < chartBox.top() + 100, name);
    }
    QVERIFY(chart->height() > 500); // the chart fills the rest of the window

    // "Exportar CSV" right after "Generar reporte", with its look.
    auto *report = host.screen->findChild<QPushButton *>("reportButton");
    auto *exportCsv = host.screen->findChild<QPushButton *>("exportCsvButton");
    QVERIFY(exportCsv);
    QCOMPARE(exportCsv->text(), QStringLiteral("Exportar CSV"));
    QCOMPARE(exportCsv->styleSheet(), report->styleSheet());
    QCOMPARE(exportCsv->isFlat(), report->isFlat());
    QCOMPARE(exportCsv->y(), report->y());
    // Together with the next line this allows a gap of 0 to 19 pixels between the two buttons.
    QVERIFY(exportCsv->x() >= report->x() + report->width());
    QVERIFY(exportCsv->x() < report->x() + report->width() + 20);

    // The indices in a narrow column at the chart's right; the chart takes the rest.
    QWidget *panel = host.screen->findChild<QWidget *>("indicesPanel");
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(panel->width(), IndicesPanel::kWidth);
    const QRect panelBox(panel->mapTo(host.screen, QPoint()), panel->size());
    const QRect chartBox(chart->mapTo(host.screen, QPoint()), chart->size());
    QVERIFY(panelBox.left() >= chartBox.right());
    // Leaves at most 60 pixels for margins and spacing. With a screen 1300 wide, the chart must be
    // wider than 1240 less the panel's width.
    QVERIFY(chart->width() > host.screen->width() - IndicesPanel::kWidth - 60);
    QCOMPARE(panel->accessibleName(), QStringLiteral("Índices acústicos ") + host.partnumber);
    QCOMPARE(host.indices(), QStringList{"Sin lecturas"});
}

// The one case that looks at the timer as the screen starts it: active, with a period of 2000 ms,
// and no refresh at the moment of opening.
void TestSonometroScreen::noRequestBeforeTheFirstTick() {
    m_server.setAnswer("/get_data", ScriptedAnswer::json(readings({"50"})));
    Host host;
    QTimer *timer = host.timer();
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 2000);
    // Far below the 2000 ms period, so the timer cannot have fired by itself when the requests are
    // counted.
    QTest::qWait(300); // time for a request, had one been sent
    QVERIFY(host.requestsTo(m_server, "/get_data").isEmpty());
    QCOMPARE(host.chartSamples(), 0);

    host.tick();
    QTRY_COMPARE(host.requestsTo(m_server, "/get_data").size(), 1);
    const RecordedRequest request = host.requestsTo(m_server, "/get_data").first();
    // Compared byte for byte, so the order of the keys and the lack of spaces count as well as the
    // values.
    QCOMPARE(request.body, "{\"device_id\":\"" + host.partnumber.toUtf8() + "\",\"rango\":1000}");
    QCOMPARE(request.header("x-access-token"), kToken.toUtf8());
    QTRY_COMPARE(host.chartSamples(), 1);
}

// The label shows two decimals, so 47.256 becomes 47.26. In the last row the expected level is the
// first in the list, the newest, and neither the highest (70) nor the last (60). An empty list
// brings the label back to 0.00.
void TestSonometroScreen::answerReplacesTheChart_data() {
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QString>("lastLevel");

    QTest::newRow("empty list") << QStringList{} << "Último nivel: 0.00";
    QTest::newRow("one reading") << QStringList{"47.256"} << "Último nivel: 47.26";
    QTest::newRow("three readings, newest first")
        << QStringList{"45", "70", "60"} << "Último nivel: 45.00";
}

// Two readings are put on the chart first, so that replacing can be told from adding: with three
// new ones the chart must hold 3 samples, not 5.
void TestSonometroScreen::answerReplacesTheChart() {
    QFETCH(QStringList, levels);
    QFETCH(QString, lastLevel);

    Host host;
    host.holdTimer();
    script(host, "/get_data", {ScriptedAnswer::json(readings({"80", "81"}))},
           ScriptedAnswer::json(readings(levels)));
    host.tick();
    QTRY_COMPARE(host.chartSamples(), 2);
    QCOMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 80.00"));

    ConsoleCapture console;
    host.tick();
    // Waits for the label, because its text differs from "80.00" in every row, while nothing on
    // the old chart could pass for it.
    QTRY_COMPARE(host.lastLevelText(), lastLevel);
    QCOMPARE(host.chartSamples(), levels.size());
    QCOMPARE(host.screen->dataPoints().size(), levels.size());
    QCOMPARE(host.screen->deviceDataList().size(), levels.size());
    const QDateTime newest(QDate(2024, 3, 5), QTime(14, 7, 9));
    // The samples keep the order of the answer, newest first. In the row with three readings,
    // sample 2 is level 60 at 14:07:07.
    for (int i = 0; i < levels.size(); ++i) {
        const LevelChart::Sample sample = host.screen->chart()->samples()[i];
        QCOMPARE(sample.level, levels[i].toDouble());
        QCOMPARE(sample.time, newest.addSecs(-i).toMSecsSinceEpoch());
    }
    QVERIFY(console.lines().isEmpty());
}

void TestSonometroScreen::failedRefreshKeepsTheChart_data() {
    QTest::addColumn<ScriptedAnswer>("answer");

    QTest::newRow("data that is not a number") << ScriptedAnswer::json(readings({"45", "alto"}));
    QTest::newRow("id sent as a string") << ScriptedAnswer::json(
        R"([{"data":"70","id":"1","location":"","time":"5/3/2024 14:07:09"}])");
    QTest::newRow("service error object")
        << ScriptedAnswer::json(R"({"message":"Prohibido"})", 403);
    QTest::newRow("null with an error status") << ScriptedAnswer::json("null", 404);
    QTest::newRow("not JSON") << ScriptedAnswer::json("<html>");
}

// A good refresh first gives the screen something to lose; the bad one must then leave the
// samples, the label and the data list as they were, and write exactly one line.
void TestSonometroScreen::failedRefreshKeepsTheChart() {
    QFETCH(ScriptedAnswer, answer);

    Host host;
    host.holdTimer();
    script(host, "/get_data", {ScriptedAnswer::json(readings({"80", "81"}))}, answer);
    host.tick();
    QTRY_COMPARE(host.chartSamples(), 2);

    ConsoleCapture console;
    host.tick();
    // The console line is what the wait watches, since nothing on the screen changes that could
    // show the answer has arrived.
    QTRY_COMPARE(console.lines().size(), 1);
    QVERIFY2(console.lines().first().startsWith(u"Error obteniendo datos: "),
             qPrintable(console.lines().first()));
    // Some reason must follow the prefix; its wording is left open.
    QVERIFY(console.lines().first().size() > QStringLiteral("Error obteniendo datos: ").size());
    QCOMPARE(host.chartSamples(), 2);
    QCOMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 80.00"));
    QCOMPARE(host.screen->deviceDataList().size(), 2);
}

// The time here has a date but no time of day. Unlike a bad level, this does not refuse the
// answer: the reading is kept, drawn at about the present moment, and reported in one line.
void TestSonometroScreen::unreadableTimeIsDrawnAtTheRefresh() {
    Host host;
    host.holdTimer();
    script(host, "/get_data", {},
           ScriptedAnswer::json(R"([{"data":"70","id":1,"location":"","time":"5/3/2024"}])"));
    ConsoleCapture console;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    host.tick();
    QTRY_COMPARE(host.chartSamples(), 1);
    QCOMPARE(console.lines().size(), 1);
    QVERIFY(console.lines().first().startsWith(u"Error al parsear la fecha: "));
    // The bound was taken before the tick and allows one second less, so a time taken from the
    // reading's date in 2024 would fail.
    QVERIFY(host.screen->chart()->samples().first().time >= before - 1000);
    QCOMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 70.00"));
}

// The first request is answered with 30 after 400 ms, the second with 90 at once, so the answers
// arrive in the opposite order of the requests. The first must be recorded before the second tick,
// or the slow answer could go to the wrong one.
void TestSonometroScreen::olderAnswerArrivingLateIsDropped() {
    constexpr int kSlowMs = 400;
    ScriptedAnswer slow = ScriptedAnswer::json(readings({"30"}));
    slow.delayMs = kSlowMs;
    Host host;
    host.holdTimer();
    script(host, "/get_data", {slow}, ScriptedAnswer::json(readings({"90"})));
    host.tick();
    QTRY_COMPARE(host.requestsTo(m_server, "/get_data").size(), 1); // the slow one is under way
    host.tick();
    QTRY_COMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 90.00"));
    // Waits 1000 ms in all, well past the 400 ms delay, so the label is read after the late answer
    // has had its chance.
    QTest::qWait(kSlowMs + 600); // the slow answer arrives
    QCOMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 90.00"));
}

// Leaves the real timer running, since its stopping and replacement are what is checked. The first
// answer takes 200 ms, which leaves time to press pause while it is under way.
void TestSonometroScreen::pauseAndResume() {
    ScriptedAnswer slow = ScriptedAnswer::json(readings({"66"}));
    slow.delayMs = 200;
    Host host;
    script(host, "/get_data", {slow}, ScriptedAnswer::json(readings({"50"})));
    // A guarded pointer, so the case can see the old timer being deleted on resume.
    QPointer<QTimer> first = host.timer();
    host.tick();
    QTRY_COMPARE(host.requestsTo(m_server, "/get_data").size(), 1);

    // Pausing stops the ticks; the refresh under way still lands.
    const QIcon icon = host.screen->findChild<QToolButton *>("pauseButton")->icon();
    host.click("pauseButton");
    QVERIFY(host.screen->isPaused());
    QVERIFY(!first->isActive());
    QMetaObject::invokeMethod(first, "timeout"); // a tick that was already on its way
    QTRY_COMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 66.00"));
    // Still one request: the tick fired by hand while paused must not have sent another.
    QCOMPARE(host.requestsTo(m_server, "/get_data").size(), 1);

    // Resuming makes a new 2-second timer.
    host.click("pauseButton");
    QVERIFY(!host.screen->isPaused());
    QTimer *second = host.timer();
    QVERIFY(second && second->isActive());
    QCOMPARE(second->interval(), 2000);
    QVERIFY(!first); // the old one is gone
    // Exactly one timer may carry the name; a second one left behind would double the refreshes
    // and make timer() ambiguous.
    QCOMPARE(host.screen->findChildren<QTimer *>("sonometroScreenTimer").size(), 1);
    QCOMPARE(host.screen->findChild<QToolButton *>("pauseButton")->icon().cacheKey(),
             icon.cacheKey());
    // Looks up the new timer, and the scripted queue is empty by now, so this refresh is answered
    // with 50.
    host.tick();
    QTRY_COMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 50.00"));
}

// The text is split at commas and the first two pieces are used. The longitude ends before its
// second point, so "-3.7038.55" gives "-3.7038", but the latitude is not cut: "40.4168#x/../y"
// stays whole. In the ampersand row the second comma drops the final "0".
void TestSonometroScreen::mapLocation_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("query"); // the decoded value of "query"

    QTest::newRow("plain") << "40.4168,-3.7038"
                           << "40.4168,-3.7038";
    QTest::newRow("longitude cut before its second point") << "40.4168,-3.7038.55"
                                                           << "40.4168,-3.7038";
    QTest::newRow("further pieces ignored") << "40.4168,-3.7038,12"
                                            << "40.4168,-3.7038";
    QTest::newRow("an ampersand stays inside the query") << "40.4168,-3.7038&api=2&query=0,0"
                                                         << "40.4168,-3.7038&api=2&query=0";
    QTest::newRow("a fragment stays inside the query") << "40.4168#x/../y,-3.7038"
                                                       << "40.4168#x/../y,-3.7038";
    // The plus sign and the space after the comma are passed on and not trimmed.
    QTest::newRow("plus and space") << "+40.4168, -3.7038"
                                    << "+40.4168, -3.7038";
}

// Answers with a location, presses the button, and takes apart the link that reached the opener.
void TestSonometroScreen::mapLocation() {
    QFETCH(QString, location);
    QFETCH(QString, query);

    Host host;
    // Built as a JSON value and dumped, so that whatever the row contains is escaped properly.
    Json answer = {{"location", location.toStdString()}};
    script(host, "/get_location", {},
           ScriptedAnswer::json(QByteArray::fromStdString(answer.dump())));
    ConsoleCapture console;
    host.click("locationButton");
    QTRY_COMPARE(m_opened.size(), 1);
    QVERIFY(console.lines().isEmpty());
    const QList<RecordedRequest> requests = host.requestsTo(m_server, "/get_location");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().body, "{\"device_id\":\"" + host.partnumber.toUtf8() + "\"}");

    const QUrl url = m_opened.first();
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.host(), QStringLiteral("maps.example"));
    QCOMPARE(url.path(), QStringLiteral("/maps/search/"));
    // A "#" left unescaped would start a fragment and cut the query short there.
    QVERIFY(!url.hasFragment());
    const QUrlQuery items(url);
    // Exactly api and query. Were the "&" in the ampersand row left unescaped, the link would have
    // four items, with a second api and a second query.
    QCOMPARE(items.queryItems(QUrl::FullyDecoded).size(), 2);
    QCOMPARE(items.queryItemValue(QStringLiteral("api")), QStringLiteral("1"));
    QCOMPARE(items.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded), query);
    // The first three rows lead to this same query, and for them the whole link is compared as
    // text as well.
    if (query == u"40.4168,-3.7038")
        QCOMPARE(url.toString(),
                 QStringLiteral("https://maps.example/maps/search/?api=1&query=40.4168,-3.7038"));
}

// Locations from which no link can be made. A longitude of "-3" is refused for having no point,
// "40.4168" for having no second piece, and 40.4 for being a number where a string is expected.
void TestSonometroScreen::mapFailures_data() {
    QTest::addColumn<ScriptedAnswer>("answer");

    QTest::newRow("longitude without a point")
        << ScriptedAnswer::json(R"({"location":"40.4168,-3"})");
    QTest::newRow("no comma") << ScriptedAnswer::json(R"({"location":"40.4168"})");
    QTest::newRow("no location") << ScriptedAnswer::json(R"({"message":"sin datos"})", 404);
    QTest::newRow("location a number") << ScriptedAnswer::json(R"({"location":40.4})");
    QTest::newRow("no result") << ScriptedAnswer::json("null", 404);
    QTest::newRow("not JSON") << ScriptedAnswer::json("<html>");
}

// Each of these must end in one console line and no link; the rest of the line is left open.
void TestSonometroScreen::mapFailures() {
    QFETCH(ScriptedAnswer, answer);

    Host host;
    script(host, "/get_location", {}, answer);
    ConsoleCapture console;
    host.click("locationButton");
    QTRY_COMPARE(console.lines().size(), 1);
    QVERIFY2(console.lines().first().startsWith(u"Unhandled error: "),
             qPrintable(console.lines().first()));
    QVERIFY(m_opened.isEmpty());
}

void TestSonometroScreen::browserThatFailsIsReported() {
    m_openerWorks = false;
    Host host;
    // The window's status line, as the application's window has one.
    auto *status = new StatusNotifier(&host.navigator, &host.navigator);
    script(host, "/get_location", {}, ScriptedAnswer::json(R"({"location":"40.4168,-3.7038"})"));
    ConsoleCapture console;
    host.click("locationButton");
    QTRY_COMPARE(console.lines().size(), 1);
    QCOMPARE(console.lines().first(),
             QStringLiteral("Unhandled error: Could not launch "
                            "https://maps.example/maps/search/?api=1&query=40.4168,-3.7038"));
    // Said in the window too, with the address, which the user can still open by hand.
    QVERIFY(status->current());
    QCOMPARE(status->current()->text,
             QStringLiteral("No se pudo abrir la ubicación GPS: no se pudo abrir el navegador. La "
                            "dirección es "
                            "https://maps.example/maps/search/?api=1&query=40.4168,-3.7038"));
}

// Follows the day picker through three openings: cancelled, accepted, and opened again.
void TestSonometroScreen::reportDayPicker() {
    Host host;
    // Presses the report button and returns the calendar of the picker now open, or null. A
    // dismissed picker can still be among the navigator's children for a while, so those are
    // skipped.
    auto openPicker = [&]() -> QCalendarWidget * {
        host.click("reportButton");
        for (ModalDialog *dialog : host.navigator.findChildren<ModalDialog *>("datePicker")) {
            if (!dialog->isDismissed())
                return dialog->findChild<QCalendarWidget *>("datePickerCalendar");
        }
        return nullptr;
    };
    // Finds the button box beside the calendar, under the same parent.
    auto press = [](QCalendarWidget *calendar, QDialogButtonBox::StandardButton which) {
        auto *buttons = calendar->parentWidget()->findChild<QDialogButtonBox *>();
        QTest::mouseClick(buttons->button(which), Qt::LeftButton);
    };

    QCalendarWidget *calendar = openPicker();
    QVERIFY(calendar);
    QCOMPARE(calendar->selectedDate(), QDate::currentDate());
    QCOMPARE(calendar->minimumDate(), QDate(2020, 1, 1));
    QCOMPARE(calendar->maximumDate(), QDate(2101, 1, 1));

    // A cancel does nothing and remembers nothing.
    ConsoleCapture console;
    // Another day is chosen before the cancel, so that a picker which remembered it would open on
    // 1 January 2023 next time and fail the check below.
    calendar->setSelectedDate(QDate(2023, 1, 1));
    press(calendar, QDialogButtonBox::Cancel);
    QVERIFY(console.lines().isEmpty());

    calendar = openPicker();
    QCOMPARE(calendar->selectedDate(), QDate::currentDate());
    calendar->setSelectedDate(QDate(2024, 3, 5));
    press(calendar, QDialogButtonBox::Ok);
    // Year, month, day with leading zeros: 5 March is 03/05.
    QCOMPARE(console.lines(), QStringList{"Fecha seleccionada formateada: 2024/03/05"});

    // The next opening starts on the day chosen last.
    calendar = openPicker();
    QCOMPARE(calendar->selectedDate(), QDate(2024, 3, 5));
    press(calendar, QDialogButtonBox::Cancel);
}

// Shows that an open save dialog blocks nothing: the chart refreshes, keys arrive, and a second
// report can run and finish before the first.
void TestSonometroScreen::saveDialogLeavesTheScreenWorking() {
    // Save dialogs that stay open until the test answers them.
    QList<Platform::SavePathAnswer> dialogs;
    // The earlier asker is kept here and put back by hand once both dialogs are answered, because
    // the callback writes to a local list.
    const Platform::SavePathAsker previous = Platform::setSavePathAsker(
        [&dialogs](const Platform::SaveDialogOptions &, Platform::SavePathAnswer answered) {
            dialogs.append(std::move(answered));
        });
    QTemporaryDir dir;
    Host host;
    host.holdTimer();
    const std::string device = host.partnumber.toStdString();
    // Does what script() cannot, which is to answer several paths. The report's content is the
    // "fecha" it was asked for, so each saved file shows which request it came from. Any other
    // path, /get_location included, gets a reading.
    m_server.setHandler([device](const RecordedRequest &request) {
        const Json body = Json::parse(request.body.constData());
        if (body.value("device_id", "") != device)
            return ScriptedAnswer{404, {}, {}, 0, false};
        if (request.path == "/get_report_data") // the report names its day
            return ScriptedAnswer::json(QByteArray::fromStdString(body.value("fecha", "")), 200,
                                        "text/plain");
        return ScriptedAnswer::json(readings({"61"}));
    });
    ConsoleCapture console;
    // Opens the picker, chooses the day and accepts it with the Return key. The key goes to the
    // window and from there to whatever has the focus, as a real key press would.
    const auto report = [&](QDate day) {
        host.click("reportButton");
        ModalDialog *picker = nullptr;
        for (ModalDialog *dialog : host.navigator.findChildren<ModalDialog *>("datePicker")) {
            if (!dialog->isDismissed())
                picker = dialog;
        }
        QVERIFY(picker);
        picker->findChild<QCalendarWidget *>("datePickerCalendar")->setSelectedDate(day);
        QTest::keyClick(host.navigator.windowHandle(), Qt::Key_Return);
    };

    report(QDate(2024, 3, 5));
    QTRY_COMPARE(dialogs.size(), 1);

    // With that save dialog open, the screen refreshes and takes keys.
    host.tick();
    QTRY_COMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 61.00"));
    // The focus has to be set first, since Space presses the button that holds it. The request
    // that follows proves the key got through.
    host.screen->findChild<QPushButton *>("locationButton")->setFocus();
    QTest::keyClick(host.navigator.windowHandle(), Qt::Key_Space);
    QTRY_COMPARE(host.requestsTo(m_server, "/get_location").size(), 1);

    // A second report runs beside the first, with a dialog of its own.
    report(QDate(2024, 3, 6));
    QTRY_COMPARE(dialogs.size(), 2);
    QCOMPARE(host.requestsTo(m_server, "/get_report_data").size(), 2);

    const QString first = dir.filePath(QStringLiteral("first.txt"));
    const QString second = dir.filePath(QStringLiteral("second.txt"));
    // Answered in reverse order, the second dialog first, so a mix-up between the two reports
    // would put the wrong day in a file.
    dialogs.at(1)(second);
    dialogs.at(0)(first);
    Platform::setSavePathAsker(previous);
    // Each file is written over turns of the event loop.
    QTRY_VERIFY(console.lines().contains(QStringLiteral("Archivo guardado en: ") + first));
    QTRY_VERIFY(console.lines().contains(QStringLiteral("Archivo guardado en: ") + second));
    QFile firstFile(first);
    QFile secondFile(second);
    QVERIFY(firstFile.open(QIODevice::ReadOnly) && secondFile.open(QIODevice::ReadOnly));
    // The day is sent as midnight, down to the milliseconds.
    QCOMPARE(firstFile.readAll(), QByteArray("2024-03-05 00:00:00.000"));
    QCOMPARE(secondFile.readAll(), QByteArray("2024-03-06 00:00:00.000"));
}

// Three refreshes in a row: two readings, a refused answer, an empty list. The panel must show
// figures, keep them, and then drop them.
void TestSonometroScreen::indicesFollowTheChart() {
    Host host;
    host.holdTimer();
    const ScriptedAnswer failed = ScriptedAnswer::json(readings({"45", "alto"}));
    script(host, "/get_data",
           {ScriptedAnswer::json(readings({"40", "80"})), failed, ScriptedAnswer::json("[]")},
           failed);
    // The span runs from the oldest reading to the newest, the reverse of the order in the answer,
    // and names the date because the readings are not of today.
    const QString span = QStringLiteral("05/03/2024 14:07:08 – 14:07:09 · 2 lecturas");
    // 40 and 80 dB: Leq = 10·log10((10^4 + 10^8) / 2) = 76.99 dB, not their mean of 60.
    const QStringList figures = {"76.99 dB", "80.00 dB", "40.00 dB", "80.00 dB", "40.00 dB", span};
    host.tick();
    QTRY_COMPARE(host.indices(), figures);
    const QList<std::pair<const char *, QString>> names = {
        {"leqValue", "Leq"}, {"lmaxValue", "Lmax"}, {"lminValue", "Lmin"},
        {"l10Value", "L10"}, {"l90Value", "L90"},   {"indicesSpan", "Periodo"}};
    // The serial number is part of each accessible name, as in "Leq SN-7", so the figures of
    // different meters can be told apart.
    for (const auto &[object, name] : names)
        QCOMPARE(host.label(object)->accessibleName(), name + u' ' + host.partnumber);
    QAccessibleInterface *leq = QAccessible::queryAccessibleInterface(host.label("leqValue"));
    QVERIFY(leq && leq->valueInterface());
    // The figure is told as its value, not as a new name.
    QVERIFY(std::abs(leq->valueInterface()->currentValue().toDouble() -
                     10 * std::log10(50005000.0)) < 1e-9);
    QCOMPARE(host.label("indicesSpan")->accessibleDescription(), span);

    // A failed refresh keeps what the screen showed.
    ConsoleCapture console;
    host.tick();
    QTRY_COMPARE(console.lines().size(), 1);
    QCOMPARE(host.indices(), figures);

    // No readings: no figures.
    host.tick();
    QTRY_COMPARE(host.chartSamples(), 0);
    QCOMPARE(host.indices(), QStringList{"Sin lecturas"});
}

// The day counted as today is fixed at 15 December 2026, so the rows do not depend on the clock. A
// span within today shows only times, one within another day shows the date once, and one across
// midnight shows both dates. The counts fit one reading a second: 23:59:30 to 00:00:10 is 40
// seconds, so 41 readings.
void TestSonometroScreen::indicesSpan_data() {
    QTest::addColumn<QDateTime>("first");
    QTest::addColumn<QDateTime>("last");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");

    const QDate today(2026, 12, 15);
    QTest::newRow("today") << QDateTime(today, QTime(9, 5, 1)) << QDateTime(today, QTime(9, 21, 40))
                           << 1000 << "09:05:01 – 09:21:40 · 1000 lecturas";
    // A single reading has the same start and end, and takes the singular "lectura".
    QTest::newRow("one reading") << QDateTime(today, QTime(9, 5, 1))
                                 << QDateTime(today, QTime(9, 5, 1)) << 1
                                 << "09:05:01 – 09:05:01 · 1 lectura";
    QTest::newRow("another day") << QDateTime(today.addDays(-1), QTime(9, 5, 1))
                                 << QDateTime(today.addDays(-1), QTime(9, 21, 40)) << 1000
                                 << "14/12/2026 09:05:01 – 09:21:40 · 1000 lecturas";
    QTest::newRow("across midnight")
        << QDateTime(today.addDays(-1), QTime(23, 59, 30)) << QDateTime(today, QTime(0, 0, 10))
        << 41 << "14/12/2026 23:59:30 – 15/12/2026 00:00:10 · 41 lecturas";
}

void TestSonometroScreen::indicesSpan() {
    QFETCH(QDateTime, first);
    QFETCH(QDateTime, last);
    QFETCH(int, count);
    QFETCH(QString, text);
    NoiseIndices indices;
    indices.first = first;
    indices.last = last;
    indices.count = count;
    // The date given here must stay the same as `today` in the data function, or the rows without
    // a date would fail.
    QCOMPARE(IndicesPanel::spanText(indices, QDate(2026, 12, 15)), text);
}

// The rows are those on the chart when the button was pressed. The case presses it with two
// readings shown, lets three others arrive, and only then answers the dialog.
void TestSonometroScreen::exportSavesTheRowsOfThePress() {
    SaveDialogs dialogs;
    QTemporaryDir dir;
    Host host;
    host.holdTimer();
    script(host, "/get_data", {ScriptedAnswer::json(readings({"47.256", "45"}))},
           ScriptedAnswer::json(readings({"90", "91", "92"})));
    host.tick();
    QTRY_COMPARE(host.chartSamples(), 2);

    ConsoleCapture console;
    host.click("exportCsvButton");
    // Checked without waiting: the dialog is asked for during the click itself.
    QCOMPARE(dialogs.answers.size(), 1);
    const Platform::SaveDialogOptions options = dialogs.options.first();
    QCOMPARE(options.title, QStringLiteral("Exportar CSV"));
    // Date, hour and minute come from the readings and not from the clock: 14:07:09 gives 1407.
    QCOMPARE(options.proposedName, host.partnumber + QStringLiteral("_2024-03-05_1407.csv"));
    QCOMPARE(options.filter, QStringLiteral("Archivos CSV (*.csv)"));
    // A meter the user named: its name follows the serial number, made fit for a file name.
    QTemporaryDir names;
    // Names are kept in a temporary file during the case, so the one set here does not end up
    // among the user's own.
    MeterNames::instance().useStoreFile(names.filePath(QStringLiteral("names.ini")));
    MeterNames::instance().set(host.partnumber, {QStringLiteral("Obra Norte/2"), QString()});
    host.click("exportCsvButton");
    MeterNames::instance().useStoreFile({});
    QCOMPARE(dialogs.options.size(), 2);
    // The space and the slash in "Obra Norte/2" both become underscores; a slash left in would be
    // read as a folder.
    QCOMPARE(dialogs.options.last().proposedName,
             host.partnumber + QStringLiteral("_Obra_Norte_2_2024-03-05_1407.csv"));

    // New readings arrive while the dialog is open; the file holds those of the press.
    host.tick();
    QTRY_COMPARE(host.chartSamples(), 3);
    const QString path = dir.filePath(QStringLiteral("lecturas.csv"));
    // Answers the first of the two dialogs; the second is left unanswered.
    dialogs.answers.first()(path);
    QCOMPARE(console.lines(), QStringList{QStringLiteral("CSV guardado en: ") + path});
    // The file runs oldest first, the reverse of the chart's order, with CRLF line ends. Levels
    // keep their digits, so 47.256 is not rounded as in the label.
    QCOMPARE(readAll(path), QByteArray("time,level\r\n"
                                       "2024-03-05T14:07:08,45\r\n"
                                       "2024-03-05T14:07:09,47.256\r\n"));
}

// Two ways to end without a file: pressing with no readings, which is reported, and cancelling the
// dialog, which is silent.
void TestSonometroScreen::exportCancelledOrEmptyDoesNothing() {
    SaveDialogs dialogs;
    QTemporaryDir dir;
    Host host;
    host.holdTimer();
    script(host, "/get_data", {}, ScriptedAnswer::json(readings({"50"})));

    // Nothing on the chart yet: a line says so, and no dialog opens.
    ConsoleCapture console;
    QCOMPARE(host.screen->findChild<QPushButton *>("exportCsvButton")->accessibleDescription(),
             QStringLiteral("No hay lecturas que exportar"));
    host.click("exportCsvButton");
    QCOMPARE(console.lines(), QStringList{"No hay lecturas que exportar."});
    QVERIFY(dialogs.answers.isEmpty());

    // A cancelled dialog writes nothing, on disk or on the console.
    host.tick();
    QTRY_COMPARE(host.chartSamples(), 1);
    // Drops the line of the first press, so that an empty console afterwards speaks for the cancel
    // alone.
    console.clear();
    host.click("exportCsvButton");
    QCOMPARE(dialogs.answers.size(), 1);
    // An answer without a value is how a cancelled dialog is told.
    dialogs.answers.first()(std::nullopt);
    QVERIFY(console.lines().isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The dialog is answered after the screen has been deleted. The pending export must therefore hold
// its own copy of the rows and the way to report, and use nothing of the screen.
void TestSonometroScreen::exportOutlivesTheScreen() {
    SaveDialogs dialogs;
    QTemporaryDir dir;
    Host host;
    host.holdTimer();
    script(host, "/get_data", {}, ScriptedAnswer::json(readings({"61.5"})));
    host.tick();
    QTRY_COMPARE(host.chartSamples(), 1);
    host.click("exportCsvButton");
    QCOMPARE(dialogs.answers.size(), 1);

    host.click("backButton");
    // Closing does not delete the screen at once, so the case waits until it is really gone before
    // answering.
    QTRY_VERIFY(!host.screen);
    ConsoleCapture console;
    const QString path = dir.filePath(QStringLiteral("lecturas.csv"));
    dialogs.answers.first()(path);
    QCOMPARE(console.lines(), QStringList{QStringLiteral("CSV guardado en: ") + path});
    QCOMPARE(readAll(path), QByteArray("time,level\r\n2024-03-05T14:07:09,61.5\r\n"));
}

// The chosen path lies in a folder that does not exist, so the file cannot be created. One line
// must name the path and give a reason, and no file may be left.
void TestSonometroScreen::exportFailureIsReported() {
    SaveDialogs dialogs;
    QTemporaryDir dir;
    Host host;
    host.holdTimer();
    script(host, "/get_data", {}, ScriptedAnswer::json(readings({"61.5"})));
    host.tick();
    QTRY_COMPARE(host.chartSamples(), 1);
    host.click("exportCsvButton");
    ConsoleCapture console;
    const QString path = dir.filePath(QStringLiteral("no-such-folder/lecturas.csv"));
    dialogs.answers.first()(path);
    QCOMPARE(console.lines().size(), 1);
    const QString prefix = QStringLiteral("Error al exportar CSV a ") + path + QStringLiteral(": ");
    QVERIFY2(console.lines().first().startsWith(prefix), qPrintable(console.lines().first()));
    QVERIFY(console.lines().first().size() > prefix.size());
    QVERIFY(!QFile::exists(path));
}

// Closes the screen with a refresh still under way. The late answer has no screen to go to and
// must neither write to the console nor be followed by another request.
void TestSonometroScreen::backClosesTheScreen() {
    ScriptedAnswer slow = ScriptedAnswer::json(readings({"70"}));
    slow.delayMs = 300;
    Host host;
    script(host, "/get_data", {}, slow);
    host.tick();
    QTRY_COMPARE(host.requestsTo(m_server, "/get_data").size(), 1);
    // The timer may be deleted with the screen, so it is watched through a guarded pointer, and
    // the check below accepts either a deleted timer or a stopped one.
    QPointer<QTimer> timer = host.timer();

    ConsoleCapture console;
    host.click("backButton");
    // The page leaves the stack during the click, while the deletion of the screen may come later
    // and is waited for below.
    QCOMPARE(host.navigator.depth(), 1);
    QVERIFY(!timer || !timer->isActive());
    QTRY_VERIFY(!host.screen);
    // Longer than the 300 ms delay of the answer, which has therefore been sent by the time the
    // requests are counted again.
    QTest::qWait(700); // the answer under way arrives and is dropped
    QCOMPARE(host.requestsTo(m_server, "/get_data").size(), 1);
    QVERIFY(console.lines().isEmpty());
}

// With VELMORA_SCREENSHOT_DIR set, the picture is also saved there for a look.
void TestSonometroScreen::screenshotWithThousandReadings() {
    QStringList levels;
    for (int i = 0; i < 1000; ++i) {
        // Two waves around 60 keep the levels between 29 and 91, a swing wide enough to cross the
        // bands.
        const double level = 60 + 25 * std::sin(i / 60.0) + 6 * std::sin(i / 7.0);
        levels << QString::number(level, 'f', 2);
    }
    // Index 0 is the newest reading, so this is also the level the label must show.
    levels[0] = QStringLiteral("65"); // exactly on a band edge

    Host host;
    host.holdTimer();
    script(host, "/get_data", {}, ScriptedAnswer::json(readings(levels)));
    host.tick();
    QTRY_COMPARE_WITH_TIMEOUT(host.chartSamples(), 1000, 15000);
    QCOMPARE(host.lastLevelText(), QStringLiteral("Último nivel: 65.00"));

    QCoreApplication::sendPostedEvents(); // the layout follows the new texts
    // Format_RGB32 stores each pixel in 32 bits, which is what lets the rows be read as QRgb
    // below.
    const QImage image = host.navigator.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(1300, 800));
    for (const auto band :
         {LevelChart::Band::Blue, LevelChart::Band::Yellow, LevelChart::Band::Red}) {
        const QRgb wanted = LevelChart::colorOf(band).rgb();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                count += (line[x] | 0xff000000) == (wanted | 0xff000000);
        }
        // More than 200 pixels of the exact colour are asked for, so a few stray ones do not pass.
        // The count is printed on failure.
        QVERIFY2(count > 200, qPrintable(QString::number(count)));
    }
    const QString directory = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (!directory.isEmpty())
        QVERIFY(image.save(directory + QStringLiteral("/sonometro-screen.png")));
}

// Supplies main() with a QApplication, which the widgets need. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSonometroScreen)
#include "tst_sonometro_screen.moc"
