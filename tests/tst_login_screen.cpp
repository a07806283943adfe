#include "app/my_app.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "app/status_notifier.h"
#include "base/protocol/service_status.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "https_test_server.h"
#include "screen_driver.h"
#include "screens/dashboard.h"
#include "screens/login.h"

#include <QApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace ScreenDriver;

namespace {
// Key for both the scripted answers and the recorded requests, so the two must stay the same path.
const QByteArray kLoginPath = "/api/login";
// Holds the five fields that incompleteReplyIsAFailure() drops one at a time. Its userName differs
// from the text typed in the tests, so a dashboard showing the typed name is caught.
const QByteArray kAcceptedReply =
    R"({"token":"tok-1","userDeviceData":"devkey-1","userName":"ana_real","id":7,"name":"Ana Peña"})";
} // namespace

class TestLoginScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around every data row too, not just around each test
    // function.
    void init();
    void cleanup();

    void refusedLoginShowsDialog_data();
    void refusedLoginShowsDialog();
    void acceptedLoginPushesDashboardWithReplyValues();
    void refusingStatusIsToldAsWhatItIs_data();
    void refusingStatusIsToldAsWhatItIs();
    void failedRequestShowsNoDialog_data();
    void failedRequestShowsNoDialog();
    void incompleteReplyIsAFailure_data();
    void incompleteReplyIsAFailure();
    void passwordShowsBullets();
    void registrateAndBackKeepsTexts();
    void forgotPasswordOpensHttpsPage();
    void replyAfterScreenHasGoneTouchesNothing();
    void throttledLoginSaysHowLongToWait();
    void sessionEndsAtTheFirst401();

private:
    // Null when another screen is on top, so it also serves as a check that login is the current
    // screen.
    LoginScreen *loginScreen() const {
        return qobject_cast<LoginScreen *>(m_app->navigator()->top());
    }
    // Searches the whole window, not just the top screen, so it still finds the login fields while
    // the dashboard lies above them.
    QLineEdit *field(const char *name) const {
        return m_app->findChild<QLineEdit *>(QLatin1String(name));
    }
    void login(const QString &user, const QString &password);

    // Declared before m_app, so it is destroyed after it: a window never outlives the server it
    // talks to.
    HttpsTestServer m_server;
    std::unique_ptr<MyApp> m_app;
};

void TestLoginScreen::initTestCase() {
    setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    // Must come before the first request. m_server's certificate then passes, while a server made
    // with Identity::Untrusted is still refused.
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
}

void TestLoginScreen::init() {
    ServiceStatus::instance().reset();
    AppSettings::current().serviceBase = m_server.baseUrl();
    m_server.clearRequests();
    m_app = std::make_unique<MyApp>();
    applyWindowSettings(*m_app);
    m_app->show();
    QVERIFY(loginScreen());
}

void TestLoginScreen::cleanup() {
    m_app.reset();
    // No event loop runs between tests, so objects given to deleteLater() would survive into the
    // next one. A null receiver means the pending deletions of all objects are carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Returns right after the click, without waiting for the reply. Callers must script the answer
// beforehand and then poll for the outcome.
void TestLoginScreen::login(const QString &user, const QString &password) {
    type(field("userNameField"), user);
    type(field("passwordField"), password);
    click(m_app->findChild<QPushButton *>(QStringLiteral("loginButton")));
}

void TestLoginScreen::refusedLoginShowsDialog_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("sentBody");

    QTest::newRow("typed texts") << "ana@x.mx"
                                 << "wrong"
                                 << QByteArray(
                                        R"({"username_or_email":"ana@x.mx","password":"wrong"})");
    // Nothing is checked before sending: empty fields go out as empty strings and the service
    // decides.
    QTest::newRow("both fields empty still send")
        << QString() << QString() << QByteArray(R"({"username_or_email":"","password":""})");
}

