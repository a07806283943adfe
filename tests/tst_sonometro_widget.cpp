#include "app/accessibility.h"
#include "app/modal_dialog.h"
#include "app/navigator.h"
#include "base/records/meter_names.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "screens/devices_screens/sonometro_info.h"
#include "widgets/selectable_text.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <string>

namespace {
// Expected back in the x-access-token header of both the readings request and the removal request.
const QString kToken = QStringLiteral("tok-1");
// The ñ puts a letter outside ASCII into the card's text, the selection and the accessible
// description.
const QString kOwner = QStringLiteral("Ana Peña");
// Comes back as userDeviceData in the removal request. removalDialog spells the value out in its
// expected body, so the two must change together.
const QString kDeviceKey = QStringLiteral("key-1");

// Builds the JSON list that answers a readings request. Levels are written as strings and
// unescaped, so a caller can pass one that is no number. readings({"61.5", "80"}) gives two
// objects with the numeric ids 1 and 2, and an empty list gives "[]".
QByteArray readings(std::initializer_list<const char *> levels) {
    QByteArray body = "[";
    int id = 0;
    for (const char *level : levels) {
        // id is raised while an element is written, so it is 0 only ahead of the first one and no
        // comma opens the list.
        if (id > 0)
            body += ',';
        // Taken now: a card shows an older reading as stale.
        body += QByteArray(R"({"data":")") + level + R"(","id":)" + QByteArray::number(++id) +
                R"(,"location":"40.4168,-3.7038","time":")" +
                QDateTime::currentDateTime().toString(QStringLiteral("d/M/yyyy H:m:s")).toUtf8() +
                R"("})";
    }
    return body + ']';
}

// A card on a page of its own navigation stack, shown in a window. Each card has a serial number
// of its own, so that a request left under way by an earlier test is not counted as its own.
struct Host {
    Navigator navigator;
    // Becomes null when the card is destroyed, which is how tests see whether the card is still
    // there.
    QPointer<SonometroWidget> card;
    // Declared after the card, yet set before the constructor's body runs, where the card is built
    // from it.
    const QString partnumber;

    // Does not wait for any answer. scriptReadings needs the serial number, so it can be called
    // only once the Host exists, and tests call it before their first wait.
    Host()
        : partnumber(QStringLiteral("SN-%1").arg(++serial)) {
        navigator.resize(1300, 800);
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        card = new SonometroWidget(partnumber, kToken, kOwner, kDeviceKey);
        // With an alignment the layout leaves the card at its own size instead of stretching it
        // over the page; layout() compares exact sizes.
        layout->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
        navigator.push(page);
        navigator.show();
    }

    // Shared by all Hosts of the run and never reset, so each data row gets a new number too.
    static inline int serial = 0;

    // The whole text expected for a value already formatted, such as "47.26" or "N/A". Comparing
    // every line also shows that the owner and the ID stay as they were when the value changes.
    QString cardText(const QString &value) const {
        return QStringLiteral("Sonometro\nValor actual: ") + value + QStringLiteral("\nDueño: ") +
               kOwner + QStringLiteral("\nID: ") + partnumber;
    }
    // This card's requests to a path.
    QList<RecordedRequest> requestsTo(const HttpsTestServer &server, const QByteArray &path) const {
        return server.requestsFor(path, partnumber);
    }
    // Finds the label anew on each call and needs a living card.
    QString text() const { return card->findChild<QLabel *>("sonometroText")->text(); }
    QTimer *timer() const { return card->findChild<QTimer *>("sonometroRefreshTimer"); }
    // Stops the real one-second ticks; the test then drives every tick itself.
    void holdTimer() const { timer()->stop(); }
    // timeout is a private signal of QTimer, so it is invoked by name through the meta-object.
    // This works on a stopped timer as well, which is what lets a test hold the timer and still
    // refresh the card.
    void tick() const { QMetaObject::invokeMethod(timer(), "timeout"); }
    // Gives the first removal dialog that is not dismissed, or null. A closed dialog can still be
    // among the navigator's children, so finding one by name is not enough to call it open.
    ModalDialog *dialog() const {
        for (ModalDialog *dialog : navigator.findChildren<ModalDialog *>("removeDeviceDialog")) {
            if (!dialog->isDismissed())
                return dialog;
        }
        return nullptr;
    }
    // Goes through the card's own button. Nothing is waited for, so the dialog has to be up by the
    // time the click returns; otherwise the result is null.
    ModalDialog *openDialog() const {
        QTest::mouseClick(card->findChild<QPushButton *>("sonometroRemoveButton"), Qt::LeftButton);
        return dialog();
    }
};
} // namespace

