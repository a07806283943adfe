#include "app/my_app.h"
#include "app/navigator.h"
#include "app/status_notifier.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "https_test_server.h"
#include "screen_driver.h"
#include "screens/login.h"
#include "screens/signin.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace ScreenDriver;

namespace {
const QByteArray kSigninPath = "/api/signin";
// Shown on the date button until a date is confirmed, and still there after a cancelled picker.
const QString kNoDateLabel = QStringLiteral("Seleccionar Fecha de Nacimiento");
} // namespace

class TestSigninScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void entries_data();
    void entries();
    void acceptedRegistrationReturnsToLogin();
    void differentConfirmationIsRefusedBeforeSending();
    void refusalsSayWhatWasWrong_data();
    void refusalsSayWhatWasWrong();
    void refusedRegistrationShowsDialog_data();
    void refusedRegistrationShowsDialog();
    void unavailableServiceIsNotATakenName();
    void failedRequestWritesOneLine_data();
    void failedRequestWritesOneLine();
    void birthText_data();
    void birthText();
    void pickerOffersNoFutureDay();
    void cancelKeepsChosenDateAndReopenStartsThere();
    void birthLabelDimmedUntilDateChosen();
    void backArrowDuringRequest_data();
    void backArrowDuringRequest();

private:
    // Whatever is on top of the navigator, so this is the registration screen only while it is
    // open. After a successful registration or the back arrow, field() and button() would search
    // the login screen, which also has a userNameField and a passwordField.
    QWidget *signinScreen() const { return m_app->navigator()->top(); }
    QLineEdit *field(const char *name) const {
        return signinScreen()->findChild<QLineEdit *>(QLatin1String(name));
    }
    QPushButton *button(const char *name) const {
        return signinScreen()->findChild<QPushButton *>(QLatin1String(name));
    }
    void fillForm();
    void pickDate(QDate date);

    // Declared before m_app and therefore destroyed after it, so the server outlives the client.
    HttpsTestServer m_server;
    std::unique_ptr<MyApp> m_app;
};

void TestSigninScreen::initTestCase() {
    // instance() is typed as QCoreApplication; the cast succeeds because QTEST_MAIN creates a
    // QApplication for a widgets test.
    setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    // Done once before init() builds the first app, so that the client can accept the test
    // server's certificate.
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
}

void TestSigninScreen::init() {
    // A request left by the previous case would report into this case's console.
    QTRY_COMPARE_WITH_TIMEOUT(ApiRest::requestsInFlight(), 0, 35000);
    AppSettings::current().serviceBase = m_server.baseUrl();
    // Comes after the wait above, so no late request of the previous case can slip into the list.
    // Several cases count on exactly one recorded request.
    m_server.clearRequests();
    m_app = std::make_unique<MyApp>();
    applyWindowSettings(*m_app);
    m_app->show();
    // Reached as a user does: typed login texts, then "Registrate".
    type(m_app->findChild<QLineEdit *>(QStringLiteral("userNameField")), QStringLiteral("lu"));
    type(m_app->findChild<QLineEdit *>(QStringLiteral("passwordField")), QStringLiteral("lp"));
    click(m_app->findChild<QPushButton *>(QStringLiteral("signinLink")));
    // Login is the first entry and registration the second; a broken link stops the case here.
    QCOMPARE(m_app->navigator()->depth(), 2);
    QCOMPARE(signinScreen()->objectName(), QStringLiteral("signinScreen"));
}

void TestSigninScreen::cleanup() {
    m_app.reset();
    // Objects released with deleteLater() go only when this event is delivered. A null receiver
    // delivers it for every object, so leftovers of the old app do not live on into the next case.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestSigninScreen::fillForm() {
    type(field("userNameField"), QStringLiteral("ana"));
    type(field("passwordField"), QStringLiteral("pw1"));
    type(field("passwordConfirmationField"), QStringLiteral("pw1"));
    type(field("fullNameField"), QStringLiteral("Ana Peña"));
    type(field("emailField"), QStringLiteral("ana@x.mx"));
}

void TestSigninScreen::pickDate(QDate date) {
    click(button("birthDateButton"));
    ModalDialog *picker = openPicker(m_app.get());
    QVERIFY(picker);
    pickerCalendar(picker)->setSelectedDate(date);
    // QCalendarWidget moves a date outside its limits to the nearest limit. Reading it back shows
    // that the requested day was really selected.
    QCOMPARE(pickerCalendar(picker)->selectedDate(), date);
    click(pickerButton(picker, QDialogButtonBox::Ok));
    QVERIFY(!openPicker(m_app.get()));
}

