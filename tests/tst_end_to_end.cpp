// The whole journey through the real client widgets, in process, against the local service
// started as its own process with demo data. Set VELMORA_SCREENSHOT_DIR to save a picture of
// each screen on the way.

#include "app/alert_notifier.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "app/status_notifier.h"
#include "base/alerts/alert_log.h"
#include "base/alerts/meter_limits.h"
#include "base/protocol/service_clock.h"
#include "base/protocol/service_status.h"
#include "base/records/meter_names.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "screen_driver.h"
#include "screens/alert_log_screen.h"
#include "screens/dashboard.h"
#include "screens/devices_screens/indices_panel.h"
#include "screens/devices_screens/level_chart.h"
#include "screens/devices_screens/sonometro_info.h"
#include "screens/login.h"
#include "screens/signin.h"
#include "widgets/freshness_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QUrlQuery>

using namespace ScreenDriver;

namespace {
// The waits that use it poll and return as soon as their condition holds, so a large value costs
// time only in a run that fails.
constexpr int kAnswerMs = 20000; // a generous bound for one answer of the service

const QString kDemoUser = QStringLiteral("demo");
// Handed to the service through its environment in startService and typed into the login form by
// logIn, so both sides agree as long as both use this constant.
const QString kDemoPassword = QStringLiteral("e2e-demo-password");
// Unowned meters that the demo data offers for linking.
const QString kUnownedMeter = QStringLiteral("VSM-3001");
// The demo meter that stops reporting for a while; here for 16 s of every 30 (the demo's own
// rhythm is 4 minutes of every 10), so that it goes stale and comes back within a test.
const QString kSilentMeter = QStringLiteral("VSM-1004");
// The meter reports for 14 s of each cycle and is silent for 16. The silence has to outlast the
// ten seconds after which a card counts as stale, and the remaining 6 s or so are what the test
// has to look at the stale card.
constexpr int kSilenceCycleS = 30;
constexpr int kSilenceS = 16;

// Saves a picture of the window when VELMORA_SCREENSHOT_DIR is set.
void screenshot(QWidget &window, const QString &name) {
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    // mkpath creates missing parent directories and also succeeds when the directory exists, so
    // each picture can call it again.
    QDir().mkpath(dir);
    QTest::qWait(50); // let pending layout and paint events run
    // A failed QVERIFY here returns from this helper only: the test is marked as failed, but the
    // calling function runs on.
    QVERIFY(window.grab().save(dir + u'/' + name + QStringLiteral(".png")));
}

// Searches the whole widget tree below the dashboard at each call, so the result holds for that
// moment only. A refresh can remove cards, so look them up again after events have run instead of
// keeping the pointers.
QList<SonometroWidget *> cards(const DashBoardScreen *dashboard) {
    return dashboard->findChildren<SonometroWidget *>();
}

// Gives null when no card has the serial number. The tests rely on that, both to wait for a card
// to appear and to check that one is gone.
SonometroWidget *cardFor(const DashBoardScreen *dashboard, const QString &serial) {
    for (SonometroWidget *card : cards(dashboard)) {
        if (card->partnumber() == serial)
            return card;
    }
    return nullptr;
}

QStringList countLines(const DashBoardScreen *dashboard) {
    QStringList lines;
    for (const QLabel *label : dashboard->findChildren<QLabel *>(QStringLiteral("countLine"))) {
        // isVisibleTo asks whether the label would show if the dashboard did, so the answer does
        // not depend on the dashboard itself being on screen. Hidden count labels are left out,
        // which is why an empty dashboard gives an empty list.
        if (label->isVisibleTo(dashboard))
            lines << label->text();
    }
    return lines;
}

// Starts velmora-service with the demo data and `extra` arguments; the base address it listens
// on, or nothing.
std::optional<QUrl> startService(QProcess &service, const QString &database,
                                 const QStringList &extra,
                                 const QString &listen = QStringLiteral("127.0.0.1:0")) {
    const QString certs = HttpsTestServer::certificateDirectory();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_DEMO_PASSWORD"), kDemoPassword);
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(VELMORA_SERVICE_BINARY),
                  QStringList{"--listen", listen, "--cert", certs + "/server.pem", "--key",
                              certs + "/server.key", "--db", database, "--demo"} +
                      extra);
    if (!service.waitForStarted(10000))
        return std::nullopt;
    // The service's first line says where it listens.
    if (!QTest::qWaitFor(
            [&] { return service.canReadLine() || service.state() != QProcess::Running; }, 30000))
        return std::nullopt;
    static const QRegularExpression listening(
        QStringLiteral("^Listening on (https://127\\.0\\.0\\.1:\\d+)$"));
    const QRegularExpressionMatch match =
        listening.match(QString::fromUtf8(service.readLine().trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    return QUrl(match.captured(1));
}

// Asks the process to end and gives it 5 s to do so before killing it. For a process that is not
// running, waitForFinished returns false at once and the kill has no effect.
void stopService(QProcess &service) {
    service.terminate();
    if (!service.waitForFinished(5000))
        service.kill();
}

// A service of the test's own, with the demo data, in place of the shared one while this lives.
struct OwnService {
    OwnService(const QString &database, const QStringList &extra)
        : base(startService(process, database, extra)) {
        if (base)
            AppSettings::current().serviceBase = *base;
    }
    ~OwnService() {
        AppSettings::current().serviceBase = before;
        stopService(process);
    }
    Q_DISABLE_COPY_MOVE(OwnService)

    const QUrl before = AppSettings::current().serviceBase;
    QProcess process;
    std::optional<QUrl> base;
};

// Fires a timer's signal by hand so that a test need not wait for its interval. The owner's slots
// run before this returns, but answers from the service arrive later, so callers follow it with a
// wait. The timer's own schedule is not changed.
void tick(QObject *owner, const char *timerName) {
    auto *timer = owner->findChild<QTimer *>(QLatin1String(timerName));
    QVERIFY2(timer, timerName);
    // timeout is a private signal of QTimer and cannot be emitted from outside the class, so the
    // call goes through the meta-object, by name.
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}
} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls these four by name: the first two once around the whole run, init and cleanup
    // around each test function. The remaining slots are the tests, run in the order of
    // declaration.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void demoJourney();
    void wrongPasswordShowsTheErrorDialog();
    void newAccountSeesAnEmptyDashboard();
    void silentMeterGoesStaleAndComesBack();
    void loudMeterRaisesOneAlert();
    void namedMeterAlertsAtNight();
    void serviceDownAndBackIsToldOnce();
    void expiredTokenBringsBackTheLogin();

private:
    QString statusLine() const;
    void logIn(const QString &user, const QString &password);
    DashBoardScreen *waitForDashboard();

