#include "app/platform.h"
#include "base/protocol/service_status.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "https_test_server.h"
#include "peak_memory.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {
// Missing and empty files look the same here, so a test that expects an empty file has to check
// separately that it exists.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &contents) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// A small binary document: a PDF header and bytes that are not UTF-8.
QByteArray pdfBytes() {
    QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    // 600 bytes run through all 256 values more than twice, zero included, so text decoding,
    // line-end conversion or stopping at a NUL would alter the file. With header and trailer the
    // document has 622 bytes.
    for (int i = 0; i < 600; ++i)
        pdf += char(i % 256);
    pdf += "\n%%EOF\n";
    return pdf;
}
} // namespace

class TestReportDownload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestCarriesTheDayAndToken();
    void answers_data();
    void answers();
    void cancellingSavesNothing();
    void replacesAnExistingFileCompletely();
    void pdfIsWrittenByteForByte();
    void largeReportStreamsIntoItsFile();
    void answerThatIsNotTheReportSavesNothing_data();
    void answerThatIsNotTheReportSavesNothing();
    void writeFailureKeepsTheEarlierFile();
    void serviceDownSaysSo();
    void unwritablePlaceSaysWhy_data();
    void unwritablePlaceSaysWhy();
    void saveDialogHoldsNothingUp();

private:
    // Runs one download and waits for it to end.
    ReportOutcome download(const QDateTime &day = QDateTime(QDate(2025, 1, 3), QTime(0, 0)));

    // The temporary files of downloads still running: none once a download has ended.
    QStringList temporaryFiles() const;

    // One server and one folder serve the whole run, so init() has to clear the recorded requests
    // and the target file between tests.
    HttpsTestServer m_server;
    QTemporaryDir m_dir;
    // Empty stands for a cancelled dialog.
    std::optional<QString> m_chosenPath; // what the save dialog answers
    int m_dialogs = 0;
    Platform::SavePathAsker m_previousAsker;
};

void TestReportDownload::initTestCase() {
    // The downloads go over TLS, so the test's certificate authority has to be trusted before the
    // first request. The service address is set once the server is listening.
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    AppSettings::current().serviceBase = m_server.baseUrl();
    QVERIFY(m_dir.isValid());
    // The downloads' temporary files go where the test sees them.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("tmp")));
    // On Unix, Qt takes its temporary folder from TMPDIR. As "tmp" is a folder, listings of m_dir
    // that ask for files only do not include it.
    qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
}

QStringList TestReportDownload::temporaryFiles() const {
    return QDir(m_dir.filePath(QStringLiteral("tmp"))).entryList(QDir::Files);
}

void TestReportDownload::init() {
    m_server.clearRequests();
    m_chosenPath = m_dir.filePath(QStringLiteral("reporte.pdf"));
    QFile::remove(*m_chosenPath);
    m_dialogs = 0;
    // The setter returns the function it replaces, which is kept for cleanup(). The new one
    // captures this, so it must be taken out again before the test object goes.
    m_previousAsker = Platform::setSavePathAsker(
        [this](const Platform::SaveDialogOptions &o, const Platform::SavePathAnswer &answered) {
            ++m_dialogs;
            const bool rightSettings = o.title == QLatin1String("Please select an output file:") &&
                                       o.proposedName == QLatin1String("reporte.pdf") &&
                                       o.filter == QLatin1String("All Files (*.*)");
            // Wrong dialog settings: the test sees no file.
            answered(rightSettings ? m_chosenPath : std::nullopt);
        });
}

void TestReportDownload::cleanup() {
    Platform::setSavePathAsker(std::move(m_previousAsker));
}

