#include "base/console.h"
#include "base/log_file.h"
#include "base/log_secrets.h"
#include "base/protocol/json_text.h"
#include "base/settings.h"
#include "console_capture.h"
#include "helpers/api_rest.h"
#include "https_test_server.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <csignal>
#endif

#include <memory>
#include <vector>

namespace {
// The lines of the rotated file and then of the file, without their line breaks.
QStringList linesOf(const LogFile &log) {
    const QString text = QString::fromUtf8(readFile(log.rotatedPath()) + readFile(log.path()));
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// One record: the time stamp, the process id and the line.
const QRegularExpression kRecord(QStringLiteral(
    R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:Z|[+-]\d\d:\d\d)) \[(\d+)\] (.*)$)"));

QString textOf(const QString &record) {
    const QRegularExpressionMatch match = kRecord.match(record);
    return match.hasMatch() ? match.captured(3) : QStringLiteral("<not a record: %1>").arg(record);
}
} // namespace

class TestLogFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void record_data();
    void record();
    void rotatesAtItsCap();
    void twoClientsAtOnce();
    void unwritableFolderIsSaidOnceAndLeft();
    void lineAfterAFullDiskStartsAfresh();
    void scrubbing_data();
    void scrubbing();
    void requestsKeepTheirSecretsOutOfTheLines();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLogFile::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLogFile::cleanup() {
    Console::stopLogFile();
    m_dir.reset();
}

void TestLogFile::record_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("written");
    const QString longLine(LogFile::kMaxLineCharacters + 5, u'x');
    QTest::newRow("plain") << "Unhandled error: Conexión rechazada"
                           << "Unhandled error: Conexión rechazada";
    QTest::newRow("empty") << ""
                           << "";
    // Text that a service sent cannot pass for a line of its own.
    QTest::newRow("line feed") << "a\n2027-01-01T00:00:00.000Z [1] b"
                               << "a\n  2027-01-01T00:00:00.000Z [1] b";
    QTest::newRow("carriage return and line feed") << "a\r\nb"
                                                   << "a\n  b";
    QTest::newRow("carriage return") << "a\rb\r"
                                     << "a\n  b\n  ";
    QTest::newRow("longer than a line may be")
        << longLine << QString(LogFile::kMaxLineCharacters, u'x') + " … (5 more characters)";
}

void TestLogFile::record() {
    QFETCH(QString, line);
    QFETCH(QString, written);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'799'000'123'456);
    const QByteArray record = LogFile::record(line, when, 4242);
    QVERIFY(record.endsWith('\n'));
    const QString text = QString::fromUtf8(record.chopped(1));
    const QRegularExpressionMatch match = kRecord.match(text.section(u'\n', 0, 0));
    QVERIFY2(match.hasMatch(), qPrintable(text));
    // The local time with its offset from UTC: the very instant, to the millisecond.
    QCOMPARE(QDateTime::fromString(match.captured(1), Qt::ISODateWithMs), when);
    QCOMPARE(match.captured(2), QStringLiteral("4242"));
    QCOMPARE(text.mid(match.capturedStart(3)), written);
}

void TestLogFile::rotatesAtItsCap() {
    const qint64 cap = 1000;
    LogFile log(m_dir->filePath(QStringLiteral("logs/velmora.log")), cap);
    const int count = 200;
    for (int n = 1; n <= count; ++n)
        QCOMPARE(log.append(QStringLiteral("line %1").arg(n, 3, 10, QLatin1Char('0'))),
                 std::nullopt);

    QVERIFY(QFileInfo(log.path()).size() <= cap);
    QVERIFY(QFileInfo(log.rotatedPath()).size() <= cap);
    // The newest lines, in order and whole, the oldest given up a file at a time.
    const QStringList lines = linesOf(log);
    QVERIFY(lines.size() > 20);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(textOf(lines[i]), QStringLiteral("line %1").arg(count - lines.size() + 1 + i, 3,
                                                                 10, QLatin1Char('0')));
    QCOMPARE(QDir(QFileInfo(log.path()).absolutePath()).entryList(QDir::Files),
             (QStringList{"velmora.log", "velmora.log.1"}));
}