class TestSonometroWidget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void layout();
    void firstRequestAtOnceThenEverySecond();
    void showsTheFirstReadingWithTwoDecimals_data();
    void showsTheFirstReadingWithTwoDecimals();
    void emptyAnswerShowsNotAvailable();
    void badAnswerChangesNothing_data();
    void badAnswerChangesNothing();
    void olderAnswerArrivingLateIsDropped();
    void selectionSurvivesTheRefreshes();
    void textSizeFollowsTheText_data();
    void textSizeFollowsTheText();
    void removalDialog_data();
    void removalDialog();
    void cancelledDialogReopensEmpty();
    void clickOutsideClosesDialog();
    void failedRemovalIsReported();
    void moreInformationOpensTheScreen();
    void noRequestAfterTheCardIsGone();
    void assistiveTechnologyTellsCardsApart();
    void namesShowAsTyped_data();
    void namesShowAsTyped();

private:
    // Answers this card's readings requests with `first`, one each in order, then with `then`;
    // every other request gets the answer set for its path.
    void scriptReadings(const Host &host, QList<ScriptedAnswer> first, const ScriptedAnswer &then);

    HttpsTestServer m_server;
    // Answers by path for requests that the handler of scriptReadings does not script. init gives
    // the same ones to the server itself, so a path is answered alike with or without a handler; a
    // test that changes one should change both.
    QHash<QByteArray, ScriptedAnswer> m_answers;
};

// Replaces the handler set before, so one card at a time can be scripted. With first = {a, b} and
// then = c, the card's requests get a, b, c, c and so on; with an empty first, each gets c. Other
// cards' requests fall back to m_answers.
void TestSonometroWidget::scriptReadings(const Host &host, QList<ScriptedAnswer> first,
                                         const ScriptedAnswer &then) {
    // The handler outlives this call and may be copied, so the queue is held by a shared pointer:
    // every copy takes from the same list.
    auto queue = std::make_shared<QList<ScriptedAnswer>>(std::move(first));
    const std::string device = host.partnumber.toStdString();
    // device is captured by value, so the handler does not depend on the Host still being there.
    // m_answers is read through this at each request, so later changes to it count.
    m_server.setHandler([this, queue, then, device](const RecordedRequest &request) {
        // The path is compared first, so only the bodies of readings requests are parsed. A body
        // with no device_id yields "", which matches no card.
        if (request.path == "/get_data" &&
            Json::parse(request.body.constData()).value("device_id", "") == device)
            return queue->isEmpty() ? then : queue->takeFirst();
        return m_answers.value(request.path);
    });
}

// The four scripted answers go to the card's first request and to the three ticks: 47.256, the
// same again, 9.5 and 12. The timer is held so that no real tick uses one up.
void TestSonometroWidget::selectionSurvivesTheRefreshes() {
    Host host;
    host.holdTimer();
    scriptReadings(
        host,
        {ScriptedAnswer::json(readings({"47.256"})), ScriptedAnswer::json(readings({"47.256"})),
         ScriptedAnswer::json(readings({"9.5"})), ScriptedAnswer::json(readings({"12"}))},
        ScriptedAnswer::json(readings({"12"})));
    QTRY_COMPARE(host.text(), host.cardText("47.26"));
    auto *label = host.card->findChild<QLabel *>("sonometroText");
    // requests is a running total that includes the card's first request, so the first tick waits
    // for 2. The count shows only that a request came in, so the answer is waited for as well.
    const auto answered = [&](int requests) {
        QTRY_COMPARE(host.requestsTo(m_server, "/get_data").size(), requests);
        QVERIFY(m_server.waitForLaterAnswer(100));
    };

    // The owner's line, selected to be copied, stays selected through a refresh that brings
    // the same value, and through one that brings a new value.
    const QString owner = QStringLiteral("Dueño: ") + kOwner;
    // The start is searched for because it depends on the length of the value before it; the
    // second argument is a length, not an end.
    label->setSelection(int(label->text().indexOf(owner)), int(owner.size()));
    host.tick();
    answered(2);
    QCOMPARE(label->selectedText(), owner);
    // The value shrinks from "47.26" to "9.50", so the owner's line now starts at offset 29
    // instead of 30. A selection put back at its old offsets would be one character off.
    host.tick();
    answered(3);
    QCOMPARE(host.text(), host.cardText("9.50"));
    QCOMPARE(label->selectedText(), owner);

    // While the mouse button is held on the text (a selection being made), a new value waits
    // for the release.
    const int middle = label->height() / 2;
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(2, middle));
    host.tick();
    answered(4);
    // The answer with 12 has come by now, but the button is still down.
    QCOMPARE(host.text(), host.cardText("9.50"));
    QTest::mouseMove(label, QPoint(label->width() - 2, middle));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() - 2, middle));
    // Compared without a wait and without another tick: the release itself has to bring in the
    // value that was held back.
    QCOMPARE(host.text(), host.cardText("12.00"));
}