void TestSigninScreen::entries_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("email");
    QTest::newRow("user name") << "userNameField"
                               << "Nombre de usuario" << false << false;
    QTest::newRow("password") << "passwordField"
                              << "Contraseña" << true << false;
    QTest::newRow("confirmation") << "passwordConfirmationField"
                                  << "Confirmar Contraseña" << true << false;
    QTest::newRow("full name") << "fullNameField"
                               << "Nombre completo" << false << false;
    QTest::newRow("e-mail") << "emailField"
                            << "Email" << false << true;
}

void TestSigninScreen::entries() {
    QFETCH(QString, name);
    QFETCH(QString, hint);
    QFETCH(bool, hidden);
    QFETCH(bool, email);
    // The temporary byte array lives until the end of this statement, long enough for field() to
    // use its pointer.
    QLineEdit *entry = field(name.toLatin1().constData());
    QVERIFY(entry);
    QCOMPARE(entry->placeholderText(), hint);
    QTest::keyClicks(entry, QStringLiteral("ab1"));
    QCOMPARE(entry->text(), QStringLiteral("ab1"));
    // text() holds what was typed, displayText() what is painted: "ab1" appears as three bullets
    // in the two password rows.
    QCOMPARE(entry->displayText(),
             hidden ? QStringLiteral("\u2022\u2022\u2022") : QStringLiteral("ab1"));
    QCOMPARE(entry->inputMethodHints().testFlag(Qt::ImhEmailCharactersOnly), email);
    // With these rows the result is simply the opposite of email: predictive text is off for the
    // user name and both passwords, and left on for the e-mail.
    QCOMPARE(entry->inputMethodHints().testFlag(Qt::ImhNoPredictiveText), !email || hidden);
}

void TestSigninScreen::acceptedRegistrationReturnsToLogin() {
    m_server.setAnswer(kSigninPath, ScriptedAnswer::json(R"({"message":"creado","id":3})"));
    ConsoleCapture console;
    fillForm();
    pickDate(QDate(1990, 3, 5));

    click(button("signinButton"));
    QTRY_COMPARE(m_app->navigator()->depth(), 1);

    QCOMPARE(console.lines(), QStringList{QStringLiteral("{message: creado, id: 3}")});
    QCOMPARE(m_server.requestsTo(kSigninPath).size(), 1);
    // The password goes out; the confirmation is not sent.
    QCOMPARE(
        m_server.requestsTo(kSigninPath).constFirst().body,
        QByteArray(
            R"({"username":"ana","password":"pw1","name":"Ana Peña","birth":"5/Marzo/1990","email":"ana@x.mx"})"));
    QVERIFY(qobject_cast<LoginScreen *>(m_app->navigator()->top()));
    QCOMPARE(m_app->findChild<QLineEdit *>(QStringLiteral("userNameField"))->text(),
             QStringLiteral("lu"));
    QCOMPARE(m_app->findChild<QLineEdit *>(QStringLiteral("passwordField"))->text(),
             QStringLiteral("lp"));
    QVERIFY(openDialogs(m_app.get()).isEmpty());
    // The login screen says the account is there.
    const auto said = m_app->statusNotifier()->current();
    QVERIFY(said);
    QCOMPARE(said->text, QStringLiteral("Cuenta creada. Ya puedes iniciar sesión como ana."));
    QCOMPARE(said->tone, StatusNotifier::Tone::Success);
}

// A confirmation that differs from the password is refused before anything is sent.
void TestSigninScreen::differentConfirmationIsRefusedBeforeSending() {
    ConsoleCapture console;
    fillForm();
    field("passwordConfirmationField")->clear();
    type(field("passwordConfirmationField"), QStringLiteral("pw2"));
    click(button("signinButton"));
    const auto said = m_app->statusNotifier()->current();
    QVERIFY(said);
    QCOMPARE(said->tone, StatusNotifier::Tone::Error);
    QVERIFY2(said->text.startsWith(QStringLiteral("Las contraseñas no coinciden")),
             qPrintable(said->text));
    QCOMPARE(field("passwordConfirmationField")->accessibleDescription(), said->text);
    QVERIFY(m_server.waitForLaterAnswer(200));
    QVERIFY(m_server.requestsTo(kSigninPath).isEmpty());
    QVERIFY(openDialogs(m_app.get()).isEmpty());
    QCOMPARE(m_app->navigator()->depth(), 2);
}