void TestLoginScreen::refusedLoginShowsDialog() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, sentBody);
    // The 401 alone selects the credentials text; the "bad" message in the body is not shown.
    m_server.setAnswer(kLoginPath, ScriptedAnswer::json(R"({"message":"bad"})", 401));
    ConsoleCapture console;

    login(user, password);
    // Retries until the reply has arrived and opened the dialog, and fails on timeout. The checks
    // after it can then be immediate.
    QTRY_COMPARE(openDialogs(m_app.get()).size(), 1);

    ModalDialog *dialog = openDialogs(m_app.get()).constFirst();
    QCOMPARE(childText(dialog, "dialogTitle"), QStringLiteral("Error de inicio de sesión"));
    QCOMPARE(childText(dialog, "dialogText"), QStringLiteral("Verifique su usuario y contraseña."));
    QCOMPARE(childText(dialog, "dialogButton"), QStringLiteral("Aceptar"));
    QCOMPARE(m_server.requestsTo(kLoginPath).size(), 1);
    // Compared byte for byte, so the order of the keys and the absence of spaces matter as well as
    // the values.
    QCOMPARE(m_server.requestsTo(kLoginPath).constFirst().body, sentBody);
    QCOMPARE(field("userNameField")->text(), user);
    QCOMPARE(field("passwordField")->text(), password);
    QCOMPARE(m_app->navigator()->depth(), 1);
    // Wrong credentials are an ordinary outcome, so unlike a 502 they leave no trace in the
    // console.
    QVERIFY(console.lines().isEmpty());

    click(dialog->findChild<QPushButton *>(QStringLiteral("dialogButton")));
    // Checked without polling: the dialog must be out of the open list by the time the click
    // returns.
    QVERIFY(openDialogs(m_app.get()).isEmpty());
    QCOMPARE(field("userNameField")->text(), user);
    QCOMPARE(field("passwordField")->text(), password);
}

void TestLoginScreen::acceptedLoginPushesDashboardWithReplyValues() {
    m_server.setAnswer(kLoginPath, ScriptedAnswer::json(kAcceptedReply));
    QPointer<LoginScreen> screen = loginScreen();

    login(QStringLiteral("ana@x.mx"), QStringLiteral("secreto"));
    QTRY_COMPARE(m_app->navigator()->depth(), 2);

    auto *dashboard = qobject_cast<DashBoardScreen *>(m_app->navigator()->top());
    QVERIFY(dashboard);
    QCOMPARE(dashboard->objectName(), QStringLiteral("dashboardScreen"));
    QCOMPARE(dashboard->token(), QStringLiteral("tok-1"));
    QCOMPARE(dashboard->userDeviceData(), QStringLiteral("devkey-1"));
    QCOMPARE(dashboard->userName(), QStringLiteral("ana_real")); // the reply's, not the typed one
    QCOMPARE(dashboard->name(), QStringLiteral("Ana Peña"));
    QVERIFY(openDialogs(m_app.get()).isEmpty());

    // The login screen stays beneath with the user name; the password is not kept there.
    QVERIFY(screen);
    QCOMPARE(m_app->navigator()->widget(0), screen.data());
    QCOMPARE(field("userNameField")->text(), QStringLiteral("ana@x.mx"));
    QCOMPARE(field("passwordField")->text(), QString());
}