    // Declared before the service and the client, so it is destroyed after them: the database, the
    // stores and the saved files lie in it.
    QTemporaryDir m_dir;
    QProcess m_service;
    std::unique_ptr<MyApp> m_root;
    // Addresses the client asked to open in the current test, recorded in place of being handed to
    // the desktop.
    QList<QUrl> m_opened;
    Platform::UrlOpener m_previousOpener;
    Platform::SavePathAsker m_previousAsker;
};

void TestEndToEnd::initTestCase() {
    setUpApplication(*qApp);
    // Has to come before the first request: the service presents a test certificate, which the
    // client would otherwise refuse.
    HttpsTestServer::trustTestCa();
    QVERIFY(m_dir.isValid());

    // The arguments are joined to "VSM-1004:30:16", that is the meter, the length of the cycle and
    // the silence within it, both in seconds.
    const std::optional<QUrl> base = startService(
        m_service, m_dir.filePath("service.db"),
        {"--silent-meter",
         QStringLiteral("%1:%2:%3").arg(kSilentMeter).arg(kSilenceCycleS).arg(kSilenceS)});
    // Must come before the dereference below, since startService gives an empty optional on
    // failure.
    QVERIFY2(base, "velmora-service did not start");
    // The port is chosen at start, so the address can be set only now, before init builds the
    // first client.
    AppSettings::current().serviceBase = *base;
}

void TestEndToEnd::cleanupTestCase() {
    stopService(m_service);
}

void TestEndToEnd::init() {
    // Limits, names and the alert log of this run only, never the desktop's own.
    const QString store =
        m_dir.filePath(QStringLiteral("limits-%1.ini").arg(QTest::currentTestFunction()));
    // Limits and names share one file, named after the running test, such as
    // limits-demoJourney.ini. A limit saved by one test therefore cannot raise an alert in the
    // next. The stores are switched before the client is built, so that it never works with the
    // previous test's values.
    MeterLimits::instance().useStoreFile(store);
    MeterNames::instance().useStoreFile(store);
    AlertLog::instance().useFile(
        m_dir.filePath(QStringLiteral("alert-log-%1.txt").arg(QTest::currentTestFunction())));
    m_opened.clear();
    // Set before the client exists, so no address can reach the desktop. Returning true tells the
    // caller that the address was opened.
    m_previousOpener = Platform::setUrlOpener([this](const QUrl &url) {
        m_opened << url;
        return true;
    });
    m_root = std::make_unique<MyApp>();
    applyWindowSettings(*m_root);
    m_root->show();
    // The tests click widgets and check isVisible, which is true only for widgets in a window that
    // is shown.
    QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
}

void TestEndToEnd::cleanup() {
    // The client goes first, while the replacements it may call are still in place. The night test
    // has already destroyed it at this point, and a reset of an empty pointer does nothing.
    m_root.reset();
    Platform::setUrlOpener(std::move(m_previousOpener));
    Platform::setSavePathAsker(std::move(m_previousAsker));
}

void TestEndToEnd::logIn(const QString &user, const QString &password) {
    // Needs the login screen on top of the stack. If it is not, this returns without typing
    // anything, and the caller fails at its next check of the dashboard.
    auto *login = qobject_cast<LoginScreen *>(m_root->navigator()->top());
    QVERIFY(login);
    type(login->findChild<QLineEdit *>("userNameField"), user);
    type(login->findChild<QLineEdit *>("passwordField"), password);
    click(login->findChild<QAbstractButton *>("loginButton"));
}

QString TestEndToEnd::statusLine() const {
    const auto *line = m_root->findChild<QLabel *>(QStringLiteral("statusLineText"));
    return line ? line->text() : QString();
}

DashBoardScreen *TestEndToEnd::waitForDashboard() {
    DashBoardScreen *dashboard = nullptr;
    // The macro contains a plain return on failure, which would not compile in a function that
    // returns a pointer. The lambda returns nothing and keeps that return to itself.
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(
            (dashboard = qobject_cast<DashBoardScreen *>(m_root->navigator()->top())), kAnswerMs);
    }();
    // Null if the wait timed out, because the cast gives null for any other screen on top. Callers
    // have to check it before use.
    return dashboard;
}

