#include "clock.h"
#include "credentials.h"
#include "demo_seed.h"
#include "http_server.h"
#include "service_api.h"
#include "store.h"
#include "tls.h"
#include "velmora_version.h"
#include "worker_pool.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QHostAddress>

#include <algorithm>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace {

// Returns the exit status, so that main() can report and leave in one statement.
int fail(const QString &message) {
    std::fprintf(stderr, "velmora-service: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// Where to listen, in two forms: `address` is what the socket binds to, `host` is the text for the
// printed URL, with brackets around IPv6.
struct ListenAddress {
    QHostAddress address;
    QString host;
    quint16 port = 0;
};

// "HOST:PORT", "[IPv6]:PORT" or "localhost:PORT".
std::optional<ListenAddress> parseListen(const QString &text) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8443"
    // splits into "[::1]" and 8443. A missing colon gives -1 and an empty host gives 0, and both
    // are refused.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    // toUInt() fails on an empty or signed negative port; the upper bound keeps the cast to
    // quint16 below from wrapping.
    if (!ok || port > 65535)
        return std::nullopt;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    ListenAddress listen;
    listen.address = host == QLatin1String("localhost") ? QHostAddress(QHostAddress::LocalHost)
                                                        : QHostAddress(host);
    if (listen.address.isNull())
        return std::nullopt;
    // The brackets were removed for QHostAddress and come back here, because a URL needs them
    // around IPv6. For "localhost" the name itself is kept.
    listen.host = listen.address.protocol() == QAbstractSocket::IPv6Protocol
                      ? QStringLiteral("[%1]").arg(host)
                      : host;
    listen.port = static_cast<quint16>(port);
    return listen;
}

// File descriptors the process needs besides its connections (database, journal, log, TLS).
constexpr int kSpareDescriptors = 64;

// Raises the soft limit on open files, where the system has one, so that the connection cap can
// be reached; returns the cap that fits under it.
int fitConnectionCap(int wanted) {
#if defined(Q_OS_UNIX)
    // Worked example: with 1000 wanted, 1064 descriptors are needed. If the soft limit is 256 and
    // the hard limit 4096, the soft limit becomes 1064 and 1000 is returned. If the hard limit is
    // 512, the soft limit stops there and the cap is 512 - 64 = 448. When the limit cannot be
    // read, the wanted cap is returned unchanged.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return wanted;
    const rlim_t needed = static_cast<rlim_t>(wanted + kSpareDescriptors);
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed) {
        // An unprivileged process may raise its soft limit only up to the hard one, so more is not
        // asked for.
        files.rlim_cur =
            files.rlim_max == RLIM_INFINITY ? needed : std::min(needed, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
        // Read again because setrlimit() may have failed; the cap must follow the limit now in
        // force.
        getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed)
        return std::max(1, static_cast<int>(files.rlim_cur) - kSpareDescriptors);
#endif
    return wanted;
}

} // namespace

