// Every dialog of the client, driven from the keyboard of the real window: it holds the input
// while it is open, and it closes with the screen or card that opened it.

#include "app/accessibility.h"
#include "app/modal_dialog.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "screen_driver.h"
#include "screens/dashboard.h"
#include "screens/devices_screens/sonometro_info.h"
#include "screens/login.h"
#include "screens/signin.h"
#include "widget_events.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace ScreenDriver;

namespace {
const QByteArray kMeter = "SN-1";
const QByteArray kListWithMeter =
    R"({"list":[{"type":"Sonometro","owner":"ana","partnumber":"SN-1"}]})";
// The list still has a device, but not the Sonometro, so the dashboard loses that card without
// becoming empty.
const QByteArray kListWithout =
    R"({"list":[{"type":"Gateway","owner":"ana","partnumber":"GW-1"}]})";

// Each value stands for a dialog together with the route open() takes to it, so a new value needs
// a case there and rows in the data functions.
enum class Dialog { LoginError, SigninError, BirthPicker, ReportPicker, AddDevice, Removal };

// Every request that a control beneath a dialog could send.
const QList<QByteArray> kPaths = {"/api/login",      "/api/signin",     "/get_device",
                                  "/add_device",     "/remove_devices", "/get_location",
                                  "/get_report_data"};
} // namespace

Q_DECLARE_METATYPE(Dialog)

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    // QTest runs initTestCase() once, then init() and cleanup() around each data row, so every row
    // gets a new window and the server's default answers.
    void initTestCase();
    void init();
    void cleanup();

    void dialogHoldsTheKeyboard_data();
    void dialogHoldsTheKeyboard();
    void refusalsReachAssistiveTechnology_data();
    void refusalsReachAssistiveTechnology();
    void dialogClosesWithItsOpener_data();
    void dialogClosesWithItsOpener();
    void linkingStopsAtLogout();
    void stackedDialogsGiveTheInputBackInTurn();

private:
    // Brings the window to where the dialog opens, opens it the way a person would and returns
    // it.
    ModalDialog *open(Dialog which);
    DashBoardScreen *pushDashboard();
    QMap<QByteArray, int> requestCounts() const;
    QWidget *window() const { return m_app.get(); }

    HttpsTestServer m_server;
    std::unique_ptr<MyApp> m_app;
    // The server's handler reads this at each /list_devices request, so changing it alters the
    // next answer without a new handler.
    QByteArray m_list = kListWithMeter;
};

void TestDialogs::initTestCase() {
    setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    // Has to be set before init() builds the first window, so that the client's requests go to the
    // test server.
    AppSettings::current().serviceBase = m_server.baseUrl();
}

void TestDialogs::init() {
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, 35000);
    m_list = kListWithMeter;
    m_server.setHandler([this](const RecordedRequest &request) {
        if (request.path == "/list_devices")
            return ScriptedAnswer::json(m_list);
        if (request.path == "/get_data")
            return ScriptedAnswer::json(
                R"([{"data":"47.5","id":1,"location":"1.5,2.5","time":"5/3/2024 14:07:09"}])");
        if (request.path == "/api/login")
            return ScriptedAnswer::json(R"({"message":"no"})", 401);
        if (request.path == "/api/signin")
            return ScriptedAnswer::json(R"({"message":"That user name is taken"})", 409);
        return ScriptedAnswer::json("null", 404);
    });
    m_server.clearRequests();
    m_app = std::make_unique<MyApp>();
    applyWindowSettings(*m_app);
    m_app->show();
    QVERIFY(QTest::qWaitForWindowActive(m_app.get()));
}