void TestLogFile::twoClientsAtOnce() {
    // Room for two thirds of what the two write: the file is moved aside once, and no line is
    // given up.
    const qint64 cap = 48 * 1024;
    const int count = 400;
    const QString path = m_dir->filePath(QStringLiteral("velmora.log"));
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const char *tag : {"A", "B"}) {
        auto writer = std::make_unique<QProcess>();
        writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer->start(
            QStringLiteral(VELMORA_LOG_FILE_WRITER),
            {path, QString::number(cap), QString::fromLatin1(tag), QString::number(count)});
        writers.push_back(std::move(writer));
    }
    for (const auto &writer : writers) {
        QVERIFY(writer->waitForFinished(120'000));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }

    // Every line there, whole, and each client's in its order. (The other client may add a
    // line or two to the file it has just opened as it is moved aside.)
    const LogFile log(path, cap);
    QVERIFY(QFileInfo(log.rotatedPath()).size() <= cap + 1024);
    QVERIFY(QFileInfo(log.rotatedPath()).size() > cap / 2);
    QHash<QString, int> last;
    const QRegularExpression line(QStringLiteral("^(A|B) (\\d+) of the lines that two clients "
                                                 "write at once$"));
    for (const QString &record : linesOf(log)) {
        const QRegularExpressionMatch match = line.match(textOf(record));
        QVERIFY2(match.hasMatch(), qPrintable(record));
        const int n = match.captured(2).toInt();
        QVERIFY2(n == last.value(match.captured(1)) + 1, qPrintable(record));
        last[match.captured(1)] = n;
    }
    QCOMPARE(last.value(QStringLiteral("A")), count);
    QCOMPARE(last.value(QStringLiteral("B")), count);
}

void TestLogFile::unwritableFolderIsSaidOnceAndLeft() {
    // A file stands where the log's folder should be; nothing can be written there.
    const QString blocker = m_dir->filePath(QStringLiteral("blocked"));
    QVERIFY(writeFile(blocker, "a file"));
    const QString path = blocker + QStringLiteral("/velmora.log");
    ConsoleCapture console;
    Console::startLogFile(path, QStringLiteral("started"));
    for (int n = 1; n <= 3; ++n)
        Console::writeLine(QStringLiteral("line %1").arg(n));
    QVERIFY(!Console::logFileProblem().isEmpty());
    // The console has every line, and the problem once.
    QCOMPARE(console.lines().size(), 4);
    QVERIFY2(console.lines().constFirst().startsWith(
                 QStringLiteral("No se pudo escribir el registro %1: ")
                     .arg(QDir::toNativeSeparators(path))),
             qPrintable(console.lines().constFirst()));
    QCOMPARE(console.lines().mid(1), (QStringList{"line 1", "line 2", "line 3"}));

    // Once the folder can be made, the lines go to the file again.
    QVERIFY(QFile::remove(blocker));
    console.clear();
    Console::writeLine(QStringLiteral("line 4"));
    QCOMPARE(Console::logFileProblem(), QString());
    QCOMPARE(console.lines(), QStringList{"line 4"});
    QCOMPARE(textOf(QString::fromUtf8(readFile(path)).trimmed()), QStringLiteral("line 4"));

    // A problem that comes back is said again, once.
    QVERIFY(QDir(blocker).removeRecursively());
    QVERIFY(writeFile(blocker, "a file again"));
    Console::writeLine(QStringLiteral("line 5"));
    Console::writeLine(QStringLiteral("line 6"));
    QCOMPARE(console.lines().size(), 4);
    QVERIFY(console.lines().at(1).startsWith(QStringLiteral("No se pudo escribir el registro")));
}

void TestLogFile::lineAfterAFullDiskStartsAfresh() {
#ifdef Q_OS_UNIX
    LogFile log(m_dir->filePath(QStringLiteral("velmora.log")));
    QCOMPARE(log.append(QStringLiteral("first")), std::nullopt);
    const qint64 size = QFileInfo(log.path()).size();
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t(size + 20); // room for part of the next line only
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::optional<QString> problem = log.append(QStringLiteral("second, cut short"));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(problem);
    QVERIFY2(!problem->isEmpty(), "a reason");

    QCOMPARE(log.append(QStringLiteral("third")), std::nullopt);
    const QStringList lines = linesOf(log);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(textOf(lines[0]), QStringLiteral("first"));
    QCOMPARE(lines[1].size(), 20);
    QCOMPARE(textOf(lines[2]), QStringLiteral("third"));
#else
    QSKIP("needs a POSIX file-size limit");
#endif
}

void TestLogFile::scrubbing_data() {
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("written");
    const QString token = QStringLiteral("9f8e7d6c5b4a39281706f5e4d3c2b1a0");
    QTest::newRow("nothing held, nothing named")
        << QStringList() << "Unhandled error: Conexión rechazada"
        << "Unhandled error: Conexión rechazada";
    QTest::newRow("a held token, wherever it stands")
        << QStringList{token} << "eco " + token + " y x" + token + "x"
        << "eco [oculto] y x[oculto]x";
    QTest::newRow("a held password with blanks")
        << QStringList{"mi clave 1"} << "{usuario: ana, eco: mi clave 1}"
        << "{usuario: ana, eco: [oculto]}";
    QTest::newRow("the longer of two held secrets first")
        << QStringList{"abcdefgh", "abcdefgh-ijkl"} << "abcdefgh-ijkl abcdefgh"
        << "[oculto] [oculto]";
    QTest::newRow("a short secret only where it stands apart")
        << QStringList{"ab"} << "cabal: ab, (ab)"
        << "cabal: [oculto], ([oculto])";
    QTest::newRow("an object printed, with a token in it")
        << QStringList() << "{token: 1a2b3c, userName: ana}"
        << "{token: [oculto], userName: ana}";
    QTest::newRow("JSON with a password in it") << QStringList() << R"({"password":"p w\"x","a":1})"
                                                << R"({"password":"[oculto]","a":1})";
    QTest::newRow("a header") << QStringList() << "x-access-token: tok-1"
                              << "x-access-token: [oculto]";
    QTest::newRow("Spanish, any case") << QStringList() << "Contraseña = hola; ok"
                                       << "Contraseña = [oculto]; ok";
    QTest::newRow("a held token under a secret's name, hidden once")
        << QStringList{token} << "token: " + token << "token: [oculto]";
    QTest::newRow("a word that only mentions a secret")
        << QStringList() << R"(the login reply has no text "token"; tokenDigest: 1; password)"
        << R"(the login reply has no text "token"; tokenDigest: 1; password)";
}

