// The client from the keyboard and through assistive technology: where the focus starts, the
// order Tab follows, what Enter presses, and a name and the right role for every control.

#include "app/modal_dialog.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "base/settings.h"
#include "helpers/api_rest.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "screen_driver.h"
#include "screens/dashboard.h"
#include "screens/devices_screens/sonometro_info.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <memory>

using namespace ScreenDriver;

namespace {
// One device only, so a lookup by object name such as sonometroRemoveButton has a single match and
// the dashboard's Tab order holds one pair of meter buttons.
const QByteArray kList = R"({"list":[{"type":"Sonometro","owner":"ana","partnumber":"SN-1"}]})";

// The screens and dialogs the tests bring the window to.
enum class Place { Login, Signin, Dashboard, Meter, AddDevice, Removal, BirthPicker, LoginError };

QString nameOf(const QWidget *widget) {
    return widget ? widget->objectName() : QStringLiteral("(nothing)");
}

// Roles of the things a person operates or reads a value from.
bool isControl(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Link:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Table:
    case QAccessible::Dialog:
    case QAccessible::AlertMessage:
    case QAccessible::Chart:
        return true;
    default:
        return false;
    }
}

// Every shown control under `root` that has no name, as "class objectName".
void unnamedControls(QAccessibleInterface *root, QStringList &unnamed, int depth = 0) {
    // The depth limit ends the recursion even if the interfaces form a loop. Anything nested
    // deeper than that goes unchecked.
    if (!root || depth > 40)
        return;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        // Skipping an invisible child skips its whole subtree too, so controls on a hidden screen
        // are not reported.
        if (!child || child->state().invisible)
            continue;
        // Trimming makes a name of nothing but spaces count as missing.
        if (isControl(child->role()) && child->text(QAccessible::Name).trimmed().isEmpty()) {
            const QObject *object = child->object();
            // An interface need not have a QObject behind it, so there may be no class or object
            // name to print; such an entry is listed as "?".
            unnamed << (object ? QString::fromLatin1(object->metaObject()->className()) + u' ' +
                                     object->objectName()
                               : QStringLiteral("?"));
        }
        unnamedControls(child, unnamed, depth + 1);
    }
}
} // namespace

// Lets a Place travel through the QVariant columns that addColumn<Place>() and QFETCH use. It
// stands outside the unnamed namespace because the macro specialises a Qt template, which must be
// done at global scope.
Q_DECLARE_METATYPE(Place)

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, then init() and cleanup() around every data row, so each
    // row starts with a new window on the login screen but shares the server and its handler.
    void initTestCase();
    void init();
    void cleanup();

    void focusStartsAndTabFollowsTheReadingOrder_data();
    void focusStartsAndTabFollowsTheReadingOrder();
    void enterPressesTheMainButton_data();
    void enterPressesTheMainButton();
    void everyControlHasANameAndItsRole_data();
    void everyControlHasANameAndItsRole();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void focusReturnsToTheOpener_data();
    void focusReturnsToTheOpener();

private:
    // Brings the window there as a person would, and returns the screen or dialog.
    QWidget *goTo(Place place);
    // Null between cleanup() and the next init(), so it is of use only inside a test.
    QWidget *window() const { return m_app.get(); }

    // Declared before m_app and so destroyed after it: the server is still there while a remaining
    // window is torn down.
    HttpsTestServer m_server;
    std::unique_ptr<MyApp> m_app;
};

// The order matters here: the base URL is read only once the server listens, and the settings hold
// it before init() builds the first window. The cast to QApplication relies on QTEST_MAIN having
// created one.
void TestKeyboard::initTestCase() {
    setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    AppSettings::current().serviceBase = m_server.baseUrl();
    // Answers for every test in the class. Login and registration are always refused with 401,
    // which is what raises the error dialogs, and a path not named here, such as /get_device or
    // /remove_devices, gets a 404. The tests for those two count the requests and do not need a
    // useful reply.
    m_server.setHandler([](const RecordedRequest &request) {
        if (request.path == "/list_devices")
            return ScriptedAnswer::json(kList);
        if (request.path == "/get_data")
            return ScriptedAnswer::json(
                R"([{"data":"47.5","id":1,"location":"1.5,2.5","time":"5/3/2024 14:07:09"}])");
        if (request.path == "/api/login" || request.path == "/api/signin")
            return ScriptedAnswer::json(R"({"message":"no"})", 401);
        return ScriptedAnswer::json("null", 404);
    });
}