void TestDialogs::cleanup() {
    m_app.reset();
    // Destroying the window may leave objects marked with deleteLater(). Delivering those
    // deletions now keeps them from living on into the next row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Puts a dashboard straight on the stack with made-up credentials, since the default handler
// refuses every login. Its device cards appear later, when the answer to /list_devices arrives.
DashBoardScreen *TestDialogs::pushDashboard() {
    auto *dashboard = new DashBoardScreen(QStringLiteral("tok-1"), QStringLiteral("key-1"),
                                          QStringLiteral("ana"), QStringLiteral("Ana Peña"));
    m_app->navigator()->push(dashboard);
    return dashboard;
}

// Each path of kPaths gets an entry, even with a count of zero, so two snapshots can be compared
// as whole maps. Requests to other paths, such as /list_devices, are left out and cannot upset the
// comparison.
QMap<QByteArray, int> TestDialogs::requestCounts() const {
    QMap<QByteArray, int> counts;
    for (const QByteArray &path : kPaths)
        counts[path] = int(m_server.requestsTo(path).size());
    return counts;
}

// Expects the window as init() leaves it, with the login screen on top. Each case only triggers
// the dialog; the common end waits for it, since the error dialogs come after a server answer.
// Returns null when no dialog appears, so callers must check the result.
ModalDialog *TestDialogs::open(Dialog which) {
    QWidget *top = m_app->navigator()->top();
    switch (which) {
    case Dialog::LoginError:
        // The keys go to whatever has the focus, so this also relies on the login screen starting
        // in the user field and on Tab leading to the password.
        typeKeys(window(), "ana");
        press(window(), Qt::Key_Tab);
        typeKeys(window(), "pw");
        press(window(), Qt::Key_Return);
        break;
    case Dialog::SigninError:
    case Dialog::BirthPicker:
        click(top->findChild<QPushButton *>(QStringLiteral("signinLink")));
        // The link has put the registration screen on top, so the pointer taken at the start of
        // the function still refers to the login screen and must be read again.
        top = m_app->navigator()->top();
        if (which == Dialog::BirthPicker) {
            click(top->findChild<QPushButton *>(QStringLiteral("birthDateButton")));
        } else {
            typeKeys(window(), "ana");
            press(window(), Qt::Key_Return);
        }
        break;
    case Dialog::ReportPicker:
        m_app->navigator()->push(new SonometroScreen(QString::fromLatin1(kMeter), "tok-1"));
        click(m_app->navigator()->top()->findChild<QPushButton *>(QStringLiteral("reportButton")));
        break;
    case Dialog::AddDevice:
        click(pushDashboard()->findChild<QPushButton *>(QStringLiteral("addDeviceButton")));
        break;
    case Dialog::Removal: {
        DashBoardScreen *dashboard = pushDashboard();
        SonometroWidget *card = nullptr;
        // On failure QTRY_VERIFY leaves with a plain return, which a function that returns a
        // pointer cannot have; the lambda gives it a void function to leave. The failure is
        // recorded but execution goes on, hence the null check after it.
        [&] { QTRY_VERIFY((card = dashboard->findChild<SonometroWidget *>())); }();
        if (!card)
            return nullptr;
        click(card->findChild<QPushButton *>(QStringLiteral("sonometroRemoveButton")));
        break;
    }
    }
    ModalDialog *dialog = nullptr;
    // The lambda is there for the same reason as above. If the wait fails the list may be empty,
    // and constFirst() must not be called on an empty list.
    [&] { QTRY_COMPARE((openDialogs(window()).size()), 1); }();
    if (!openDialogs(window()).isEmpty())
        dialog = openDialogs(window()).constFirst();
    return dialog;
}

void TestDialogs::dialogHoldsTheKeyboard_data() {
    QTest::addColumn<Dialog>("which");
    QTest::addColumn<QString>("firstFocus"); // the object name of the control focused at first
    QTest::addColumn<int>("stops");          // its Tab stops

    // A message dialog has its button as the only stop, so Tab must come back to the same control.
    QTest::newRow("login error") << Dialog::LoginError << "dialogButton" << 1;
    QTest::newRow("registration error") << Dialog::SigninError << "dialogButton" << 1;
    // The name is the one QCalendarWidget gives to its inner view, so the focus starts on the days
    // and the arrow keys work at once.
    QTest::newRow("birth-date picker") << Dialog::BirthPicker << "qt_calendar_calendarview" << 3;
    QTest::newRow("report-day picker") << Dialog::ReportPicker << "qt_calendar_calendarview" << 3;
    QTest::newRow("add-device") << Dialog::AddDevice << "serialNumberField" << 2;
    QTest::newRow("removal") << Dialog::Removal << "removeDeviceField" << 3;
}

void TestDialogs::dialogHoldsTheKeyboard() {
    QFETCH(Dialog, which);
    QFETCH(QString, firstFocus);
    QFETCH(int, stops);

    // Escape may delete the dialog, so it is held by a pointer that turns null with it.
    const QPointer<ModalDialog> dialog = open(which);
    QVERIFY(dialog);
    QWidget *screen = m_app->navigator()->top();

    // Assistive technology can act on nothing beneath: no action is offered, no text set, on
    // the screen shown or on those hidden beneath it.
    const auto beneath = m_app->navigator()->findChildren<QWidget *>();
    // The search starts at the navigator and takes in all its descendants, so the screens lower in
    // the stack are covered as well as the top one.
    for (QWidget *widget : beneath) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible)
            continue;
        if (QAccessibleActionInterface *actions = accessible->actionInterface())
            QVERIFY2(actions->actionNames().isEmpty(),
                     qPrintable(widget->objectName() + QStringLiteral(": ") +
                                actions->actionNames().join(u',')));
        // Tries the three ways assistive technology can change text: replacing, inserting and
        // setting the value. The field must keep its text after all of them.
        if (QAccessibleEditableTextInterface *text = accessible->editableTextInterface()) {
            auto *field = qobject_cast<QLineEdit *>(widget);
            // A widget with editable text that is not a line edit fails here instead of going by
            // without its text being compared.
            QVERIFY(field);
            const QString before = field->text();
            text->replaceText(0, int(before.size()), QStringLiteral("from beneath"));
            text->insertText(0, QStringLiteral("x"));
            accessible->setText(QAccessible::Value, QStringLiteral("from beneath"));
            QCOMPARE(field->text(), before);
        }
    }
    const int depth = m_app->navigator()->depth();
    QVERIFY(focused(window()));
    QCOMPARE(focused(window())->objectName(), firstFocus);
    // Taken with the dialog already open, so the login or registration that brought it up is in
    // the count and only later requests make a difference.
    const QMap<QByteArray, int> before = requestCounts();

    // Twenty Tabs, then twenty Shift+Tabs: the focus goes round the dialog's controls only.
    QSet<QWidget *> visited;
    // Twenty presses go round three stops more than six times, in both directions. The set keeps
    // each control once, so its size must equal the expected number of stops: a control skipped or
    // an extra one shows up in the comparison after the loops.
    for (const auto modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
        for (int i = 0; i < 20; ++i) {
            press(window(), Qt::Key_Tab, modifiers);
            QWidget *now = focused(window());
            QVERIFY2(now && dialog->isAncestorOf(now),
                     qPrintable(now ? now->objectName() : QStringLiteral("nothing")));
            visited << now;
        }
    }
    QCOMPARE(int(visited.size()), stops);

    // Every control beneath: it cannot take the focus, and Space, Enter or an assistive
    // technology's press reaches none of them.
    const auto controls = screen->findChildren<QAbstractButton *>();
    QVERIFY(!controls.isEmpty());
    for (QAbstractButton *control : controls) {
        // Hidden buttons cannot be reached by a person, so they are passed over.
        if (!control->isVisible())
            continue;
        control->setFocus(Qt::OtherFocusReason);
        QVERIFY2(!dialog->isDismissed(), qPrintable(control->objectName()));
        QVERIFY2(dialog->isAncestorOf(focused(window())), qPrintable(control->objectName()));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        QVERIFY(accessible->state().disabled);
        // The press is sent although the control reports itself disabled, because a client may
        // ignore that state. Its effects would show in the checks after the loop: a new screen in
        // the depth, a submission in the request counts, another dialog in the list.
        if (QAccessibleActionInterface *actions = accessible->actionInterface())
            actions->doAction(QAccessibleActionInterface::pressAction());
    }
    QCOMPARE(m_app->navigator()->depth(), depth);
    QCOMPARE(m_app->navigator()->top(), screen);
    QCOMPARE(requestCounts(), before);
    QCOMPARE(openDialogs(window()).size(), 1);
    // Pausing changes neither the stack nor the counted requests, so a press that got through to
    // it needs a check of its own.
    if (auto *sonometro = qobject_cast<SonometroScreen *>(screen))
        QVERIFY(!sonometro->isPaused());

    // It offers assistive technology the way out that Escape is.
    QAccessibleInterface *accessibleDialog = QAccessible::queryAccessibleInterface(dialog);
    QVERIFY(accessibleDialog->actionInterface()->actionNames().contains(
        Accessibility::kCloseAction.toString()));

    // Escape closes it; the screen takes the keyboard again, where it was.
    press(window(), Qt::Key_Escape);
    // The dialog may be deleted at once or only marked as dismissed and deleted later; either
    // counts as closed.
    QVERIFY(dialog.isNull() || dialog->isDismissed());
    QVERIFY(openDialogs(window()).isEmpty());
    // The navigator is disabled while a dialog is open; if it stayed so, the screen would be
    // visible but deaf to all input.
    QVERIFY(m_app->navigator()->isEnabled());
    QVERIFY(focused(window()) && screen->isAncestorOf(focused(window())));
    QCOMPARE(requestCounts(), before);
}

