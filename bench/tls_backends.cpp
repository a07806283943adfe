// tls_backends: the client's requests through one of Qt's TLS backends, to compare them where
// several are built (Windows: OpenSSL and Schannel). Each request goes through ApiRest::post as
// the client's do, with the CA given as the client's --ca-cert gives it.
//
//   tls_backends --backend NAME --service URL --ca-cert FILE [--requests N]
//                [--poll [--rate R] [--watch-pid PID]]
//
// Prints the backends available, then one line for the chosen one: requests answered, the first
// failure, and the time per request (minimum, median, maximum), and the CPU time of this process
// per request. With --poll it logs in as the demo account and sends what a card sends (one
// reading of VSM-1001, ApiRest::getDeviceData), R a second (0: one after the other), beside
// bench/floor_client's same request; --watch-pid counts another process's CPU too (wineserver,
// under Wine).

#include "base/settings.h"
#include "helpers/api_rest.h"
#include "process_cpu.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption backendOption("backend", "Qt TLS backend", "name");
    const QCommandLineOption serviceOption("service", "service base address", "url");
    const QCommandLineOption caOption("ca-cert", "CA to trust", "file");
    const QCommandLineOption requestsOption("requests", "sequential requests", "n", "50");
    const QCommandLineOption pollOption("poll", "a card's request, as the demo account");
    const QCommandLineOption rateOption("rate", "requests a second with --poll (0: at once)", "r",
                                        "0");
    const QCommandLineOption watchOption("watch-pid", "another process whose CPU counts", "pid");
    parser.addOptions({backendOption, serviceOption, caOption, requestsOption, pollOption,
                       rateOption, watchOption});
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

    const bool poll = parser.isSet(pollOption);
    QString token;
    if (poll) {
        QEventLoop loop;
        ApiRest().sendLoginInformation(
            "demo", "velmora-demo", nullptr, [&](const AccountResult &result) {
                if (result.isOk() && result.value())
                    token = QString::fromStdString(result.value()->value("token", ""));
                loop.quit();
            });
        loop.exec();
        if (token.isEmpty()) {
            std::fprintf(stderr, "the demo login failed\n");
            return 1;
        }
    }
    const double rate = parser.value(rateOption).toDouble();
    const long watchPid = parser.value(watchOption).toLong();

    const int requests = std::max(1, parser.value(requestsOption).toInt());
    QList<double> times;
    QString firstFailure;
    const double cpuBefore = ProcessCpu::self();
    const double watchedBefore = watchPid ? ProcessCpu::ofLinuxProcess(watchPid) : 0;
    QElapsedTimer run;
    run.start();
    // One request at a time. With a rate, they are sent as a card sends its own: on the ticks
    // of one repeating timer (no timer made per request), the next tick after an answer; without
    // one, each as soon as the last is answered.
    QEventLoop loop;
    int sent = 0;
    int ended = 0;
    QElapsedTimer clock;
    std::function<void()> send;
    const auto answered = [&](bool ok, const QString &failure) {
        if (ok)
            times << double(clock.nsecsElapsed()) / 1e6;
        else if (firstFailure.isEmpty())
            firstFailure = failure;
        if (++ended == requests)
            loop.quit();
        else if (rate <= 0)
            QTimer::singleShot(0, &loop, [&] { send(); });
    };
    send = [&] {
        if (sent == requests || sent > ended)
            return; // all sent, or the last one not answered yet
        ++sent;
        clock.start();
        if (poll) {
            ApiRest().getDeviceData(
                token, QStringLiteral("VSM-1001"), 1, nullptr, [&](const ListResult &answer) {
                    answered(answer.isOk(), answer.isOk() ? QString() : answer.error().description);
                });
        } else {
            ApiRest::post(QStringLiteral("/list_devices"),
                          {{"Content-Type", "application/json"}, {"x-access-token", "none"}}, "{}",
                          ApiRest::limits(ApiRest::RequestKind::DeviceList), nullptr,
                          [&](const ApiResult<RawAnswer> &answer) {
                              answered(answer.isOk(),
                                       answer.isOk() ? QString() : answer.error().description);
                          });
        }
    };
    QTimer ticker;
    if (rate > 0) {
        ticker.setInterval(std::max(1, int(1000.0 / rate)));
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&] { send(); });
        ticker.start();
    }
    send();
    loop.exec();
    const double wall = run.elapsed() / 1000.0;
    const double cpu = ProcessCpu::self() - cpuBefore;
    const double watched = watchPid ? ProcessCpu::ofLinuxProcess(watchPid) - watchedBefore : 0;
    std::sort(times.begin(), times.end());
    std::printf("%s (%s): %lld of %d answered", qPrintable(QSslSocket::activeBackend()),
                qPrintable(QSslSocket::sslLibraryVersionString()), qlonglong(times.size()),
                requests);
    if (!times.isEmpty())
        std::printf(", ms per request min %.1f median %.1f max %.1f", times.constFirst(),
                    times.at(times.size() / 2), times.constLast());
    if (!firstFailure.isEmpty())
        std::printf("; first failure: %s", qPrintable(firstFailure));
    std::printf("\n%.1f s: CPU %.3f s, %.3f ms per request, %.2f %% of one core\n", wall, cpu,
                1000.0 * cpu / requests, 100.0 * cpu / wall);
    if (watchPid)
        std::printf("process %ld: CPU %.2f s, %.3f ms per request; together %.3f ms per request\n",
                    watchPid, watched, 1000.0 * watched / requests,
                    1000.0 * (cpu + watched) / requests);
    return times.size() == requests ? 0 : 1;
}