void TestKeyboard::init() {
    // A request left over from the previous row must finish before the records are cleared. If it
    // arrived later, it would be counted by requestsTo() in this row.
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, 35000);
    m_server.clearRequests();
    m_app = std::make_unique<MyApp>();
    applyWindowSettings(*m_app);
    m_app->show();
    // Qt reports no focus widget while the window is inactive, so every focus check depends on
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(m_app.get()));
}

void TestKeyboard::cleanup() {
    m_app.reset();
    // Carries out the pending deleteLater() calls now, so objects of this row's window do not live
    // on into the next row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Expects the freshly shown window that init() leaves, with the login screen on top. The result is
// null when the expected dialog did not open, so callers verify it before use.
QWidget *TestKeyboard::goTo(Place place) {
    Navigator *navigator = m_app->navigator();
    // Asks for the top screen at each call, not once. For the birth-date picker the first lookup
    // searches the login screen, and the second searches the registration screen that the first
    // click opened.
    const auto button = [&](const char *name) {
        return navigator->top()->findChild<QAbstractButton *>(QLatin1String(name));
    };
    // Takes the last of the open dialogs. It is read after the click, so a click that opens
    // nothing yields null and fails in the caller.
    const auto dialog = [&]() -> QWidget * {
        const QList<ModalDialog *> open = openDialogs(window());
        return open.isEmpty() ? nullptr : open.constLast();
    };
    switch (place) {
    case Place::Login:
        return navigator->top();
    case Place::Signin:
        click(button("signinLink"));
        return navigator->top();
    case Place::BirthPicker:
        click(button("signinLink"));
        click(button("birthDateButton"));
        return dialog();
    case Place::LoginError:
        press(window(), Qt::Key_Return);
        // The QTRY macros leave the function with a bare return on failure, which would not
        // compile in a function that returns a pointer, hence the lambda. A failure leaves only
        // the lambda: the test is marked as failed, but goTo() carries on.
        [&] { QTRY_COMPARE(openDialogs(window()).size(), 1); }();
        return dialog();
    case Place::Dashboard:
    case Place::AddDevice:
    case Place::Removal: {
        // Pushed directly instead of through the login form, because the test server refuses every
        // login.
        auto *dashboard = new DashBoardScreen(QStringLiteral("tok-1"), QStringLiteral("key-1"),
                                              QStringLiteral("ana"), QStringLiteral("Ana Peña"));
        navigator->push(dashboard);
        // The meter's widget appears only after the device list has been answered. Without this
        // wait the remove button would not be there to click, and the Tab order would lack the
        // meter's buttons.
        [&] { QTRY_VERIFY(dashboard->findChild<SonometroWidget *>()); }();
        if (place == Place::Dashboard)
            return dashboard;
        click(button(place == Place::AddDevice ? "addDeviceButton" : "sonometroRemoveButton"));
        return dialog();
    }
    // Pushed straight on top of the login screen, with no dashboard between them. That is why
    // going back from here is expected to end on loginScreen.
    case Place::Meter:
        navigator->push(new SonometroScreen(QStringLiteral("SN-1"), QStringLiteral("tok-1")));
        return navigator->top();
    }
    // Every enumerator returns inside the switch, so this is reached only by a value outside the
    // enum.
    return nullptr;
}

// Each list must hold the complete Tab cycle and contain `first`: the test goes all the way round,
// so a missing or an extra stop shifts the comparison and fails.
void TestKeyboard::focusStartsAndTabFollowsTheReadingOrder_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QStringList>("order"); // the Tab stops in reading order
    QTest::addColumn<QString>("first");     // where the focus is when it opens

    QTest::newRow("login") << Place::Login
                           << QStringList{"userNameField", "passwordField", "loginButton",
                                          "forgotPasswordLink", "signinLink"}
                           << "userNameField";
    // The focus starts on the second stop here, not the first. Tab therefore goes from
    // userNameField to passwordField and reaches backButton only after emailField and
    // signinButton, when the cycle wraps.
    QTest::newRow("registration") << Place::Signin
                                  << QStringList{"backButton",    "userNameField",
                                                 "passwordField", "passwordConfirmationField",
                                                 "fullNameField", "birthDateButton",
                                                 "emailField",    "signinButton"}
                                  << "userNameField";
    QTest::newRow("dashboard")
        << Place::Dashboard
        << QStringList{"banner",      "addDeviceButton",     "alertLogButton",       "logoutButton",
                       "todosButton", "sonometroMoreButton", "sonometroRemoveButton"}
        << "banner";
    QTest::newRow("meter") << Place::Meter
                           << QStringList{"backButton",      "locationButton", "reportButton",
                                          "exportCsvButton", "limitButton",    "nameButton",
                                          "pauseButton"}
                           << "backButton";
    QTest::newRow("add-device dialog")
        << Place::AddDevice << QStringList{"serialNumberField", "acceptButton"}
        << "serialNumberField";
    QTest::newRow("removal dialog")
        << Place::Removal
        << QStringList{"removeDeviceField", "removeDeviceCancel", "removeDeviceConfirm"}
        << "removeDeviceField";
}