ReportOutcome TestReportDownload::download(const QDateTime &day) {
    std::optional<ReportOutcome> finished;
    ApiRest().generarReporteApi(day, QStringLiteral("SN-1"), QStringLiteral("tok"),
                                [&](const ReportOutcome &outcome) { finished = outcome; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(finished.has_value(), 15000); }();
    return finished.value_or(ReportOutcome{});
}

void TestReportDownload::requestCarriesTheDayAndToken() {
    m_server.setAnswer("/get_report_data", ScriptedAnswer::json("", 404));
    download(QDateTime(QDate(2025, 1, 3), QTime(0, 0)));
    // Exactly one request: an error status is not tried again.
    QCOMPARE(m_server.requests().size(), 1);
    const RecordedRequest request = m_server.requests().constFirst();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/get_report_data"));
    // The whole body is compared, so the order of the keys, the spacing and the milliseconds in
    // the date are all fixed here.
    QCOMPARE(request.body, QByteArray(R"({"device_id":"SN-1","fecha":"2025-01-03 00:00:00.000"})"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("x-access-token"), QByteArray("tok"));
}

void TestReportDownload::answers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines"); // a line ending in "*" is matched as a prefix
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<bool>("fileWritten");
    QTest::addColumn<QByteArray>("fileContents");

    QTest::newRow("404: only the error line")
        << 404 << QByteArray("application/json") << QByteArray(R"({"message":"no"})")
        << QStringList{"Error al realizar la solicitud: *"} << 0 << false << QByteArray();
    // A 2xx status other than 200 takes a different path from a 404: the status line is printed
    // first, and the error line names the code in place of a request error.
    QTest::newRow("204: status line, then the error line")
        << 204 << QByteArray() << QByteArray()
        << QStringList{"Status Code: 204", "Error en la solicitud. Código: 204"} << 0 << false
        << QByteArray();
    // An empty body is still text unless the type is JSON, so the dialog is shown and a file of 0
    // bytes is written. The chosen path varies from run to run, so its line is matched by its end.
    QTest::newRow("200, empty non-JSON body: an empty file")
        << 200 << QByteArray("application/octet-stream") << QByteArray()
        << QStringList{"Status Code: 200", "Solicitud exitosa.", "Tipo de respuesta: texto",
                       "Respuesta: ",      "*reporte.pdf",       "Archivo guardado en: *"}
        << 1 << true << QByteArray();
    // The kind of answer matters only when it is written: the path has already been asked for and
    // printed when the object is refused.
    QTest::newRow("200, JSON object: dialog shown, error, no file")
        << 200 << QByteArray("application/json") << QByteArray(R"({"a":1})")
        << QStringList{"Status Code: 200",
                       "Solicitud exitosa.",
                       "Tipo de respuesta: objeto JSON",
                       R"(Respuesta: {"a":1})",
                       "*reporte.pdf",
                       "Error al realizar la solicitud: *"}
        << 1 << false << QByteArray();
    // A type ending in +json counts as JSON, so the string is decoded: the quotes go, and the file
    // gets the bare text in UTF-8, where ñ is the two bytes c3 b1.
    QTest::newRow("200, JSON string is text")
        << 200 << QByteArray("application/problem+json") << QByteArray(R"("hola ñ")")
        << QStringList{"Status Code: 200",  "Solicitud exitosa.", "Tipo de respuesta: texto",
                       "Respuesta: hola ñ", "*reporte.pdf",       "Archivo guardado en: *"}
        << 1 << true << QByteArray("hola \xc3\xb1");
    QTest::newRow("200, empty JSON body is nothing: no file")
        << 200 << QByteArray("text/json") << QByteArray()
        << QStringList{"Status Code: 200",
                       "Solicitud exitosa.",
                       "Tipo de respuesta: nada",
                       "Respuesta: null",
                       "*reporte.pdf",
                       "Error al realizar la solicitud: *"}
        << 1 << false << QByteArray();
    // The body is parsed before anything is printed, so a JSON error shows neither the status line
    // nor a dialog.
    QTest::newRow("200, broken JSON: error before any status line")
        << 200 << QByteArray("application/json") << QByteArray("{oops")
        << QStringList{"Error al realizar la solicitud: *"} << 0 << false << QByteArray();
    QTest::newRow("201 with a text body")
        << 201 << QByteArray("text/plain") << QByteArray("creado")
        << QStringList{"Status Code: 201", "Error en la solicitud. Código: 201"} << 0 << false
        << QByteArray();
}

void TestReportDownload::answers() {
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, lines);
    QFETCH(int, dialogs);
    QFETCH(bool, fileWritten);
    QFETCH(QByteArray, fileContents);

    m_server.setAnswer("/get_report_data", ScriptedAnswer::json(body, status, contentType));
    ConsoleCapture console;
    download();

    // Comparing the counts first keeps the index below in range, as a mismatch ends the test here.
    QCOMPARE(console.lines().size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &expected = lines.at(i);
        const QString &got = console.lines().at(i);
        // A "*" at the end means the rest is a prefix, and one at the start means the rest is a
        // suffix: "*reporte.pdf" accepts any path ending in that name.
        if (expected.endsWith(u'*'))
            QVERIFY2(got.startsWith(expected.chopped(1)), qPrintable(got));
        else if (expected.startsWith(u'*'))
            QVERIFY2(got.endsWith(expected.mid(1)), qPrintable(got));
        else
            QCOMPARE(got, expected);
    }
    QCOMPARE(m_dialogs, dialogs);
    QCOMPARE(QFile::exists(*m_chosenPath), fileWritten);
    if (fileWritten)
        QCOMPARE(readAll(*m_chosenPath), fileContents);
    QCOMPARE(temporaryFiles(), QStringList());
}

