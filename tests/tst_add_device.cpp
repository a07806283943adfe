#include "app/modal_dialog.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "app/status_notifier.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/add_device.h"
#include "helpers/api_rest.h"
#include "https_test_server.h"
#include "screens/dashboard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {
const QByteArray kLookupPath = "/get_device";
const QByteArray kRegisterPath = "/add_device";

// The dashboard of "ana" on the navigation stack, from which the dialog is opened.
struct DashboardWithDialog {
    MyApp root;
    // Becomes null if the navigator deletes the screen, so a check against it cannot compare a
    // dangling pointer.
    QPointer<DashBoardScreen> screen;

    DashboardWithDialog() {
        root.resize(1300, 800);
        // These values come back in the checks: the token as the x-access-token header, the key as
        // userDeviceData, and the two names as user_name or userOwner and as name.
        screen = new DashBoardScreen(QStringLiteral("tok-1"), QStringLiteral("key-1"),
                                     QStringLiteral("ana"), QStringLiteral("Ana Peña"));
        // The checks expect a depth of 2 after this single push, whether the dialog is open or
        // closed: the dialog does not count as a level.
        root.navigator()->push(screen);
        root.show();
    }

    // Presses "Agregar dispositivo +" and returns the dialog it opened.
    ModalDialog *open() {
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("addDeviceButton")),
                          Qt::LeftButton);
        return openDialog();
    }
    // A dismissed dialog can remain a child of the root until it is deleted, so it is passed over;
    // null when no other is found.
    ModalDialog *openDialog() const {
        const auto dialogs = root.findChildren<ModalDialog *>();
        for (ModalDialog *dialog : dialogs) {
            if (!dialog->isDismissed())
                return dialog;
        }
        return nullptr;
    }
    static QLineEdit *field(ModalDialog *dialog) {
        return dialog->findChild<QLineEdit *>(QStringLiteral("serialNumberField"));
    }
    // Replaces whatever the field held, then presses the button; it returns without waiting for
    // any answer.
    static void accept(ModalDialog *dialog, const QString &serialNumber) {
        field(dialog)->setText(serialNumber);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("acceptButton")),
                          Qt::LeftButton);
    }
};

// Expected console lines; one ending in '*' matches any line that starts with the rest.
bool linesMatch(const QStringList &actual, const QStringList &expected) {
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QString &want = expected.at(i);
        // "Unhandled error: *" accepts any text after the colon and space, so the tests do not
        // depend on the wording of the error.
        const bool matches =
            want.endsWith(u'*') ? actual.at(i).startsWith(want.chopped(1)) : actual.at(i) == want;
        if (!matches)
            return false;
    }
    return true;
}
} // namespace

class TestAddDevice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void accept_data();
    void accept();
    void acceptAgainOnceTheDeviceHasAnOwner();
    void reopeningShowsAnEmptyField();
    void closingOutsideLetsTheRequestsGoOn();

private:
    void waitForLaterAnswer(int delayMs);

    HttpsTestServer m_server;
};

void TestAddDevice::initTestCase() {
    // Both the trusted CA and the service address have to be in place before the first dashboard
    // is built; the address is taken once the server listens.
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    AppSettings::current().serviceBase = m_server.baseUrl();
}

// Qt Test runs this before every data row too, so each row counts its requests from zero.
void TestAddDevice::init() {
    m_server.clearRequests();
    m_server.setAnswer(
        "/list_devices",
        ScriptedAnswer::json(R"({"list":[{"type":"Gateway","owner":"ana","partnumber":"GW-1"}]})"));
}

// A failed QVERIFY returns from this function only: the failure is recorded, but the calling test
// goes on.
void TestAddDevice::waitForLaterAnswer(int delayMs) {
    QVERIFY(m_server.waitForLaterAnswer(delayMs));
}

