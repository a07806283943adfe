/*
 * Runs one scenario through the whole application against a local HTTPS server: log in, show the
 * dashboard, link a device. The data row picks the encoding of the JSON answers, and the scripted
 * handler applies it to every answer it builds from names, so the same names must survive both
 * ways of being sent. The checks then look at two ends: the text of the widgets, and the request
 * bodies the server recorded. The server address goes into the shared settings before the window
 * exists, because the login already uses it.
 */
#include "app/modal_dialog.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "base/settings.h"
#include "helpers/api_rest.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "screen_driver.h"
#include "screens/dashboard.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace ScreenDriver;

// Names with "ñ" and "é" as servers send them: JSON with no charset (FastAPI, Go's net/http,
// Express with the header set by hand), which is UTF-8, and JSON that names ISO-8859-1. Both
// are shown as they are, and sent back to the service as they are, in UTF-8.
class TestCharset : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void namesAreShownAndSentBackAsTheyAre_data();
    void namesAreShownAndSentBackAsTheyAre();
};

namespace {
// The three names differ from one another, so a mix-up of account name, full name and device owner
// fails a comparison too.
const QString kUserName = QStringLiteral("Muñoz");
const QString kFullName = QStringLiteral("Ana Muñoz Peña");
const QString kOwner = QStringLiteral("José");
} // namespace

void TestCharset::initTestCase() {
    setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    HttpsTestServer::trustTestCa();
}

// The column names and types must match the QFETCH lines of the test, which look them up by name
// at run time.
void TestCharset::namesAreShownAndSentBackAsTheyAre_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("latin1");
    QTest::newRow("json, no charset") << QByteArray("application/json") << false;
    QTest::newRow("json, ISO-8859-1 named")
        << QByteArray("application/json; charset=ISO-8859-1") << true;
}

void TestCharset::namesAreShownAndSentBackAsTheyAre() {
    QFETCH(QByteArray, contentType);
    QFETCH(bool, latin1);
    HttpsTestServer server;
    QVERIFY(server.listen());
    AppSettings::current().serviceBase = server.baseUrl();
    // Json::dump() gives UTF-8, which becomes a QString and is then encoded to fit the header: "ñ"
    // leaves as the single byte F1 in the ISO-8859-1 row and as C3 B1 in the other. All the
    // letters used exist in ISO-8859-1, so toLatin1() loses none.
    const auto answer = [contentType, latin1](const Json &body) {
        const QString text = QString::fromStdString(body.dump());
        return ScriptedAnswer::json(latin1 ? text.toLatin1() : text.toUtf8(), 200, contentType);
    };
    server.setHandler([&](const RecordedRequest &request) {
        if (request.path == "/api/login")
            return answer({{"token", "tok-1"},
                           {"userDeviceData", "key-1"},
                           {"userName", kUserName.toStdString()},
                           {"id", 7},
                           {"name", kFullName.toStdString()}});
        // The inner braces make "list" an array holding one object; with one pair fewer it would
        // be an object itself.
        if (request.path == "/list_devices")
            return answer({{"list",
                            {{{"type", "Sonometro"},
                              {"owner", kOwner.toStdString()},
                              {"partnumber", "VSM-1001"}}}}});
        if (request.path == "/get_data")
            return answer(Json::array({{{"data", "47.5"},
                                        {"id", 1},
                                        {"location", "19.4,-99.1"},
                                        {"time", "15/12/2026 09:13:35"}}}));
        // With a null "userOwner" the dialog is expected to go on to /add_device, which the test
        // waits for below.
        if (request.path == "/get_device")
            return answer(
                {{"userOwner", nullptr}, {"device_id", "VSM-2002"}, {"type", "Sonometro"}});
        if (request.path == "/add_device")
            return answer({{"message", "ok"}});
        return ScriptedAnswer::json("{}", 404);
    });

    MyApp app;
    applyWindowSettings(app);
    app.show();
    type(app.findChild<QLineEdit *>(QStringLiteral("userNameField")), QStringLiteral("ana"));
    type(app.findChild<QLineEdit *>(QStringLiteral("passwordField")), QStringLiteral("pw"));
    click(app.findChild<QPushButton *>(QStringLiteral("loginButton")));
    // The login answer arrives through the event loop, so the dashboard is on top only after a
    // wait.
    QTRY_VERIFY(qobject_cast<DashBoardScreen *>(app.navigator()->top()));
    auto *dashboard = qobject_cast<DashBoardScreen *>(app.navigator()->top());

    // "Bienvenido" and the account's name; the card's owner.
    QCOMPARE(dashboard->findChild<QLabel *>(QStringLiteral("userNameLabel"))->text(), kUserName);
    QTRY_COMPARE(dashboard->findChildren<SonometroWidget *>().size(), 1);
    const SonometroWidget *card = dashboard->findChildren<SonometroWidget *>().constFirst();
    // The text is retried because the reading comes in a later answer than the list; "47.5" is
    // shown with two decimals, as 47.50.
    QTRY_COMPARE(card->findChild<QLabel *>(QStringLiteral("sonometroText"))->text(),
                 QStringLiteral("Sonometro\nValor actual: 47.50\nDueño: ") + kOwner +
                     QStringLiteral("\nID: VSM-1001"));
    QCOMPARE(card->accessibleDescription(), QStringLiteral("Dueño: ") + kOwner);

    // Linking a device sends the account's names back: the lookup names the user, the
    // registration the owner and the full name.
    click(dashboard->findChild<QPushButton *>(QStringLiteral("addDeviceButton")));
    QTRY_COMPARE(openDialogs(&app).size(), 1);
    ModalDialog *dialog = openDialogs(&app).constFirst();
    type(dialog->findChild<QLineEdit *>(QStringLiteral("serialNumberField")),
         QStringLiteral("VSM-2002"));
    click(dialog->findChild<QPushButton *>(QStringLiteral("acceptButton")));
    // The lookup precedes the registration, so once this request is in, both constFirst() calls
    // below have a request to return.
    QTRY_COMPARE(server.requestsTo("/add_device").size(), 1);

    const QByteArray lookup = server.requestsTo("/get_device").constFirst().body;
    QCOMPARE(Json::parse(lookup.toStdString()).at("user_name").get<std::string>(),
             kUserName.toStdString());
    QVERIFY2(lookup.contains(kUserName.toUtf8()), lookup.constData()); // UTF-8 on the wire
    const Json registration =
        Json::parse(server.requestsTo("/add_device").constFirst().body.toStdString());
    QCOMPARE(registration.at("userOwner").get<std::string>(), kUserName.toStdString());
    QCOMPARE(registration.at("name").get<std::string>(), kFullName.toStdString());
}

QTEST_MAIN(TestCharset)
#include "tst_charset.moc"