// Pairs of texts shown one after the other on the same label. Some take the same room and some do
// not, so sizes kept from the first must be reused or dropped correctly.
void TestSonometroWidget::textSizeFollowsTheText_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    const QString card = QStringLiteral("Sonometro\nValor actual: %1\nDueño: Ana\nID: VSM-1001");
    // Same length, with digits in the same places.
    QTest::newRow("digits only") << card.arg("47.26") << card.arg("51.03");
    QTest::newRow("same text") << card.arg("47.26") << card.arg("47.26");
    QTest::newRow("longer value") << card.arg("N/A") << card.arg("47.26");
    // Every character is still a digit or the point, but the text is one longer.
    QTest::newRow("one more digit") << card.arg("99.99") << card.arg("100.01");
    QTest::newRow("digit to letter") << card.arg("47.26") << card.arg("4x.26");
    // Both values have five digits and one space, so neither length nor digit count tells them
    // apart. The space is where a line may break, and it moves from after two digits to after
    // three.
    QTest::newRow("space moved") << card.arg("12 345") << card.arg("123 45");
    // Two more groups can push the text onto another line at a narrow width. The next row goes the
    // other way, so the height has to shrink as well as grow.
    QTest::newRow("words that now wrap")
        << card.arg("1111 2222 3333 4444 5555") << card.arg("1111 2222 3333 4444 5555 6666 7777");
    QTest::newRow("wrapped words lose a line")
        << card.arg("1111 2222 3333 4444 5555 6666 7777") << card.arg("1");
}

// The label keeps its hints across new texts that take the same room: whatever it keeps, every
// hint must be the one a label that never showed the old text gives.
void TestSonometroWidget::textSizeFollowsTheText() {
    QFETCH(QString, before);
    QFETCH(QString, after);

    const auto configure = [](SelectableText &label) {
        label.setAlignment(Qt::AlignCenter);
        label.setWordWrap(true);
    };
    SelectableText label;
    configure(label);
    // Gives a new label the font, wrapping and text that the tested one has now. Equal settings
    // must give equal hints, so a difference can come only from something the old label kept.
    const auto matchesAFreshLabel = [&] {
        SelectableText fresh;
        configure(fresh);
        fresh.setFont(label.font());
        // configure has turned wrapping on, so the later check without wrapping needs the setting
        // copied over.
        fresh.setWordWrap(label.wordWrap());
        fresh.showText(label.text());
        QCOMPARE(label.sizeHint(), fresh.sizeHint());
        QCOMPARE(label.minimumSizeHint(), fresh.minimumSizeHint());
        // Several widths, so that a height kept for one width cannot pass for another.
        for (const int width : {40, 134, 400})
            QCOMPARE(label.heightForWidth(width), fresh.heightForWidth(width));
    };

    label.showText(before);
    matchesAFreshLabel();
    label.showText(after);
    matchesAFreshLabel();

    // A bigger font, or no wrapping, changes the room the same text takes.
    QFont bigger = label.font();
    bigger.setPointSizeF(bigger.pointSizeF() * 2);
    label.setFont(bigger);
    matchesAFreshLabel();
    label.setWordWrap(false);
    matchesAFreshLabel();

    // Between stretches, as on a card, the label takes the height its text needs at the width
    // it is given.
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    auto *inColumn = new SelectableText;
    configure(*inColumn);
    layout->addStretch();
    layout->addWidget(inColumn);
    layout->addStretch();
    // Far more height than the text needs; the stretches are there to take up the rest.
    column.setFixedSize(150, 600);
    inColumn->showText(before);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    inColumn->showText(after);
    // The layout is redone through the event loop after the text changes, hence the retry.
    QTRY_COMPARE(inColumn->height(), inColumn->heightForWidth(inColumn->width()));
    // The check above compares the label only with its own hint. This one compares that hint with
    // a new label's, so a height kept from the old text cannot satisfy both.
    QCOMPARE(inColumn->heightForWidth(inColumn->width()), [&] {
        SelectableText fresh;
        configure(fresh);
        fresh.showText(after);
        return fresh.heightForWidth(inColumn->width());
    }());
}