// A login that the service cannot serve says so in the login's dialog, not that the password is
// wrong; the console names the operation and the status.
void TestLoginScreen::refusingStatusIsToldAsWhatItIs_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    const QByteArray html = "text/html";
    // The dialog text and the console line carry the same message in two forms. For 502 the dialog
    // has a capital and a full stop, and the console has the prefix and the path. The HTML body
    // must not turn this into a complaint about bad JSON.
    QTest::newRow("nginx, upstream down")
        << 502 << html << QByteArray("<html><center>502 Bad Gateway</center></html>")
        << QStringLiteral("El servicio no está disponible (502).")
        << QStringLiteral("Unhandled error: /api/login: el servicio no está disponible (502)");
    // The body is valid JSON with a message, yet the text comes from the status and "maintenance"
    // appears nowhere.
    QTest::newRow("unavailable, with a json body")
        << 503 << QByteArray("application/json") << QByteArray(R"({"message":"maintenance"})")
        << QStringLiteral("El servicio no está disponible (503).")
        << QStringLiteral("Unhandled error: /api/login: el servicio no está disponible (503)");
    QTest::newRow("moved, not followed")
        << 308 << html << QByteArray()
        << QStringLiteral("El servicio respondió con una redirección (308) que el cliente no "
                          "sigue.")
        << QStringLiteral("Unhandled error: /api/login: el servicio respondió con una "
                          "redirección (308) que el cliente no sigue");
}

void TestLoginScreen::refusingStatusIsToldAsWhatItIs() {
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QString, line);
    ScriptedAnswer answer = ScriptedAnswer::json(body, status, contentType);
    // Added to every row, though it only means something for the 308. There it gives the client a
    // target that it could follow, so that not following is really tested.
    answer.headers.append(
        {QByteArray("Location"), QByteArray("https://elsewhere.example/api/login")});
    m_server.setAnswer(kLoginPath, answer);
    ConsoleCapture console;

    login(QStringLiteral("ana"), QStringLiteral("secreto"));
    QTRY_COMPARE(openDialogs(m_app.get()).size(), 1);

    ModalDialog *dialog = openDialogs(m_app.get()).constFirst();
    QCOMPARE(childText(dialog, "dialogTitle"), QStringLiteral("Error de inicio de sesión"));
    QCOMPARE(childText(dialog, "dialogText"), text);
    QCOMPARE(childText(dialog, "dialogButton"), QStringLiteral("Aceptar"));
    // The whole list is compared, so a second line about the same failure would fail the test.
    QCOMPARE(console.lines(), QStringList{line});
    QCOMPARE(m_server.requestsTo(kLoginPath).size(), 1); // the redirect is not followed
    QCOMPARE(m_app->navigator()->depth(), 1);
    QCOMPARE(field("passwordField")->text(), QStringLiteral("secreto"));
}

// The column is a keyword on which the test branches; any word other than "refused", "untrusted"
// or "array" gets the malformed body.
void TestLoginScreen::failedRequestShowsNoDialog_data() {
    QTest::addColumn<QString>("failure");
    QTest::newRow("connection refused") << "refused";
    QTest::newRow("untrusted certificate") << "untrusted";
    QTest::newRow("accepting answer that is not an object") << "array";
    QTest::newRow("accepting answer that is not JSON") << "garbage";
}

void TestLoginScreen::failedRequestShowsNoDialog() {
    QFETCH(QString, failure);
    HttpsTestServer untrusted(HttpsTestServer::Identity::Untrusted);
    if (failure == QLatin1String("refused")) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        AppSettings::current().serviceBase = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
    } else if (failure == QLatin1String("untrusted")) {
        QVERIFY(untrusted.listen());
        untrusted.setAnswer(kLoginPath, ScriptedAnswer::json(kAcceptedReply));
        AppSettings::current().serviceBase = untrusted.baseUrl();
    } else {
        m_server.setAnswer(kLoginPath,
                           ScriptedAnswer::json(failure == QLatin1String("array") ? "[]" : "{tok"));
    }
    ConsoleCapture console;

    login(QStringLiteral("ana"), QStringLiteral("pw"));
    const bool refused = failure == QLatin1String("refused");
    // A service that cannot be reached also gets the outage's line, before the login's.
    QTRY_COMPARE(console.lines().size(), refused ? 2 : 1);
    QVERIFY2(console.lines().constLast().startsWith(QStringLiteral("Unhandled error: ")),
             qPrintable(console.lines().constLast()));
    if (refused) {
        QVERIFY2(console.lines().constFirst().startsWith(
                     QStringLiteral("Sin conexión con el servicio: ")),
                 qPrintable(console.lines().constFirst()));
        // The window says it, with no dialog.
        const std::optional<StatusNotifier::Message> shown = m_app->statusNotifier()->current();
        QVERIFY(shown);
        QVERIFY2(shown->text.startsWith(QStringLiteral("No se pudo conectar con el servicio")),
                 qPrintable(shown->text));
        QCOMPARE(shown->tone, StatusNotifier::Tone::Error);
    }
    QVERIFY(openDialogs(m_app.get()).isEmpty());
    QCOMPARE(m_app->navigator()->depth(), 1);
    QCOMPARE(field("userNameField")->text(), QStringLiteral("ana"));
    QCOMPARE(field("passwordField")->text(), QStringLiteral("pw"));
    if (failure == QLatin1String("untrusted"))
        QVERIFY(untrusted.requests().isEmpty());
}