void TestEndToEnd::demoJourney() {
    ConsoleCapture console;
    screenshot(*m_root, QStringLiteral("login"));
    logIn(kDemoUser, kDemoPassword);
    DashBoardScreen *dashboard = waitForDashboard();
    QVERIFY(dashboard);
    QCOMPARE(dashboard->userName(), kDemoUser);

    // Four meters and a gateway, each meter showing a level (VSM-1004's, while it is silent,
    // the last one it read).
    QTRY_COMPARE_WITH_TIMEOUT(countLines(dashboard), (QStringList{"Sonometro: 4", "Gateway: 1"}),
                              kAnswerMs);
    QCOMPARE(cards(dashboard).size(), 4);
    static const QRegularExpression level(QStringLiteral("Valor actual: \\d+\\.\\d\\d\\n"));
    for (SonometroWidget *card : cards(dashboard)) {
        const auto *text = card->findChild<QLabel *>("sonometroText");
        QVERIFY(text);
        QTRY_VERIFY2_WITH_TIMEOUT(level.match(text->text()).hasMatch(), qPrintable(text->text()),
                                  kAnswerMs);
    }
    screenshot(*m_root, QStringLiteral("dashboard"));

    // A meter's screen: after a tick, a chart and the last level.
    SonometroWidget *first = cards(dashboard).constFirst();
    const QString serial = first->partnumber();
    click(first->findChild<QAbstractButton *>("sonometroMoreButton"));
    auto *screen = qobject_cast<SonometroScreen *>(m_root->navigator()->top());
    QVERIFY(screen);
    tick(screen, "sonometroScreenTimer");
    const auto *chart = screen->findChild<LevelChart *>("levelChart");
    QVERIFY(chart);
    QTRY_COMPARE_WITH_TIMEOUT(chart->samples().size(), 1000, kAnswerMs);
    const auto *lastLevel = screen->findChild<QLabel *>("lastLevelLabel");
    QVERIFY(lastLevel);
    QVERIFY2(QRegularExpression(QStringLiteral("^Último nivel: \\d+\\.\\d\\d$"))
                 .match(lastLevel->text())
                 .hasMatch(),
             qPrintable(lastLevel->text()));
    QVERIFY(lastLevel->text() != QStringLiteral("Último nivel: 0.00"));
    screenshot(*m_root, QStringLiteral("meter"));

    // Its position opens the map search.
    click(screen->findChild<QAbstractButton *>("locationButton"));
    QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, kAnswerMs);
    const QUrl map = m_opened.constFirst();
    QCOMPARE(map.path(), QStringLiteral("/maps/search/"));
    QCOMPARE(map.host(), AppSettings::current().mapService.host());
    const QUrlQuery query(map);
    QCOMPARE(query.queryItemValue("api"), QStringLiteral("1"));
    QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d+,-?\\d+\\.\\d+$"))
                 .match(query.queryItemValue("query"))
                 .hasMatch(),
             qPrintable(map.toString()));

    // Today's report, saved where the dialog says.
    const QString reportPath = m_dir.filePath("reporte.pdf");
    m_previousAsker = Platform::setSavePathAsker(
        [&](const Platform::SaveDialogOptions &, const Platform::SavePathAnswer &answered) {
            answered(reportPath);
        });
    click(screen->findChild<QAbstractButton *>("reportButton"));
    ModalDialog *picker = openPicker(m_root.get());
    QVERIFY(picker);
    QCOMPARE(pickerCalendar(picker)->selectedDate(), QDate::currentDate());
    screenshot(*m_root, QStringLiteral("report-picker"));
    click(pickerButton(picker, QDialogButtonBox::Ok));
    QTRY_VERIFY_WITH_TIMEOUT(
        console.lines().contains(QStringLiteral("Archivo guardado en: ") + reportPath), kAnswerMs);
    QCOMPARE(statusLine(),
             QStringLiteral("Reporte guardado en ") + QDir::toNativeSeparators(reportPath));
    screenshot(*m_root, QStringLiteral("report-saved"));
    QFile report(reportPath);
    QVERIFY(report.open(QIODevice::ReadOnly));
    QVERIFY(report.read(5) == "%PDF-");

    click(screen->findChild<QAbstractButton *>("backButton"));
    QTRY_COMPARE(m_root->navigator()->top(), dashboard);

    // Link an unowned meter by its serial number; it shows after the next refresh.
    QVERIFY(!cardFor(dashboard, kUnownedMeter));
    click(dashboard->findChild<QAbstractButton *>("addDeviceButton"));
    const QList<ModalDialog *> dialogs = openDialogs(m_root.get());
    QCOMPARE(dialogs.size(), 1);
    // The dialog goes by itself once the device is linked.
    const QPointer<ModalDialog> addDialog = dialogs.constFirst();
    type(addDialog->findChild<QLineEdit *>("serialNumberField"), kUnownedMeter);
    screenshot(*m_root, QStringLiteral("add-device"));
    console.clear();
    click(addDialog->findChild<QAbstractButton *>("acceptButton"));
    QTRY_COMPARE_WITH_TIMEOUT(console.lines().size(), 5, kAnswerMs);
    QCOMPARE(console.lines().at(0), kUnownedMeter);
    QCOMPARE(console.lines().at(1), QStringLiteral("null"));
    QCOMPARE(console.lines().at(3), QStringLiteral("No hay propietario vinculado"));
    // Linked: the dialog has gone, and the window says so.
    QTRY_VERIFY(!addDialog);
    QCOMPARE(statusLine(), QStringLiteral("Dispositivo VSM-3001 vinculado a tu cuenta"));
    screenshot(*m_root, QStringLiteral("device-linked"));

    tick(dashboard, "_timer");
    QTRY_VERIFY_WITH_TIMEOUT(cardFor(dashboard, kUnownedMeter), kAnswerMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(dashboard), (QStringList{"Sonometro: 5", "Gateway: 1"}),
                              kAnswerMs);
    QCOMPARE(cardFor(dashboard, kUnownedMeter)
                 ->findChild<QLabel *>("sonometroText")
                 ->text()
                 .contains(QStringLiteral("Dueño: ") + kDemoUser),
             true);

    // Remove it again with DELETE; it goes with the next refresh.
    SonometroWidget *linked = cardFor(dashboard, kUnownedMeter);
    click(linked->findChild<QAbstractButton *>("sonometroRemoveButton"));
    ModalDialog *confirm = nullptr;
    for (ModalDialog *dialog : openDialogs(m_root.get())) {
        if (dialog->objectName() == QLatin1String("removeDeviceDialog"))
            confirm = dialog;
    }
    QVERIFY(confirm);
    type(confirm->findChild<QLineEdit *>("removeDeviceField"), QStringLiteral("DELETE"));
    screenshot(*m_root, QStringLiteral("remove-device"));
    click(confirm->findChild<QAbstractButton *>("removeDeviceConfirm"));
    // The removal is not awaited by the card: refresh until the list no longer holds it.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (!cardFor(dashboard, kUnownedMeter))
                return true;
            tick(dashboard, "_timer");
            return false;
        }(),
        kAnswerMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(dashboard), (QStringList{"Sonometro: 4", "Gateway: 1"}),
                              kAnswerMs);

    // Logout leaves a fresh login screen alone on the stack.
    click(dashboard->findChild<QAbstractButton *>("logoutButton"));
    QTRY_VERIFY(qobject_cast<LoginScreen *>(m_root->navigator()->top()));
    QCOMPARE(m_root->navigator()->depth(), 1);
    auto *login = m_root->navigator()->top();
    QCOMPARE(login->findChild<QLineEdit *>("userNameField")->text(), QString());
    QCOMPARE(login->findChild<QLineEdit *>("passwordField")->text(), QString());
    QVERIFY(!console.lines().join(u'\n').contains(QStringLiteral("Unhandled error")));
}

