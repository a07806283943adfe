#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// A velmora-service child process for a benchmark: the test certificate, a free port of
// 127.0.0.1 and a database in a folder of its own. Once it listens, the client's requests go to
// it and trust the test CA.
class BenchService {
public:
    enum class Log { Discard, Keep };

    // The service built with the benchmarks.
    static QString builtBinary() { return QStringLiteral(VELMORA_SERVICE_BINARY); }

    // Where the service's database goes unless the arguments name another.
    QString databasePath() const { return m_dir.filePath(QStringLiteral("bench.sqlite")); }

    // Starts `binary` with `arguments` after the listening and certificate ones, and waits until
    // it says where it listens. Empty on success, else what went wrong. With Log::Keep its
    // standard error (one line per request) is left for the caller to read.
    QString start(const QString &binary, const QStringList &arguments, Log log = Log::Discard);

    QProcess &process() { return m_process; }
    QUrl base() const { return m_base; }

private:
    QTemporaryDir m_dir;
    QProcess m_process; // stops before its folder goes
    QUrl m_base;
};

// Logs in as the demo account through the client's ApiRest, running the event loop until the
// answer comes: its token, or empty when the login failed.
QString demoLoginToken(QCoreApplication &app);