void TestReportDownload::cancellingSavesNothing() {
    m_server.setAnswer("/get_report_data",
                       ScriptedAnswer::json("contenido", 200, "text/plain; charset=utf-8"));
    // With no path set, the function installed by init() answers as a cancelled dialog would.
    m_chosenPath.reset();
    ConsoleCapture console;
    download();
    QCOMPARE(m_dialogs, 1);
    // The path line reads "null" when nothing was chosen, and the message about it follows as the
    // last line.
    QCOMPARE(console.lines().mid(console.lines().size() - 2),
             (QStringList{"null", "No se seleccionó ninguna ubicación de descarga."}));
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList());
}

void TestReportDownload::replacesAnExistingFileCompletely() {
    // The old file has 10000 bytes and the new report 5, so a save that overwrote without
    // truncating would leave a tail of x's.
    writeFile(*m_chosenPath, QByteArray(10000, 'x'));
    m_server.setAnswer("/get_report_data", ScriptedAnswer::json("nuevo", 200, "text/plain"));
    download();
    QCOMPARE(readAll(*m_chosenPath), QByteArray("nuevo"));
}

void TestReportDownload::pdfIsWrittenByteForByte() {
    const QByteArray pdf = pdfBytes();
    m_server.setAnswer("/get_report_data", ScriptedAnswer::json(pdf, 200, "application/pdf"));
    ConsoleCapture console;
    download();
    QCOMPARE(readAll(*m_chosenPath), pdf);
    const QStringList respuesta = console.lines().filter(QStringLiteral("Respuesta: "));
    QCOMPARE(respuesta.size(), 1);
    // Only the start of the 622 bytes is printed, followed by the full size, so a binary report
    // cannot flood the console.
    QVERIFY2(respuesta.constFirst().size() < 300, qPrintable(respuesta.constFirst()));
    QVERIFY(respuesta.constFirst().startsWith(QStringLiteral("Respuesta: %PDF-1.4")));
    QVERIFY(respuesta.constFirst().endsWith(QStringLiteral("(%1 bytes)").arg(pdf.size())));
}