void TestEndToEnd::wrongPasswordShowsTheErrorDialog() {
    logIn(kDemoUser, QStringLiteral("not-the-password"));
    QTRY_COMPARE_WITH_TIMEOUT(openDialogs(m_root.get()).size(), 1, kAnswerMs);
    // The list is known to hold one entry here; constFirst on an empty list is not allowed.
    ModalDialog *dialog = openDialogs(m_root.get()).constFirst();
    QCOMPARE(dialog->findChild<QLabel *>("dialogTitle")->text(),
             QStringLiteral("Error de inicio de sesión"));
    QCOMPARE(dialog->findChild<QLabel *>("dialogText")->text(),
             QStringLiteral("Verifique su usuario y contraseña."));
    screenshot(*m_root, QStringLiteral("login-error"));
    QVERIFY(qobject_cast<LoginScreen *>(m_root->navigator()->top()));
}

void TestEndToEnd::newAccountSeesAnEmptyDashboard() {
    // The time in milliseconds makes the name new to the service, which refuses no sign-in over a
    // name left by an earlier call.
    const QString user = QStringLiteral("nuevo%1").arg(QDateTime::currentMSecsSinceEpoch());
    click(m_root->navigator()->top()->findChild<QAbstractButton *>("signinLink"));
    auto *signin = qobject_cast<SigninScreen *>(m_root->navigator()->top());
    QVERIFY(signin);
    type(signin->findChild<QLineEdit *>("userNameField"), user);
    type(signin->findChild<QLineEdit *>("passwordField"), QStringLiteral("s3creto"));
    type(signin->findChild<QLineEdit *>("passwordConfirmationField"), QStringLiteral("s3creto"));
    type(signin->findChild<QLineEdit *>("fullNameField"), QStringLiteral("Nuevo Usuario"));
    type(signin->findChild<QLineEdit *>("emailField"), user + QStringLiteral("@example.com"));
    click(signin->findChild<QAbstractButton *>("birthDateButton"));
    ModalDialog *picker = openPicker(m_root.get());
    QVERIFY(picker);
    // Sets the date directly instead of paging through the calendar; the OK button then hands it
    // over as if it had been clicked.
    pickerCalendar(picker)->setSelectedDate(QDate(1990, 3, 5));
    click(pickerButton(picker, QDialogButtonBox::Ok));
    screenshot(*m_root, QStringLiteral("signin"));
    click(signin->findChild<QAbstractButton *>("signinButton"));
    // Returning to the login screen is the sign that the account was accepted. Logging in before
    // that could reach the service ahead of the new account.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginScreen *>(m_root->navigator()->top()), kAnswerMs);

    ConsoleCapture console;
    logIn(user, QStringLiteral("s3creto"));
    DashBoardScreen *dashboard = waitForDashboard();
    QVERIFY(dashboard);
    // Shows that the list has arrived and is empty. Without this wait the checks below would also
    // pass on a dashboard that has not loaded anything yet.
    QTRY_VERIFY_WITH_TIMEOUT(console.lines().contains(QStringLiteral("La lista está vacía")),
                             kAnswerMs);
    QVERIFY(countLines(dashboard).isEmpty());
    QVERIFY(cards(dashboard).isEmpty());
    const auto *empty = dashboard->findChild<QLabel *>("emptyBox");
    QVERIFY(empty && empty->isVisibleTo(dashboard));
    QCOMPARE(empty->text(), QStringLiteral("No hay dispositivos disponibles"));
    screenshot(*m_root, QStringLiteral("dashboard-empty"));
}

void TestEndToEnd::silentMeterGoesStaleAndComesBack() {
    logIn(kDemoUser, kDemoPassword);
    DashBoardScreen *dashboard = waitForDashboard();
    QVERIFY(dashboard);
    SonometroWidget *card = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((card = cardFor(dashboard, kSilentMeter)), kAnswerMs);
    // Becomes null if a refresh deletes the card, so the waits below test it before each use. The
    // age label is a child of the card and lives no longer than it does, so it is read only after
    // such a test.
    const QPointer<SonometroWidget> silent(card);
    const auto *age = card->findChild<FreshnessLabel *>();
    QVERIFY(age);

    // Within a cycle it falls silent: ten seconds on, its card says how long ago it reported.
    const int cycleMs = kSilenceCycleS * 1000;
    // The bound is 30000 + 20000 = 50000 ms. If the test begins just after a silence, nearly a
    // whole cycle passes before the card can turn stale again.
    QTRY_VERIFY_WITH_TIMEOUT(silent && silent->isStale(), cycleMs + kAnswerMs);
    // Accepts 10 to 19 seconds. The text is read as soon as the card turns stale, so the age is
    // then close to the lower end.
    QVERIFY2(QRegularExpression(QStringLiteral("^hace 1\\d s$")).match(age->text()).hasMatch(),
             qPrintable(age->text()));
    QVERIFY(age->isVisible());
    QCOMPARE(silent->accessibleName(),
             QStringLiteral("Sonometro %1 (sin datos recientes)").arg(kSilentMeter));
    // The counts are the same, and the meters that report stay fresh.
    QCOMPARE(countLines(dashboard), (QStringList{"Sonometro: 4", "Gateway: 1"}));
    for (SonometroWidget *other : cards(dashboard)) {
        if (other != silent)
            QVERIFY2(!other->isStale(), qPrintable(other->partnumber()));
    }
    screenshot(*m_root, QStringLiteral("dashboard-stale"));

    // Its screen says the same beside the last level.
    click(silent->findChild<QAbstractButton *>("sonometroMoreButton"));
    auto *screen = qobject_cast<SonometroScreen *>(m_root->navigator()->top());
    QVERIFY(screen);
    tick(screen, "sonometroScreenTimer");
    QTRY_VERIFY_WITH_TIMEOUT(screen->freshness()->isStale(), kAnswerMs);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->dataPoints().isEmpty(), kAnswerMs);
    // Only the beginning is compared, because the age has grown by an unknown number of seconds
    // since the card was checked.
    QVERIFY(screen->freshness()->text().startsWith(QStringLiteral("hace ")));
    screenshot(*m_root, QStringLiteral("meter-stale"));
    click(screen->findChild<QAbstractButton *>("backButton"));
    QTRY_COMPARE(m_root->navigator()->top(), dashboard);

    // And once it reports again, the card is live again.
    QTRY_VERIFY_WITH_TIMEOUT(silent && !silent->isStale(), kSilenceS * 1000 + kAnswerMs);
    QVERIFY(!age->isVisible());
    QCOMPARE(silent->accessibleName(), QStringLiteral("Sonometro ") + kSilentMeter);
}