void TestKeyboard::focusStartsAndTabFollowsTheReadingOrder() {
    QFETCH(Place, place);
    QFETCH(QStringList, order);
    QFETCH(QString, first);

    QVERIFY(goTo(place));
    QCOMPARE(nameOf(focused(window())), first);
    // The cycle is entered at the place where the focus starts. For registration this is 1 of 8
    // stops, so step 7 gives (1 + 7) % 8 = 0, the back button, and step 8 gives 1 again.
    const qsizetype start = order.indexOf(first);
    // The bound is inclusive: the last step must land on the starting widget again, which proves
    // that the window has no Tab stop beyond those listed.
    for (qsizetype step = 1; step <= order.size(); ++step) {
        press(window(), Qt::Key_Tab);
        QCOMPARE(nameOf(focused(window())), order.at((start + step) % order.size()));
    }
    press(window(), Qt::Key_Tab, Qt::ShiftModifier);
    // Adding the size before taking away 1 keeps the index from going negative. For login, start 0
    // gives (0 + 5 - 1) % 5 = 4, the signinLink.
    QCOMPARE(nameOf(focused(window())), order.at((start + order.size() - 1) % order.size()));
}

// The fields of a row are tried one after another in the same window, so what was typed into an
// earlier field is still there when Enter is pressed in a later one.
void TestKeyboard::enterPressesTheMainButton_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QStringList>("fields"); // each field to press Enter in, in turn
    QTest::addColumn<QByteArray>("path");    // the request that the main button sends

    QTest::newRow("login: Acceder") << Place::Login << QStringList{"userNameField", "passwordField"}
                                    << QByteArray("/api/login");
    QTest::newRow("registration: Registrarse")
        << Place::Signin
        << QStringList{"userNameField", "passwordField", "passwordConfirmationField",
                       "fullNameField", "emailField"}
        << QByteArray("/api/signin");
    // The server has no answer of its own for this path or for /remove_devices. The rows pass on
    // the arrival of the request, whatever the reply says.
    QTest::newRow("add-device: Aceptar")
        << Place::AddDevice << QStringList{"serialNumberField"} << QByteArray("/get_device");
    QTest::newRow("removal: Confirmar")
        << Place::Removal << QStringList{"removeDeviceField"} << QByteArray("/remove_devices");
}

void TestKeyboard::enterPressesTheMainButton() {
    QFETCH(Place, place);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, path);

    QWidget *where = goTo(place);
    QVERIFY(where);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        auto *field = where->findChild<QLineEdit *>(fields.at(i));
        QVERIFY(field);
        QTest::mouseClick(field, Qt::LeftButton); // into the field, as a person does first
        QCOMPARE(focused(window()), field);
        typeKeys(window(), "DELETE");
        if (place == Place::Signin) {
            // Two different passwords are refused before anything is sent: the other of the
            // two takes what the typed one holds.
            auto *password = where->findChild<QLineEdit *>("passwordField");
            auto *confirmation = where->findChild<QLineEdit *>("passwordConfirmationField");
            if (field == confirmation)
                password->setText(confirmation->text());
            else
                confirmation->setText(password->text());
        }
        press(window(), Qt::Key_Enter);
        QTRY_COMPARE(m_server.requestsTo(path).size(), i + 1);
        if (place == Place::Login || place == Place::Signin) {
            // The refusal's dialog: Enter on its only button closes it.
            QTRY_COMPARE(openDialogs(window()).size(), 1);
            press(window(), Qt::Key_Return);
            QVERIFY(openDialogs(window()).isEmpty());
        }
    }
    if (place == Place::Removal) // the right word closes the dialog
        QVERIFY(openDialogs(window()).isEmpty());
}