// A report far larger than what the process holds goes to its file as it arrives, byte for
// byte; only its start is printed.
void TestReportDownload::largeReportStreamsIntoItsFile() {
    // The line is 64 bytes long, so 16 * 1024 of them make exactly 1 MiB and the 96 MiB report is
    // a whole number of such blocks.
    const QByteArray line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+\n";
    constexpr qint64 kSize = 96 * 1024 * 1024;
    ScriptedAnswer large = ScriptedAnswer::json(line, 200, "text/csv; charset=utf-8");
    large.streamBytes = kSize;
    m_server.setAnswer("/get_report_data", large);
    const PeakMemory memory;
    ConsoleCapture console;
    download();

    QCOMPARE(console.lines().constLast(), "Archivo guardado en: " + *m_chosenPath);
    const QStringList respuesta = console.lines().filter(QStringLiteral("Respuesta: "));
    QCOMPARE(respuesta.size(), 1);
    // Four lines are 256 bytes, cut to the first 200: three whole lines and 8 characters of the
    // fourth. The inserted text has no percent sign, so the second arg() finds only its own
    // marker.
    QCOMPARE(respuesta.constFirst(), QStringLiteral("Respuesta: %1… (%2 bytes)")
                                         .arg(QString::fromLatin1(line.repeated(4).left(200)))
                                         .arg(kSize));
    QFile file(*m_chosenPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), kSize);
    // The file is compared block by block, because loading 96 MiB at once would itself break the
    // memory bound checked below.
    const QByteArray block = line.repeated(16 * 1024); // 1 MiB
    for (qint64 at = 0; at < kSize; at += block.size())
        QVERIFY2(file.read(block.size()) == block, qPrintable(QString::number(at)));
    QCOMPARE(temporaryFiles(), QStringList());
    // The bound is checked only where the growth can be measured. At 32 MiB it is a third of the
    // report, so holding the whole answer in memory would exceed it.
    if (const std::optional<double> growth = memory.growthMiB()) {
        qInfo("resident memory grew by at most %.1f MiB", *growth);
        QVERIFY2(*growth < 32, qPrintable(QStringLiteral("%1 MiB").arg(*growth)));
    }
}

// Lets a ScriptedAnswer be stored in a QVariant, which a test table column needs. It has to stand
// at namespace scope, ahead of the code that uses the type in a table.
Q_DECLARE_METATYPE(ScriptedAnswer)

void TestReportDownload::answerThatIsNotTheReportSavesNothing_data() {
    QTest::addColumn<ScriptedAnswer>("answer");
    QTest::addColumn<QString>("error");

    const QByteArray pdf = pdfBytes();
    // The answer breaks off after 100 of the document's 622 bytes, and the expected error names
    // both numbers, so the announced length must be compared with what came.
    ScriptedAnswer cut = ScriptedAnswer::json(pdf, 200, "application/pdf");
    cut.ending = ScriptedAnswer::Ending::Cut;
    cut.bodyBytesSent = 100;
    QTest::newRow("cut short")
        << cut << QStringLiteral("the answer was cut short after 100 of %1 bytes").arg(pdf.size());
    // Copied from the row above, so it also stops after 100 bytes. Only the way the connection
    // ends differs, and the error must be the same.
    ScriptedAnswer reset = cut;
    reset.ending = ScriptedAnswer::Ending::Reset;
    QTest::newRow("reset mid-body")
        << reset
        << QStringLiteral("the answer was cut short after 100 of %1 bytes").arg(pdf.size());
    // Saved as it came, a compressed report would not be the report.
    ScriptedAnswer gzip = ScriptedAnswer::json(qCompress(pdf), 200, "application/pdf");
    // The header alone decides: qCompress() writes zlib data behind a length field, not a gzip
    // file, and the answer is refused without being unpacked.
    gzip.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
    QTest::newRow("compressed")
        << gzip << "the answer's content is encoded (gzip), which the client did not ask for";
    // 2 MiB against the 1 MiB cap set by the test. No length is announced, so the excess can only
    // be found by counting the bytes as they arrive.
    ScriptedAnswer large = ScriptedAnswer::json(QByteArray(1024, 'r'), 200, "text/plain");
    large.streamBytes = 2 * 1024 * 1024;
    large.withoutLength = true;
    QTest::newRow("over the report's cap")
        << large << QStringLiteral("the answer is larger than 1 MiB");
    // Data keeps coming, so a timeout that restarts with each arrival would not end this one. The
    // deadline covers the answer as a whole.
    ScriptedAnswer dripped;
    dripped.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nhola";
    dripped.dripMs = 100;
    QTest::newRow("dripped past its deadline")
        << dripped << QStringLiteral("no whole answer within 1.5 s");
}