void TestEndToEnd::loudMeterRaisesOneAlert() {
    ConsoleCapture console;
    AlertNotifier *notifier = AlertNotifier::of(m_root->navigator());
    QVERIFY(notifier);
    notifier->setTrayAllowed(false); // the banner, whatever the desktop has
    logIn(kDemoUser, kDemoPassword);
    DashBoardScreen *dashboard = waitForDashboard();
    QVERIFY(dashboard);
    QTRY_VERIFY_WITH_TIMEOUT(cardFor(dashboard, QStringLiteral("VSM-1001")), kAnswerMs);

    // The limit is set on the meter's screen, in its dialog.
    click(cardFor(dashboard, QStringLiteral("VSM-1001"))
              ->findChild<QAbstractButton *>("sonometroMoreButton"));
    auto *screen = qobject_cast<SonometroScreen *>(m_root->navigator()->top());
    QVERIFY(screen);
    tick(screen, "sonometroScreenTimer");
    QTRY_COMPARE_WITH_TIMEOUT(screen->dataPoints().size(), 1000, kAnswerMs);
    click(screen->findChild<QAbstractButton *>("limitButton"));
    QList<ModalDialog *> dialogs = openDialogs(m_root.get());
    QCOMPARE(dialogs.size(), 1);
    ModalDialog *dialog = dialogs.constFirst();
    // A limit every simulated level passes, held for two seconds.
    auto *level = dialog->findChild<QDoubleSpinBox *>("limitLevel");
    auto *hold = dialog->findChild<QSpinBox *>("limitHold");
    // The lowest limit the client allows, shown as 20.0 dB on the button after saving. It makes
    // the alert depend on the hold time and not on the levels the demo happens to produce.
    level->setValue(MeterLimit::kMinLimitDb);
    hold->setValue(2);
    dialog->findChild<QCheckBox *>("limitAlerts")->setChecked(true);
    screenshot(*m_root, QStringLiteral("limit-dialog"));
    click(dialog->findChild<QAbstractButton *>("limitSave"));
    QTRY_VERIFY(openDialogs(m_root.get()).isEmpty());
    QCOMPARE(screen->findChild<QAbstractButton *>("limitButton")->text(),
             QStringLiteral("Límite: 20.0 dB · alertas activadas"));

    // Under the meter screen the cards wait; the watch asks for the meter itself.
    const AlertBanner *banner = nullptr;
    // The banner is looked up again at each poll because it need not exist yet. The assignment
    // comes first, so isVisible is called only on a banner that was found.
    QTRY_VERIFY_WITH_TIMEOUT((banner = m_root->findChild<AlertBanner *>()) && banner->isVisible(),
                             kAnswerMs);
    QVERIFY2(banner->message().startsWith(QStringLiteral("Alerta: VSM-1001 lleva ")),
             qPrintable(banner->message()));
    screenshot(*m_root, QStringLiteral("meter-alert"));
    click(screen->findChild<QAbstractButton *>("backButton"));
    QTRY_COMPARE(m_root->navigator()->top(), dashboard);
    screenshot(*m_root, QStringLiteral("dashboard-alert"));

    // Back on the dashboard, its card hands over a new reading every second, all above the
    // limit: still one alert.
    SonometroWidget *card = cardFor(dashboard, QStringLiteral("VSM-1001"));
    QVERIFY(card);
    for (int reading = 0; reading < 3; ++reading) {
        // The time of the newest reading before this round. It is empty if the card has none yet,
        // in which case any reading counts as new.
        const std::optional<QDateTime> shown = card->newestTime();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Repeated at each poll, since one request may bring back the reading already
                // shown. The round ends only when the time has moved forward, so the loop takes in
                // three different readings.
                tick(card, "sonometroRefreshTimer");
                return card->newestTime() && (!shown || *card->newestTime() > *shown);
            }(),
            kAnswerMs);
    }
    // Covers the alert raised under the meter's screen and the three readings since: a level that
    // stays above the limit must not be announced again, nor may the alert have ended in between.
    QCOMPARE(console.lines().filter(QStringLiteral("Alerta: ")).size(), 1);
    QVERIFY(console.lines().filter(QStringLiteral("Fin de la alerta")).isEmpty());
}