int main(int argc, char *argv[]) {
    // The day reports are drawn with Qt's painter, which needs a platform but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("velmora-service"));
    QGuiApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local HTTPS service with accounts, devices and simulated sound-level "
                       "meters for Velmora Dashboard."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on (port 0: any free)."),
        QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8443"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
                                        QStringLiteral("Server certificate chain (PEM)."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("Private key of the certificate (PEM)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption dbOption(QStringLiteral("db"),
                                      QStringLiteral("SQLite database file (\":memory:\" keeps "
                                                     "nothing)."),
                                      QStringLiteral("FILE"), QStringLiteral("velmora-service.db"));
    const QCommandLineOption demoOption(
        QStringLiteral("demo"),
        QStringLiteral("Seed the demo account and meters once (password from "
                       "VELMORA_DEMO_PASSWORD, default \"%1\").")
            .arg(DemoSeed::kDefaultPassword));
    const QCommandLineOption delayOption(
        QStringLiteral("answer-delay-ms"),
        QStringLiteral("Hold every answer back this long (for measuring clients against a slow "
                       "service)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption dripOption(
        QStringLiteral("drip-readings-ms"),
        QStringLiteral("Send every answer to /get_data one byte every MS milliseconds (for "
                       "measuring clients against a service that drips)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption silentOption(
        QStringLiteral("silent-meter"),
        QStringLiteral("The meter SERIAL takes no reading during the last FOR seconds of every "
                       "EVERY seconds (0 < FOR < EVERY; cycles counted from 1970); meanwhile "
                       "/get_data answers with its readings from before. Repeatable. --demo "
                       "makes %1:%2:%3 unless given for it.")
            .arg(DemoSeed::silentMeter().serial)
            .arg(DemoSeed::silentMeter().every)
            .arg(DemoSeed::silentMeter().length),
        QStringLiteral("SERIAL:EVERY:FOR"));
    const QCommandLineOption clockOption(
        QStringLiteral("clock-start"),
        QStringLiteral("Start the service's clock at this moment instead of the system's time "
                       "(ISO 8601, the service's local time unless a zone is given, such as "
                       "2026-12-15T02:00:00); it runs on from there. The meters' readings, the "
                       "Date header and token expiry follow it."),
        QStringLiteral("DATETIME"));
    const QCommandLineOption tokenLifetimeOption(
        QStringLiteral("token-lifetime"),
        QStringLiteral("How long the token of a login stays valid, in seconds (1 to %1; default "
                       "%2, 12 hours). Afterwards every request with it is answered 401.")
            .arg(ServiceApi::kMaxTokenLifetimeMs / 1000)
            .arg(ServiceApi::kTokenLifetimeMs / 1000),
        QStringLiteral("SECONDS"), QString::number(ServiceApi::kTokenLifetimeMs / 1000));
    parser.addOptions({listenOption, certOption, keyOption, dbOption, demoOption, delayOption,
                       dripOption, silentOption, clockOption, tokenLifetimeOption});
    parser.process(app);

    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    bool delayOk = false;
    const int answerDelayMs = parser.value(delayOption).toInt(&delayOk);
    if (!delayOk || answerDelayMs < 0 || answerDelayMs > 600'000)
        return fail(QStringLiteral("--answer-delay-ms wants milliseconds from 0 to 600000"));
    bool dripOk = false;
    const int dripMs = parser.value(dripOption).toInt(&dripOk);
    if (!dripOk || dripMs < 0 || dripMs > 600'000)
        return fail(QStringLiteral("--drip-readings-ms wants milliseconds from 0 to 600000"));
    bool lifetimeOk = false;
    const qint64 tokenLifetime = parser.value(tokenLifetimeOption).toLongLong(&lifetimeOk);
    if (!lifetimeOk || tokenLifetime < 1 || tokenLifetime > ServiceApi::kMaxTokenLifetimeMs / 1000)
        return fail(QStringLiteral("--token-lifetime wants seconds from 1 to %1")
                        .arg(ServiceApi::kMaxTokenLifetimeMs / 1000));
    MeterSilences silences;
    for (const QString &value : parser.values(silentOption)) {
        QString why;
        const std::optional<MeterSilence> silence = MeterSilence::parse(value, &why);
        if (!silence)
            return fail(QStringLiteral("--silent-meter \"%1\": %2").arg(value, why));
        if (silences.has(silence->serial))
            return fail(
                QStringLiteral("--silent-meter is given twice for %1").arg(silence->serial));
        silences.set(*silence);
    }
    if (parser.isSet(demoOption) && !silences.has(DemoSeed::silentMeter().serial))
        silences.set(DemoSeed::silentMeter());
    std::optional<QDateTime> clockStart;
    if (parser.isSet(clockOption)) {
        clockStart = parseClockStart(parser.value(clockOption));
        if (!clockStart)
            return fail(QStringLiteral("--clock-start wants a date and time such as "
                                       "2026-12-15T02:00:00"));
    }
    const std::optional<ListenAddress> listen = parseListen(parser.value(listenOption));
    if (!listen)
        return fail(QStringLiteral("--listen wants HOST:PORT, such as 127.0.0.1:8443"));
    if (!parser.isSet(certOption) || !parser.isSet(keyOption))
        return fail(QStringLiteral("--cert and --key are required"));
    if (!Credentials::initialize())
        return fail(QStringLiteral("libsodium could not be initialised"));

    QString error;
    const std::optional<QSslConfiguration> tls =
        loadServerTls(parser.value(certOption), parser.value(keyOption), &error);
    if (!tls)
        return fail(error);

    Store store;
    if (!store.open(parser.value(dbOption), &error))
        return fail(
            QStringLiteral("cannot open the database %1: %2").arg(parser.value(dbOption), error));
    if (parser.isSet(demoOption)) {
        QString password = qEnvironmentVariable("VELMORA_DEMO_PASSWORD");
        if (password.isEmpty())
            password = DemoSeed::kDefaultPassword;
        if (!DemoSeed::seed(store, password, &error))
            return fail(QStringLiteral("cannot seed the demo data: %1").arg(error));
    }

    WorkerPool workers;
    ServiceApi api(store, workers, clockStart ? clockStartingAt(*clockStart) : systemClock());
    api.setSilences(silences);
    api.setTokenLifetimeMs(tokenLifetime * 1000);
    ConnectionLimits limits;
    limits.maxConnections = fitConnectionCap(limits.maxConnections);
    if (limits.maxConnections < ConnectionLimits::kMaxConnections) {
        std::fprintf(stderr,
                     "velmora-service: the open-files limit allows %d connections at once, not "
                     "%d\n",
                     limits.maxConnections, ConnectionLimits::kMaxConnections);
    }
    HttpServer server(api, limits);
    server.setAnswerDelay(answerDelayMs);
    server.setReadingsDrip(dripMs);
    if (!server.listen(listen->address, listen->port, *tls, &error))
        return fail(
            QStringLiteral("cannot listen on %1: %2").arg(parser.value(listenOption), error));

    std::printf("Listening on https://%s:%u\n", listen->host.toLocal8Bit().constData(),
                static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    return app.exec();
}
