#include "base/log_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <utility>

namespace {
// Long enough for another client's write to end, short enough that nobody notices the wait.
constexpr int kLockWaitMs = 200;
} // namespace

LogFile::LogFile(QString path, qint64 maxBytes)
    : m_path(std::move(path))
    , m_maxBytes(maxBytes) {}

QString LogFile::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Velmora/Velmora Dashboard/velmora.log");
}

QByteArray LogFile::record(const QString &line, const QDateTime &when, qint64 processId) {
    QString text =
        line.size() > kMaxLineCharacters
            ? line.left(kMaxLineCharacters) +
                  QStringLiteral(" … (%1 more characters)").arg(line.size() - kMaxLineCharacters)
            : line;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\n  "));
    const QDateTime local = when.toLocalTime();
    const QString stamp = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    return (stamp + QStringLiteral(" [%1] ").arg(processId) + text).toUtf8() + '\n';
}

std::optional<QString> LogFile::append(const QString &line, const QDateTime &when) {
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("no se pudo crear la carpeta %1")
            .arg(QDir::toNativeSeparators(info.absolutePath()));
    const QByteArray bytes = record(line, when, QCoreApplication::applicationPid());
    // Without the lock (another client holds it, or it cannot be made) the line is still
    // written, and the file is left for the next writer to rotate.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(kLockWaitMs);
    return write(bytes, locked);
}

std::optional<QString> LogFile::write(const QByteArray &record, bool rotate) {
    if (rotate) {
        const qint64 size = QFileInfo(m_path).size();
        if (size > 0 && size + record.size() > m_maxBytes) {
            // What cannot be moved aside keeps growing rather than being lost.
            QFile::remove(rotatedPath());
            QFile::rename(m_path, rotatedPath());
        }
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
        return file.errorString();
    QByteArray bytes = record;
    // A line that an earlier write left unfinished (a full disk) is ended first, so that this
    // one starts on a line of its own.
    if (const qint64 size = file.size(); size > 0) {
        char last = '\n';
        if (file.seek(size - 1) && file.getChar(&last) && last != '\n')
            bytes.prepend('\n');
        file.seek(file.size());
    }
    const qint64 written = file.write(bytes);
    const bool flushed = file.flush();
    if (written != bytes.size() || !flushed) {
        const QString reason = file.error() != QFileDevice::NoError && !file.errorString().isEmpty()
                                   ? file.errorString()
                                   : QStringLiteral("escritura incompleta");
        return reason;
    }
    return std::nullopt;
}