// One row for each missing field, then rows where the field is there with the wrong type.
void TestLoginScreen::incompleteReplyIsAFailure_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("no token") << QByteArray(
        R"({"userDeviceData":"k","userName":"u","id":7,"name":"n"})");
    QTest::newRow("no userDeviceData")
        << QByteArray(R"({"token":"t","userName":"u","id":7,"name":"n"})");
    QTest::newRow("no userName") << QByteArray(
        R"({"token":"t","userDeviceData":"k","id":7,"name":"n"})");
    QTest::newRow("no name") << QByteArray(
        R"({"token":"t","userDeviceData":"k","userName":"u","id":7})");
    QTest::newRow("no id") << QByteArray(
        R"({"token":"t","userDeviceData":"k","userName":"u","name":"n"})");
    // 7.0 equals 7 as a number, so what is refused here is the way it is written.
    QTest::newRow("id 7.0 is not an integer")
        << QByteArray(R"({"token":"t","userDeviceData":"k","userName":"u","id":7.0,"name":"n"})");
    QTest::newRow("id as text") << QByteArray(
        R"({"token":"t","userDeviceData":"k","userName":"u","id":"7","name":"n"})");
    QTest::newRow("token a number")
        << QByteArray(R"({"token":5,"userDeviceData":"k","userName":"u","id":7,"name":"n"})");
    // A null value counts as a failure just as a missing key does.
    QTest::newRow("userName null")
        << QByteArray(R"({"token":"t","userDeviceData":"k","userName":null,"id":7,"name":"n"})");
}

void TestLoginScreen::incompleteReplyIsAFailure() {
    QFETCH(QByteArray, reply);
    m_server.setAnswer(kLoginPath, ScriptedAnswer::json(reply));
    ConsoleCapture console;

    login(QStringLiteral("ana"), QStringLiteral("pw"));
    QTRY_COMPARE(console.lines().size(), 1);

    QVERIFY(console.lines().constFirst().startsWith(QStringLiteral("Unhandled error: ")));
    QVERIFY(openDialogs(m_app.get()).isEmpty());
    QCOMPARE(m_app->navigator()->depth(), 1);
    // Searches the whole window, so a dashboard that was created but not put on top would be found
    // too.
    QVERIFY(!m_app->findChild<DashBoardScreen *>());
}

void TestLoginScreen::passwordShowsBullets() {
    QLineEdit *password = field("passwordField");
    QLineEdit *user = field("userNameField");
    QTest::keyClicks(password, QStringLiteral("a1$"));
    QTest::keyClicks(user, QStringLiteral("ana"));

    QCOMPARE(password->text(), QStringLiteral("a1$"));
    // Three typed characters give three bullets. The character is spelled out because Qt otherwise
    // takes the mask character from the style, which varies by platform.
    QCOMPARE(password->displayText(), QStringLiteral("\u2022\u2022\u2022"));
    QCOMPARE(user->displayText(), QStringLiteral("ana"));
    QCOMPARE(password->placeholderText(), QStringLiteral("Passsword"));
    QCOMPARE(user->placeholderText(), QStringLiteral("Username"));
}

