#include "base/settings.h"

#include "base/log_file.h"
#include "velmora_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>

AppSettings &AppSettings::current() {
    // Built on the first call and then handed out by reference, so what applyCommandLine changes
    // is what later callers read.
    static AppSettings settings = builtIn();
    return settings;
}

AppSettings AppSettings::builtIn() {
    return AppSettings{QUrl(QStringLiteral(VELMORA_SERVICE_URL)),
                       QUrl(QStringLiteral(VELMORA_WEBSITE_URL)),
                       QUrl(QStringLiteral(VELMORA_MAPS_URL))};
}

QUrl AppSettings::serviceUrl(const QString &path) const {
    QUrl url = serviceBase;
    QString basePath = url.path();
    // Drops the slash that `path` brings itself: a base path of "/v1/" and "/api/login" give
    // "/v1/api/login", not a double slash.
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    // setPath takes decoded text by default, so a percent sign in `path` is a plain character, not
    // the start of an escape.
    url.setPath(basePath + path);
    return url;
}

namespace {
int g_trustGeneration = 0;
} // namespace

void trustExtraCaCertificates(const QList<QSslCertificate> &certificates) {
    // Starts from the current default, so authorities added earlier stay in the list.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    // Sockets that already exist keep their configuration; the new list reaches those made
    // afterwards.
    QSslConfiguration::setDefaultConfiguration(config);
    ++g_trustGeneration;
}

int trustGeneration() {
    return g_trustGeneration;
}

namespace {
const QCommandLineOption serviceOption(QStringLiteral("service"),
                                       QStringLiteral("Base address of the web service (https "
                                                      "only)."),
                                       QStringLiteral("URL"));
const QCommandLineOption caOption(QStringLiteral("ca-cert"),
                                  QStringLiteral("PEM file of an extra certificate authority to "
                                                 "trust."),
                                  QStringLiteral("FILE"));

void describeOptions(QCommandLineParser &parser) {
    parser.setApplicationDescription(
        QStringLiteral("Velmora Dashboard: the sound-level meters of a Velmora account."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(serviceOption);
    parser.addOption(caOption);
}
} // namespace

QString logFileHelp() {
    return QStringLiteral(
               "\nLog file: the console's lines, each with its time, also go to\n"
               "  %1\n"
               "  (Linux: ~/.local/share/Velmora/Velmora Dashboard/velmora.log, or under "
               "$XDG_DATA_HOME;\n"
               "  Windows: %LOCALAPPDATA%\\Velmora\\Velmora Dashboard\\velmora.log).\n"
               "  Past %2 MiB it moves to velmora.log.1, replacing the one before. It holds no "
               "password or token.\n")
        .arg(QDir::toNativeSeparators(LogFile::defaultPath()))
        .arg(LogFile::kDefaultMaxBytes >> 20);
}

CommandLineRequest commandLineRequest(const QStringList &arguments) {
    QCommandLineParser parser;
    describeOptions(parser);
    // A line that does not parse runs the client, which then says what is wrong with it.
    if (!parser.parse(arguments))
        return CommandLineRequest::Run;
    // parse(), unlike process(), neither prints nor exits, so the built-in options have to be
    // queried here. Help wins when both are given.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return CommandLineRequest::Help;
    if (parser.isSet(QStringLiteral("version")))
        return CommandLineRequest::Version;
    return CommandLineRequest::Run;
}

QString commandLineAnswer(CommandLineRequest request) {
    QCommandLineParser parser;
    describeOptions(parser);
    switch (request) {
    case CommandLineRequest::Help:
        return parser.helpText() + logFileHelp();
    case CommandLineRequest::Version:
        return QStringLiteral("Velmora Dashboard " VELMORA_VERSION "\n");
    case CommandLineRequest::Run:
        break;
    }
    return {};
}

QString applyCommandLine(const QStringList &arguments) {
    QCommandLineParser parser;
    describeOptions(parser);
    if (!parser.parse(arguments))
        return parser.errorText();

    if (parser.isSet(serviceOption)) {
        const QUrl url(parser.value(serviceOption), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
            url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
            return QStringLiteral("--service must be an https address such as "
                                  "https://127.0.0.1:8443, not \"%1\".")
                .arg(parser.value(serviceOption));
        }
        // Stored before the certificate file is read, so an error about that file comes back with
        // the new address already in place.
        AppSettings::current().serviceBase = url;
    }
    if (parser.isSet(caOption)) {
        const QString path = parser.value(caOption);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("Cannot read the certificate file \"%1\": %2")
                .arg(path, file.errorString());
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        // fromData reports no error of its own; an empty list is the only sign that nothing could
        // be read.
        if (certificates.isEmpty())
            return QStringLiteral("\"%1\" holds no PEM certificate.").arg(path);
        trustExtraCaCertificates(certificates);
    }
    return {};
}