// An answer that is not the whole report, as it was sent, ends the download with the error line
// alone: no dialog, no file, and nothing left of what came.
void TestReportDownload::answerThatIsNotTheReportSavesNothing() {
    QFETCH(ScriptedAnswer, answer);
    QFETCH(QString, error);
    m_server.setAnswer("/get_report_data", answer);
    // The limits are shared by later downloads, so the old ones are kept and put back before the
    // first check, which could leave the function early. The small values, 1 MiB and 1500 ms, are
    // those named in the expected errors.
    const RequestLimits limits = ApiRest::limits(ApiRest::RequestKind::Report);
    ApiRest::setLimits(ApiRest::RequestKind::Report, {1024 * 1024, 1500});
    ConsoleCapture console;
    download();
    ApiRest::setLimits(ApiRest::RequestKind::Report, limits);

    // The whole list is compared, so even a status line printed before the error would fail the
    // test.
    QCOMPARE(console.lines(), QStringList{"Error al realizar la solicitud: " + error});
    QCOMPARE(m_dialogs, 0);
    QVERIFY(!QFile::exists(*m_chosenPath));
    QCOMPARE(temporaryFiles(), QStringList());
}

void TestReportDownload::writeFailureKeepsTheEarlierFile() {
#ifdef Q_OS_UNIX
    // A file-size limit, set once the download is in, makes the write fail part-way, as a full
    // disk would.
    const QByteArray earlier = "earlier report";
    writeFile(*m_chosenPath, earlier);
    m_server.setAnswer("/get_report_data",
                       ScriptedAnswer::json(QByteArray(256 * 1024, 'r'), 200, "text/plain"));
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    Platform::setSavePathAsker(
        [&](const Platform::SaveDialogOptions &, const Platform::SavePathAnswer &answered) {
            rlimit limited = saved;
            limited.rlim_cur = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &limited);
            answered(m_chosenPath);
        });
    ConsoleCapture console;
    const ReportOutcome outcome = download();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    // The write came up short with no error named: the disk is full, and it is no failed
    // request.
    QCOMPARE(console.lines().constLast(), QStringLiteral("Error al guardar el reporte en ") +
                                              *m_chosenPath +
                                              QStringLiteral(": no queda espacio en el disco"));
    QCOMPARE(outcome.kind, ReportOutcome::Kind::NotSaved);
    QCOMPARE(outcome.reason, QStringLiteral("no queda espacio en el disco"));
    QCOMPARE(readAll(*m_chosenPath), earlier);
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"reporte.pdf"});
    QCOMPARE(temporaryFiles(), QStringList());
#else
    QSKIP("needs a POSIX file-size limit");
#endif
}

// The service out of reach: the outcome says so in the user's words.
void TestReportDownload::serviceDownSaysSo() {
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const QUrl before = AppSettings::current().serviceBase;
    AppSettings::current().serviceBase = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
    const ReportOutcome outcome = download();
    AppSettings::current().serviceBase = before;
    QCOMPARE(outcome.kind, ReportOutcome::Kind::NotFetched);
    QCOMPARE(outcome.reason, QStringLiteral("No se pudo conectar con el servicio."));
    QCOMPARE(m_dialogs, 0);
    ServiceStatus::instance().reset();
}

// A place the report cannot go says why, as the user can see it; the request is not blamed.
// (The tests run as root, which no permission stops: the places are ones that fail for root.)
void TestReportDownload::unwritablePlaceSaysWhy_data() {
    QTest::addColumn<QString>("place");  // under the test's folder
    QTest::addColumn<QString>("reason"); // %1: the folder, natively
    QTest::newRow("folder gone") << "gone/reporte.pdf"
                                 << "la carpeta %1 ya no existe";
    QTest::newRow("folder is a file") << "a-file/reporte.pdf"
                                      << "%1 no es una carpeta";
    QTest::newRow("path is a folder") << "a-folder"
                                      << "%2 es una carpeta";
}

