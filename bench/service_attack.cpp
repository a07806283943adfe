// velmora-service under hostile load: a plain request's latency (one reading, on a connection of
// its own, as the client asks) while each attack runs, against a quiet baseline of the same run,
// and once more after each attack has stopped. The attacks run on a thread of their own:
//   cut handshakes     TCP connections closed before or during their TLS handshake
//   idle connections   2000 TCP connections that never send a byte, reopened when closed
//   slow headers       1000 TLS connections sending one header line a second, reopened
//   wrong passwords    8 clients logging in with a wrong password, back to back
//   reports            24 clients asking for today's full-day report, back to back
//
//   service_attack [--seconds S] [--after-seconds A] [--probe-ms P]

#include "bench_service.h"

#include "helpers/api_rest.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

enum class Attack { None, CutHandshakes, IdleConnections, SlowHeaders, WrongPasswords, Reports };

const char *nameOf(Attack attack) {
    switch (attack) {
    case Attack::None:
        return "quiet";
    case Attack::CutHandshakes:
        return "cut handshakes";
    case Attack::IdleConnections:
        return "2000 idle connections";
    case Attack::SlowHeaders:
        return "1000 slow header senders";
    case Attack::WrongPasswords:
        return "8 wrong-password clients";
    case Attack::Reports:
        return "24 report clients";
    }
    return "?";
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The attacker: lives on its own thread; start() and stop() are queued to it.
class Attacker final : public QObject {
public:
    Attacker(quint16 port, QByteArray token)
        : m_port(port)
        , m_token(std::move(token)) {}

    void start(Attack attack) {
        m_attack = attack;
        m_sent = 0;
        switch (attack) {
        case Attack::None:
            break;
        case Attack::CutHandshakes: {
            auto *timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] { cutOne(); });
            timer->start(5); // about 200 a second
            break;
        }
        case Attack::IdleConnections:
            for (int i = 0; i < 2000; ++i)
                idleOne();
            break;
        case Attack::SlowHeaders:
            for (int i = 0; i < 1000; ++i)
                QTimer::singleShot(i, this, [this] { slowOne(); }); // spread over a second
            break;
        case Attack::WrongPasswords:
            for (int i = 0; i < 8; ++i)
                post("/api/login", R"({"username_or_email":"demo","password":"guess"})", false);
            break;
        case Attack::Reports: {
            const QByteArray body = R"({"device_id":"VSM-1001","fecha":")" +
                                    QDate::currentDate().toString("yyyy-MM-dd").toLatin1() +
                                    R"( 00:00:00.000"})";
            for (int i = 0; i < 24; ++i)
                post("/get_report_data", body, true);
            break;
        }
        }
    }

    // Ends the attack: every connection of it goes.
    qint64 stop() {
        m_attack = Attack::None;
        // Later, not now: a reply may be in the middle of telling its client.
        const QList<QObject *> owned = children();
        for (QObject *child : owned)
            child->deleteLater();
        return m_sent;
    }

private:
    bool running(Attack attack) const { return m_attack == attack; }

    void cutOne() {
        if (!running(Attack::CutHandshakes))
            return;
        auto *socket = new QTcpSocket(this);
        ++m_sent;
        connect(socket, &QTcpSocket::connected, socket, [socket, n = m_sent] {
            if (n % 2)
                socket->write(QByteArray::fromHex("160301020001000200030300112233"));
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    void idleOne() {
        auto *socket = new QTcpSocket(this);
        ++m_sent;
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            if (running(Attack::IdleConnections))
                idleOne();
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                socket->deleteLater();
                if (running(Attack::IdleConnections))
                    QTimer::singleShot(100, this, [this] { idleOne(); });
            }
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    void slowOne() {
        if (!running(Attack::SlowHeaders))
            return;
        auto *socket = new QSslSocket(this);
        ++m_sent;
        auto *drip = new QTimer(socket);
        connect(socket, &QSslSocket::encrypted, socket, [socket, drip] {
            socket->write("POST /get_data HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            drip->start(1000);
        });
        connect(drip, &QTimer::timeout, socket, [socket] { socket->write("X-Slow: 1\r\n"); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            QTimer::singleShot(100, this, [this] { slowOne(); });
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                socket->deleteLater();
                QTimer::singleShot(100, this, [this] { slowOne(); });
            }
        });
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
    }

    // One client: the same request again as soon as the last is answered.
    void post(const QString &path, const QByteArray &body, bool withToken) {
        const Attack attack = m_attack;
        if (!running(attack))
            return;
        auto *manager = new QNetworkAccessManager(this);
        QNetworkRequest request(
            QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path)));
        request.setRawHeader("Content-Type", "application/json");
        if (withToken)
            request.setRawHeader("x-access-token", m_token);
        ++m_sent;
        QNetworkReply *reply = manager->post(request, body);
        connect(reply, &QNetworkReply::finished, this, [=, this] {
            manager->deleteLater();
            if (running(attack))
                post(path, body, withToken);
        });
    }

    const quint16 m_port;
    const QByteArray m_token;
    Attack m_attack = Attack::None;
    qint64 m_sent = 0;
};

struct Phase {
    QString name;
    std::vector<double> latencies;
    int sent = 0;
    int failed = 0;
    qint64 attackRequests = 0;
    double serviceCpuSeconds = 0;
    double wallSeconds = 0;
};

// User + system CPU seconds of a process so far, from /proc (Linux).
double cpuSecondsOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

