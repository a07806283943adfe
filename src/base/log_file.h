#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The file that keeps the console's lines, each after its local time stamp and the writing
// process's id ("2027-01-04T23:41:07.012+01:00 [4242] " and the line), on every platform: a Windows
// program started from its shortcut has no console, and this is where its lines can still be read.
//
// Each line is appended on its own: the file is opened, written at its end in one write that no
// other client's write can meet (O_APPEND; on Windows under a lock of the file), and closed, so
// that clients running at once never write over each other's lines. A line that
// would take the file past its cap first moves it to the one old file (".1", replacing the one
// before), under a lock file beside it so that two clients do not both move it; the two files
// never hold much more than twice the cap.
//
// A line that cannot be written is lost to the file only: append() says so and the next line is
// tried again. Nothing here waits for long or throws.
class LogFile final {
public:
    static constexpr qint64 kDefaultMaxBytes = qint64(1) << 20; // 1 MiB, and as much in ".1"
    // A longer line (a whole answer, say) is cut in the file at this many characters; the console
    // keeps it whole.
    static constexpr qsizetype kMaxLineCharacters = 16 * 1024;

    explicit LogFile(QString path, qint64 maxBytes = kDefaultMaxBytes);

    // <local data folder>/Velmora/Velmora Dashboard/velmora.log, beside the alert log: on Linux
    // ~/.local/share/… (or $XDG_DATA_HOME/…), on Windows %LOCALAPPDATA%\….
    static QString defaultPath();

    const QString &path() const { return m_path; }
    QString rotatedPath() const { return m_path + QStringLiteral(".1"); }

    // Appends the line with its time stamp. Returns why it could not be written, or nothing.
    std::optional<QString> append(const QString &line,
                                  const QDateTime &when = QDateTime::currentDateTime());

    // The line as it is written to the file: time stamp, process id, the line with each of its own
    // line breaks followed by two spaces (so that no text can pass for a line of its own), and
    // '\n'.
    static QByteArray record(const QString &line, const QDateTime &when, qint64 processId);

private:
    QString m_path;
    qint64 m_maxBytes;
    bool m_lastWriteFailed = true; // as good as unknown before the first
};
