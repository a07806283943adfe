/*
 * Checks what the application sets up around its screens: window size, title and icon, application
 * name, Spanish locale and dialog texts, bundled fonts, the first screen, and a signin screen that
 * starts blank each time. initTestCase() applies the process-wide setup once, and the name, locale
 * and dialog tests read what it left behind. Tests that need a window build their own MyApp on the
 * stack, so no window state passes from one to the next.
 */
#include "app/assets.h"
#include "app/my_app.h"
#include "app/navigator.h"
#include "screen_driver.h"
#include "screens/login.h"
#include "velmora_version.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <QToolButton>

using namespace ScreenDriver;

class TestMyApp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void windowTitleAndFixedSize();
    void applicationNameAndLocale();
    void windowIconAtEverySize();
    void startsOnAnEmptyLoginScreen();
    void qtDialogTextsAreSpanish_data();
    void qtDialogTextsAreSpanish();
    void signinPushedAgainStartsEmpty();
    void bundledFontsLoad();
};

void TestMyApp::initTestCase() {
    // The test runs with an English system language (LANG=en_US.UTF-8).
    setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
}

void TestMyApp::windowTitleAndFixedSize() {
    MyApp app;
    applyWindowSettings(app);
    app.show();
    // Waits until the window system shows the window, so the sizes read below are not those of a
    // window still being placed.
    QVERIFY(QTest::qWaitForWindowExposed(&app));

    QCOMPARE(app.windowTitle(), QStringLiteral("Velmora Dashboard"));
    QCOMPARE(app.minimumSize(), QSize(1300, 800));
    QCOMPARE(app.maximumSize(), QSize(1300, 800));
    QCOMPARE(app.size(), QSize(1300, 800));
    // Larger both ways, smaller both ways, and wrong in height alone. With equal minimum and
    // maximum sizes, each resize is clamped back to 1300 by 800.
    for (const QSize attempt : {QSize(1600, 1000), QSize(640, 480), QSize(1300, 600)}) {
        app.resize(attempt);
        QCOMPARE(app.size(), QSize(1300, 800));
    }
}

void TestMyApp::applicationNameAndLocale() {
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Velmora"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(VELMORA_VERSION));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("example.velmora.Dashboard"));
    // A default-constructed QLocale is the application's default, not the system's. The system is
    // English here, so Spanish can only come from the setup.
    QCOMPARE(QLocale().language(), QLocale::Spanish);
}

// The window's icon, as a task bar or window list asks for it, at each size drawn for it.
void TestMyApp::windowIconAtEverySize() {
    MyApp app;
    const QIcon icon = app.windowIcon();
    QVERIFY(!icon.isNull());
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        // QIcon returns a smaller pixmap when it has no image large enough, so an exact size shows
        // that the icon covers this one.
        QCOMPARE(pixmap.size(), QSize(size, size));
        // The teal of the logo's square, on its middle row between its left edge and first bar.
        const QColor teal = pixmap.toImage().pixelColor(size * 24 / 256, size / 2);
        // The column scales from 24 in a 256-pixel drawing and is cut to a whole number: at 256
        // the point is (24, 128), at 16 it is (1, 8).
        QCOMPARE(teal.name(), QStringLiteral("#00897b"));
    }
}

void TestMyApp::startsOnAnEmptyLoginScreen() {
    MyApp app;
    // The window was never shown, so the login screen is already put on the stack by the
    // constructor.
    QCOMPARE(app.navigator()->depth(), 1);
    QVERIFY(qobject_cast<LoginScreen *>(app.navigator()->top()));
    QCOMPARE(app.findChild<QLineEdit *>(QStringLiteral("userNameField"))->text(), QString());
    QCOMPARE(app.findChild<QLineEdit *>(QStringLiteral("passwordField"))->text(), QString());
}

void TestMyApp::qtDialogTextsAreSpanish_data() {
    // The button travels as an int because the test turns it into two enum types,
    // QDialogButtonBox's and QMessageBox's, which use the same values.
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("OK") << int(QDialogButtonBox::Ok) << "Aceptar";
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << "Cancelar";
    QTest::newRow("Close") << int(QDialogButtonBox::Close) << "Cerrar";
    QTest::newRow("Yes") << int(QDialogButtonBox::Yes) << "Sí";
    QTest::newRow("No") << int(QDialogButtonBox::No) << "No";
}

void TestMyApp::qtDialogTextsAreSpanish() {
    QFETCH(int, button);
    QFETCH(QString, text);
    const auto which = QDialogButtonBox::StandardButton(button);
    QDialogButtonBox box(which);
    QString shown = box.button(which)->text();
    // Drops the keyboard shortcut marker, so "&Aceptar" and "Aceptar" both match.
    QCOMPARE(shown.remove(u'&'), text);

    QMessageBox message;
    message.setStandardButtons(QMessageBox::StandardButtons(button));
    shown = message.button(QMessageBox::StandardButton(button))->text();
    QCOMPARE(shown.remove(u'&'), text);
}

void TestMyApp::signinPushedAgainStartsEmpty() {
    MyApp app;
    app.show();
    Navigator *navigator = app.navigator();
    // The second round is the real test: a signin screen kept from the first would still show its
    // texts and date.
    for (int round = 0; round < 2; ++round) {
        click(app.findChild<QPushButton *>(QStringLiteral("signinLink")));
        QCOMPARE(navigator->depth(), 2);
        QWidget *signin = navigator->top();
        const auto fields = signin->findChildren<QLineEdit *>();
        // Searched from the signin screen, not the window, so the two login fields beneath are not
        // counted.
        QCOMPARE(fields.size(), 5);
        for (QLineEdit *field : fields) {
            QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
            // Fills every field, so that each one would give itself away if it came back in the
            // next round.
            type(field, QStringLiteral("x%1").arg(round));
        }
        auto *birth = signin->findChild<QPushButton *>(QStringLiteral("birthDateButton"));
        // The date is held by a button, not a line edit, so its prompt text is what stands for
        // empty.
        QCOMPARE(birth->text(), QStringLiteral("Seleccionar Fecha de Nacimiento"));
        click(birth);
        ModalDialog *picker = openPicker(&app);
        QVERIFY(picker);
        pickerCalendar(picker)->setSelectedDate(QDate(1990, 3, 5));
        click(pickerButton(picker, QDialogButtonBox::Ok));
        // The day has no leading zero, and the month is its Spanish name with a capital.
        QCOMPARE(birth->text(), QStringLiteral("5/Marzo/1990"));

        click(signin->findChild<QToolButton *>(QStringLiteral("backButton")));
        QCOMPARE(navigator->depth(), 1);
        // Carries out pending deletions now, so a popped screen waiting in deleteLater() cannot be
        // found by name in the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The families the screens ask for come from the fonts built in, on every platform (Windows
// loads TrueType and OpenType, not WOFF).
void TestMyApp::bundledFontsLoad() {
    QCOMPARE(Assets::loadFonts(), QStringList());
    const QStringList available = QFontDatabase::families();
    for (const QString &name :
         {QStringLiteral("Velmora"), QStringLiteral("Quantico"), QStringLiteral("Space")}) {
        // Gives the substitute registered for the name, or the name itself if there is none, so
        // both ways of providing a family are covered.
        const QString family = QFont::substitute(name);
        QVERIFY2(available.contains(family, Qt::CaseInsensitive),
                 qPrintable(name + QStringLiteral(" as ") + family));
    }
}

// Creates a QApplication, which the windows and dialogs here need; the .moc include is required
// because the test class is defined in this .cpp.
QTEST_MAIN(TestMyApp)
#include "tst_my_app.moc"