// What the service refuses is told as what it is: a taken name or e-mail is "Usuario ya
// registrado", a form it finds wrong says what, in its words.
void TestSigninScreen::refusalsSayWhatWasWrong_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("dialogText");
    QTest::addColumn<QString>("statusLine");
    QTest::newRow("user name taken")
        << 409 << QByteArray(R"({"message":"That user name is taken"})") << "Usuario ya registrado"
        << "Usuario ya registrado: ese nombre de usuario ya existe.";
    QTest::newRow("e-mail taken") << 409
                                  << QByteArray(R"({"message":"That e-mail address is taken"})")
                                  << "Usuario ya registrado"
                                  << "Usuario ya registrado: ese e-mail ya tiene una cuenta.";
    QTest::newRow("e-mail without @")
        << 400 << QByteArray(R"({"message":"\"email\" must hold one \"@\""})")
        << "Revise los datos del registro."
        << "El servicio rechazó los datos del registro: \"email\" must hold one \"@\".";
    QTest::newRow("bad request, no words")
        << 400 << QByteArray("null") << "Revise los datos del registro."
        << "El servicio rechazó los datos del registro.";
}

void TestSigninScreen::refusalsSayWhatWasWrong() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, dialogText);
    QFETCH(QString, statusLine);
    m_server.setAnswer(kSigninPath, ScriptedAnswer::json(body, status));
    fillForm();
    click(button("signinButton"));
    QTRY_COMPARE(openDialogs(m_app.get()).size(), 1);
    ModalDialog *dialog = openDialogs(m_app.get()).constFirst();
    QCOMPARE(childText(dialog, "dialogTitle"), QStringLiteral("Error de registro"));
    QCOMPARE(childText(dialog, "dialogText"), dialogText);
    QCOMPARE(m_app->statusNotifier()->current()->text, statusLine);
}

void TestSigninScreen::refusedRegistrationShowsDialog_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("birth");
    QTest::newRow("date chosen") << QDate(2001, 12, 25) << QStringLiteral("25/Diciembre/2001");
    // An invalid QDate makes the test skip the picker; the button must then keep kNoDateLabel.
    QTest::newRow("no date chosen sends an empty birth") << QDate() << QString();
}

void TestSigninScreen::refusedRegistrationShowsDialog() {
    QFETCH(QDate, date);
    QFETCH(QString, birth);
    m_server.setAnswer(kSigninPath, ScriptedAnswer::json(R"({"message":"exists"})", 409));
    ConsoleCapture console;
    fillForm();
    if (date.isValid())
        pickDate(date);

    click(button("signinButton"));
    QTRY_COMPARE(openDialogs(m_app.get()).size(), 1);

    ModalDialog *dialog = openDialogs(m_app.get()).constFirst();
    QCOMPARE(childText(dialog, "dialogTitle"), QStringLiteral("Error de registro"));
    QCOMPARE(childText(dialog, "dialogText"), QStringLiteral("Usuario ya registrado"));
    QCOMPARE(childText(dialog, "dialogButton"), QStringLiteral("Aceptar"));
    QCOMPARE(console.lines(), QStringList{QStringLiteral("null")});
    const QByteArray body = m_server.requestsTo(kSigninPath).constFirst().body;
    QVERIFY2(body.contains("\"birth\":\"" + birth.toUtf8() + "\","), body.constData());

    click(dialog->findChild<QPushButton *>(QStringLiteral("dialogButton")));
    QVERIFY(openDialogs(m_app.get()).isEmpty());
    QCOMPARE(m_app->navigator()->depth(), 2);
    QCOMPARE(field("userNameField")->text(), QStringLiteral("ana"));
    QCOMPARE(field("passwordField")->text(), QStringLiteral("pw1"));
    QCOMPARE(field("passwordConfirmationField")->text(), QStringLiteral("pw1"));
    QCOMPARE(field("fullNameField")->text(), QStringLiteral("Ana Peña"));
    QCOMPARE(field("emailField")->text(), QStringLiteral("ana@x.mx"));
    QCOMPARE(button("birthDateButton")->text(), date.isValid() ? birth : kNoDateLabel);
}