void TestDialogs::refusalsReachAssistiveTechnology_data() {
    QTest::addColumn<Dialog>("which");
    QTest::addColumn<QByteArray>("typed"); // into the dialog's field, then Enter
    QTest::addColumn<QString>("field");    // the field refused, or none: the dialog tells it
    QTest::addColumn<QString>("message");

    QTest::newRow("login refused")
        << Dialog::LoginError << QByteArray() << QString() << "Verifique su usuario y contraseña.";
    QTest::newRow("registration refused")
        << Dialog::SigninError << QByteArray() << QString() << "Usuario ya registrado";
    QTest::newRow("removal, wrong word")
        << Dialog::Removal << QByteArray("delete") << "removeDeviceField"
        << "Entrada incorrecta. Introduce DELETE para confirmar.";
    QTest::newRow("add-device, unknown serial number")
        << Dialog::AddDevice << QByteArray("XX-9") << "serialNumberField"
        << "El dispositivo XX-9 no existe.";
}

void TestDialogs::refusalsReachAssistiveTechnology() {
    QFETCH(Dialog, which);
    QFETCH(QByteArray, typed);
    QFETCH(QString, field);
    QFETCH(QString, message);

    const QPointer<ModalDialog> dialog = open(which);
    QVERIFY(dialog);
    QAccessibleInterface *accessibleDialog = QAccessible::queryAccessibleInterface(dialog);
    if (field.isEmpty()) {
        // The refusal's dialog is an alert that carries its message.
        QCOMPARE(accessibleDialog->role(), QAccessible::AlertMessage);
        QCOMPARE(accessibleDialog->text(QAccessible::Description), message);
        return;
    }
    QCOMPARE(accessibleDialog->role(), QAccessible::Dialog);
    auto *edit = dialog->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    QAccessibleInterface *accessibleField = QAccessible::queryAccessibleInterface(edit);
    // The description must be empty beforehand, so that the message found later can only come from
    // the refusal.
    QVERIFY(accessibleField->text(QAccessible::Description).isEmpty());
    typeKeys(window(), typed);

    // Refused twice: the alert shows twice, though its message is the same.
    WidgetEvents events;
    // The recorder is made before the first Enter so that it sees every Show event. The count must
    // be 1 after the first refusal and 2 after the second, for the same alert widget; an alert
    // left visible would get no second Show and the repeat would go unannounced.
    for (int refusals = 1; refusals <= 2; ++refusals) {
        press(window(), Qt::Key_Return);
        AccessibleAlert *alert = nullptr;
        QTRY_VERIFY((alert = dialog->findChild<AccessibleAlert *>()) &&
                    events.of(QEvent::Show, alert).size() == refusals);
        // A refusal leaves the dialog open and the focus in the field, so the entry can be
        // corrected and sent again.
        QVERIFY(!dialog.isNull() && !dialog->isDismissed());
        QVERIFY(alert->isVisible());
        QAccessibleInterface *accessibleAlert = QAccessible::queryAccessibleInterface(alert);
        QCOMPARE(accessibleAlert->role(), QAccessible::AlertMessage);
        QCOMPARE(accessibleAlert->text(QAccessible::Name), message);
        QCOMPARE(accessibleField->text(QAccessible::Description), message);
        // Nothing of it on screen.
        QVERIFY(alert->width() <= 1 && alert->height() <= 1);
        QCOMPARE(focused(window()), edit);
    }

    // Typing again takes the refusal back.
    typeKeys(window(), "X");
    // The field must not go on describing an entry that has since changed.
    QVERIFY(accessibleField->text(QAccessible::Description).isEmpty());
}