void TestLoginScreen::registrateAndBackKeepsTexts() {
    QPointer<LoginScreen> screen = loginScreen();
    type(field("userNameField"), QStringLiteral("ana"));
    type(field("passwordField"), QStringLiteral("pw"));

    click(m_app->findChild<QPushButton *>(QStringLiteral("signinLink")));
    // Navigation by click is immediate, so no polling is needed as it is after a request.
    QCOMPARE(m_app->navigator()->depth(), 2);
    QWidget *signin = m_app->navigator()->top();
    QCOMPARE(signin->objectName(), QStringLiteral("signinScreen"));

    click(signin->findChild<QToolButton *>(QStringLiteral("backButton")));
    QCOMPARE(m_app->navigator()->depth(), 1);
    // Going back must uncover the very same screen object, which is why the texts are still there.
    QCOMPARE(m_app->navigator()->top(), screen.data());
    QCOMPARE(field("userNameField")->text(), QStringLiteral("ana"));
    QCOMPARE(field("passwordField")->text(), QStringLiteral("pw"));
}

void TestLoginScreen::forgotPasswordOpensHttpsPage() {
    QList<QUrl> opened;
    // The lambda holds a reference to the local list, so it must not stay installed after this
    // function returns.
    const Platform::UrlOpener previous = Platform::setUrlOpener([&](const QUrl &url) {
        opened << url;
        return false; // the outcome is ignored
    });

    click(m_app->findChild<QPushButton *>(QStringLiteral("forgotPasswordLink")));
    // Restored before the first check, because a failing QCOMPARE returns at once and would leave
    // the opener pointing at a dead list.
    Platform::setUrlOpener(previous);

    QCOMPARE(opened.size(), 1);
    QUrl expected = m_server.baseUrl();
    expected.setPath(QStringLiteral("/change_password_request"));
    QCOMPARE(opened.constFirst(), expected);
    QCOMPARE(opened.constFirst().scheme(), QStringLiteral("https"));
    // The opener returned false, and still no dialog opens and no screen changes.
    QCOMPARE(m_app->navigator()->depth(), 1);
    QVERIFY(openDialogs(m_app.get()).isEmpty());
}

void TestLoginScreen::replyAfterScreenHasGoneTouchesNothing() {
    // Runs both ways a late reply can go: an accepted login with 200, which would push a
    // dashboard, and a 404 with a null body, which would report a failure.
    for (const QByteArray &reply : {kAcceptedReply, QByteArray("null")}) {
        ScriptedAnswer slow = ScriptedAnswer::json(reply, reply == "null" ? 404 : 200);
        slow.delayMs = 200;
        m_server.enqueueAnswer(kLoginPath, slow);
        QPointer<LoginScreen> old = loginScreen();
        login(QStringLiteral("ana"), QStringLiteral("pw"));
        // The request must have reached the server before the screen is replaced, or there would
        // be no late reply to test.
        QTRY_COMPARE(m_server.requestsTo(kLoginPath).size(), 1);

        // As a log-out does: a fresh login screen replaces the whole stack.
        m_app->navigator()->replaceAll(new LoginScreen);
        // The old screen may be deleted only when the event loop runs, so this polls until the
        // pointer clears.
        QTRY_VERIFY(!old);

        // A later request on the same server is answered after the slow one.
        ScriptedAnswer later = ScriptedAnswer::json("null", 401);
        // Twice the slow answer's 200 ms, so when laterDone turns true the slow reply has already
        // been due and the checks below are not premature.
        later.delayMs = 400;
        m_server.enqueueAnswer(kLoginPath, later);
        bool laterDone = false;
        // Sent through ApiRest directly, with a callback that only sets a flag. Its 401 opens no
        // dialog of its own, so a dialog seen below could only come from the slow reply.
        ApiRest().sendLoginInformation({}, {}, nullptr,
                                       [&](const AccountResult &) { laterDone = true; });
        QTRY_VERIFY(laterDone);

        QCOMPARE(m_app->navigator()->depth(), 1);
        QVERIFY(loginScreen());
        QVERIFY(!m_app->findChild<DashBoardScreen *>());
        QVERIFY(openDialogs(m_app.get()).isEmpty());
        // Both requests of this round went to the login path, and the next round waits for a count
        // of exactly one.
        m_server.clearRequests();
    }
}

