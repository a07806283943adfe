// tls_backends: the client's requests through one of Qt's TLS backends, to compare them where
// several are built (Windows: OpenSSL and Schannel). Each request goes through ApiRest::post as
// the client's do, with the CA given as the client's --ca-cert gives it.
//
//   tls_backends --backend NAME --service URL --ca-cert FILE [--requests N]
//
// Prints the backends available, then one line for the chosen one: requests answered, the first
// failure, and the time per request (minimum, median, maximum).

#include "base/settings.h"
#include "helpers/api_rest.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslSocket>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption backendOption("backend", "Qt TLS backend", "name");
    const QCommandLineOption serviceOption("service", "service base address", "url");
    const QCommandLineOption caOption("ca-cert", "CA to trust", "file");
    const QCommandLineOption requestsOption("requests", "sequential requests", "n", "50");
    parser.addOptions({backendOption, serviceOption, caOption, requestsOption});
    parser.process(app);

    std::printf("available backends: %s\n",
                qPrintable(QSslSocket::availableBackends().join(QStringLiteral(", "))));
    const QString backend = parser.value(backendOption);
    if (!QSslSocket::setActiveBackend(backend)) {
        std::fprintf(stderr, "backend %s cannot be chosen\n", qPrintable(backend));
        return 2;
    }
    const QString problem =
        applyCommandLine({QCoreApplication::applicationFilePath(), "--service",
                          parser.value(serviceOption), "--ca-cert", parser.value(caOption)});
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }

    const int requests = std::max(1, parser.value(requestsOption).toInt());
    QList<double> times;
    QString firstFailure;
    for (int i = 0; i < requests; ++i) {
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        ApiRest::post(QStringLiteral("/list_devices"),
                      {{"Content-Type", "application/json"}, {"x-access-token", "none"}}, "{}",
                      ApiRest::limits(ApiRest::RequestKind::DeviceList), nullptr,
                      [&](const ApiResult<RawAnswer> &answer) {
                          if (answer.isOk())
                              times << double(clock.nsecsElapsed()) / 1e6;
                          else if (firstFailure.isEmpty())
                              firstFailure = answer.error().description;
                          loop.quit();
                      });
        loop.exec();
    }
    std::sort(times.begin(), times.end());
    std::printf("%s (%s): %lld of %d answered", qPrintable(QSslSocket::activeBackend()),
                qPrintable(QSslSocket::sslLibraryVersionString()), qlonglong(times.size()),
                requests);
    if (!times.isEmpty())
        std::printf(", ms per request min %.1f median %.1f max %.1f", times.constFirst(),
                    times.at(times.size() / 2), times.constLast());
    if (!firstFailure.isEmpty())
        std::printf("; first failure: %s", qPrintable(firstFailure));
    std::printf("\n");
    return times.size() == requests ? 0 : 1;
}
