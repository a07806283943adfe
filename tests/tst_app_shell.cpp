/*
 * Drives a screen stack and a modal dialog through real widgets and simulated clicks and keys.
 * Each test builds its own Navigator or window as a local, so no state passes from one to the
 * next. A slot ending in _data fills a table, and its namesake without the suffix runs once per
 * row. Widgets that go away later are watched through QPointer and polled with QTRY_VERIFY, which
 * runs the event loop; effects due at once are checked with plain QVERIFY or QCOMPARE.
 */
#include "app/modal_dialog.h"
#include "app/navigator.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestAppShell : public QObject {
    Q_OBJECT

private slots:
    void pushPopAndReplace();
    void namedRoutesBuildAFreshScreen();
    void removedScreenStopsItsTimersAtOnce();
    void dialogClosesOnClickOutsideOnly_data();
    void dialogClosesOnClickOutsideOnly();
    void dialogClosesOnEscapeAndOnce();
    void inputIsGivenBackAsItWas_data();
    void inputIsGivenBackAsItWas();
};

void TestAppShell::pushPopAndReplace() {
    Navigator navigator;
    auto *first = new QLabel("first");
    auto *second = new QLabel("second");
    navigator.push(first);
    navigator.push(second);
    QCOMPARE(navigator.depth(), 2);
    QCOMPARE(navigator.top(), second);
    QCOMPARE(Navigator::of(second), &navigator);

    QPointer<QWidget> popped = second;
    navigator.pop();
    QCOMPARE(navigator.top(), first);
    QTRY_VERIFY(popped.isNull());

    navigator.pop(); // the last screen stays
    QCOMPARE(navigator.depth(), 1);

    QPointer<QWidget> old = first;
    auto *fresh = new QLabel("fresh");
    navigator.replaceAll(fresh);
    QCOMPARE(navigator.depth(), 1);
    QCOMPARE(navigator.top(), fresh);
    QTRY_VERIFY(old.isNull());
}

void TestAppShell::namedRoutesBuildAFreshScreen() {
    Navigator navigator;
    int built = 0;
    navigator.addRoute("page", [&] {
        ++built;
        return new QLabel;
    });
    QVERIFY(!navigator.pushNamed("missing"));
    QVERIFY(navigator.pushNamed("page"));
    QWidget *firstBuilt = navigator.top();
    QVERIFY(navigator.pushNamed("page"));
    // Two successful pushes run the factory twice; the failed "missing" lookup adds nothing.
    QCOMPARE(built, 2);
    // Comparing addresses is sound only while the first page is still alive on the stack, as a
    // freed address could be reused.
    QVERIFY(navigator.top() != firstBuilt);
}

void TestAppShell::removedScreenStopsItsTimersAtOnce() {
    Navigator navigator;
    navigator.push(new QLabel);
    auto *screen = new QWidget;
    auto *timer = new QTimer(screen);
    // The timer is a child of the screen, so reading it after pop() relies on the screen outliving
    // that call.
    timer->start(1000);
    navigator.push(screen);
    navigator.pop();
    QVERIFY(!timer->isActive()); // stopped before the deferred deletion
}

void TestAppShell::dialogClosesOnClickOutsideOnly_data() {
    QTest::addColumn<bool>("outside");
    QTest::newRow("click on the barrier") << true;
    QTest::newRow("click on the card") << false;
}

void TestAppShell::dialogClosesOnClickOutsideOnly() {
    QFETCH(bool, outside);
    QWidget window;
    window.resize(800, 600);
    auto *beneath = new QPushButton("beneath", &window);
    // The button spans x 0 to 99 and y 0 to 39, so the click at (20, 20) falls over it.
    beneath->setGeometry(0, 0, 100, 40);
    int beneathClicks = 0;
    connect(beneath, &QPushButton::clicked, [&] { ++beneathClicks; });
    window.show();

    QPointer<ModalDialog> dialog = ModalDialog::showMessage(beneath, "Título", "Texto", "Aceptar");
    QSignalSpy dismissed(dialog.data(), &ModalDialog::dismissed);
    QVERIFY(dialog->geometry().contains(QPoint(20, 20)));
    // The click position is in dialog coordinates, which fits the card's geometry only while the
    // card is a direct child of the dialog.
    const QPoint where = outside ? QPoint(20, 20) : dialog->card()->geometry().center();
    QTest::mouseClick(dialog, Qt::LeftButton, {}, where);
    QCOMPARE(dismissed.size(), outside ? 1 : 0);
    QCOMPARE(beneathClicks, 0); // the barrier takes the click
    if (outside)
        QTRY_VERIFY(dialog.isNull());
    else
        QVERIFY(dialog->isVisible());
}

void TestAppShell::dialogClosesOnEscapeAndOnce() {
    QWidget window;
    window.resize(800, 600);
    window.show();
    QPointer<ModalDialog> dialog = ModalDialog::showMessage(&window, "T", "X", "Aceptar");
    QSignalSpy dismissed(dialog.data(), &ModalDialog::dismissed);
    auto *button = dialog->findChild<QPushButton *>("dialogButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Aceptar"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Escape has already dismissed the dialog, but it must still exist here; this second call must
    // not emit again.
    dialog->dismiss();
    QCOMPARE(dismissed.size(), 1);
    QTRY_VERIFY(dialog.isNull());
}

void TestAppShell::inputIsGivenBackAsItWas_data() {
    QTest::addColumn<bool>("deleted"); // deleted outright rather than closed
    QTest::newRow("closed") << false;
    QTest::newRow("deleted") << true;
}

void TestAppShell::inputIsGivenBackAsItWas() {
    QFETCH(bool, deleted);
    QWidget window;
    window.resize(800, 600);
    auto *usable = new QPushButton("usable", &window);
    auto *disabled = new QPushButton("disabled by the application", &window);
    disabled->setEnabled(false);
    window.show();

    QPointer<ModalDialog> dialog = ModalDialog::showMessage(usable, "T", "X", "Aceptar");
    QVERIFY(!usable->isEnabled());
    // A widget with a disabled ancestor counts as disabled, so this also shows the dialog sits
    // outside whatever was disabled.
    QVERIFY(dialog->isEnabled());
    if (deleted)
        delete dialog;
    else
        dialog->dismiss();
    QTRY_VERIFY(usable->isEnabled());
    // Enabling every widget on close would fail here: this button was disabled before the dialog
    // opened.
    QVERIFY(!disabled->isEnabled());
}

// Supplies main() with a QApplication, which widgets need; the moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