// The server must listen before its address is taken. The address reaches the cards through the
// settings, not through their constructor, so it has to be in place before the first Host is
// built.
void TestSonometroWidget::initTestCase() {
    Accessibility::install();
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    AppSettings::current().serviceBase = m_server.baseUrl();
}

// A handler left by an earlier test would script that test's card, so it is taken off. The
// readings are built anew each time because they carry the current time.
void TestSonometroWidget::init() {
    m_server.clearRequests();
    m_server.setHandler({});
    m_answers = {{"/get_data", ScriptedAnswer::json(readings({"50"}))},
                 {"/remove_devices", ScriptedAnswer::json("[]")}};
    for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it)
        m_server.setAnswer(it.key(), it.value());
}

// No wait comes before these checks, so they see the card as built.
void TestSonometroWidget::layout() {
    Host host;
    QCOMPARE(host.card->size(), QSize(180, 270)); // a 150 x 240 tile with 15 on every side
    QCOMPARE(host.card->findChild<QWidget *>("sonometroTile")->size(), QSize(150, 240));
    QLabel *text = host.card->findChild<QLabel *>("sonometroText");
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(text->alignment() & Qt::AlignHCenter);
    QCOMPARE(text->text(), host.cardText("N/A")); // before any answer
    QCOMPARE(host.card->findChild<QPushButton *>("sonometroMoreButton")->text(),
             QStringLiteral("Mas\nInformación"));
    QPushButton *remove = host.card->findChild<QPushButton *>("sonometroRemoveButton");
    QCOMPARE(remove->text(), QStringLiteral("Eliminar"));
    QCOMPARE(remove->palette().color(QPalette::ButtonText), QColor("darkred"));
}

void TestSonometroWidget::firstRequestAtOnceThenEverySecond() {
    Host host;
    QTRY_COMPARE(host.requestsTo(m_server, "/get_data").size(), 1);
    const RecordedRequest first = host.requestsTo(m_server, "/get_data").first();
    // Compared byte for byte, so the order of the keys and the absence of spaces count too.
    QCOMPARE(first.body,
             QByteArray(R"({"device_id":")" + host.partnumber.toUtf8() + R"(","rango":1})"));
    QCOMPARE(first.header("x-access-token"), kToken.toUtf8());

    QTimer *timer = host.timer();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    host.tick();
    host.tick();
    // One request from the start and one for each tick. The ticks come straight after each other,
    // so a tick may not be skipped because an earlier request is still under way.
    QTRY_COMPARE(host.requestsTo(m_server, "/get_data").size(), 3);
}

void TestSonometroWidget::showsTheFirstReadingWithTwoDecimals_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("value");

    // The third decimal, 6, rounds 47.25 up to 47.26. The other rows check padding to two
    // decimals, that the first in the list is shown, and that 4.5e1 is read as 45.
    QTest::newRow("rounded") << readings({"47.256"}) << "47.26";
    QTest::newRow("whole number") << readings({"45"}) << "45.00";
    QTest::newRow("two readings show the first") << readings({"61.5", "80"}) << "61.50";
    QTest::newRow("exponent") << readings({"4.5e1"}) << "45.00";
}

void TestSonometroWidget::showsTheFirstReadingWithTwoDecimals() {
    QFETCH(QByteArray, body);
    QFETCH(QString, value);

    // Starts before the card is built, so that a message from its construction would be caught as
    // well.
    ConsoleCapture console;
    Host host;
    // With nothing queued, each request gets the same body, so real ticks do no harm and the timer
    // can run.
    scriptReadings(host, {}, ScriptedAnswer::json(body));
    QCOMPARE(host.text(), host.cardText("N/A"));
    QTRY_COMPARE(host.text(), host.cardText(value));
    QVERIFY(console.lines().isEmpty());
}