void TestLogFile::scrubbing() {
    QFETCH(QStringList, held);
    QFETCH(QString, line);
    QFETCH(QString, written);
    {
        std::vector<LogSecrets::Hold> holds;
        for (const QString &secret : held)
            holds.emplace_back(secret);
        // Twice the same secret: it stays hidden until the last hold goes.
        if (!held.isEmpty())
            LogSecrets::Hold again(held.constFirst());
        QCOMPARE(LogSecrets::scrubbed(line), written);

        // The console and the file both get the line without its secrets.
        ConsoleCapture console;
        Console::startLogFile(m_dir->filePath(QStringLiteral("velmora.log")));
        Console::writeLine(line);
        QCOMPARE(console.lines(), QStringList{written});
        const QByteArray file = readFile(Console::logFilePath());
        QVERIFY(file.endsWith('\n'));
        QCOMPARE(textOf(QString::fromUtf8(file.chopped(1))), written);
    }
    QCOMPARE(LogSecrets::heldCount(), 0);
}

void TestLogFile::requestsKeepTheirSecretsOutOfTheLines() {
    HttpsTestServer::trustTestCa();
    HttpsTestServer server;
    QVERIFY(server.listen());
    AppSettings::current().serviceBase = server.baseUrl();
    const QString password = QStringLiteral("contraseña-de-ana");
    const QByteArray token = "5e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f";
    // A careless service that echoes what it was sent, under names that say nothing.
    server.setHandler([&](const RecordedRequest &request) {
        if (request.path == "/api/login")
            return ScriptedAnswer::json(R"({"token":")" + token +
                                        R"(","userDeviceData":"k","userName":"ana","name":"Ana",)"
                                        R"("id":7,"eco":)" +
                                        request.body + "}");
        return ScriptedAnswer::json(R"({"list":[{"type":5,"nota":")" +
                                    request.header("x-access-token") + R"("}]})");
    });
    Console::startLogFile(m_dir->filePath(QStringLiteral("velmora.log")));
    ConsoleCapture console;

    bool listed = false;
    ApiRest().sendLoginInformation(
        QStringLiteral("ana"), password, nullptr, [&](const AccountResult &login) {
            QVERIFY(login.isOk() && login.value());
            // Printed whole, as the registration prints its answer.
            Console::writeLine(jsonToText(login.value()));
            const QString session = QString::fromStdString((*login.value())["token"]);
            ApiRest().getListDevices(
                session, QStringLiteral("k"), nullptr, [&](const ObjectResult &list) {
                    QVERIFY(list.isOk());
                    Console::writeLine(QStringLiteral("Entrada: ") + jsonToText(list.value()));
                    listed = true;
                });
        });
    QTRY_VERIFY_WITH_TIMEOUT(listed, 30'000);
    QCOMPARE(console.lines().size(), 2);

    const QByteArray file = readFile(Console::logFilePath());
    for (const QString &text : {console.lines().join(u'\n'), QString::fromUtf8(file)}) {
        QVERIFY2(!text.contains(QString::fromLatin1(token)), qPrintable(text));
        QVERIFY2(!text.contains(password), qPrintable(text));
        QCOMPARE(text.count(LogSecrets::kHidden), 3); // the token twice, the password once
    }
    // Nothing is held once the requests have ended.
    QTRY_COMPARE(LogSecrets::heldCount(), 0);
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_log_file.moc"