// A meter named "Obra Norte", with limits by period, against a service whose clock reads 23:05:
// its night's limit raises an alert at a level that its day's limit allows; the log shows the
// alert with its times beside an earlier session's, and its CSV holds it.
void TestEndToEnd::namedMeterAlertsAtNight() {
    // A second service with its own database, so neither its clock nor anything done here touches
    // the one the other tests share. It is declared before the guard below and so still exists
    // when the guard stops it.
    QProcess nightService;
    const QString start = QDate::currentDate().toString(Qt::ISODate) + QStringLiteral("T23:05:00");
    const std::optional<QUrl> night =
        startService(nightService, m_dir.filePath("night-service.db"), {"--clock-start", start});
    QVERIFY2(night, "velmora-service did not start");
    const QUrl dayService = AppSettings::current().serviceBase;
    // The client was already built in init, but nobody has logged in yet, so its requests go to
    // the night service from the first one on.
    AppSettings::current().serviceBase = *night;
    // Runs on every way out, including a failed check in the middle. The client is destroyed
    // before its service stops, so it does not see the connection break. The address and the clock
    // are shared by the whole process and are put back for whatever test follows.
    const auto restore = qScopeGuard([&] {
        m_root.reset();
        stopService(nightService);
        AppSettings::current().serviceBase = dayService;
        ServiceClock::reset();
    });

    // What an earlier session of the client left in the log: yesterday evening, another meter
    // above its limit and back under it, and the watch's end.
    const auto yesterday = [](int hour, int minute, int second) {
        return QDateTime(QDate::currentDate().addDays(-1), QTime(hour, minute, second))
            .toMSecsSinceEpoch();
    };
    using Kind = AlertLog::Entry::Kind;
    AlertLog &alertLog = AlertLog::instance();
    // The entries are appended in the order of their times, as a real session would have written
    // them. They form one complete watch: started, raised, cleared, stopped.
    alertLog.append(AlertLog::Entry::watch(Kind::WatchStarted, yesterday(18, 30, 2)));
    AlertLog::Entry earlier;
    earlier.kind = Kind::Raised;
    earlier.readingMs = yesterday(19, 12, 40);
    earlier.loggedMs = earlier.readingMs.value() + 1200;
    earlier.serial = QStringLiteral("VSM-1002");
    earlier.level = 72.3;
    earlier.limitDb = 65;
    earlier.heldSeconds = 10;
    alertLog.append(earlier);
    // The same entry is used again for the end of the alert: the serial number and the limit carry
    // over, and only what differs is set.
    earlier.kind = Kind::Cleared;
    earlier.readingMs = yesterday(19, 31, 5);
    earlier.loggedMs = earlier.readingMs.value() + 800;
    earlier.level = 58.1;
    // 60 seconds are shown in the log as "1 min por debajo", which is checked further down.
    earlier.heldSeconds = 60;
    alertLog.append(earlier);
    alertLog.append(AlertLog::Entry::watch(Kind::WatchStopped, yesterday(20, 2, 17)));

    ConsoleCapture console;
    AlertNotifier *notifier = AlertNotifier::of(m_root->navigator());
    QVERIFY(notifier);
    notifier->setTrayAllowed(false); // the banner, whatever the desktop has
    logIn(kDemoUser, kDemoPassword);
    DashBoardScreen *dashboard = waitForDashboard();
    QVERIFY(dashboard);
    const QString serial = QStringLiteral("VSM-1001");
    QTRY_VERIFY_WITH_TIMEOUT(cardFor(dashboard, serial), kAnswerMs);
    click(cardFor(dashboard, serial)->findChild<QAbstractButton *>("sonometroMoreButton"));
    auto *screen = qobject_cast<SonometroScreen *>(m_root->navigator()->top());
    QVERIFY(screen);

    // Named on its screen.
    click(screen->findChild<QAbstractButton *>("nameButton"));
    QList<ModalDialog *> dialogs = openDialogs(m_root.get());
    QCOMPARE(dialogs.size(), 1);
    type(dialogs.constFirst()->findChild<QLineEdit *>("meterNameField"),
         QStringLiteral("Obra Norte"));
    type(dialogs.constFirst()->findChild<QLineEdit *>("meterPlaceField"),
         QStringLiteral("Calle Mayor 3"));
    click(dialogs.constFirst()->findChild<QAbstractButton *>("nameSave"));
    QTRY_VERIFY(openDialogs(m_root.get()).isEmpty());
    const auto *nameLabel = screen->findChild<QLabel *>("meterNameLabel");
    QVERIFY(nameLabel && nameLabel->isVisible());
    // U+2068 and U+2069 isolate the direction of the text between them, so a name written from
    // right to left cannot reorder the serial number beside it. The accessible name below is
    // expected without them.
    QCOMPARE(nameLabel->text(), QStringLiteral("\u2068Obra Norte\u2069 (VSM-1001) · "
                                               "\u2068Calle Mayor 3\u2069"));
    QCOMPARE(screen->accessibleName(),
             QStringLiteral("Gráfica de Nivel Actual Obra Norte (VSM-1001)"));

    // Limits by period: loud by day only above 80 dB, at night above 35 dB, held 3 s.
    click(screen->findChild<QAbstractButton *>("limitButton"));
    dialogs = openDialogs(m_root.get());
    QCOMPARE(dialogs.size(), 1);
    ModalDialog *dialog = dialogs.constFirst();
    QCOMPARE(dialog->title(),
             QStringLiteral("Límite de ruido de \u2068Obra Norte\u2069 (VSM-1001)"));
    click(dialog->findChild<QAbstractButton *>("limitByPeriod"));
    const double dayLimit = 80;
    // With limits by period switched on, this field holds the day's limit.
    dialog->findChild<QDoubleSpinBox *>("limitLevel")->setValue(dayLimit);
    dialog->findChild<QDoubleSpinBox *>("limitEvening")->setValue(70);
    dialog->findChild<QDoubleSpinBox *>("limitNight")->setValue(35);
    dialog->findChild<QSpinBox *>("limitHold")->setValue(3);
    dialog->findChild<QCheckBox *>("limitAlerts")->setChecked(true);
    // The night is offered from 23:00 to 7:00, so the service's start at 23:05 lies five minutes
    // inside it. Other defaults would make the alert below fall into another period.
    QCOMPARE(dialog->findChild<QTimeEdit *>("periodNight")->time(), QTime(23, 0));
    QCOMPARE(dialog->findChild<QTimeEdit *>("periodDay")->time(), QTime(7, 0));
    screenshot(*m_root, QStringLiteral("limit-dialog-periods"));
    click(dialog->findChild<QAbstractButton *>("limitSave"));
    QTRY_VERIFY(openDialogs(m_root.get()).isEmpty());

    // The watch asks for the meter; its night levels pass the night's limit.
    const AlertBanner *banner = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((banner = m_root->findChild<AlertBanner *>()) && banner->isVisible(),
                             kAnswerMs);
    // Captures the last level from the banner. The seconds may vary, while the period and its
    // limit of 35.0 dB must match exactly.
    static const QRegularExpression raised(
        QStringLiteral("^Alerta: Obra Norte \\(VSM-1001\\) lleva \\d+ s por encima de su límite "
                       "de noche de 35\\.0 dB \\(último nivel (\\d+\\.\\d) dB\\)$"));
    const QRegularExpressionMatch match = raised.match(banner->message());
    QVERIFY2(match.hasMatch(), qPrintable(banner->message()));
    const double level = match.captured(1).toDouble();
    // Above 35 and at most 80: the day's limit would not have raised this alert, so the night's
    // must have been used.
    QVERIFY2(level > 35 && level <= dayLimit, qPrintable(match.captured(1)));
    QVERIFY(console.lines().contains(banner->message()));
    // Fills the chart for the picture; the alert itself does not need it.
    tick(screen, "sonometroScreenTimer");
    QTRY_VERIFY_WITH_TIMEOUT(!screen->dataPoints().isEmpty(), kAnswerMs);
    screenshot(*m_root, QStringLiteral("meter-night-alert"));

    // The banner leads to the log, which shows the alert with the reading's time: after 23:00.
    click(banner->findChild<QAbstractButton *>("alertBannerLog"));
    auto *log = qobject_cast<AlertLogScreen *>(m_root->navigator()->top());
    QVERIFY(log);
    const QList<AlertLog::Entry> &entries = AlertLog::instance().entries();
    // Four entries from yesterday, then the start of this watch and its alert. The log file
    // belongs to this test alone, so the positions are fixed.
    QCOMPARE(entries.size(), 6);
    QCOMPARE(entries.at(4).kind, AlertLog::Entry::Kind::WatchStarted);
    const AlertLog::Entry &alert = entries.at(5);
    QCOMPARE(alert.kind, AlertLog::Entry::Kind::Raised);
    QCOMPARE(alert.period, std::optional(DayPeriod::Night));
    QCOMPARE(alert.level, level);
    const QDateTime readingTime = QDateTime::fromMSecsSinceEpoch(*alert.readingMs);
    QCOMPARE(readingTime.date(), QDate::currentDate());
    QCOMPARE(readingTime.time().hour(), 23);
    // Newest first: the alert; the time nothing was watched, since yesterday's session ended;
    // that session's two events; and nothing known before it.
    QCOMPARE(log->rows().size(), 5);
    QCOMPARE(log->rows().first().kind, AlertLog::Row::Kind::Event);
    QCOMPARE(log->cellText(0, AlertLogScreen::ReadingTime),
             readingTime.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    // Compared down to the hour only, since the service's time was noted some moments after the
    // reading.
    QVERIFY(log->cellText(0, AlertLogScreen::ServiceTime)
                .startsWith(readingTime.toString(QStringLiteral("dd/MM/yyyy 23:"))));
    QCOMPARE(log->cellText(0, AlertLogScreen::Meter),
             QStringLiteral("\u2068Obra Norte\u2069 (VSM-1001)"));
    QCOMPARE(log->cellText(0, AlertLogScreen::Event), QStringLiteral("Alerta: 3 s por encima"));
    QCOMPARE(log->cellText(0, AlertLogScreen::Limit), QStringLiteral("35.0 dB (noche)"));
    const QString since = QDateTime::fromMSecsSinceEpoch(yesterday(20, 2, 17))
                              .toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    // A stretch without watch has its text in the first column. Its end is the start of this
    // session's watch, which is not known here, so only the beginning is compared.
    QVERIFY2(log->cellText(1, 0).startsWith(QStringLiteral("Sin vigilancia del ") + since +
                                            QStringLiteral(" al ")),
             qPrintable(log->cellText(1, 0)));
    QCOMPARE(log->cellText(2, AlertLogScreen::Event),
             QStringLiteral("Fin de la alerta: 1 min por debajo"));
    QCOMPARE(log->cellText(3, AlertLogScreen::Meter), QStringLiteral("VSM-1002"));
    screenshot(*m_root, QStringLiteral("alert-log"));
    // One meter's: its alert, and every stretch without watch.
    auto *meters = log->findChild<QComboBox *>("alertLogMeter");
    QVERIFY(meters);
    QCOMPARE(meters->count(), 3);
    // Chosen by the serial number stored with the entry, as the visible text changes with the
    // meter's name.
    meters->setCurrentIndex(meters->findData(serial));
    QCOMPARE(meters->currentText(), QStringLiteral("\u2068Obra Norte\u2069 (VSM-1001)"));
    // The five rows lose the two events of VSM-1002; the stretches without watch concern every
    // meter and stay.
    QCOMPARE(log->rows().size(), 3);

    // Its CSV holds it.
    const QString csvPath = m_dir.filePath("alertas.csv");
    m_previousAsker = Platform::setSavePathAsker(
        [&](const Platform::SaveDialogOptions &options, const Platform::SavePathAnswer &answered) {
            // A failure here returns from the lambda without giving a path, so nothing is saved
            // and the wait for the message below fails as well.
            QVERIFY(options.proposedName.startsWith(QStringLiteral("alertas_")));
            answered(csvPath);
        });
    click(log->findChild<QAbstractButton *>("alertLogExport"));
    QTRY_VERIFY(console.lines().contains(QStringLiteral("CSV guardado en: ") + csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // The header, three lines for the watch and one for the alert, each with a line end, split
    // into five texts and an empty sixth.
    const QList<QByteArray> lines = csv.readAll().split('\n');
    // The first three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise
    // the encoding. The last escape ends where it should because the letter after it is not a
    // hexadecimal digit.
    QVERIFY(lines.at(0).startsWith("\xEF\xBB\xBFreading_time,service_time,serial,name,place,"));
    // The meter shown: the watch's beginnings and ends, then its alert; none of VSM-1002's.
    QCOMPARE(lines.size(), 6); // and the empty text after the last line's end
    QVERIFY(lines.at(1).contains(",vigilancia iniciada,"));
    QVERIFY(lines.at(2).contains(",vigilancia terminada,"));
    QVERIFY(lines.at(3).contains(",vigilancia iniciada,"));
    // A plain split is enough because no value in this line contains a comma; a name or place with
    // one would need a real CSV reader. trimmed removes what is left of the line end.
    const QList<QByteArray> fields = lines.at(4).trimmed().split(',');
    QCOMPARE(fields.size(), 10);
    QCOMPARE(fields[0], readingTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8());
    QVERIFY(fields[1].startsWith(readingTime.toString(QStringLiteral("yyyy-MM-ddT23:")).toUtf8()));
    QCOMPARE(fields.mid(2, 5),
             (QList<QByteArray>{"VSM-1001", "Obra Norte", "Calle Mayor 3", "alerta", "noche"}));
    QCOMPARE(fields[7].toDouble(), level);
    // The file holds the bare number, without the decimal and the unit that the screen shows as
    // "35.0 dB".
    QCOMPARE(fields[8], QByteArray("35"));

    // Back on the dashboard, the card is named, its serial number beside the name.
    click(log->findChild<QAbstractButton *>("backButton"));
    // The log was opened from the meter's screen, so it takes two steps back to reach the
    // dashboard.
    QTRY_COMPARE(m_root->navigator()->top(), screen);
    click(screen->findChild<QAbstractButton *>("backButton"));
    QTRY_COMPARE(m_root->navigator()->top(), dashboard);
    SonometroWidget *card = cardFor(dashboard, serial);
    QVERIFY(card);
    QCOMPARE(card->findChild<QLabel *>("sonometroName")->text(), QStringLiteral("Obra Norte"));
    QCOMPARE(card->findChild<QLabel *>("sonometroPlace")->text(), QStringLiteral("Calle Mayor 3"));
    // The serial number stays at the end of the card's text, so a named meter can still be told
    // from another of the same name.
    QVERIFY(card->findChild<QLabel *>("sonometroText")->text().endsWith("\nID: VSM-1001"));
    QCOMPARE(card->accessibleName(), QStringLiteral("Sonometro Obra Norte (VSM-1001)"));
    QCOMPARE(card->findChild<QAbstractButton *>("sonometroRemoveButton")->accessibleName(),
             QStringLiteral("Eliminar Obra Norte (VSM-1001)"));
    screenshot(*m_root, QStringLiteral("dashboard-named"));
}

// The service stops and comes back on the same address: the window says it cannot reach it,
// and since when, while the cards keep their own staleness; the console has one line each way,
// not one per card and request.
void TestEndToEnd::serviceDownAndBackIsToldOnce() {
    const QString database = m_dir.filePath(QStringLiteral("outage.db"));
    OwnService own(database, {});
    QVERIFY2(own.base, "velmora-service did not start");
    QProcess &service = own.process;
    std::optional<QUrl> base = own.base;
    logIn(kDemoUser, kDemoPassword);
    DashBoardScreen *dashboard = waitForDashboard();
    QVERIFY(dashboard);
    QTRY_COMPARE_WITH_TIMEOUT(cards(dashboard).size(), 4, kAnswerMs);

    ConsoleCapture console;
    stopService(service);
    const auto pollAll = [&] {
        tick(dashboard, "_timer");
        for (SonometroWidget *card : cards(dashboard))
            tick(card, "sonometroRefreshTimer");
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            pollAll();
            return statusLine().startsWith(
                QStringLiteral("No se pudo conectar con el servicio · sin conexión desde las "));
        }(),
        kAnswerMs);
    // Many failed requests later, still one line.
    for (int round = 0; round < 3; ++round)
        pollAll();
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, kAnswerMs);
    screenshot(*m_root, QStringLiteral("dashboard-offline"));
    const auto linesStarting = [&](const QString &start) {
        return std::count_if(console.lines().cbegin(), console.lines().cend(),
                             [&](const QString &line) { return line.startsWith(start); });
    };
    QCOMPARE(linesStarting(QStringLiteral("Sin conexión con el servicio: ")), 1);
    QCOMPARE(linesStarting(QStringLiteral("Unhandled error")), 0);

    // Back on the same address: the next answer clears it.
    base = startService(service, database, {}, base->authority());
    QVERIFY2(base, "velmora-service did not start again");
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            pollAll();
            return statusLine().isEmpty();
        }(),
        kAnswerMs);
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, kAnswerMs);
    QCOMPARE(linesStarting(QStringLiteral("Sin conexión con el servicio: ")), 1);
    QCOMPARE(linesStarting(QStringLiteral("Conexión con el servicio restablecida")), 1);
    QCOMPARE(linesStarting(QStringLiteral("Unhandled error")), 0);
    QVERIFY(ServiceStatus::instance().isReachable());
}