void TestAddDevice::accept_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("lookupStatus");
    QTest::addColumn<QByteArray>("lookupBody");
    QTest::addColumn<int>("registerStatus");
    QTest::addColumn<QByteArray>("registerBody");
    QTest::addColumn<QStringList>("console");
    QTest::addColumn<QByteArray>("registration"); // the body sent, empty when none is
    QTest::addColumn<bool>("staysOpen");
    // Under the field while the dialog stays open, else in the status line ("*": a start).
    QTest::addColumn<QString>("shown");

    const QByteArray unowned = R"({"userOwner":null,"device_id":"SN-9","type":"Sonometro"})";
    const QByteArray registeredForAna =
        R"({"device_id":"SN-9","userOwner":"ana","name":"Ana Peña","userDeviceData":"key-1","type":"Sonometro"})";
    const QByteArray registeredForBob =
        R"({"device_id":"SN-7","userOwner":"bob","name":"Ana Peña","userDeviceData":"key-1","type":"Sonometro"})";
    const QString noOwner = QStringLiteral("No hay propietario vinculado");

    const QString linkedSn9 = QStringLiteral("Dispositivo SN-9 vinculado a tu cuenta");
    const QString linkedSn7 = QStringLiteral("Dispositivo SN-7 vinculado a tu cuenta");
    // Linked: the dialog closes, so that a second "Aceptar" cannot link it again.
    QTest::newRow("device without owner")
        << "SN-9" << 200 << unowned << 200 << QByteArray(R"({"message":"Dispositivo agregado"})")
        << QStringList{"SN-9", "null", "{userOwner: null, device_id: SN-9, type: Sonometro}",
                       noOwner, "{message: Dispositivo agregado}"}
        << registeredForAna << false << linkedSn9;
    QTest::newRow("owner key absent")
        << "SN-9" << 200 << QByteArray(R"({"device_id":"SN-9","type":"Sonometro"})") << 200
        << QByteArray(R"({"message":"ok"})")
        << QStringList{"SN-9", "null", "{device_id: SN-9, type: Sonometro}", noOwner,
                       "{message: ok}"}
        << registeredForAna << false << linkedSn9;
    QTest::newRow("device another user owns, typed as is")
        << "sn-7 " << 200
        << QByteArray(R"({"userOwner":"bob","device_id":"SN-7","type":"Sonometro"})") << 200
        << QByteArray(R"({"message":"ok"})") << QStringList{"sn-7 ", "bob", "{message: ok}"}
        << registeredForBob << false << linkedSn7;
    // Not linked: the dialog stays, and says why under the field.
    QTest::newRow("registration with no result")
        << "SN-7" << 200
        << QByteArray(R"({"userOwner":"bob","device_id":"SN-7","type":"Sonometro"})") << 404
        << QByteArray("null") << QStringList{"SN-7", "bob", "null"} << registeredForBob << true
        << "El dispositivo SN-7 no existe.";
    QTest::newRow("registration refused, owned by another account")
        << "SN-7" << 200
        << QByteArray(R"({"userOwner":"bob","device_id":"SN-7","type":"Sonometro"})") << 403
        << QByteArray(R"({"message":"That device belongs to another account"})")
        << QStringList{"SN-7", "bob", "{message: That device belongs to another account}"}
        << registeredForBob << true << "El dispositivo SN-7 ya pertenece a otra cuenta.";
    QTest::newRow("registration fails")
        << "SN-7" << 200
        << QByteArray(R"({"userOwner":"bob","device_id":"SN-7","type":"Sonometro"})") << 200
        << QByteArray("[1]") << QStringList{"SN-7", "bob", "Unhandled error: *"} << registeredForBob
        << true << "No se pudo vincular el dispositivo SN-7: *";
    QTest::newRow("error object as the lookup answer")
        << "SN-1" << 404 << QByteArray(R"({"message":"No existe"})") << 200 << QByteArray()
        << QStringList{"SN-1", "null", "{message: No existe}", noOwner, "Unhandled error: *"}
        << QByteArray() << true << "El dispositivo SN-1 no existe.";
    QTest::newRow("lookup refused, owned by another account")
        << "SN-5" << 403 << QByteArray(R"({"message":"That device belongs to another account"})")
        << 200 << QByteArray()
        << QStringList{"SN-5", "null", "{message: That device belongs to another account}", noOwner,
                       "Unhandled error: *"}
        << QByteArray() << true << "El dispositivo SN-5 ya pertenece a otra cuenta.";
    QTest::newRow("no device information")
        << "SN-1" << 404 << QByteArray("null") << 200 << QByteArray() << QStringList{"SN-1"}
        << QByteArray() << true << "El dispositivo SN-1 no existe.";
    QTest::newRow("owner neither null nor text")
        << "SN-1" << 200 << QByteArray(R"({"userOwner":5,"device_id":"SN-1","type":"Sonometro"})")
        << 200 << QByteArray() << QStringList{"SN-1", "5", "Unhandled error: *"} << QByteArray()
        << true << "El servicio no dio datos con los que vincular el dispositivo SN-1.";
    QTest::newRow("lookup answer not JSON")
        << "SN-1" << 200 << QByteArray("<html>") << 200 << QByteArray()
        << QStringList{"SN-1", "Unhandled error: *"} << QByteArray() << true
        << "No se pudo consultar el dispositivo SN-1: *";
    QTest::newRow("empty field") << "" << 404 << QByteArray(R"({"message":"No existe"})") << 200
                                 << QByteArray()
                                 << QStringList{"", "null", "{message: No existe}", noOwner,
                                                "Unhandled error: *"}
                                 << QByteArray() << true << "El dispositivo  no existe.";
}