// An empty list is a valid answer: it clears the value shown before, unlike the bad answers below,
// which leave it alone.
void TestSonometroWidget::emptyAnswerShowsNotAvailable() {
    Host host;
    scriptReadings(host, {ScriptedAnswer::json(readings({"50"}))}, ScriptedAnswer::json("[]"));
    // Held before the first wait, or a real tick could fetch the empty list before 50.00 is seen.
    host.holdTimer();
    QTRY_COMPARE(host.text(), host.cardText("50.00"));
    host.tick();
    QTRY_COMPARE(host.text(), host.cardText("N/A"));
    QVERIFY(host.card->sonometroDataList().isEmpty());
}

void TestSonometroWidget::badAnswerChangesNothing_data() {
    QTest::addColumn<ScriptedAnswer>("answer");

    QTest::newRow("service error object")
        << ScriptedAnswer::json(R"({"message":"Prohibido"})", 403);
    QTest::newRow("level that is not a number") << ScriptedAnswer::json(readings({"alto"}));
    QTest::newRow("id sent as a string") << ScriptedAnswer::json(
        R"([{"data":"70","id":"1","location":"","time":"5/3/2024 14:07:09"}])");
    QTest::newRow("second reading broken")
        << ScriptedAnswer::json(R"([{"data":"70","id":1,"location":"","time":"x"},{"data":"70"}])");
    QTest::newRow("not JSON") << ScriptedAnswer::json("<html>", 200);
    QTest::newRow("an object where a list belongs") << ScriptedAnswer::json(R"({"data":"70"})");
}

void TestSonometroWidget::badAnswerChangesNothing() {
    QFETCH(ScriptedAnswer, answer);

    Host host;
    scriptReadings(host, {ScriptedAnswer::json(readings({"50"}))}, answer);
    host.holdTimer();
    QTRY_COMPARE(host.text(), host.cardText("50.00"));

    // Capturing starts after the good answer and the timer is held, so the single line expected
    // can come only from the bad answer to this tick.
    ConsoleCapture console;
    host.tick();
    QTRY_COMPARE(console.lines().size(), 1);
    QVERIFY2(console.lines().first().startsWith(u"Unhandled error: "),
             qPrintable(console.lines().first()));
    QCOMPARE(host.text(), host.cardText("50.00"));
    // The reading behind the text is kept too, not just the text.
    QCOMPARE(host.card->sonometroDataList().size(), 1);
}

void TestSonometroWidget::olderAnswerArrivingLateIsDropped() {
    constexpr int kSlowMs = 400;
    ScriptedAnswer slow = ScriptedAnswer::json(readings({"10"}));
    slow.delayMs = kSlowMs;
    Host host;
    scriptReadings(host, {slow}, ScriptedAnswer::json(readings({"20"})));
    host.holdTimer();
    // The slow answer is first in the queue, so this request must reach the server before the
    // tick. Sent together, the two could arrive in either order and swap answers.
    QTRY_COMPARE(host.requestsTo(m_server, "/get_data").size(), 1); // the slow one is under way
    host.tick();
    QTRY_COMPARE(host.text(), host.cardText("20.00"));
    // Wait for the slow answer to arrive: it must not replace the newer reading.
    QTest::qWait(kSlowMs + 600);
    QCOMPARE(host.text(), host.cardText("20.00"));
}

// Only the exact word is accepted: the field's text is neither trimmed nor changed in case.
void TestSonometroWidget::removalDialog_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("DELETE") << "DELETE" << true;
    QTest::newRow("small letters") << "delete" << false;
    QTest::newRow("trailing space") << "DELETE " << false;
    QTest::newRow("leading space") << " DELETE" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("another word") << "BORRAR" << false;
}