void TestDialogs::dialogClosesWithItsOpener_data() {
    QTest::addColumn<Dialog>("which");
    QTest::addColumn<QString>("leave"); // how the screen or card that opened it goes

    QTest::newRow("login error, log-out replaces the stack") << Dialog::LoginError << "replace";
    QTest::newRow("registration error, back arrow") << Dialog::SigninError << "pop";
    QTest::newRow("birth-date picker, back arrow") << Dialog::BirthPicker << "pop";
    QTest::newRow("birth-date picker, accepted registration")
        << Dialog::BirthPicker << "registered";
    QTest::newRow("report-day picker, back arrow") << Dialog::ReportPicker << "pop";
    QTest::newRow("add-device, log-out") << Dialog::AddDevice << "replace";
    QTest::newRow("removal, card no longer listed") << Dialog::Removal << "unlisted";
    QTest::newRow("removal, log-out") << Dialog::Removal << "replace";
}

void TestDialogs::dialogClosesWithItsOpener() {
    QFETCH(Dialog, which);
    QFETCH(QString, leave);

    // This row cannot use open(): the registration has to be sent before the picker opens, while
    // open() goes straight to the picker.
    if (leave == QLatin1String("registered")) {
        // A registration sent before the picker opened is accepted while it is open.
        click(m_app->navigator()->top()->findChild<QPushButton *>(QStringLiteral("signinLink")));
        m_server.setHandler([](const RecordedRequest &request) {
            ScriptedAnswer answer = request.path == "/api/signin"
                                        ? ScriptedAnswer::json(R"({"message":"ok"})")
                                        : ScriptedAnswer::json("null", 404);
            // The answer must come after the picker is open, and 300 ms leave time for the click
            // that opens it.
            answer.delayMs = 300;
            return answer;
        });
        click(m_app->navigator()->top()->findChild<QPushButton *>(QStringLiteral("signinButton")));
        click(
            m_app->navigator()->top()->findChild<QPushButton *>(QStringLiteral("birthDateButton")));
        QCOMPARE(openDialogs(window()).size(), 1);
    } else {
        QVERIFY(open(which));
    }
    const QPointer<ModalDialog> dialog = openDialogs(window()).constFirst();
    // Held by a guarded pointer, since the opener may be destroyed together with its screen.
    const QPointer<QWidget> opener = dialog->opener();
    // What a press in the dialog would send, made ready: it must never be sent.
    if (auto *field = dialog->findChild<QLineEdit *>())
        field->setText(QStringLiteral("DELETE"));
    const QMap<QByteArray, int> before = requestCounts();

    Navigator *navigator = m_app->navigator();
    if (leave == QLatin1String("replace")) {
        navigator->replaceAll(new LoginScreen); // what "Logout" does
    } else if (leave == QLatin1String("pop")) {
        navigator->pop(); // what the back arrow does
    } else if (leave == QLatin1String("unlisted")) {
        // The list is changed first and the dashboard asked to read it again afterwards. The card
        // goes only when the answer arrives, which is why the check below waits for the dialog to
        // close.
        m_list = kListWithout;
        auto *dashboard = qobject_cast<DashBoardScreen *>(navigator->top());
        QVERIFY(dashboard);
        dashboard->updateDeviceMap();
    }
    QTRY_VERIFY(dialog.isNull() || dialog->isDismissed());
    QVERIFY(openDialogs(window()).isEmpty());
    QVERIFY(navigator->isEnabled());
    // The opener may still exist while it waits for deletion, but it must no longer belong to this
    // window.
    QVERIFY(opener.isNull() || opener->window() != window());
    // The keyboard is on the screen now shown, ready to use.
    QVERIFY(focused(window()) && navigator->top()->isAncestorOf(focused(window())));

    // Nothing the dialog would have sent leaves afterwards.
    QVERIFY(m_server.waitForLaterAnswer(400));
    const QMap<QByteArray, int> after = requestCounts();
    for (const QByteArray &path : kPaths) {
        // The two paths are left out because in the "registered" row the registration may reach
        // the server only after the first count was taken.
        if (path != "/api/login" && path != "/api/signin")
            QCOMPARE(after[path], before[path]);
    }
}

