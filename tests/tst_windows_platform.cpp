// Windows only: the client's own ways to the desktop, through the system rather than Qt: the
// system's save dialog for a report and the shell's web browser.

#include "app/platform.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "https_test_server.h"
#include "native_windows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <windows.h>

namespace {
const QString kDialogTitle = QStringLiteral("Please select an output file:");
constexpr int kDialogMs = 30000;

QByteArray reportBytes() {
    QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    for (int i = 0; i < 4096; ++i)
        pdf += char(i % 256);
    return pdf + "\n%%EOF\n";
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestWindowsPlatform : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void reportGoesWhereTheSystemDialogSays_data();
    void reportGoesWhereTheSystemDialogSays();
    void browserOpensThroughTheShell();

private:
    HttpsTestServer m_server;
    QTemporaryDir m_dir;
};

void TestWindowsPlatform::initTestCase() {
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    AppSettings::current().serviceBase = m_server.baseUrl();
    QVERIFY(m_dir.isValid());
    Platform::installDesktop();
    Platform::setSavePathAsker({}); // the real one: the system's dialog
}

void TestWindowsPlatform::reportGoesWhereTheSystemDialogSays_data() {
    QTest::addColumn<bool>("choose");
    QTest::newRow("a path chosen") << true;
    QTest::newRow("cancelled") << false;
}

// The report's whole road on Windows: the answer, then the system's save dialog with the title,
// name and filter of the report, open on a thread of its own while the window goes on taking
// keys and timer ticks, then the file where the user said, or nothing when they cancelled.
void TestWindowsPlatform::reportGoesWhereTheSystemDialogSays() {
    QFETCH(bool, choose);
    const QString target = QDir::toNativeSeparators(m_dir.filePath(
        choose ? QStringLiteral("reporte de prueba.pdf") : QStringLiteral("nunca.pdf")));
    QFile::remove(target);
    m_server.setAnswer("/get_report_data",
                       ScriptedAnswer::json(reportBytes(), 200, "application/pdf"));

    QWidget window;
    auto *field = new QLineEdit(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    field->setFocus();
    int ticks = 0;
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&ticks] { ++ticks; });
    refresh.start(20);

    ConsoleCapture console;
    bool finished = false;
    ApiRest().generarReporteApi(QDateTime(QDate(2025, 1, 3), QTime(0, 0)),
                                QStringLiteral("VSM-1001"), QStringLiteral("token"),
                                [&finished](const ReportOutcome &) { finished = true; });

    QList<void *> dialogs;
    QTRY_VERIFY_WITH_TIMEOUT(!(dialogs = NativeWindows::windowsTitled(kDialogTitle)).isEmpty(),
                             kDialogMs);
    QCOMPARE(dialogs.size(), 1);
    void *dialog = dialogs.constFirst();
    void *name = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((name = NativeWindows::childWithText(dialog, QStringLiteral("Edit"),
                                                                  QStringLiteral("reporte.pdf"))),
                             kDialogMs);
    QStringList filters;
    const QList<void *> boxes = NativeWindows::childrenOfClass(dialog, QStringLiteral("ComboBox"));
    for (void *box : boxes)
        filters << NativeWindows::comboBoxChoice(box);
    QVERIFY2(filters.contains(QStringLiteral("All Files (*.*)")), qPrintable(filters.join(u'|')));

    // The application goes on while the dialog is open: it is modal to nothing.
    QVERIFY(!finished);
    const int ticksBefore = ticks;
    QTRY_VERIFY(ticks >= ticksBefore + 5);
    QVERIFY(!QApplication::activeModalWidget());
    QTest::keyClick(field, 'x');
    QCOMPARE(field->text(), QStringLiteral("x"));

    if (choose) {
        NativeWindows::setText(name, target);
        NativeWindows::pressButton(dialog, IDOK);
    } else {
        NativeWindows::pressButton(dialog, IDCANCEL);
    }
    QTRY_VERIFY_WITH_TIMEOUT(finished, kDialogMs);
    QTRY_VERIFY(NativeWindows::windowsTitled(kDialogTitle).isEmpty());
    if (choose) {
        QCOMPARE(readAll(target), reportBytes());
        QVERIFY(console.lines().contains(QStringLiteral("Archivo guardado en: ") + target));
    } else {
        QVERIFY(!QFile::exists(target));
        QVERIFY(console.lines().contains(
            QStringLiteral("No se seleccionó ninguna ubicación de descarga.")));
    }
}

// Qt hands an address to the shell (ShellExecute). Under Wine the shell passes it on to the
// programs named in Wine's browser setting: a script here, which writes down what it was given.
void TestWindowsPlatform::browserOpensThroughTheShell() {
    if (!NativeWindows::wineVersion())
        QSKIP("This would open a real browser: it runs under Wine only.");
    const QString opened = NativeWindows::unixPath(m_dir.filePath(QStringLiteral("opened.txt")));
    QVERIFY(!opened.isEmpty());

    const QString key = QStringLiteral("Software\\Wine\\WineBrowser");
    const QString name = QStringLiteral("Browsers");
    const std::optional<QString> previous = NativeWindows::userRegistryValue(key, name);
    QVERIFY(NativeWindows::setUserRegistryValue(
        key, name, QStringLiteral("/bin/sh -c \"printf '%s' \\\"$0\\\" > '%1'\"").arg(opened)));
    const auto restore =
        qScopeGuard([&] { NativeWindows::setUserRegistryValue(key, name, previous); });

    const QUrl url(
        QStringLiteral("https://www.velmora.example/maps/search/?api=1&query=19.43,-99.13"));
    QVERIFY(Platform::openUrl(url));
    const QString openedWindows = m_dir.filePath(QStringLiteral("opened.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(openedWindows), url.toEncoded(), kDialogMs);
}

QTEST_MAIN(TestWindowsPlatform)
#include "tst_windows_platform.moc"
