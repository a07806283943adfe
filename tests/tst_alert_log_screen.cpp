// The alert log's screen: where it is reached from, what it shows as the log grows and names
// change, and what it says when the log or its CSV cannot be written.
#include "app/alert_notifier.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "base/alerts/alert_log.h"
#include "base/records/meter_names.h"
#include "base/settings.h"
#include "console_capture.h"
#include "https_test_server.h"
#include "screen_driver.h"
#include "screens/alert_log_screen.h"
#include "screens/dashboard.h"
#include "screens/devices_screens/sonometro_info.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ScreenDriver;

namespace {
using Entry = AlertLog::Entry;
using Kind = AlertLog::Entry::Kind;
constexpr qint64 kStartMs = 1'765'789'200'000; // 15/12/2025 09:00:00 UTC

Entry alert(const QString &serial, int second, Kind kind = Kind::Raised) {
    Entry entry;
    entry.kind = kind;
    entry.readingMs = kStartMs + second * 1000LL;
    entry.loggedMs = *entry.readingMs + 900;
    entry.serial = serial;
    entry.level = 71.5;
    entry.limitDb = 65;
    entry.heldSeconds = 10;
    return entry;
}
} // namespace

class TestAlertLogScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reachedFromTheDashboardAndTheBanner();
    void followsTheLogAndTheNames();
    void saysWhatCouldNotBeWritten();
    void holdsTheWholeBound();

private:
    HttpsTestServer m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<MyApp> m_app;
};

void TestAlertLogScreen::initTestCase() {
    setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    QVERIFY(m_dir.isValid());
    AppSettings::current().serviceBase = m_server.baseUrl();
    m_server.setAnswer("/list_devices", ScriptedAnswer::json(R"({"list":[]})"));
}

void TestAlertLogScreen::init() {
    static int run = 0;
    ++run;
    AlertLog::instance().useFile(m_dir.filePath(QStringLiteral("log-%1.txt").arg(run)));
    MeterNames::instance().useStoreFile(m_dir.filePath(QStringLiteral("names-%1.ini").arg(run)));
    m_app = std::make_unique<MyApp>();
    applyWindowSettings(*m_app);
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
}

void TestAlertLogScreen::cleanup() {
    m_app.reset();
    AlertLog::instance().useFile({});
    MeterNames::instance().useStoreFile({});
}

void TestAlertLogScreen::reachedFromTheDashboardAndTheBanner() {
    Navigator *navigator = m_app->navigator();
    auto *dashboard = new DashBoardScreen(QStringLiteral("tok-1"), QStringLiteral("key-1"),
                                          QStringLiteral("ana"), QStringLiteral("Ana Peña"));
    navigator->push(dashboard);
    auto *button = dashboard->findChild<QPushButton *>("alertLogButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Registro de alertas"));

    // From the dashboard, and back to its button.
    button->setFocus();
    press(m_app.get(), Qt::Key_Space);
    QVERIFY(qobject_cast<AlertLogScreen *>(navigator->top()));
    QCOMPARE(navigator->depth(), 3);
    click(navigator->top()->findChild<QAbstractButton *>("backButton"));
    QTRY_COMPARE(navigator->top(), dashboard);
    QTRY_COMPARE(m_app->focusWidget(), button);

    // From an alert's banner, over the meter screen; asked again, it is not opened twice.
    AlertNotifier *notifier = AlertNotifier::of(navigator);
    notifier->setTrayAllowed(false);
    auto *meter = new SonometroScreen(QStringLiteral("VSM-1"), QStringLiteral("tok-1"));
    navigator->push(meter);
    notifier->notify(QStringLiteral("Límite superado: VSM-1"), QStringLiteral("Alerta: VSM-1"),
                     true);
    auto *banner = m_app->findChild<AlertBanner *>();
    QVERIFY(banner && banner->isVisible());
    auto *toLog = banner->findChild<QPushButton *>("alertBannerLog");
    QCOMPARE(toLog->text(), QStringLiteral("Ver registro"));
    click(toLog);
    QVERIFY(qobject_cast<AlertLogScreen *>(navigator->top()));
    click(toLog);
    QCOMPARE(navigator->depth(), 4);
    click(navigator->top()->findChild<QAbstractButton *>("backButton"));
    QTRY_COMPARE(navigator->top(), meter);

    // Once the account is closed the banner leads nowhere.
    click(meter->findChild<QAbstractButton *>("backButton"));
    QTRY_COMPARE(navigator->top(), dashboard);
    click(dashboard->findChild<QAbstractButton *>("logoutButton"));
    QCOMPARE(navigator->depth(), 1);
    click(toLog);
    QCOMPARE(navigator->depth(), 1);
}