// Tokens that live two seconds: the first 401 stops the polling and brings back the login
// screen, with the user name kept and the reason said.
void TestEndToEnd::expiredTokenBringsBackTheLogin() {
    OwnService own(m_dir.filePath(QStringLiteral("expiry.db")), {"--token-lifetime", "2"});
    QVERIFY2(own.base, "velmora-service did not start");
    ConsoleCapture console;
    logIn(kDemoUser, kDemoPassword);
    QPointer<DashBoardScreen> dashboard = waitForDashboard();
    QVERIFY(dashboard);
    // The cards poll every second by themselves; one of them meets the end of the token.
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard, 30000);
    auto *login = qobject_cast<LoginScreen *>(m_root->navigator()->top());
    QVERIFY(login);
    QCOMPARE(m_root->navigator()->depth(), 1);
    QCOMPARE(login->findChild<QLineEdit *>("userNameField")->text(), kDemoUser);
    QCOMPARE(login->findChild<QLineEdit *>("passwordField")->text(), QString());
    QCOMPARE(statusLine(), QStringLiteral("Tu sesión ha expirado. Vuelve a iniciar sesión."));
    screenshot(*m_root, QStringLiteral("session-expired"));
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, kAnswerMs);
    const QString said = console.lines().join(u'\n');
    QCOMPARE(said.count(QStringLiteral("La sesión ha expirado")), 1);
    QVERIFY2(!said.contains(QStringLiteral("Unhandled error")), qPrintable(said));

    // A new login works again, with a new token.
    logIn(kDemoUser, kDemoPassword);
    QVERIFY(waitForDashboard());
}

// Creates the QApplication that the widgets need and runs the tests. The include after it brings
// in the meta-object code, which must be compiled here because the class is defined in this source
// file and not in a header.
QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