void TestSonometroWidget::removalDialog() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);

    Host host;
    QTRY_COMPARE(host.text(), host.cardText("50.00"));
    QPointer<ModalDialog> dialog = host.openDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>("dialogTitle")->text(),
             QStringLiteral("Confirma para remover este dispositivo de tu Dashboard"));
    QLineEdit *field = dialog->findChild<QLineEdit *>("removeDeviceField");
    QCOMPARE(field->text(), QString());
    QCOMPARE(field->echoMode(), QLineEdit::Normal);
    QVERIFY(dialog->findChild<QPushButton *>("removeDeviceCancel")->text() == u"Cancelar");

    ConsoleCapture console;
    QTest::keyClicks(field, typed);
    QPushButton *confirm = dialog->findChild<QPushButton *>("removeDeviceConfirm");
    QCOMPARE(confirm->text(), QStringLiteral("Confirmar"));
    QTest::mouseClick(confirm, Qt::LeftButton);

    if (accepted) {
        QVERIFY(!host.dialog());
        QTRY_COMPARE(host.requestsTo(m_server, "/remove_devices").size(), 1);
        const RecordedRequest removal = host.requestsTo(m_server, "/remove_devices").first();
        QCOMPARE(removal.body, QByteArray(R"({"device_id":")" + host.partnumber.toUtf8() +
                                          R"(","userDeviceData":"key-1"})"));
        QCOMPARE(removal.header("x-access-token"), kToken.toUtf8());
        // The card stays and keeps refreshing until the dashboard drops it.
        QVERIFY(host.card);
        QVERIFY(host.timer()->isActive());
        QTest::qWait(200); // the removal's answer
        QVERIFY(console.lines().isEmpty());
    } else {
        QCOMPARE(console.lines(),
                 QStringList{"Entrada incorrecta. Introduce DELETE para confirmar."});
        QCOMPARE(host.dialog(), dialog.data());
        QVERIFY(dialog->isVisible());
        QCOMPARE(field->text(), typed);
        // Said under the field, until the text changes.
        const auto *refusal = dialog->findChild<QLabel *>("removeDeviceRefusal");
        QVERIFY(refusal && refusal->isVisible());
        QCOMPARE(refusal->text(),
                 QStringLiteral("Entrada incorrecta. Introduce DELETE para confirmar."));
        QTest::keyClick(field, Qt::Key_X);
        QVERIFY(!refusal->isVisible());
        QTest::qWait(200);
        QVERIFY(host.requestsTo(m_server, "/remove_devices").isEmpty());
    }
}

// The right word is typed before cancelling. Had the second dialog kept it, the click on confirm
// would remove the device; the message about a wrong entry proves that the field really was empty.
void TestSonometroWidget::cancelledDialogReopensEmpty() {
    Host host;
    ModalDialog *first = host.openDialog();
    QTest::keyClicks(first->findChild<QLineEdit *>("removeDeviceField"), "DELETE");
    QTest::mouseClick(first->findChild<QPushButton *>("removeDeviceCancel"), Qt::LeftButton);
    QVERIFY(!host.dialog());

    ModalDialog *second = host.openDialog();
    QVERIFY(second);
    QCOMPARE(second->findChild<QLineEdit *>("removeDeviceField")->text(), QString());
    ConsoleCapture console;
    QTest::mouseClick(second->findChild<QPushButton *>("removeDeviceConfirm"), Qt::LeftButton);
    QCOMPARE(console.lines(), QStringList{"Entrada incorrecta. Introduce DELETE para confirmar."});
    QVERIFY(host.dialog());
    QTest::qWait(200);
    QVERIFY(host.requestsTo(m_server, "/remove_devices").isEmpty());
}

void TestSonometroWidget::clickOutsideClosesDialog() {
    Host host;
    ModalDialog *dialog = host.openDialog();
    QTest::keyClicks(dialog->findChild<QLineEdit *>("removeDeviceField"), "DELETE");
    // The click goes to the dialog widget itself near its corner, not to one of its children.
    // DELETE is already typed, so closing this way must not count as confirming.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!host.dialog());
    QTest::qWait(200);
    QVERIFY(host.requestsTo(m_server, "/remove_devices").isEmpty());
}

void TestSonometroWidget::failedRemovalIsReported() {
    // Set in both places, as in init. The readings keep their good answer, so the one error line
    // expected below belongs to the removal.
    m_server.setAnswer("/remove_devices", ScriptedAnswer::json("no es JSON", 500));
    m_answers["/remove_devices"] = ScriptedAnswer::json("no es JSON", 500);
    Host host;
    ModalDialog *dialog = host.openDialog();
    QTest::keyClicks(dialog->findChild<QLineEdit *>("removeDeviceField"), "DELETE");
    ConsoleCapture console;
    QTest::mouseClick(dialog->findChild<QPushButton *>("removeDeviceConfirm"), Qt::LeftButton);
    QTRY_COMPARE(console.lines().size(), 1);
    QVERIFY(console.lines().first().startsWith(u"Unhandled error: "));
    // A failed removal leaves the card on the page.
    QVERIFY(host.card);
}

