#include "base/log_file.h"
#include "base/settings.h"
#include "https_test_server.h"
#include "velmora_version.h"

#include <QDir>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTest>

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // current() gives a reference, so this overwrites the shared settings. Without it a URL
    // accepted in one serviceOption row would remain for the next, and a refused row, which
    // expects the built-in serviceBase, would fail.
    void init() { AppSettings::current() = AppSettings::builtIn(); }

    void serviceOption_data();
    void serviceOption();
    void caCertificateOption();
    void helpAndVersion_data();
    void helpAndVersion();
    void serviceUrlJoinsPaths_data();
    void serviceUrlJoinsPaths();
};

void TestSettings::serviceOption_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("https with port") << "https://127.0.0.1:8443" << true;
    QTest::newRow("https host name") << "https://localhost" << true;
    QTest::newRow("plain http refused") << "http://127.0.0.1:8443" << false;
    QTest::newRow("other scheme refused") << "ftp://127.0.0.1" << false;
    // The scheme is right but the host is empty, so a check of the scheme alone would let this
    // through.
    QTest::newRow("no host refused") << "https://" << false;
    QTest::newRow("not an address") << "127.0.0.1:8443" << false;
    QTest::newRow("credentials refused") << "https://user:pw@127.0.0.1" << false;
    QTest::newRow("query refused") << "https://127.0.0.1/?x=1" << false;
}

void TestSettings::serviceOption() {
    QFETCH(QString, value);
    QFETCH(bool, accepted);

    // The returned text is the problem found; an empty string means that the line was accepted.
    const QString problem = applyCommandLine({"velmora", "--service", value});
    QCOMPARE(problem.isEmpty(), accepted);
    if (accepted) {
        QCOMPARE(AppSettings::current().serviceBase, QUrl(value));
    } else {
        QVERIFY(problem.contains(QStringLiteral("https")));
        QCOMPARE(AppSettings::current().serviceBase, AppSettings::builtIn().serviceBase);
    }
}

void TestSettings::caCertificateOption() {
    QVERIFY(!applyCommandLine({"velmora", "--ca-cert", "/nonexistent/ca.pem"}).isEmpty());

    QTemporaryFile notPem;
    QVERIFY(notPem.open());
    notPem.write("not a certificate");
    // The file is read through its name, so the buffered bytes must reach the disk first. The
    // refusal then comes from the content, unlike the missing file above.
    notPem.flush();
    QVERIFY(!applyCommandLine({"velmora", "--ca-cert", notPem.fileName()}).isEmpty());

    const QString ca = HttpsTestServer::certificateDirectory() + QStringLiteral("/ca.pem");
    // The CA must be absent beforehand, or the last check would pass even if the option did
    // nothing.
    QVERIFY(!QSslConfiguration::defaultConfiguration().caCertificates().contains(
        HttpsTestServer::caCertificate()));
    QCOMPARE(applyCommandLine({"velmora", "--ca-cert", ca}), QString());
    QVERIFY(QSslConfiguration::defaultConfiguration().caCertificates().contains(
        HttpsTestServer::caCertificate()));
}

// What main() answers without opening a window: help and version, and nothing else.
void TestSettings::helpAndVersion_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("request");

    const int run = int(CommandLineRequest::Run);
    const int help = int(CommandLineRequest::Help);
    const int version = int(CommandLineRequest::Version);
    QTest::newRow("nothing") << QStringList{"velmora"} << run;
    QTest::newRow("--help") << QStringList{"velmora", "--help"} << help;
    QTest::newRow("-h") << QStringList{"velmora", "-h"} << help;
    QTest::newRow("--help-all") << QStringList{"velmora", "--help-all"} << help;
    QTest::newRow("--version") << QStringList{"velmora", "--version"} << version;
    QTest::newRow("-v") << QStringList{"velmora", "-v"} << version;
    QTest::newRow("after other options")
        << QStringList{"velmora", "--service", "https://h", "--version"} << version;
    QTest::newRow("options only") << QStringList{"velmora", "--service", "https://h", "--ca-cert",
                                                 "ca.pem"}
                                  << run;
    // The client runs and says what is wrong with the line (applyCommandLine).
    QTest::newRow("an unknown option") << QStringList{"velmora", "--versio"} << run;
}

void TestSettings::helpAndVersion() {
#ifndef Q_OS_WIN
    // The tests' own data folder, whose log file --help names.
    QVERIFY(LogFile::defaultPath().startsWith(qEnvironmentVariable("XDG_DATA_HOME") + u'/'));
#endif
    QFETCH(QStringList, arguments);
    QFETCH(int, request);
    QCOMPARE(int(commandLineRequest(arguments)), request);
    if (request == int(CommandLineRequest::Run))
        return;
    const QString answer = commandLineAnswer(CommandLineRequest(request));
    if (request == int(CommandLineRequest::Version)) {
        QCOMPARE(answer, QStringLiteral("Velmora Dashboard " VELMORA_VERSION "\n"));
    } else {
        for (const char *option : {"--service <URL>", "--ca-cert <FILE>", "--version", "--help"})
            QVERIFY2(answer.contains(QLatin1String(option)), option);
        // Where the log file is, on this machine and on both platforms.
        for (const QString &path : {QDir::toNativeSeparators(LogFile::defaultPath()),
                                    QStringLiteral("~/.local/share/Velmora/Velmora "
                                                   "Dashboard/velmora.log"),
                                    QStringLiteral(R"(%LOCALAPPDATA%\Velmora\Velmora )"
                                                   R"(Dashboard\velmora.log)")})
            QVERIFY2(answer.contains(path), qPrintable(answer));
    }
}

void TestSettings::serviceUrlJoinsPaths_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    QTest::newRow("host only") << "https://h:1"
                               << "https://h:1/api/login";
    QTest::newRow("trailing slash") << "https://h:1/"
                                    << "https://h:1/api/login";
    QTest::newRow("base path") << "https://h/v1"
                               << "https://h/v1/api/login";
}

void TestSettings::serviceUrlJoinsPaths() {
    QFETCH(QString, base);
    QFETCH(QString, expected);
    AppSettings settings = AppSettings::builtIn();
    settings.serviceBase = QUrl(base);
    QCOMPARE(settings.serviceUrl(QStringLiteral("/api/login")), QUrl(expected));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