void TestDialogs::linkingStopsAtLogout() {
    // A click outside lets a started linking go on (it was sent while the dashboard lived), but
    // once "Logout" has dropped the token nothing more is sent with it.
    m_server.setHandler([this](const RecordedRequest &request) {
        if (request.path == "/list_devices")
            return ScriptedAnswer::json(m_list);
        if (request.path == "/get_device") {
            // The device has no owner, so the answer lets the linking go on to /add_device. The
            // 400 ms hold it back until after the log-out.
            ScriptedAnswer slow =
                ScriptedAnswer::json(R"({"userOwner":null,"device_id":"SN-9","type":"Sonometro"})");
            slow.delayMs = 400;
            return slow;
        }
        return ScriptedAnswer::json(R"({"message":"ok"})");
    });
    ModalDialog *dialog = open(Dialog::AddDevice);
    QVERIFY(dialog);
    typeKeys(window(), "SN-9");
    press(window(), Qt::Key_Return);
    // The request must have reached the server before the dialog is closed, or the test would only
    // show that a linking never started sends nothing.
    QTRY_COMPARE(m_server.requestsTo("/get_device").size(), 1);
    // The dialog widget reaches beyond its card, so a point near its corner is a click on the
    // surroundings, which dismisses it.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5)); // outside the card
    QVERIFY(openDialogs(window()).isEmpty());

    // Made just before the log-out, so it holds only what is printed from here on; the late answer
    // must not cause a warning either.
    ConsoleCapture console;
    auto *logout = m_app->navigator()->top()->findChild<QPushButton *>("logoutButton");
    logout->setFocus(Qt::OtherFocusReason);
    press(window(), Qt::Key_Space);
    QCOMPARE(m_app->navigator()->depth(), 1);
    QVERIFY(qobject_cast<LoginScreen *>(m_app->navigator()->top()));

    // Twice the delay of the /get_device answer: it has come in by then, and a request that
    // followed from it would have been recorded.
    QVERIFY(m_server.waitForLaterAnswer(800));
    QVERIFY(m_server.requestsTo("/add_device").isEmpty());
    QVERIFY2(console.lines().isEmpty(), qPrintable(console.lines().join(u'|')));
}