void TestAddDevice::accept() {
    QFETCH(QString, typed);
    QFETCH(int, lookupStatus);
    QFETCH(QByteArray, lookupBody);
    QFETCH(int, registerStatus);
    QFETCH(QByteArray, registerBody);
    QFETCH(QStringList, console);
    QFETCH(QByteArray, registration);
    QFETCH(bool, staysOpen);
    QFETCH(QString, shown);

    m_server.setAnswer(kLookupPath, ScriptedAnswer::json(lookupBody, lookupStatus));
    m_server.setAnswer(kRegisterPath, ScriptedAnswer::json(registerBody, registerStatus));
    DashboardWithDialog dashboard;
    const QPointer<ModalDialog> dialog = dashboard.open();
    QVERIFY(dialog);
    ConsoleCapture capture;
    DashboardWithDialog::accept(dialog, typed);

    QTRY_COMPARE(capture.lines().size(), console.size());
    waitForLaterAnswer(200); // whatever else was to come has come
    QVERIFY2(linesMatch(capture.lines(), console), qPrintable(capture.lines().join(u'|')));

    const auto lookups = m_server.requestsTo(kLookupPath);
    QCOMPARE(lookups.size(), 1);
    QCOMPARE(lookups.constFirst().header("x-access-token"), QByteArray("tok-1"));
    QCOMPARE(lookups.constFirst().body,
             R"({"device_id":")" + typed.toUtf8() + R"(","user_name":"ana"})");
    const auto registrations = m_server.requestsTo(kRegisterPath);
    if (registration.isEmpty()) {
        QVERIFY(registrations.isEmpty());
    } else {
        QCOMPARE(registrations.size(), 1);
        QCOMPARE(registrations.constFirst().header("x-access-token"), QByteArray("tok-1"));
        QCOMPARE(registrations.constFirst().body, registration);
    }

    QString said;
    if (staysOpen) {
        QVERIFY(dialog && !dialog->isDismissed() && dialog->isVisible());
        QCOMPARE(DashboardWithDialog::field(dialog)->text(), typed);
        const auto *outcome = dialog->findChild<QLabel *>(QStringLiteral("addDeviceOutcome"));
        QVERIFY(outcome && outcome->isVisible());
        said = outcome->text();
        QVERIFY(!dashboard.root.statusNotifier()->current());
    } else {
        QTRY_VERIFY(!dialog);
        const auto message = dashboard.root.statusNotifier()->current();
        QVERIFY(message);
        QCOMPARE(message->tone, StatusNotifier::Tone::Success);
        said = message->text;
    }
    QVERIFY2(linesMatch({said}, {shown}), qPrintable(said));
    // The dialog never closes anything else.
    QCOMPARE(dashboard.root.navigator()->depth(), 2);
    QCOMPARE(dashboard.root.navigator()->top(), dashboard.screen.data());
}