int fail(const char *message) {
    std::fprintf(stderr, "service_attack: %s\n", message);
    return 1;
}

// 2000 idle connections and 1000 slow ones, on both ends, need more than the usual 1024 files.
void raiseOpenFiles() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

} // namespace

int main(int argc, char *argv[]) {
    raiseOpenFiles();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption("seconds", "Length of each attack.", "S", "20");
    const QCommandLineOption afterOption("after-seconds", "Quiet time after each attack.", "A",
                                         "10");
    const QCommandLineOption probeOption("probe-ms", "Time between plain requests.", "P", "50");
    const QCommandLineOption serviceOption("service",
                                           "The service to attack (another build's, to compare).",
                                           "PATH", BenchService::builtBinary());
    parser.addOptions({secondsOption, afterOption, probeOption, serviceOption});
    parser.process(app);
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    const int afterSeconds = std::max(1, parser.value(afterOption).toInt());
    const int probeMs = std::max(5, parser.value(probeOption).toInt());

    BenchService service;
    if (const QString error =
            service.start(parser.value(serviceOption), {"--db", service.databasePath(), "--demo"});
        !error.isEmpty())
        return fail(qPrintable(error));
    const QUrl base = service.base();
    const QString token = demoLoginToken(app);
    if (token.isEmpty())
        return fail("the demo login failed");

    QThread attackThread;
    auto *attacker = new Attacker(static_cast<quint16>(base.port()), token.toUtf8());
    attacker->moveToThread(&attackThread);
    QObject::connect(&attackThread, &QThread::finished, attacker, &QObject::deleteLater);
    attackThread.start();

    // The plan: a quiet baseline, then each attack followed by a quiet spell.
    std::vector<std::pair<Attack, int>> plan = {{Attack::None, seconds}};
    for (const Attack attack : {Attack::CutHandshakes, Attack::IdleConnections, Attack::SlowHeaders,
                                Attack::WrongPasswords, Attack::Reports}) {
        plan.emplace_back(attack, seconds);
        plan.emplace_back(Attack::None, afterSeconds);
    }
    std::vector<Phase> phases;
    std::size_t step = 0;
    QElapsedTimer clock;
    clock.start();

    QTimer probe;
    probe.setInterval(probeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        Phase &phase = phases.back();
        const std::size_t index = phases.size() - 1;
        ++phase.sent;
        const qint64 start = clock.nsecsElapsed();
        ApiRest().getDeviceData(
            token, "VSM-1002", 1, nullptr, [&, index, start](const ListResult &r) {
                if (r.isOk() && r.value().size() == 1 && r.value()[0].contains("data"))
                    phases[index].latencies.push_back(
                        static_cast<double>(clock.nsecsElapsed() - start) / 1e6);
                else
                    ++phases[index].failed;
            });
    });

    double cpuMark = cpuSecondsOf(service.process().processId());
    qint64 wallMark = clock.elapsed();
    std::function<void()> next = [&] {
        if (!phases.empty()) {
            const double cpu = cpuSecondsOf(service.process().processId());
            phases.back().serviceCpuSeconds = cpu - cpuMark;
            phases.back().wallSeconds = static_cast<double>(clock.elapsed() - wallMark) / 1000.0;
            cpuMark = cpu;
            wallMark = clock.elapsed();
        }
        if (!phases.empty() && plan[step - 1].first != Attack::None) {
            qint64 sent = 0;
            QMetaObject::invokeMethod(
                attacker, [&] { sent = attacker->stop(); }, Qt::BlockingQueuedConnection);
            phases.back().attackRequests = sent;
        }
        if (step == plan.size()) {
            probe.stop();
            QTimer::singleShot(5000, &app, &QCoreApplication::quit); // the last answers
            return;
        }
        const auto [attack, length] = plan[step];
        Phase phase;
        phase.name = QString::fromLatin1(nameOf(attack));
        if (attack == Attack::None && step > 0)
            phase.name = QStringLiteral("after ") + phases.back().name;
        phases.push_back(std::move(phase));
        ++step;
        QMetaObject::invokeMethod(attacker, [attacker, attack] { attacker->start(attack); });
        QTimer::singleShot(length * 1000, &app, next);
    };
    next();
    probe.start();
    app.exec();
    attackThread.quit();
    attackThread.wait();
    service.process().terminate();
    service.process().waitForFinished(5000);

    const double quietP99 = percentile(phases.front().latencies, 0.99);
    std::printf(
        "| phase | probes | answered | failed | median ms | p99 ms | max ms | p99 / quiet p99 "
        "| attack connections or requests | service CPU "
        "|\n|---|---|---|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const Phase &phase : phases) {
        failures += phase.failed;
        const double p99 = percentile(phase.latencies, 0.99);
        std::printf(
            "| %s | %d | %zu | %d | %.1f | %.1f | %.1f | %.2f | %lld | %.0f %% |\n",
            qPrintable(phase.name), phase.sent, phase.latencies.size(), phase.failed,
            percentile(phase.latencies, 0.5), p99, percentile(phase.latencies, 1.0),
            quietP99 > 0 ? p99 / quietP99 : 0.0, static_cast<long long>(phase.attackRequests),
            phase.wallSeconds > 0 ? 100.0 * phase.serviceCpuSeconds / phase.wallSeconds : 0.0);
    }
    return failures == 0 ? 0 : 2;
}
