// The window's status line: which message it shows, how long errors stay, and that the keyboard
// reaches its button without the line ever taking the focus by itself.

#include "app/my_app.h"
#include "app/navigator.h"
#include "app/status_notifier.h"
#include "base/protocol/service_status.h"
#include "screen_driver.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace ScreenDriver;
using Tone = StatusNotifier::Tone;

namespace {
// A step on the notifier: post (text, tone, topic), clear a topic, dismiss, or change screen.
struct Step {
    enum class Kind { Post, Clear, Dismiss, ScreenChange };
    Kind kind;
    QString text{};
    Tone tone = Tone::Notice;
    QString topic{};
};
Step post(const QString &text, Tone tone, const QString &topic = {}) {
    return {Step::Kind::Post, text, tone, topic};
}
Step clear(const QString &topic) {
    return {Step::Kind::Clear, {}, Tone::Notice, topic};
}
const Step kDismiss{Step::Kind::Dismiss};
const Step kScreenChange{Step::Kind::ScreenChange};
} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestStatusLine : public QObject {
    Q_OBJECT

private slots:
    void init() { ServiceStatus::instance().reset(); }
    void whatIsShown_data();
    void whatIsShown();
    void connectionStateIsFollowed();
    void keyboardReachesTheButtonOnly();
};

void TestStatusLine::whatIsShown_data() {
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QString>("shown"); // empty: nothing

    const QString conn = StatusNotifier::kConnection.toString();
    QTest::newRow("nothing") << QList<Step>{} << QString();
    QTest::newRow("newest replaces older")
        << QList<Step>{post("a", Tone::Success), post("b", Tone::Notice)} << "b";
    QTest::newRow("a success covering an error goes, the error comes back")
        << QList<Step>{post("error", Tone::Error, "x"), post("ok", Tone::Success), kDismiss}
        << "error";
    QTest::newRow("a newer success drops an older one for good")
        << QList<Step>{post("first", Tone::Success), post("second", Tone::Success), kDismiss}
        << QString();
    QTest::newRow("same topic replaces, even an error")
        << QList<Step>{post("old", Tone::Error, "x"), post("new", Tone::Error, "x"), kDismiss}
        << QString();
    QTest::newRow("an error that no longer holds goes")
        << QList<Step>{post("down", Tone::Error, conn), post("other", Tone::Error, "y"),
                       clear(conn)}
        << "other";
    QTest::newRow("clearing another topic leaves it")
        << QList<Step>{post("down", Tone::Error, conn), clear("y")} << "down";
    QTest::newRow("a new screen keeps only the connection")
        << QList<Step>{post("down", Tone::Error, conn), post("saved", Tone::Success),
                       post("failed", Tone::Error, "z"), kScreenChange}
        << "down";
    QTest::newRow("a new screen drops the rest")
        << QList<Step>{post("failed", Tone::Error, "z"), kScreenChange} << QString();
}

void TestStatusLine::whatIsShown() {
    QFETCH(QList<Step>, steps);
    QFETCH(QString, shown);
    MyApp root;
    root.resize(1300, 800);
    root.show();
    StatusNotifier *notifier = root.statusNotifier();
    for (const Step &step : std::as_const(steps)) {
        switch (step.kind) {
        case Step::Kind::Post:
            notifier->post({step.text, step.tone, step.topic});
            break;
        case Step::Kind::Clear:
            notifier->clear(step.topic);
            break;
        case Step::Kind::Dismiss:
            notifier->dismiss();
            break;
        case Step::Kind::ScreenChange:
            root.navigator()->pushNamed(QStringLiteral("signin"));
            break;
        }
    }
    QCOMPARE(notifier->current() ? notifier->current()->text : QString(), shown);
    // The line shows it, and names it for assistive technology.
    const auto *text = root.findChild<QLabel *>(QStringLiteral("statusLineText"));
    QCOMPARE(text->text(), shown);
    QCOMPARE(text->accessibleName(), shown);
    QCOMPARE(root.findChild<QPushButton *>(QStringLiteral("statusLineDismiss"))->isVisible(),
             !shown.isEmpty());
}

// One indication while the service cannot be reached, with the time since when; gone once a
// request is answered. A line made during an outage shows it from the start.
void TestStatusLine::connectionStateIsFollowed() {
    MyApp root;
    root.show();
    ApiError refused{QStringLiteral("Connection refused"), ApiError::Kind::Unreachable};
    ServiceStatus::instance().failed(refused);
    const QString since = ServiceStatus::instance().unreachableSince()->toString("HH:mm:ss");
    const QString said =
        QStringLiteral("No se pudo conectar con el servicio · sin conexión desde las ") + since;
    QCOMPARE(root.statusNotifier()->current()->text, said);
    QCOMPARE(root.statusNotifier()->current()->tone, Tone::Error);
    MyApp later;
    QCOMPARE(later.statusNotifier()->current()->text, said);

    // A failure of another kind says nothing of the connection.
    ServiceStatus::instance().reached();
    QVERIFY(!root.statusNotifier()->current());
    ServiceStatus::instance().failed({QStringLiteral("bad"), ApiError::Kind::Malformed});
    QVERIFY(!root.statusNotifier()->current());
}

// A message never takes the focus; Tab reaches "Cerrar", Enter puts the message away, and the
// focus goes back into the screen.
void TestStatusLine::keyboardReachesTheButtonOnly() {
    MyApp root;
    applyWindowSettings(root);
    root.show();
    QVERIFY(QTest::qWaitForWindowActive(&root));
    auto *userName = root.findChild<QLineEdit *>(QStringLiteral("userNameField"));
    QCOMPARE(focused(&root), userName);
    root.statusNotifier()->post({QStringLiteral("algo falló"), Tone::Error, {}});
    QCOMPARE(focused(&root), userName);

    auto *dismiss = root.findChild<QPushButton *>(QStringLiteral("statusLineDismiss"));
    QCOMPARE(dismiss->accessibleName(), QStringLiteral("Cerrar mensaje"));
    for (int i = 0; i < 10 && focused(&root) != dismiss; ++i)
        press(&root, Qt::Key_Tab);
    QCOMPARE(focused(&root), dismiss);
    press(&root, Qt::Key_Return);
    QVERIFY(!root.statusNotifier()->current());
    QVERIFY(!dismiss->isVisible());
    QVERIFY(root.navigator()->top()->isAncestorOf(focused(&root)));
}

QTEST_MAIN(TestStatusLine)
#include "tst_status_line.moc"