// A device linked closes the dialog: no second "Aceptar" can link it again.
void TestAddDevice::acceptAgainOnceTheDeviceHasAnOwner() {
    m_server.setAnswer(kLookupPath,
                       ScriptedAnswer::json(R"({"userOwner":null,"device_id":"SN-9","type":"T"})"));
    m_server.setAnswer(kRegisterPath, ScriptedAnswer::json(R"({"message":"ok"})"));
    DashboardWithDialog dashboard;
    const QPointer<ModalDialog> dialog = dashboard.open();
    ConsoleCapture console;

    DashboardWithDialog::accept(dialog, QStringLiteral("SN-9"));
    QTRY_VERIFY(!dialog);
    QCOMPARE(m_server.requestsTo(kRegisterPath).size(), 1);
    QCOMPARE(console.lines(),
             (QStringList{"SN-9", "null", "{userOwner: null, device_id: SN-9, type: T}",
                          "No hay propietario vinculado", "{message: ok}"}));
    QCOMPARE(dashboard.root.statusNotifier()->current()->text,
             QStringLiteral("Dispositivo SN-9 vinculado a tu cuenta"));
    // The focus is back on the dashboard's button, not on the status line.
    QCOMPARE(dashboard.root.focusWidget(),
             dashboard.screen->findChild<QPushButton *>(QStringLiteral("addDeviceButton")));
}

void TestAddDevice::reopeningShowsAnEmptyField() {
    DashboardWithDialog dashboard;
    const QPointer<ModalDialog> first = dashboard.open();
    QVERIFY(first);
    QCOMPARE(first->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(),
             QStringLiteral("Agregar dispositivo"));
    QCOMPARE(first->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
             QStringLiteral("Coloca el número de serie del dispositivo"));
    QCOMPARE(first->findChild<QLabel *>(QStringLiteral("serialNumberLabel"))->text(),
             QStringLiteral("Número de serie"));
    QVERIFY(DashboardWithDialog::field(first)->text().isEmpty());
    // Left in the field on purpose, to show that the next dialog does not inherit it.
    DashboardWithDialog::field(first)->setText(QStringLiteral("SN-4"));

    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(5, 5)); // on the barrier
    // Dismissal is immediate, deletion is not; the two are checked apart.
    QVERIFY(first->isDismissed());
    QTRY_VERIFY(!first);

    const QPointer<ModalDialog> second = dashboard.open();
    QVERIFY(second);
    QVERIFY(DashboardWithDialog::field(second)->text().isEmpty());
    // Neither typing nor closing the dialog sends a lookup.
    QVERIFY(m_server.requestsTo(kLookupPath).isEmpty());
}

void TestAddDevice::closingOutsideLetsTheRequestsGoOn() {
    ScriptedAnswer slow =
        ScriptedAnswer::json(R"({"userOwner":"bob","device_id":"SN-7","type":"Sonometro"})");
    // Long enough for the click outside to come while the lookup is still unanswered.
    slow.delayMs = 300;
    m_server.setAnswer(kLookupPath, slow);
    m_server.setAnswer(kRegisterPath, ScriptedAnswer::json(R"({"message":"ok"})"));
    DashboardWithDialog dashboard;
    const QPointer<ModalDialog> dialog = dashboard.open();
    ConsoleCapture console;

    DashboardWithDialog::accept(dialog, QStringLiteral("SN-7"));
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!dialog);

    // The registration depends on the lookup's answer, so its arrival shows that the chain went on
    // without the dialog.
    QTRY_COMPARE(m_server.requestsTo(kRegisterPath).size(), 1);
    QTRY_COMPARE(console.lines(), (QStringList{"SN-7", "bob", "{message: ok}"}));
    // Closing a dialog that is already closed closes nothing else.
    QCOMPARE(dashboard.root.navigator()->depth(), 2);
    QCOMPARE(dashboard.root.navigator()->top(), dashboard.screen.data());
    QVERIFY(dashboard.screen->isVisible());
}

// Provides a QApplication, which the widgets need. The .moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAddDevice)
#include "tst_add_device.moc"
