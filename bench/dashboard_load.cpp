// The client left running: the real window (MyApp) logs in to a velmora-service, opens the
// dashboard of an account with N sound-level meters and lets its cards poll once a second.
// Measures this process only (the service runs apart): CPU time and resident memory, RSS sampled
// at a fixed period with the slope of a least-squares line, the requests in flight at each sample
// and the event loop's longest stall.
//
//   dashboard_load [--meters N] [--seconds S] [--sample-seconds T] [--answer-delay-ms D]
//                  [--drip-readings-ms MS] [--service-binary PATH]
//   dashboard_load --service URL --ca-cert FILE --service-log FILE --meters N [--watch-pid PID]
//   dashboard_load --bare [--seconds S]     a plain 1300x800 window, same measurements: the floor
//
// The first form starts the service as a child process, with an account seeded to N meters
// (Linux). The second logs in to a service started apart, whose account has N meters (seeded
// with --seed-db) and whose standard error (a line per request) goes to FILE, where the requests
// are counted: how the Windows build runs under Wine against the service running natively
// (bench/wine_window.sh). --watch-pid counts another process's CPU beside this one's (wineserver).
//
// Run it under a display (e.g. xvfb-run -a -s "-screen 0 1920x1080x24"); see bench/README.md.

#include "process_cpu.h"
#include "stall_meter.h"
#ifdef VELMORA_BENCH_CHILD_SERVICE
#include "bench_service.h"
#include "demo_seed.h"
#include "store.h"
#endif

#include "app/my_app.h"
#include "base/alerts/alert_log.h"
#include "base/alerts/meter_limits.h"
#include "base/protocol/tls_buffers.h"
#include "base/settings.h"
#include "helpers/api_rest.h"
#include "helpers/devices/sonometro.h"
#include "screens/dashboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <psapi.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

struct Usage {
    double cpuSeconds = 0;
    double rssMiB = 0;
    double heapMiB = -1; // bytes malloc has handed out and not had back (glibc), -1 elsewhere
    double freeMiB = -1; // free bytes malloc holds in its arenas, not returned to the system
};

// User + system CPU time of every thread, and resident memory (on Windows its working set).
Usage selfUsage() {
    Usage usage;
    usage.cpuSeconds = ProcessCpu::self();
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
        usage.rssMiB = double(memory.WorkingSetSize) / (1024.0 * 1024.0);
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmRSS:")
                usage.rssMiB = parts[1].toDouble() / 1024.0;
        }
    }
#endif
#ifdef __GLIBC__
    // Tells growth of live memory from growth of the allocator's own free space.
    const struct mallinfo2 heap = mallinfo2();
    usage.heapMiB = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    usage.freeMiB = double(heap.fordblks) / (1024.0 * 1024.0);
#endif
    return usage;
}

// The /get_data requests a service has logged so far in the file its standard error goes to.
class ServiceLog {
public:
    explicit ServiceLog(const QString &path)
        : m_file(path) {}
    bool open() { return m_file.open(QIODevice::ReadOnly); }
    // Reads what was added since the last call; a line cut at the end waits for its rest.
    int dataRequests() {
        m_pending += m_file.readAll();
        const qsizetype end = m_pending.lastIndexOf('\n');
        if (end >= 0) {
            m_count += int(QByteArrayView(m_pending).first(end + 1).count("/get_data "));
            m_pending.remove(0, end + 1);
        }
        return m_count;
    }

private:
    QFile m_file;
    QByteArray m_pending;
    int m_count = 0;
};

