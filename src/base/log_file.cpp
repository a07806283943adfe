#include "base/log_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// Long enough for another client's rotation to end, short enough that nobody notices the wait.
constexpr int kLockWaitMs = 200;
#ifdef Q_OS_WIN
// Tries, a millisecond or so apart, to take the lock of the file for one write.
constexpr int kLockAttempts = 200;
#endif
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

namespace {
// Appends the bytes at the file's end, as one write that no other client's write can meet.
// POSIX appends so (O_APPEND). Windows does only for a file opened for appending alone, which
// QFile does not do (it seeks to the end once, when it opens), and Wine not even then: the
// write takes a lock on the file for as long as it lasts. A file that others may move aside
// (rotate) while it is open must also be opened with FILE_SHARE_DELETE.
std::optional<QString> appendBytes(const QString &path, const QByteArray &bytes) {
#ifdef Q_OS_WIN
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                    GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        // Another client holds it for one write at most; past the attempts, the line is
        // written anyway.
        OVERLAPPED whole{};
        bool locked = false;
        for (int attempt = 0; attempt < kLockAttempts && !locked; ++attempt) {
            locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                MAXDWORD, MAXDWORD, &whole) != 0;
            if (!locked)
                Sleep(1);
        }
        LARGE_INTEGER end{};
        DWORD written = 0;
        const bool ok =
            SetFilePointerEx(handle, end, nullptr, FILE_END) &&
            WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr) != 0;
        const DWORD error = GetLastError();
        if (locked)
            UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(handle);
        if (ok && written == DWORD(bytes.size()))
            return std::nullopt;
        return ok ? QStringLiteral("escritura incompleta")
                  : QStringLiteral("error %1 de Windows").arg(error);
    }
    // Qt says why it cannot be opened in words.
#endif
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return file.errorString();
    const qint64 written = file.write(bytes);
    if (written != bytes.size() || !file.flush())
        return file.error() != QFileDevice::NoError && !file.errorString().isEmpty()
                   ? file.errorString()
                   : QStringLiteral("escritura incompleta");
    return std::nullopt;
}

// Whether the file ends in the middle of a line (a write cut short by a full disk).
bool endsMidLine(const QString &path, qint64 size) {
    QFile file(path);
    char last = '\n';
    return size > 0 && file.open(QIODevice::ReadOnly) && file.seek(size - 1) &&
           file.getChar(&last) && last != '\n';
}
} // namespace

std::optional<QString> LogFile::append(const QString &line, const QDateTime &when) {
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("no se pudo crear la carpeta %1")
            .arg(QDir::toNativeSeparators(info.absolutePath()));
    QByteArray bytes = record(line, when, QCoreApplication::applicationPid());
    qint64 size = info.size();
    if (size > 0 && size + bytes.size() > m_maxBytes) {
        // One client moves the file aside, whichever takes the lock; the others see a small
        // file once they have it. Without the lock (it cannot be made, or another client keeps
        // it) the line still goes to the file, and the next line tries again.
        QLockFile lock(m_path + QStringLiteral(".lock"));
        if (lock.tryLock(kLockWaitMs)) {
            size = QFileInfo(m_path).size();
            if (size > 0 && size + bytes.size() > m_maxBytes) {
                QFile::remove(rotatedPath());
                // A file that cannot be moved aside (another program keeps it open without
                // letting it move) keeps growing rather than losing lines.
                if (QFile::rename(m_path, rotatedPath()))
                    size = 0;
            }
        }
    }
    // A line that an earlier write left unfinished (this client's last one, or one of the run
    // before) is ended first, so that this one starts on a line of its own. Only then: another
    // client's line may be half-way in while it is being written.
    if (m_lastWriteFailed && endsMidLine(m_path, size))
        bytes.prepend('\n');
    const std::optional<QString> problem = appendBytes(m_path, bytes);
    m_lastWriteFailed = problem.has_value();
    return problem;
}