// A role is written as its enum number, so that name and role fit in one string of the list;
// everyControlHasANameAndItsRole() splits them again.
void TestKeyboard::everyControlHasANameAndItsRole_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QStringList>("roles"); // "objectName=role" for controls whose role matters

    const QString button = QString::number(QAccessible::Button);
    const QString link = QString::number(QAccessible::Link);
    const QString text = QString::number(QAccessible::EditableText);
    const QString dialog = QString::number(QAccessible::Dialog);
    QTest::newRow("login") << Place::Login
                           << QStringList{"userNameField=" + text, "passwordField=" + text,
                                          "loginButton=" + button, "forgotPasswordLink=" + link,
                                          "signinLink=" + link};
    const QString alert = QString::number(QAccessible::AlertMessage);
    // The same object name, modalDialog, is expected with two roles: an alert when it reports a
    // refused login and a plain dialog when it asks for a serial number.
    QTest::newRow("login error") << Place::LoginError
                                 << QStringList{"modalDialog=" + alert, "dialogButton=" + button};
    QTest::newRow("registration") << Place::Signin
                                  << QStringList{"backButton=" + button, "emailField=" + text,
                                                 "birthDateButton=" + button};
    QTest::newRow("birth-date picker") << Place::BirthPicker << QStringList{"datePicker=" + dialog};
    QTest::newRow("dashboard") << Place::Dashboard
                               << QStringList{"banner=" + link, "logoutButton=" + button,
                                              "alertLogButton=" + button,
                                              "sonometroRemoveButton=" + button};
    QTest::newRow("add-device") << Place::AddDevice
                                << QStringList{"modalDialog=" + dialog,
                                               "serialNumberField=" + text};
    QTest::newRow("removal") << Place::Removal
                             << QStringList{"removeDeviceDialog=" + dialog,
                                            "removeDeviceField=" + text};
    QTest::newRow("meter") << Place::Meter
                           << QStringList{"backButton=" + button,
                                          "pauseButton=" + button,
                                          "exportCsvButton=" + button,
                                          "limitButton=" + button,
                                          "nameButton=" + button,
                                          "levelChart=" + QString::number(QAccessible::Chart),
                                          "indicesPanel=" + QString::number(QAccessible::Grouping)};
}

void TestKeyboard::everyControlHasANameAndItsRole() {
    QFETCH(Place, place);
    QFETCH(QStringList, roles);

    QWidget *where = goTo(place);
    QVERIFY(where);
    QStringList unnamed;
    // The walk starts at the window and not at `where`, so controls around the screen or behind a
    // dialog need a name too, as long as they are not reported invisible.
    unnamedControls(QAccessible::queryAccessibleInterface(window()), unnamed);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", ")));
    QCOMPARE(QAccessible::queryAccessibleInterface(window())->role(), QAccessible::Window);

    for (const QString &expectation : std::as_const(roles)) {
        // Splits at the "=": the part before it is the object name, the part after it the number
        // of the role.
        const QString name = expectation.section(u'=', 0, 0);
        const auto role = QAccessible::Role(expectation.section(u'=', 1).toInt());
        // findChild() searches descendants only, so an expectation about the dialog itself, such
        // as modalDialog or datePicker, has to be matched against `where` first.
        QWidget *widget = where->objectName() == name ? where : where->findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QVERIFY2(accessible->role() == role,
                 qPrintable(name + QStringLiteral(": role %1").arg(accessible->role())));
        // Not a repeat of the walk above: this also covers roles that isControl() leaves out, such
        // as the Grouping of indicesPanel.
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(name));
    }
}

// `then` may name a dialog or a screen. A row that opens a dialog leaves the dashboard as the
// navigator's top screen, so the test looks at the dialogs first.
void TestKeyboard::enterPressesTheFocusedButton_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("then"); // the object name of the dialog or screen on top after

    QTest::newRow("Mas Información") << Place::Dashboard << "sonometroMoreButton"
                                     << "sonometroScreen";
    QTest::newRow("Agregar dispositivo +") << Place::Dashboard << "addDeviceButton"
                                           << "modalDialog";
    QTest::newRow("Eliminar") << Place::Dashboard << "sonometroRemoveButton"
                              << "removeDeviceDialog";
    QTest::newRow("Logout") << Place::Dashboard << "logoutButton"
                            << "loginScreen";
    QTest::newRow("Regresar") << Place::Meter << "backButton"
                              << "loginScreen";
    QTest::newRow("Registrate") << Place::Login << "signinLink"
                                << "signinScreen";
}