void TestDialogs::stackedDialogsGiveTheInputBackInTurn() {
    // Two refusals arriving together stack two dialogs: the top one holds the input, and
    // closing it hands the input to the one beneath, not to the screen.
    QVERIFY(open(Dialog::LoginError));
    auto *login = qobject_cast<LoginScreen *>(m_app->navigator()->top());
    // Shown directly with the same opener, which gives the second dialog without having to time
    // two server answers.
    const QPointer<ModalDialog> second = ModalDialog::showMessage(
        login, QStringLiteral("Error de inicio de sesión"),
        QStringLiteral("Verifique su usuario y contraseña."), QStringLiteral("Aceptar"));
    QCOMPARE(openDialogs(window()).size(), 2);
    // Picks the dialog that is not the second one, so the test does not depend on the order in
    // which openDialogs() lists them.
    const QPointer<ModalDialog> first = openDialogs(window()).constFirst() == second
                                            ? openDialogs(window()).constLast()
                                            : openDialogs(window()).constFirst();
    QVERIFY(second->isAncestorOf(focused(window())));
    QVERIFY(!first->isEnabled());

    press(window(), Qt::Key_Return); // presses the top dialog's "Aceptar"
    QVERIFY(second.isNull() || second->isDismissed());
    QVERIFY(first->isEnabled());
    QVERIFY(first->isAncestorOf(focused(window())));
    // Closing one dialog must not enable the screen while another is open; it takes input again
    // only after the last has closed.
    QVERIFY(!m_app->navigator()->isEnabled());

    press(window(), Qt::Key_Escape);
    QVERIFY(openDialogs(window()).isEmpty());
    QVERIFY(m_app->navigator()->isEnabled());
    // The login was sent with Enter from the password field, so the focus has to come back there
    // through both dialogs.
    QCOMPARE(focused(window())->objectName(), QStringLiteral("passwordField"));
    // The one request is the login that open() sent. The Enter that closed the top dialog did not
    // reach the login form beneath, where it would have sent a second.
    QCOMPARE(m_server.requestsTo("/api/login").size(), 1);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
