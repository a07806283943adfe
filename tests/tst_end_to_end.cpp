// The whole journey through the real client widgets, in process, against the local service
// started as its own process with demo data. Set VELMORA_SCREENSHOT_DIR to save a picture of
// each screen on the way.

#include "app/alert_notifier.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "base/alerts/meter_limits.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "screen_driver.h"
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
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace ScreenDriver;

namespace {
constexpr int kAnswerMs = 20000; // a generous bound for one answer of the service

const QString kDemoUser = QStringLiteral("demo");
const QString kDemoPassword = QStringLiteral("e2e-demo-password");
// Unowned meters that the demo data offers for linking.
const QString kUnownedMeter = QStringLiteral("VSM-3001");
// The demo meter that stops reporting for a while; here for 16 s of every 30 (the demo's own
// rhythm is 4 minutes of every 10), so that it goes stale and comes back within a test.
const QString kSilentMeter = QStringLiteral("VSM-1004");
constexpr int kSilenceCycleS = 30;
constexpr int kSilenceS = 16;

// Saves a picture of the window when VELMORA_SCREENSHOT_DIR is set.
void screenshot(QWidget &window, const QString &name) {
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QTest::qWait(50); // let pending layout and paint events run
    QVERIFY(window.grab().save(dir + u'/' + name + QStringLiteral(".png")));
}

QList<SonometroWidget *> cards(const DashBoardScreen *dashboard) {
    return dashboard->findChildren<SonometroWidget *>();
}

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
        if (label->isVisibleTo(dashboard))
            lines << label->text();
    }
    return lines;
}

void tick(QObject *owner, const char *timerName) {
    auto *timer = owner->findChild<QTimer *>(QLatin1String(timerName));
    QVERIFY2(timer, timerName);
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}
} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void demoJourney();
    void wrongPasswordShowsTheErrorDialog();
    void newAccountSeesAnEmptyDashboard();
    void silentMeterGoesStaleAndComesBack();
    void loudMeterRaisesOneAlert();

private:
    void logIn(const QString &user, const QString &password);
    DashBoardScreen *waitForDashboard();

    QTemporaryDir m_dir;
    QProcess m_service;
    std::unique_ptr<MyApp> m_root;
    QList<QUrl> m_opened;
    Platform::UrlOpener m_previousOpener;
    Platform::SavePathAsker m_previousAsker;
};

void TestEndToEnd::initTestCase() {
    setUpApplication(*qApp);
    HttpsTestServer::trustTestCa();
    QVERIFY(m_dir.isValid());

    const QString certs = HttpsTestServer::certificateDirectory();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_DEMO_PASSWORD"), kDemoPassword);
    m_service.setProcessEnvironment(env);
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service.start(
        QStringLiteral(VELMORA_SERVICE_BINARY),
        {"--listen", "127.0.0.1:0", "--cert", certs + "/server.pem", "--key", certs + "/server.key",
         "--db", m_dir.filePath("service.db"), "--demo", "--silent-meter",
         QStringLiteral("%1:%2:%3").arg(kSilentMeter).arg(kSilenceCycleS).arg(kSilenceS)});
    QVERIFY2(m_service.waitForStarted(10000), qPrintable(m_service.errorString()));

    // The service's first line says where it listens.
    QByteArray firstLine;
    QTRY_VERIFY_WITH_TIMEOUT(m_service.canReadLine() || m_service.state() != QProcess::Running,
                             30000);
    firstLine = m_service.readLine().trimmed();
    static const QRegularExpression listening(
        QStringLiteral("^Listening on (https://127\\.0\\.0\\.1:\\d+)$"));
    const QRegularExpressionMatch match = listening.match(QString::fromUtf8(firstLine));
    QVERIFY2(match.hasMatch(), firstLine.constData());
    AppSettings::current().serviceBase = QUrl(match.captured(1));
}

void TestEndToEnd::cleanupTestCase() {
    m_service.terminate();
    if (!m_service.waitForFinished(5000))
        m_service.kill();
}