void TestReportDownload::unwritablePlaceSaysWhy() {
    QFETCH(QString, place);
    QFETCH(QString, reason);
    writeFile(m_dir.filePath(QStringLiteral("a-file")), "not a folder");
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("a-folder")));
    m_chosenPath = m_dir.filePath(place);
    m_server.setAnswer("/get_report_data", ScriptedAnswer::json("report", 200, "text/plain"));
    ConsoleCapture console;
    const ReportOutcome outcome = download();

    const QString folder = QDir::toNativeSeparators(QFileInfo(*m_chosenPath).absolutePath());
    const QString expected =
        QString(reason)
            .replace(QStringLiteral("%1"), folder)
            .replace(QStringLiteral("%2"), QDir::toNativeSeparators(*m_chosenPath));
    QCOMPARE(outcome.kind, ReportOutcome::Kind::NotSaved);
    QCOMPARE(outcome.reason, expected);
    QCOMPARE(outcome.path, *m_chosenPath);
    QCOMPARE(console.lines().constLast(), QStringLiteral("Error al guardar el reporte en ") +
                                              *m_chosenPath + QStringLiteral(": ") + expected);
    QVERIFY(
        !console.lines().join(u'\n').contains(QStringLiteral("Error al realizar la solicitud")));
}

void TestReportDownload::saveDialogHoldsNothingUp() {
    // The real dialog (Qt's own under the offscreen platform; the platform's where it has one
    // that does not block): on no window, modal to none, answered by a signal, several at once.
#ifdef Q_OS_WIN
    QSKIP("Windows shows the system's dialog instead: tst_windows_platform drives that one.");
#endif
    Platform::installDesktop();
    Platform::setSavePathAsker({});
    QWidget window;
    auto *field = new QLineEdit(&window);
    window.show();
    // The key press further down is sent to the window's native handle, so the window has to be on
    // screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    field->setFocus();

    QList<std::optional<QString>> answers;
    for (int i = 0; i < 2; ++i) {
        Platform::askSavePath({QStringLiteral("Please select an output file:"),
                               QStringLiteral("reporte.pdf"), QStringLiteral("All Files (*.*)")},
                              [&answers](const std::optional<QString> &path) { answers << path; });
    }
    QList<QFileDialog *> dialogs;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        // Hidden file dialogs are passed over, so only those now open are counted.
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            dialogs << dialog;
    }
    // Also guards the at(0) and at(1) below.
    QCOMPARE(dialogs.size(), 2);
    QVERIFY(answers.isEmpty()); // nothing waited for the user
    for (QFileDialog *dialog : std::as_const(dialogs)) {
        QVERIFY(!dialog->parentWidget());
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Please select an output file:"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->nameFilters(), QStringList{"All Files (*.*)"});
        // The question before overwriting stays on, and with no default suffix the name is taken
        // as typed.
        QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
        QVERIFY(dialog->defaultSuffix().isEmpty());
    }
    QVERIFY(!QApplication::activeModalWidget());

    // The application's window still takes keys.
    QTest::keyClick(window.windowHandle(), 'x');
    QCOMPARE(field->text(), QStringLiteral("x"));

    dialogs.at(1)->selectFile(*m_chosenPath);
    // accept() is protected in QFileDialog but public in QDialog. As it is virtual, the call
    // through the base class still runs the file dialog's own version.
    static_cast<QDialog *>(dialogs.at(1))->accept(); // as its "Save" button does
    dialogs.at(0)->reject();
    // The answers stand in the order the dialogs were closed, not opened, so it does not matter
    // which of the two topLevelWidgets() listed first.
    QCOMPARE(answers, (QList<std::optional<QString>>{*m_chosenPath, std::nullopt}));
}

// The dialog test creates widgets, so this needs a full QApplication and not only a
// QCoreApplication.
QTEST_MAIN(TestReportDownload)
#include "tst_report_download.moc"