void TestAlertLogScreen::followsTheLogAndTheNames() {
    AlertLog &log = AlertLog::instance();
    log.append(Entry::watch(Kind::WatchStarted, kStartMs));
    log.append(alert(QStringLiteral("VSM-1"), 10));
    auto *screen = new AlertLogScreen;
    m_app->navigator()->push(screen);
    QCOMPARE(screen->rows().size(), 2); // the alert, and nothing known before the watch
    QCOMPARE(screen->cellText(0, AlertLogScreen::Meter), QStringLiteral("VSM-1"));
    QCOMPARE(screen->cellText(1, 0).left(24), QStringLiteral("Nada registrado antes de"));

    // A new event comes in at the top; a new meter comes into the choice.
    log.append(alert(QStringLiteral("VSM-2"), 20));
    QCOMPARE(screen->rows().size(), 3);
    QCOMPARE(screen->cellText(0, AlertLogScreen::Meter), QStringLiteral("VSM-2"));
    auto *meters = screen->findChild<QComboBox *>("alertLogMeter");
    QCOMPARE(meters->count(), 3);
    QCOMPARE(screen->findChild<QLabel *>("alertLogCount")->text(), QStringLiteral("2 sucesos"));

    // Named: the name and the serial number, in the rows and in the choice; assistive
    // technology hears them without the marks that isolate the name.
    MeterNames::instance().set(QStringLiteral("VSM-1"), {QStringLiteral("<i>Obra</i>"), {}});
    QCOMPARE(screen->cellText(1, AlertLogScreen::Meter),
             QStringLiteral("\u2068<i>Obra</i>\u2069 (VSM-1)"));
    auto *table = screen->findChild<QTableView *>("alertLogTable");
    QCOMPARE(table->model()->index(1, AlertLogScreen::Meter).data(Qt::AccessibleTextRole),
             QVariant(QStringLiteral("<i>Obra</i> (VSM-1)")));
    QVERIFY(meters->findText(QStringLiteral("\u2068<i>Obra</i>\u2069 (VSM-1)")) > 0);

    // One meter: its events, and the gaps that hold for every meter.
    meters->setCurrentIndex(meters->findData(QStringLiteral("VSM-1")));
    QCOMPARE(screen->rows().size(), 2);
    QCOMPARE(screen->shownMeter(), QStringLiteral("VSM-1"));
    // It stays chosen as the log grows.
    log.append(alert(QStringLiteral("VSM-2"), 30, Kind::Cleared));
    QCOMPARE(screen->shownMeter(), QStringLiteral("VSM-1"));
    QCOMPARE(screen->rows().size(), 2);
    screen->showMeter({});
    QCOMPARE(screen->rows().size(), 4);
    QCOMPARE(screen->cellText(0, AlertLogScreen::Event),
             QStringLiteral("Fin de la alerta: 10 s por debajo"));
}

void TestAlertLogScreen::saysWhatCouldNotBeWritten() {
    // Where the log's folder should be there is a file.
    QFile blocker(m_dir.filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AlertLog::instance().useFile(m_dir.filePath(QStringLiteral("blocked/alert-log.txt")));
    auto *screen = new AlertLogScreen;
    m_app->navigator()->push(screen);
    auto *problem = screen->findChild<QLabel *>("alertLogProblem");
    QVERIFY(!problem->isVisible());
    AlertLog::instance().append(alert(QStringLiteral("VSM-1"), 10));
    QVERIFY(problem->isVisible());
    QVERIFY2(problem->text().startsWith(QStringLiteral("No se pudo guardar el registro en ")),
             qPrintable(problem->text()));
    // The session's event is still shown.
    QCOMPARE(screen->rows().size(), 1);

    // A CSV that cannot be written is said in the window and on the console.
    const QString path = m_dir.filePath(QStringLiteral("no/such/folder/alertas.csv"));
    const Platform::SavePathAsker previous = Platform::setSavePathAsker(
        [&path](const Platform::SaveDialogOptions &, const Platform::SavePathAnswer &answered) {
            answered(path);
        });
    ConsoleCapture console;
    click(screen->findChild<QAbstractButton *>("alertLogExport"));
    Platform::setSavePathAsker(previous);
    auto *exported = screen->findChild<QLabel *>("alertLogExported");
    QTRY_VERIFY(exported->isVisible());
    QVERIFY2(exported->text().startsWith(QStringLiteral("Error al exportar CSV a ") + path),
             qPrintable(exported->text()));
    QCOMPARE(console.lines(), QStringList{exported->text()});
}

void TestAlertLogScreen::holdsTheWholeBound() {
    // A file of more events than the bound, as a long session leaves it.
    QByteArray text;
    for (int i = 0; i < AlertLog::kMaxEntries + 5; ++i)
        text += AlertLog::lineOf(
            alert(QStringLiteral("VSM-%1").arg(i % 40), i, i % 2 ? Kind::Cleared : Kind::Raised));
    const QString path = m_dir.filePath(QStringLiteral("long-session.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();
    AlertLog::instance().useFile(path);
    auto *screen = new AlertLogScreen;
    m_app->navigator()->push(screen);
    QCOMPARE(screen->rows().size(), AlertLog::kMaxEntries);
    QCOMPARE(screen->findChild<QComboBox *>("alertLogMeter")->count(), 41);
    QCOMPARE(screen->cellText(0, AlertLogScreen::ReadingTime),
             QDateTime::fromMSecsSinceEpoch(kStartMs + (AlertLog::kMaxEntries + 4) * 1000LL)
                 .toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
}

QTEST_MAIN(TestAlertLogScreen)
#include "tst_alert_log_screen.moc"