void TestSonometroWidget::moreInformationOpensTheScreen() {
    Host host;
    QTest::mouseClick(host.card->findChild<QPushButton *>("sonometroMoreButton"), Qt::LeftButton);
    // The page pushed by Host and the new screen on top of it.
    QCOMPARE(host.navigator.depth(), 2);
    auto *screen = qobject_cast<SonometroScreen *>(host.navigator.top());
    QVERIFY(screen);
    // The card stays beneath and keeps refreshing.
    QVERIFY(host.card);
    QVERIFY(host.timer()->isActive());
}

void TestSonometroWidget::noRequestAfterTheCardIsGone() {
    ScriptedAnswer slow = ScriptedAnswer::json(readings({"70"}));
    slow.delayMs = 300;
    // Declared before the Host, so it captures for the card's whole life.
    ConsoleCapture console;
    Host host;
    scriptReadings(host, {}, slow);
    QPointer<QTimer> timer = host.timer();
    // Once the server has the request, its answer is still 300 ms away, so the card is deleted in
    // between.
    QTRY_COMPARE(host.requestsTo(m_server, "/get_data").size(), 1);

    // The dashboard drops the card while its request is under way.
    delete host.card;
    QVERIFY(!timer);   // the timer went with it
    QTest::qWait(900); // the slow answer arrives and is dropped
    QCOMPARE(host.requestsTo(m_server, "/get_data").size(), 1);
    // An answer that finds its card gone is not reported as an error.
    QVERIFY(console.lines().isEmpty());

    // Leaving the page stops the timers of the cards on it at once.
    Host other;
    QPointer<QTimer> otherTimer = other.timer();
    other.navigator.replaceAll(new QWidget);
    // The timer may already be destroyed or may only be stopped; either will do. The card itself
    // may go later, so that is waited for.
    QVERIFY(!otherTimer || !otherTimer->isActive());
    QTRY_VERIFY(!other.card);
}

void TestSonometroWidget::assistiveTechnologyTellsCardsApart() {
    Host host;
    host.holdTimer();
    scriptReadings(host, {ScriptedAnswer::json(readings({"47.256"}))},
                   ScriptedAnswer::json(readings({"61"})));
    QTRY_COMPARE(host.text(), host.cardText("47.26"));
    const QString serial = host.partnumber;
    // A null name stands for the card itself. The result is null if no such child exists, and the
    // caller checks it.
    const auto accessible = [&](const char *objectName) {
        QObject *object = objectName ? host.card->findChild<QObject *>(QLatin1String(objectName))
                                     : host.card.data();
        return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    };

    // Every card shows the same labels; the names carry the serial number.
    const struct {
        const char *objectName;
        QAccessible::Role role;
        QString name;
    } nodes[] = {
        {nullptr, QAccessible::Grouping, QStringLiteral("Sonometro ") + serial},
        {"sonometroText", QAccessible::StaticText, QStringLiteral("Valor actual ") + serial},
        {"sonometroMoreButton", QAccessible::Button, QStringLiteral("Mas Información ") + serial},
        {"sonometroRemoveButton", QAccessible::Button, QStringLiteral("Eliminar ") + serial},
    };
    for (const auto &node : nodes) {
        QAccessibleInterface *interface = accessible(node.objectName);
        QVERIFY(interface);
        QCOMPARE(interface->role(), node.role);
        QCOMPARE(interface->text(QAccessible::Name), node.name);
    }
    QCOMPARE(accessible(nullptr)->text(QAccessible::Description),
             QStringLiteral("Dueño: ") + kOwner);

    // The level is the value of its text, and a new reading changes the value, not the name.
    QAccessibleInterface *level = accessible("sonometroText");
    QVERIFY(level->valueInterface());
    // The value is the reading as received, 47.256, not the rounded 47.26 of the text.
    QCOMPARE(level->valueInterface()->currentValue().toDouble(), 47.256);
    host.tick();
    QTRY_COMPARE(host.text(), host.cardText("61.00"));
    QCOMPARE(level->valueInterface()->currentValue().toDouble(), 61.0);
    QCOMPARE(level->text(QAccessible::Name), QStringLiteral("Valor actual ") + serial);

    // The removal dialog says which device it removes.
    ModalDialog *dialog = host.openDialog();
    QVERIFY(dialog);
    QCOMPARE(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name),
             QStringLiteral("Eliminar dispositivo ") + serial);
}

