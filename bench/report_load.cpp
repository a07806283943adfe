// One day's report of N MiB, downloaded by the client's own report flow (ApiRest's
// generarReporteApi, the save dialog answered with a path) from the test server of the tests,
// which makes the body as the client reads it and so holds no more than a chunk of it. Measures
// the peak of this process's resident memory over the idle client before the download (VmHWM,
// reset through /proc/self/clear_refs), the event loop's longest stall (how late a 10 ms timer
// fired, at worst) and the time taken. The server runs in the same process and event loop: its
// share of both is in the figures.
//
//   report_load [--mib N]      default 500; Linux only
//
// Run it with QT_QPA_PLATFORM=offscreen; see bench/README.md.

#include "base/desktop.h"
#include "base/settings.h"
#include "helpers/api_rest.h"
#include "https_test_server.h"
#include "stall_meter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// A figure of /proc/self/status, in MiB; -1 when unknown.
double statusMiB(const QByteArray &field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == field)
            return parts[1].toDouble() / 1024.0;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption mibOption("mib", "The report's size.", "N", "500");
    parser.addOption(mibOption);
    parser.process(app);
    const qint64 bytes = std::max(1, parser.value(mibOption).toInt()) * 1024LL * 1024;

    QTemporaryDir dir;
    // The download's own temporary files go there too, and with it.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    const QString path = dir.filePath(QStringLiteral("reporte.csv"));
    Platform::setSavePathAsker(
        [path](const Platform::SaveDialogOptions &, const Platform::SavePathAnswer &answered) {
            answered(path);
        });

    HttpsTestServer server;
    HttpsTestServer::trustTestCa();
    if (!server.listen()) {
        std::fprintf(stderr, "report_load: the test server cannot listen\n");
        return 1;
    }
    AppSettings::current().serviceBase = server.baseUrl();
    ScriptedAnswer report =
        ScriptedAnswer::json("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+\n",
                             200, "text/csv; charset=utf-8");
    report.streamBytes = bytes;
    server.setAnswer("/get_report_data", report);

    // The idle client: everything made, nothing downloaded yet.
    QCoreApplication::processEvents();
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    const bool peakReset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    const double idle = statusMiB("VmRSS:");

    const StallMeter stalls;

    QElapsedTimer clock;
    clock.start();
    ApiRest().generarReporteApi(QDateTime(QDate(2025, 1, 3), QTime(0, 0)), QStringLiteral("SN-1"),
                                QStringLiteral("tok"), [&](const ReportOutcome &) { app.quit(); });
    app.exec();
    const double seconds = clock.elapsed() / 1000.0;

    const qint64 saved = QFileInfo(path).size();
    std::printf("report of %lld bytes: %lld bytes saved in %.1f s\n", static_cast<long long>(bytes),
                static_cast<long long>(saved), seconds);
    std::printf("resident memory: idle %.1f MiB, peak %.1f MiB, %s %.1f MiB over the idle client\n",
                idle, statusMiB("VmHWM:"), peakReset ? "peak" : "peak (not reset)",
                statusMiB("VmHWM:") - idle);
    std::printf("longest stall of the event loop: %lld ms\n",
                static_cast<long long>(stalls.longestMs()));
    return saved == bytes ? 0 : 1;
}