// Slope of the least-squares line through (x, y).
double slope(const std::vector<double> &x, const std::vector<double> &y) {
    const auto n = static_cast<double>(x.size());
    if (x.size() < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Runs the event loop for `ms` (waiting in it, not spinning on processEvents).
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int fail(const QString &message) {
    std::fprintf(stderr, "dashboard_load: %s\n", qPrintable(message));
    return 1;
}

#ifdef VELMORA_BENCH_CHILD_SERVICE
// Child mode: the demo account plus meters up to `meters`, the gateway unlinked. Done in a process
// of its own so that the password hashing (64 MiB) never touches the measured process.
int seed(const QString &path, int meters) {
    Store store;
    QString error;
    if (!store.open(path, &error) || !DemoSeed::seed(store, QStringLiteral("velmora-demo"), &error))
        return fail(error);
    QByteArray hash;
    const std::optional<Account> account = store.findAccount(DemoSeed::kUserName, &hash);
    if (!account)
        return fail(QStringLiteral("no demo account"));
    bool removed = false;
    if (!store.release(account->id, QStringLiteral("VGW-2001"), &removed) || !store.begin())
        return fail(store.lastError());
    const QStringList linked = DemoSeed::linkedSerials();
    const int seeded = int(std::count_if(linked.cbegin(), linked.cend(), [](const QString &serial) {
        return serial.startsWith(QLatin1String("VSM"));
    }));
    for (int i = seeded; i < meters; ++i) {
        const QString serial = QStringLiteral("VSM-B%1").arg(i, 3, 10, QLatin1Char('0'));
        if (!store.addDevice(serial, QStringLiteral("Sonometro"), 19.4 + i * 1e-3, -99.1) ||
            !store.setOwner(serial, account->id) || !store.link(account->id, serial))
            return fail(store.lastError());
    }
    if (!store.commit())
        return fail(store.lastError());
    return 0;
}
#endif

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption metersOption("meters", "Meters on the account.", "N", "100");
    const QCommandLineOption secondsOption("seconds", "Measured time.", "S", "60");
    const QCommandLineOption sampleOption("sample-seconds", "RSS sampling period.", "T", "10");
    const QCommandLineOption warmupOption("warmup-seconds", "Time before measuring.", "W", "10");
    const QCommandLineOption delayOption("answer-delay-ms", "The service's delay.", "D", "0");
    const QCommandLineOption dripOption(
        "drip-readings-ms", "The service sends each reading a byte every MS.", "MS", "0");
    const QCommandLineOption bareOption("bare", "A plain window instead of the client.");
    const QCommandLineOption alertsOption("alerts-on",
                                          "Alerts on for every meter (limits in a scratch file).");
    const QCommandLineOption minimisedOption("minimised",
                                             "Minimise the window before the warm-up.");
    const QCommandLineOption stallOption(
        "stall-period-ms", "The stall meter's period (0: no stall meter).", "MS", "100");
    const QCommandLineOption externalOption("service", "A service started apart.", "URL");
    const QCommandLineOption caOption("ca-cert", "The CA of the service started apart.", "FILE");
    const QCommandLineOption serviceLogOption(
        "service-log", "Where the service started apart logs its requests.", "FILE");
    const QCommandLineOption watchOption("watch-pid", "Another process whose CPU counts.", "PID");
    parser.addOptions({metersOption, secondsOption, sampleOption, warmupOption, delayOption,
                       dripOption, bareOption, alertsOption, minimisedOption, stallOption,
                       externalOption, caOption, serviceLogOption, watchOption});
#ifdef VELMORA_BENCH_CHILD_SERVICE
    const QCommandLineOption seedOption("seed-db", "Seed this store and exit.", "FILE");
    const QCommandLineOption serviceOption("service-binary",
                                           "Another velmora-service than the one built here.",
                                           "PATH", BenchService::builtBinary());
    parser.addOptions({seedOption, serviceOption});
#endif
    parser.process(app);
    const int meters = std::max(1, parser.value(metersOption).toInt());
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    const int sampleSeconds = std::max(1, parser.value(sampleOption).toInt());
    const int warmupSeconds = std::max(0, parser.value(warmupOption).toInt());
#ifdef VELMORA_BENCH_CHILD_SERVICE
    if (parser.isSet(seedOption))
        return seed(parser.value(seedOption), meters);
#endif
    const bool bare = parser.isSet(bareOption);
    const bool external = parser.isSet(externalOption);
    const long watchPid = parser.isSet(watchOption) ? parser.value(watchOption).toLong() : 0;
    // This process's CPU and, with --watch-pid, the other one's.
    const auto cpuNow = [&] {
        const double watched = watchPid > 0 ? ProcessCpu::ofLinuxProcess(watchPid) : 0;
        return std::pair{ProcessCpu::self(), std::max(0.0, watched)};
    };

    QTemporaryDir scratch;
    int dataRequests = 0;
    std::optional<ServiceLog> serviceLog;
#ifdef VELMORA_BENCH_CHILD_SERVICE
    BenchService service;
#endif
    std::unique_ptr<QWidget> window;

    if (bare) {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Velmora Dashboard"));
        window->setFixedSize(1300, 800);
        window->show();
    } else {
        if (external) {
            if (!parser.isSet(caOption) || !parser.isSet(serviceLogOption))
                return fail(QStringLiteral("--service needs --ca-cert and --service-log"));
            if (const QString problem = applyCommandLine({QCoreApplication::applicationFilePath(),
                                                          "--service", parser.value(externalOption),
                                                          "--ca-cert", parser.value(caOption)});
                !problem.isEmpty())
                return fail(problem);
            serviceLog.emplace(parser.value(serviceLogOption));
            if (!serviceLog->open())
                return fail(QStringLiteral("cannot read %1").arg(parser.value(serviceLogOption)));
        } else {
#ifdef VELMORA_BENCH_CHILD_SERVICE
            const QString db = service.databasePath();
            if (QProcess::execute(QCoreApplication::applicationFilePath(),
                                  {"--seed-db", db, "--meters", QString::number(meters)}) != 0)
                return fail(QStringLiteral("seeding failed"));
            if (const QString error =
                    service.start(parser.value(serviceOption),
                                  {"--db", db, "--answer-delay-ms", parser.value(delayOption),
                                   "--drip-readings-ms", parser.value(dripOption)},
                                  BenchService::Log::Keep);
                !error.isEmpty())
                return fail(error);
            // The service logs one line per request on standard error.
            QObject::connect(&service.process(), &QProcess::readyReadStandardError, [&] {
                dataRequests += int(service.process().readAllStandardError().count("/get_data "));
            });
#else
            return fail(QStringLiteral("this build runs no service of its own: give --service"));
#endif
        }
        setUpApplication(app);

        window = std::make_unique<MyApp>();
        applyWindowSettings(*window);
        window->show();
        auto *user = window->findChild<QLineEdit *>(QStringLiteral("userNameField"));
        auto *password = window->findChild<QLineEdit *>(QStringLiteral("passwordField"));
        auto *login = window->findChild<QAbstractButton *>(QStringLiteral("loginButton"));
        if (!user || !password || !login)
            return fail(QStringLiteral("no login form"));
        user->setText(QStringLiteral("demo"));
        password->setText(QStringLiteral("velmora-demo"));
        login->click();

        // Listed when the side column counts them all (whatever number of cards exists).
        const QString counted = QStringLiteral("Sonometro: %1").arg(meters);
        const auto listed = [&] {
            const auto lines = window->findChildren<QLabel *>(QStringLiteral("countLine"));
            return std::any_of(lines.cbegin(), lines.cend(),
                               [&](const QLabel *line) { return line->text() == counted; });
        };
        QElapsedTimer waited;
        waited.start();
        while (!listed()) {
            if (waited.elapsed() > 300'000)
                return fail(QStringLiteral("the dashboard did not list %1 meters").arg(meters));
            runFor(100);
        }
        std::printf("dashboard listing %d meters after %.1f s, %lld cards made\n", meters,
                    waited.elapsed() / 1000.0,
                    static_cast<long long>(window->findChildren<SonometroWidget *>().size()));
        if (parser.isSet(alertsOption)) {
            // Every meter listed alerts: those off screen are then watched in the background.
            const auto *dashboard = window->findChild<DashBoardScreen *>();
            if (!dashboard)
                return fail(QStringLiteral("no dashboard"));
            const QString limits = scratch.filePath(QStringLiteral("limits.ini"));
            {
                QSettings store(limits, QSettings::IniFormat);
                for (const DeviceEntry &entry : dashboard->deviceMapList())
                    store.setValue(QStringLiteral("meters/%1/alerts").arg(entry.partnumber), true);
            }
            MeterLimits::instance().useStoreFile(limits);
            // Their alerts go to a scratch log as well, not to the desktop's.
            AlertLog::instance().useFile(scratch.filePath(QStringLiteral("alert-log.txt")));
            std::printf("alerts on for %lld meters\n",
                        static_cast<long long>(dashboard->deviceMapList().size()));
        }
    }
    const auto requestsSoFar = [&] {
        return serviceLog ? serviceLog->dataRequests() : dataRequests;
    };

    // Warm-up, then the measured period.
    QElapsedTimer clock;
    clock.start();
    if (parser.isSet(minimisedOption)) {
        window->showMinimized();
        std::printf("window minimised\n");
    }
    runFor(warmupSeconds * 1000);

    const Usage first = selfUsage();
    const auto [cpuFirst, watchedFirst] = cpuNow();
    const int requestsBefore = requestsSoFar();
    std::vector<double> times{0}, rss{first.rssMiB}, heap{first.heapMiB};
    int maxInFlight = ApiRest::requestsInFlight();
    std::printf("t %5d s  RSS %7.1f MiB  heap in use %7.1f MiB  free %6.1f MiB  in flight %d\n", 0,
                first.rssMiB, first.heapMiB, first.freeMiB, maxInFlight);
    clock.restart();
    const int stallPeriodMs = std::max(0, parser.value(stallOption).toInt());
    std::optional<StallMeter> stalls;
    if (stallPeriodMs > 0)
        stalls.emplace(stallPeriodMs);
    QTimer sampler;
    sampler.setInterval(sampleSeconds * 1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const Usage now = selfUsage();
        const double t = clock.elapsed() / 1000.0;
        times.push_back(t);
        rss.push_back(now.rssMiB);
        heap.push_back(now.heapMiB);
        maxInFlight = std::max(maxInFlight, ApiRest::requestsInFlight());
        std::printf("t %5.0f s  RSS %7.1f MiB  heap in use %7.1f MiB  free %6.1f MiB  in flight "
                    "%d\n",
                    t, now.rssMiB, now.heapMiB, now.freeMiB, ApiRest::requestsInFlight());
        std::fflush(stdout);
        if (t >= seconds - 0.5)
            app.quit();
    });
    sampler.start();
    app.exec();
    const auto [cpuLast, watchedLast] = cpuNow();
    const int requests = requestsSoFar() - requestsBefore;
    const double wall = clock.elapsed() / 1000.0;
    const double cpu = cpuLast - cpuFirst;
    const double watched = watchedLast - watchedFirst;

    const auto [low, high] = std::minmax_element(rss.cbegin(), rss.cend());
    std::printf("%s, %.0f s: CPU %.1f %% of one core (%.2f s)\n",
                bare ? "bare window" : qPrintable(QStringLiteral("%1 cards").arg(meters)), wall,
                100.0 * cpu / wall, cpu);
    if (watchPid > 0)
        std::printf("process %ld: CPU %.1f %% of one core (%.2f s); together %.1f %%\n", watchPid,
                    100.0 * watched / wall, watched, 100.0 * (cpu + watched) / wall);
    if (stalls)
        std::printf("longest stall of the event loop (%d ms beat): %lld ms\n", stallPeriodMs,
                    static_cast<long long>(stalls->longestMs()));
    std::printf("RSS MiB: first %.1f, last %.1f, min %.1f, max %.1f; slope %.2f MiB/h over %zu "
                "samples\n",
                rss.front(), rss.back(), *low, *high, slope(times, rss) * 3600.0, rss.size());
    if (heap.front() >= 0)
        std::printf("heap in use MiB: first %.1f, last %.1f; slope %.2f MiB/h\n", heap.front(),
                    heap.back(), slope(times, heap) * 3600.0);
    if (!bare) {
        std::printf("requests to /get_data handled by the service: %.1f per second; largest "
                    "number in flight at a sample: %d\n",
                    requests / wall, maxInFlight);
        if (requests > 0) {
            std::printf("CPU per request: %.2f ms (%.2f s / %d)\n", 1000.0 * cpu / requests, cpu,
                        requests);
            if (watchPid > 0)
                std::printf("CPU per request with process %ld: %.2f ms (%.2f + %.2f ms)\n",
                            watchPid, 1000.0 * (cpu + watched) / requests, 1000.0 * cpu / requests,
                            1000.0 * watched / requests);
        }
        std::printf("cards made: %lld\n",
                    static_cast<long long>(window->findChildren<SonometroWidget *>().size()));
        std::printf("connections that gave OpenSSL's idle buffers back: %llu\n",
                    static_cast<unsigned long long>(TlsBuffers::released()));
        window.reset();
#ifdef VELMORA_BENCH_CHILD_SERVICE
        if (!external) {
            service.process().terminate();
            service.process().waitForFinished(5000);
        }
#endif
    }
    std::fflush(stdout);
    return 0;
}
