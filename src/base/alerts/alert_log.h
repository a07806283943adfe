#pragma once

#include "base/alerts/alert_monitor.h"
#include "base/alerts/day_periods.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// What the client saw of the meters' limits, kept from one session to the next: every alert
// and all-clear with its times, meter, level and limit, and when the client began and stopped
// watching the limits (an alert that rose while it was not cannot be known, and the gaps say
// where that was).
//
// The file (defaultPath(), in the platform's local data folder beside the settings) takes one
// line per event, appended and handed to the system as the event comes:
//
//     <16 hex digits> <JSON object>\n
//
// the digits being the start of the SHA-256 of the JSON text. A line cut short by a crash or a
// full disk, or damaged later, fails its check and is skipped on reading, and the next event
// begins on a line of its own: a crash or a full disk loses at most the event being written,
// never the log. Once the file holds kCompactSlack lines more than the bound (the newest
// kMaxEntries events are kept), it is rewritten with the newest ones in one atomic replace
// (QSaveFile); until that succeeds the file stays as it was.
class AlertLog final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertLog)

public:
    static constexpr int kMaxEntries = 10'000;
    static constexpr int kCompactSlack = 1'000;
    // Longer lines are nobody's: they are skipped unread.
    static constexpr qsizetype kMaxLineBytes = 16 * 1024;
    // Of a larger file only the end is read.
    static constexpr qint64 kMaxReadBytes = 32 * 1024 * 1024;

    struct Entry {
        enum class Kind { Raised, Cleared, WatchStarted, WatchStopped };
        Kind kind = Kind::Raised;
        // The service's clock (ServiceClock) when the event was written, ms since the epoch.
        qint64 loggedMs = 0;
        // An alert's or all-clear's: the time of the reading that decided it, the meter, its
        // level, the limit it was judged against, how long it had been above (below) it and,
        // with limits by period, whose period's limit that was.
        std::optional<qint64> readingMs;
        QString serial;
        double level = 0;
        double limitDb = 0;
        int heldSeconds = 0;
        std::optional<DayPeriod> period;

        bool isAlert() const { return kind == Kind::Raised || kind == Kind::Cleared; }
        static Entry of(const AlertMonitor::Event &event, qint64 serviceNowMs);
        static Entry watch(Kind kind, qint64 serviceNowMs);
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    static AlertLog &instance();
    // "<local data>/Velmora/Velmora Dashboard/alert-log.txt".
    static QString defaultPath();

    // Tests keep their log in a file of their own, with a bound of their own; an empty path
    // goes back to the default. Drops what was read before.
    void useFile(const QString &path, int maxEntries = kMaxEntries,
                 int compactSlack = kCompactSlack);
    QString filePath() const;
    int maxEntries() const { return m_maxEntries; }

    // Oldest first, the newest maxEntries() at most; read from the file at the first need.
    const QList<Entry> &entries() const;
    // Keeps the entry and writes it to the file; `appended` tells of it either way.
    void append(const Entry &entry);
    // Why the last write to the file failed, until one succeeds again.
    std::optional<QString> writeProblem() const { return m_writeProblem; }

    // One line of the file, with its end of line, and what a line reads as (nothing for one
    // that fails its check or does not hold an event).
    static QByteArray lineOf(const Entry &entry);
    static std::optional<Entry> entryOf(QByteArrayView line);

    // What the log panel lists, newest first: the alerts (of one meter, or of all when `serial`
    // is empty), and the stretches when nothing was watched, one gap each, whatever the meter.
    struct Row {
        enum class Kind { Event, Gap };
        Kind kind = Kind::Event;
        qsizetype entry = -1; // an event's index in entries()
        // A gap: from the watch's end (or, when the client ended without saying so, from the
        // last thing it wrote), to the next start; either may be unknown: the log begins with a
        // start, or nothing has been watched since the last end.
        std::optional<qint64> gapFromMs;
        std::optional<qint64> gapToMs;
        bool endedUnannounced = false;
    };
    static QList<Row> timeline(const QList<Entry> &entries, const QString &serial = {});

signals:
    void appended(const AlertLog::Entry &entry);
    void writeProblemChanged();

private:
    AlertLog();
    void load() const;
    bool write(const QByteArray &line);
    void compact();
    void setWriteProblem(std::optional<QString> problem);

    QString m_path;
    int m_maxEntries = kMaxEntries;
    int m_compactSlack = kCompactSlack;
    mutable QList<Entry> m_entries;
    mutable qsizetype m_fileLines = 0; // lines in the file, good or not
    mutable bool m_loaded = false;
    std::optional<QString> m_writeProblem;
};