// A name and place of the user's: shown literally on one line above the card's text, cut to fit
// the tile; the serial number stays in the text; and the names for assistive technology still
// tell two cards of the same name apart.
void TestSonometroWidget::namesShowAsTyped_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown"); // before it is cut to the tile's width
    QTest::newRow("plain") << "Obra Norte"
                           << "Obra Norte";
    QTest::newRow("markup") << "<b>Obra</b><img src=/etc/x>"
                            << "<b>Obra</b><img src=/etc/x>";
    QTest::newRow("an ampersand") << "Bar & Co"
                                  << "Bar & Co";
    // At most 40 characters of a name are kept, however many are typed.
    QTest::newRow("10,000 characters") << QString(10000, u'W') << QString(40, u'W');
    // The override character is dropped, so the letters after it keep their order.
    QTest::newRow("right-to-left override") << QStringLiteral("\u202eObra") << "Obra";
    // Only the mark goes; the Hebrew letters are ordinary text and stay.
    QTest::newRow("right-to-left mark and letters")
        << QStringLiteral("\u200f\u05e9\u05dc\u05d5\u05dd")
        << QStringLiteral("\u05e9\u05dc\u05d5\u05dd");
    // The line break between the words becomes one space, while the tab and the escape character
    // at the end leave nothing.
    QTest::newRow("control characters") << "Obra\nNorte\t\x1b"
                                        << "Obra Norte";
    QTest::newRow("only spaces") << "   "
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSonometroWidget::namesShowAsTyped() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    // The names are shared by the whole process, so they are pointed at a file in a new temporary
    // directory for each row.
    MeterNames::instance().useStoreFile(dir.filePath(QStringLiteral("names.ini")));
    Host first;
    Host second;
    first.holdTimer();
    second.holdTimer();
    // Named once the cards are shown: they follow.
    for (const Host *host : {&first, &second})
        MeterNames::instance().set(host->partnumber, {typed, typed});
    for (const Host *host : {&first, &second}) {
        auto *name = host->card->findChild<QLabel *>("sonometroName");
        auto *place = host->card->findChild<QLabel *>("sonometroPlace");
        // Both labels exist even without a name; they are then hidden rather than missing.
        QVERIFY(name && place);
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(name->isVisible(), !shown.isEmpty());
        // Cut with an ellipsis where it does not fit the tile; then the tooltip holds it whole.
        QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->width());
        // Measured in the label's own font, since whether a name fits depends on it. A name that
        // fits needs no tooltip.
        if (name->fontMetrics().horizontalAdvance(shown) <= name->width()) {
            QCOMPARE(name->text(), shown);
            QCOMPARE(name->toolTip(), QString());
        } else {
            QVERIFY2(name->text().endsWith(QChar(0x2026)), qPrintable(name->text()));
            // The tooltip holds the cleaned name: for the 10,000 letters typed, the 40 that are
            // kept.
            QCOMPARE(name->toolTip(), shown);
        }
        QCOMPARE(place->isVisible(), !shown.isEmpty());
        QVERIFY(host->text().endsWith(QStringLiteral("\nID: ") + host->partnumber));
    }
    // The expected ending of an accessible name: "Obra Norte (SN-7)" for a named device and just
    // "SN-7" for one without a name.
    const auto label = [&shown](const Host &host) {
        return shown.isEmpty() ? host.partnumber
                               : shown + QStringLiteral(" (") + host.partnumber + u')';
    };
    QStringList names;
    for (const Host *host : {&first, &second}) {
        QCOMPARE(host->card->accessibleName(), QStringLiteral("Sonometro ") + label(*host));
        QCOMPARE(host->card->findChild<QPushButton *>("sonometroRemoveButton")->accessibleName(),
                 QStringLiteral("Eliminar ") + label(*host));
        names << host->card->accessibleName();
    }
    // Both cards were given the same name, so only the serial number can make these differ.
    QVERIFY(names[0] != names[1]);
    // The place has room for more.
    const QString place = MeterNames::clean(typed, MeterNames::kMaxPlaceLength);
    if (!place.isEmpty())
        QVERIFY(first.card->accessibleDescription().endsWith(QStringLiteral("; lugar: ") + place));
    // Done while the temporary directory still exists; it is removed when the function returns.
    MeterNames::instance().useStoreFile({});
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it.
QTEST_MAIN(TestSonometroWidget)
#include "tst_sonometro_widget.moc"