// Held back after too many failures: the wait that Retry-After gives, not "check the password".
void TestLoginScreen::throttledLoginSaysHowLongToWait() {
    ScriptedAnswer throttled =
        ScriptedAnswer::json(R"({"message":"Too many failed attempts; try again later"})", 429);
    throttled.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("42")});
    m_server.setAnswer(kLoginPath, throttled);
    login(QStringLiteral("ana"), QStringLiteral("secreto"));
    QTRY_COMPARE(openDialogs(m_app.get()).size(), 1);
    const QString wait =
        QStringLiteral("Demasiados intentos fallidos. Espera 42 s antes de volver a intentarlo.");
    QCOMPARE(childText(openDialogs(m_app.get()).constFirst(), "dialogText"), wait);
    QCOMPARE(m_app->statusNotifier()->current()->text, wait);
}

// A 401 to a device request: the token is dead. Polling stops, and the login screen comes back
// with the user name as typed, saying why; nothing more is sent with that token.
void TestLoginScreen::sessionEndsAtTheFirst401() {
    m_server.setAnswer(kLoginPath, ScriptedAnswer::json(kAcceptedReply));
    m_server.setAnswer(
        "/list_devices",
        ScriptedAnswer::json(R"({"message":"Invalid or expired access token"})", 401));
    m_server.setAnswer(
        "/get_data", ScriptedAnswer::json(R"({"message":"Invalid or expired access token"})", 401));
    ConsoleCapture console;
    login(QStringLiteral("ana@x.mx"), QStringLiteral("secreto"));
    QTRY_VERIFY(m_app->navigator()->depth() == 2 || !console.lines().isEmpty());
    QTRY_COMPARE(m_app->navigator()->depth(), 1);
    QVERIFY(loginScreen());
    QCOMPARE(field("userNameField")->text(), QStringLiteral("ana@x.mx"));
    QCOMPARE(field("passwordField")->text(), QString());
    QCOMPARE(m_app->statusNotifier()->current()->text,
             QStringLiteral("Tu sesión ha expirado. Vuelve a iniciar sesión."));
    QTRY_COMPARE(ApiRest::requestsInFlight(), 0);
    const auto deviceRequests = [this] {
        return m_server.requestsTo("/list_devices").size() +
               m_server.requestsTo("/get_data").size();
    };
    const qsizetype sent = deviceRequests();
    QCOMPARE(sent, 1);
    QVERIFY(m_server.waitForLaterAnswer(300));
    QCOMPARE(deviceRequests(), sent);
    QCOMPARE(console.lines(),
             QStringList{QStringLiteral("La sesión ha expirado: el servicio ya no acepta el token "
                                        "(401 en /list_devices).")});
    // Whatever still asks with that token fails at once, unsent.
    std::optional<ListResult> late;
    ApiRest().getDeviceData(QStringLiteral("tok-1"), QStringLiteral("SN-1"), 1, nullptr,
                            [&late](const ListResult &result) { late = result; });
    QTRY_VERIFY(late.has_value());
    QVERIFY(!late->isOk());
    QCOMPARE(late->error().kind, ApiError::Kind::SessionEnded);
    QCOMPARE(deviceRequests(), sent);
}

// With widgets in use this creates the QApplication that initTestCase() casts to. The .moc include
// supplies the meta-object code for a Q_OBJECT class defined in a .cpp.
QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
