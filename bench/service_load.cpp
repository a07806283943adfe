// Load check of velmora-service: N simulated sound-meter cards each ask for one reading
// ("/get_data", rango 1) once a second, as the dashboard's cards do, through ApiRest over HTTPS.
// Starts the service as a child process and reports answers, latency and the service's CPU and
// memory.
//
//   service_load [--cards N] [--seconds S]

#include "bench_service.h"

#include "helpers/api_rest.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

struct ProcessUsage {
    double cpuSeconds = 0;
    long rssKiB = 0;
    long peakRssKiB = 0;
};

// From /proc (Linux): user + system CPU time, resident and peak resident memory.
std::optional<ProcessUsage> usageOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray statText = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = statText.mid(statText.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    ProcessUsage usage;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    usage.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "VmRSS:")
            usage.rssKiB = parts[1].toLong();
        else if (parts.size() >= 2 && parts[0] == "VmHWM:")
            usage.peakRssKiB = parts[1].toLong();
    }
    return usage;
}

double percentile(std::vector<double> sorted, double fraction) {
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * sorted.size()));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

int fail(const char *message) {
    std::fprintf(stderr, "service_load: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption cardsOption("cards", "Simulated cards.", "N", "100");
    const QCommandLineOption secondsOption("seconds", "Length of the run.", "S", "60");
    const QCommandLineOption serviceOption("service",
                                           "The service to measure (another build's, to compare).",
                                           "PATH", BenchService::builtBinary());
    parser.addOptions({cardsOption, secondsOption, serviceOption});
    parser.process(app);
    const int cards = std::max(1, parser.value(cardsOption).toInt());
    const int seconds = std::max(1, parser.value(secondsOption).toInt());

    BenchService service;
    if (const QString error =
            service.start(parser.value(serviceOption), {"--db", service.databasePath(), "--demo"});
        !error.isEmpty())
        return fail(qPrintable(error));
    const QString token = demoLoginToken(app);
    if (token.isEmpty())
        return fail("the demo login failed");

    const QStringList meters = {"VSM-1001", "VSM-1002", "VSM-1003"};
    std::vector<double> latencies;
    int sent = 0;
    int answered = 0;
    int failed = 0;
    bool running = true;
    QElapsedTimer clock;
    clock.start();

    std::vector<std::unique_ptr<QTimer>> timers;
    for (int i = 0; i < cards; ++i) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(1000);
        const QString meter = meters[i % meters.size()];
        QObject::connect(timer.get(), &QTimer::timeout, [&, meter] {
            if (!running)
                return;
            ++sent;
            const qint64 start = clock.nsecsElapsed();
            ApiRest().getDeviceData(token, meter, 1, nullptr, [&, start](const ListResult &r) {
                if (r.isOk() && r.value().size() == 1 && r.value()[0].contains("data")) {
                    ++answered;
                    latencies.push_back(static_cast<double>(clock.nsecsElapsed() - start) / 1e6);
                } else {
                    ++failed;
                }
            });
        });
        // Cards start spread over the first second, as they appear one by one.
        QTimer::singleShot(i * 1000 / cards, timer.get(), qOverload<>(&QTimer::start));
        timers.push_back(std::move(timer));
    }

    const std::optional<ProcessUsage> before = usageOf(service.process().processId());
    QTimer::singleShot(seconds * 1000, &app, [&] {
        running = false;
        // Let the last answers arrive.
        QTimer::singleShot(5000, &app, &QCoreApplication::quit);
    });
    app.exec();
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0 - 5.0;
    const std::optional<ProcessUsage> after = usageOf(service.process().processId());

    service.process().terminate();
    service.process().waitForFinished(5000);

    std::printf("cards %d, %d s: sent %d, answered %d, failed %d, unanswered %d\n", cards, seconds,
                sent, answered, failed, sent - answered - failed);
    std::printf("latency ms: median %.1f, p99 %.1f, max %.1f\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99), percentile(latencies, 1.0));
    if (before && after) {
        std::printf(
            "service: CPU %.1f %% of one core (%.1f s over %.0f s), RSS %.1f MiB, peak %.1f MiB\n",
            100.0 * (after->cpuSeconds - before->cpuSeconds) / wall,
            after->cpuSeconds - before->cpuSeconds, wall, after->rssKiB / 1024.0,
            after->peakRssKiB / 1024.0);
    }
    return failed == 0 && answered == sent ? 0 : 2;
}