// A registration that the service cannot serve says so, rather than that the name is taken.
void TestSigninScreen::unavailableServiceIsNotATakenName() {
    // The body is HTML, so the message can draw only on the status, here 502.
    m_server.setAnswer(kSigninPath, ScriptedAnswer::json("<html>502</html>", 502, "text/html"));
    ConsoleCapture console;
    fillForm();

    click(button("signinButton"));
    QTRY_COMPARE(openDialogs(m_app.get()).size(), 1);

    ModalDialog *dialog = openDialogs(m_app.get()).constFirst();
    QCOMPARE(childText(dialog, "dialogTitle"), QStringLiteral("Error de registro"));
    QCOMPARE(childText(dialog, "dialogText"),
             QStringLiteral("El servicio no está disponible (502)."));
    // Unlike the 409 case, this failure is logged as an error with the path and the status.
    QCOMPARE(console.lines(),
             QStringList{QStringLiteral(
                 "Unhandled error: /api/signin: el servicio no está disponible (502)")});
    QCOMPARE(m_app->navigator()->depth(), 2);
}

void TestSigninScreen::failedRequestWritesOneLine_data() {
    QTest::addColumn<QByteArray>("body");
    // Valid JSON, but not an object; the next row fails earlier, at parsing.
    QTest::newRow("accepting answer that is a list") << QByteArray("[]");
    QTest::newRow("accepting answer that is not JSON") << QByteArray("<html>");
}

void TestSigninScreen::failedRequestWritesOneLine() {
    QFETCH(QByteArray, body);
    m_server.setAnswer(kSigninPath, ScriptedAnswer::json(body));
    ConsoleCapture console;

    // The form is left empty, which does not stop the request from being sent.
    click(button("signinButton"));
    // No dialog opens and no screen closes here, so the console line is the only sign that the
    // request has ended.
    QTRY_COMPARE(console.lines().size(), 1);

    QVERIFY2(console.lines().constFirst().startsWith(QStringLiteral("Unhandled error: ")),
             qPrintable(console.lines().constFirst()));
    QVERIFY(openDialogs(m_app.get()).isEmpty());
    QCOMPARE(m_app->navigator()->depth(), 2);
}

void TestSigninScreen::birthText_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("text");
    // The earliest day the picker allows, and also the January row; the others cover the remaining
    // months, one each.
    QTest::newRow("first day offered") << QDate(1900, 1, 1) << "1/Enero/1900";
    QTest::newRow("february") << QDate(1984, 2, 29) << "29/Febrero/1984";
    QTest::newRow("march") << QDate(1990, 3, 5) << "5/Marzo/1990";
    QTest::newRow("april") << QDate(1975, 4, 10) << "10/Abril/1975";
    QTest::newRow("may") << QDate(2000, 5, 9) << "9/Mayo/2000";
    QTest::newRow("june") << QDate(1999, 6, 30) << "30/Junio/1999";
    QTest::newRow("july") << QDate(1969, 7, 20) << "20/Julio/1969";
    QTest::newRow("august") << QDate(2010, 8, 1) << "1/Agosto/2010";
    QTest::newRow("september") << QDate(1985, 9, 19) << "19/Septiembre/1985";
    QTest::newRow("october") << QDate(1910, 10, 31) << "31/Octubre/1910";
    QTest::newRow("november") << QDate(1955, 11, 2) << "2/Noviembre/1955";
    QTest::newRow("december") << QDate(2001, 12, 25) << "25/Diciembre/2001";
}

void TestSigninScreen::birthText() {
    QFETCH(QDate, date);
    QFETCH(QString, text);
    ConsoleCapture console;
    pickDate(date);
    QCOMPARE(button("birthDateButton")->text(), text);

    m_server.setAnswer(kSigninPath, ScriptedAnswer::json("null", 409));
    click(button("signinButton"));
    // Waits for the request to arrive, not for its reply. A reply still under way is waited for by
    // the next init().
    QTRY_COMPARE(m_server.requestsTo(kSigninPath).size(), 1);
    QVERIFY(m_server.requestsTo(kSigninPath)
                .constFirst()
                .body.contains("\"birth\":\"" + text.toUtf8() + "\","));
}

void TestSigninScreen::pickerOffersNoFutureDay() {
    const QDate today = QDate::currentDate();
    click(button("birthDateButton"));
    ModalDialog *picker = openPicker(m_app.get());
    QVERIFY(picker);
    QCalendarWidget *calendar = pickerCalendar(picker);
    QCOMPARE(calendar->minimumDate(), QDate(1900, 1, 1));
    QCOMPARE(calendar->maximumDate(), today);
    QCOMPARE(calendar->selectedDate(), today); // no date chosen yet: starts at today
    QCOMPARE(calendar->locale().name(), QStringLiteral("es_MX"));

    // Tomorrow lies past the maximum, so the calendar must fall back to today or earlier.
    calendar->setSelectedDate(today.addDays(1));
    QVERIFY(calendar->selectedDate() <= today);

    // Today itself can be picked.
    calendar->setSelectedDate(today);
    click(pickerButton(picker, QDialogButtonBox::Ok));
    // The month name depends on the day of the run, so only the ends are checked. The slash keeps
    // day 1 from matching a text that starts with 12.
    QVERIFY(button("birthDateButton")->text().endsWith(QString::number(today.year())));
    QVERIFY(button("birthDateButton")->text().startsWith(QString::number(today.day()) + u'/'));
}