void TestKeyboard::enterPressesTheFocusedButton() {
    QFETCH(Place, place);
    QFETCH(QString, button);
    QFETCH(QString, then);

    QWidget *where = goTo(place);
    QVERIFY(where);
    auto *control = where->findChild<QAbstractButton *>(button);
    QVERIFY(control);
    // Reached by Tab, as a keyboard user reaches it.
    for (int tabs = 0; tabs < 20 && focused(window()) != control; ++tabs)
        press(window(), Qt::Key_Tab);
    QCOMPARE(focused(window()), control);
    press(window(), Qt::Key_Return);
    const QList<ModalDialog *> dialogs = openDialogs(window());
    // Read directly after the key press, without waiting, so the dialog or screen has to be in
    // place by the time the press returns.
    QWidget *top = dialogs.isEmpty() ? m_app->navigator()->top() : dialogs.constLast();
    QCOMPARE(nameOf(top), then);
}

// A row uses one of the two ways to close: a closeKey other than 0 is pressed and the closer is
// ignored, while 0 means that the closer button is looked up and pressed.
void TestKeyboard::focusReturnsToTheOpener_data() {
    QTest::addColumn<QString>("opener"); // pressed through assistive technology
    QTest::addColumn<int>("closeKey");   // then pressed to close what it opened
    QTest::addColumn<QString>("closer"); // or the button pressed to close it

    QTest::newRow("meter screen, Regresar") << "sonometroMoreButton" << 0 << "backButton";
    QTest::newRow("add-device dialog, Escape") << "addDeviceButton" << int(Qt::Key_Escape) << "";
    QTest::newRow("removal dialog, Cancelar")
        << "sonometroRemoveButton" << 0 << "removeDeviceCancel";
}

void TestKeyboard::focusReturnsToTheOpener() {
    QFETCH(QString, opener);
    QFETCH(int, closeKey);
    QFETCH(QString, closer);

    QWidget *dashboard = goTo(Place::Dashboard);
    QVERIFY(dashboard);
    auto *button = dashboard->findChild<QAbstractButton *>(opener);
    // If the opener already had the focus, the last check could pass without anything having been
    // restored. Here the focus has to come to a button that did not hold it before.
    QVERIFY(button);
    // Pressed where the focus is not, as a screen reader's action does it.
    QVERIFY(focused(window()) != button);
    QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    // Either outcome counts as opened: a new screen hides the dashboard, while a dialog leaves it
    // visible underneath.
    QTRY_VERIFY(!dashboard->isVisible() || !openDialogs(window()).isEmpty());
    // Whatever covers the dashboard, assistive technology can press nothing on it meanwhile.
    const auto covered = dashboard->findChildren<QAbstractButton *>();
    for (QAbstractButton *control : covered) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        // An empty list of actions is how a covered button tells assistive technology that it
        // cannot be pressed. It must hold for every button on the dashboard, the opener included.
        QVERIFY2(accessible->actionInterface()->actionNames().isEmpty(),
                 qPrintable(control->objectName()));
    }
    if (closeKey) {
        press(window(), Qt::Key(closeKey));
    } else {
        QWidget *above = openDialogs(window()).isEmpty() ? m_app->navigator()->top()
                                                         : openDialogs(window()).constLast();
        auto *close = above->findChild<QAbstractButton *>(closer);
        QVERIFY(close);
        // Space presses the button that has the focus, so the focus is put there first. This
        // closes by keyboard without depending on the Tab order.
        close->setFocus();
        press(window(), Qt::Key_Space);
    }
    // Both conditions are needed, since a dashboard under a dialog is visible all along and would
    // satisfy the first one at once.
    QTRY_VERIFY(dashboard->isVisible() && openDialogs(window()).isEmpty());
    QCOMPARE(nameOf(focused(window())), opener);
}

// Creates the QApplication that initTestCase() casts to. The .moc file is included after it
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same translation
// unit.
QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