void TestEndToEnd::init() {
    // Limits of this run only, never the desktop's own settings.
    MeterLimits::instance().useStoreFile(
        m_dir.filePath(QStringLiteral("limits-%1.ini").arg(QTest::currentTestFunction())));
    m_opened.clear();
    m_previousOpener = Platform::setUrlOpener([this](const QUrl &url) {
        m_opened << url;
        return true;
    });
    m_root = std::make_unique<MyApp>();
    applyWindowSettings(*m_root);
    m_root->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
}

void TestEndToEnd::cleanup() {
    m_root.reset();
    Platform::setUrlOpener(std::move(m_previousOpener));
    Platform::setSavePathAsker(std::move(m_previousAsker));
}

void TestEndToEnd::logIn(const QString &user, const QString &password) {
    auto *login = qobject_cast<LoginScreen *>(m_root->navigator()->top());
    QVERIFY(login);
    type(login->findChild<QLineEdit *>("userNameField"), user);
    type(login->findChild<QLineEdit *>("passwordField"), password);
    click(login->findChild<QAbstractButton *>("loginButton"));
}

DashBoardScreen *TestEndToEnd::waitForDashboard() {
    DashBoardScreen *dashboard = nullptr;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(
            (dashboard = qobject_cast<DashBoardScreen *>(m_root->navigator()->top())), kAnswerMs);
    }();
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
    ModalDialog *addDialog = dialogs.constFirst();
    type(addDialog->findChild<QLineEdit *>("serialNumberField"), kUnownedMeter);
    screenshot(*m_root, QStringLiteral("add-device"));
    console.clear();
    click(addDialog->findChild<QAbstractButton *>("acceptButton"));
    QTRY_COMPARE_WITH_TIMEOUT(console.lines().size(), 5, kAnswerMs);
    QCOMPARE(console.lines().at(0), kUnownedMeter);
    QCOMPARE(console.lines().at(1), QStringLiteral("null"));
    QCOMPARE(console.lines().at(3), QStringLiteral("No hay propietario vinculado"));
    addDialog->dismiss();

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
    ModalDialog *dialog = openDialogs(m_root.get()).constFirst();
    QCOMPARE(dialog->findChild<QLabel *>("dialogTitle")->text(),
             QStringLiteral("Error de inicio de sesión"));
    QCOMPARE(dialog->findChild<QLabel *>("dialogText")->text(),
             QStringLiteral("Verifique su usuario y contraseña."));
    screenshot(*m_root, QStringLiteral("login-error"));
    QVERIFY(qobject_cast<LoginScreen *>(m_root->navigator()->top()));
}

void TestEndToEnd::newAccountSeesAnEmptyDashboard() {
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
    pickerCalendar(picker)->setSelectedDate(QDate(1990, 3, 5));
    click(pickerButton(picker, QDialogButtonBox::Ok));
    screenshot(*m_root, QStringLiteral("signin"));
    click(signin->findChild<QAbstractButton *>("signinButton"));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginScreen *>(m_root->navigator()->top()), kAnswerMs);

    ConsoleCapture console;
    logIn(user, QStringLiteral("s3creto"));
    DashBoardScreen *dashboard = waitForDashboard();
    QVERIFY(dashboard);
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
    const QPointer<SonometroWidget> silent(card);
    const auto *age = card->findChild<FreshnessLabel *>();
    QVERIFY(age);

    // Within a cycle it falls silent: ten seconds on, its card says how long ago it reported.
    const int cycleMs = kSilenceCycleS * 1000;
    QTRY_VERIFY_WITH_TIMEOUT(silent && silent->isStale(), cycleMs + kAnswerMs);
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
        const std::optional<QDateTime> shown = card->newestTime();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                tick(card, "sonometroRefreshTimer");
                return card->newestTime() && (!shown || *card->newestTime() > *shown);
            }(),
            kAnswerMs);
    }
    QCOMPARE(console.lines().filter(QStringLiteral("Alerta: ")).size(), 1);
    QVERIFY(console.lines().filter(QStringLiteral("Fin de la alerta")).isEmpty());
}

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