void TestSigninScreen::cancelKeepsChosenDateAndReopenStartsThere() {
    pickDate(QDate(1990, 3, 5));

    // Cancel by its button, then by a click outside the picker's card.
    for (int round = 0; round < 2; ++round) {
        click(button("birthDateButton"));
        ModalDialog *picker = openPicker(m_app.get());
        QVERIFY(picker);
        // In the second round this also shows that the 2005 date abandoned in the first was not
        // kept.
        QCOMPARE(pickerCalendar(picker)->selectedDate(), QDate(1990, 3, 5));
        pickerCalendar(picker)->setSelectedDate(QDate(2005, 7, 7));
        // The point (5, 5) is near the top left corner of the dialog widget, outside the card.
        // Both ways must close the picker and drop the new selection.
        if (round == 0)
            click(pickerButton(picker, QDialogButtonBox::Cancel));
        else
            QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!openPicker(m_app.get()));
        QCOMPARE(button("birthDateButton")->text(), QStringLiteral("5/Marzo/1990"));
    }
}

void TestSigninScreen::birthLabelDimmedUntilDateChosen() {
    QPushButton *birth = button("birthDateButton");
    // Styling may set the palette only when a widget is polished, which normally happens at first
    // show, so it is forced before the colour is read.
    birth->ensurePolished();
    QCOMPARE(birth->text(), kNoDateLabel);
    QCOMPARE(birth->palette().color(QPalette::ButtonText), QColor(0, 0, 0, 138)); // 54 %
    // QFontInfo reports the font really in use. Resolving both sides compares like with like.
    QCOMPARE(QFontInfo(birth->font()).family(),
             QFontInfo(QFont(QStringLiteral("Velmora"))).family());

    // A cancelled picker keeps the dimmed label.
    click(birth);
    click(pickerButton(openPicker(m_app.get()), QDialogButtonBox::Cancel));
    QCOMPARE(birth->text(), kNoDateLabel);
    QCOMPARE(birth->palette().color(QPalette::ButtonText), QColor(0, 0, 0, 138));

    pickDate(QDate(1990, 3, 5));
    birth->ensurePolished();
    // Fully opaque black, against an alpha of 138 out of 255 while no date is chosen.
    QCOMPARE(birth->palette().color(QPalette::ButtonText), QColor(Qt::black));
}

void TestSigninScreen::backArrowDuringRequest_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("line");
    QTest::newRow("accepted") << 200 << QByteArray(R"({"message":"creado"})")
                              << QStringLiteral("{message: creado}");
    QTest::newRow("refused") << 409 << QByteArray(R"({"message":"exists"})")
                             << QStringLiteral("null");
}

void TestSigninScreen::backArrowDuringRequest() {
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, line);
    ScriptedAnswer slow = ScriptedAnswer::json(reply, status);
    // Keeps the reply back long enough for the back arrow to be clicked while the request is still
    // running.
    slow.delayMs = 300;
    m_server.setAnswer(kSigninPath, slow);
    ConsoleCapture console;
    // QPointer turns null when the widget is destroyed, so the test can watch the deletion without
    // touching a dangling pointer.
    QPointer<QWidget> screen = signinScreen();
    QWidget *login = m_app->navigator()->widget(0);

    click(button("signinButton"));
    click(signinScreen()->findChild<QToolButton *>(QStringLiteral("backButton")));
    QCOMPARE(m_app->navigator()->depth(), 1); // closed at once
    // The screen leaves the navigator at once, but its deletion may wait for the event loop, hence
    // the polling.
    QTRY_VERIFY(!screen);

    // The reply is still logged after its screen is gone: {message: creado} when accepted, null
    // when refused.
    QTRY_COMPARE(console.lines(), QStringList{line});
    // The late reply must not act on the login screen: an accepted one closes nothing more, and a
    // refused one opens no dialog there.
    QCOMPARE(m_app->navigator()->depth(), 1);
    QCOMPARE(m_app->navigator()->top(), login);
    QVERIFY(openDialogs(m_app.get()).isEmpty());
}

QTEST_MAIN(TestSigninScreen)
#include "tst_signin_screen.moc"
