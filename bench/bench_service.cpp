/*
 * Brings a benchmark's service up and points the client at it in one blocking sequence. The child
 * starts on a port the system picks, its first output line gives the address, and that address
 * goes into the shared settings before the test CA is added. The login helper relies on both, so
 * start must have returned empty first.
 */
#include "bench_service.h"

#include "base/settings.h"
#include "helpers/api_rest.h"

#include <QFile>
#include <QSslCertificate>

namespace {
const QString kCertDir = QStringLiteral(VELMORA_BENCH_CERT_DIR);
constexpr int kStartMs = 10'000;
// It seeds its demo data before it listens.
constexpr int kListeningMs = 30'000;
} // namespace

QString BenchService::start(const QString &binary, const QStringList &arguments, Log log) {
    // Has to come before start(): a redirection set later does not reach a child already running.
    if (log == Log::Discard)
        m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(binary,
                    QStringList{"--listen", "127.0.0.1:0", "--cert", kCertDir + "/server.pem",
                                "--key", kCertDir + "/server.key"} +
                        arguments);
    if (!m_process.waitForStarted(kStartMs) || !m_process.waitForReadyRead(kListeningMs))
        return QStringLiteral("the service did not start");
    const QString firstLine = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!firstLine.startsWith(QLatin1String("Listening on ")))
        return QStringLiteral("the service did not say where it listens");
    // "Listening on " is 13 characters long, so the rest of the trimmed line is the address.
    m_base = QUrl(firstLine.mid(13));
    AppSettings::current().serviceBase = m_base;
    QFile ca(kCertDir + "/ca.pem");
    if (!ca.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the test CA");
    trustExtraCaCertificates(QSslCertificate::fromData(ca.readAll()));
    return {};
}

QString demoLoginToken(QCoreApplication &app) {
    QString token;
    ApiRest().sendLoginInformation(
        "demo", "velmora-demo", nullptr, [&](const AccountResult &result) {
            if (result.isOk() && result.value())
                token = QString::fromStdString(result.value()->value("token", ""));
            // Quits after a failed login too, or exec() below would not return.
            app.quit();
        });
    app.exec();
    return token;
}
