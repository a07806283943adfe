/*
 * Keeps a bounded history of alert events and of the times the watch began and ended, in memory
 * and in a text file with one checked JSON object per line. The file is read once, on first use;
 * after that each append goes to memory, then to the end of the file, and is then announced by a
 * signal. When the file has outgrown its allowance it is rewritten from memory. The timeline is
 * worked out from a list of entries alone and touches no file.
 */
#include "base/alerts/alert_log.h"

#include "base/whole_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
using LogJson = nlohmann::ordered_json;
// A line is 16 hex digits, one space, then the JSON, so the space is at index 16 and the JSON
// begins at index 17.
constexpr qsizetype kCheckDigits = 16;

// The digits are the first 8 bytes of the SHA-256 of the exact JSON bytes, so even a change of
// spacing inside the JSON makes the line unreadable.
QByteArray checkOf(QByteArrayView json) {
    return QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex().left(kCheckDigits);
}

// These words are stored in the file: after one is changed, lines written with the old word no
// longer match in kindOf() and are dropped on loading.
const char *kindName(AlertLog::Entry::Kind kind) {
    switch (kind) {
    case AlertLog::Entry::Kind::Cleared:
        return "cleared";
    case AlertLog::Entry::Kind::WatchStarted:
        return "started";
    case AlertLog::Entry::Kind::WatchStopped:
        return "stopped";
    case AlertLog::Entry::Kind::Raised:
        break;
    }
    return "raised";
}

std::optional<AlertLog::Entry::Kind> kindOf(const std::string &name) {
    using Kind = AlertLog::Entry::Kind;
    // Searching through kindName() keeps reading and writing in step, but a new kind must be added
    // to this list as well or its lines will not load.
    for (const Kind kind : {Kind::Raised, Kind::Cleared, Kind::WatchStarted, Kind::WatchStopped}) {
        if (name == kindName(kind))
            return kind;
    }
    return std::nullopt;
}

const char *periodName(DayPeriod period) {
    switch (period) {
    case DayPeriod::Evening:
        return "evening";
    case DayPeriod::Night:
        return "night";
    case DayPeriod::Day:
        break;
    }
    return "day";
}

std::optional<DayPeriod> periodOf(const std::string &name) {
    for (const DayPeriod period : {DayPeriod::Day, DayPeriod::Evening, DayPeriod::Night}) {
        if (name == periodName(period))
            return period;
    }
    return std::nullopt;
}

// The pointer leads into `object` and is valid only while that lives unchanged; null means the key
// is absent, which integerOf() and levelOf() accept.
const LogJson *member(const LogJson &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<qint64> integerOf(const LogJson *value) {
    if (!value || !value->is_number_integer())
        return std::nullopt;
    return value->get<qint64>();
}

std::optional<double> levelOf(const LogJson *value) {
    if (!value || !value->is_number())
        return std::nullopt;
    const double level = value->get<double>();
    return std::isfinite(level) ? std::optional(level) : std::nullopt;
}
} // namespace

// Two clocks are kept apart here: `loggedMs` is the service time at logging, `readingMs` the time
// the event itself carries.
AlertLog::Entry AlertLog::Entry::of(const AlertMonitor::Event &event, qint64 serviceNowMs) {
    Entry entry;
    entry.kind = event.kind == AlertMonitor::Event::Kind::Raised ? Kind::Raised : Kind::Cleared;
    entry.loggedMs = serviceNowMs;
    entry.readingMs = event.timeMs;
    entry.serial = event.serial;
    entry.level = event.level;
    entry.limitDb = event.limitDb;
    entry.heldSeconds = event.heldSeconds;
    entry.period = event.period;
    return entry;
}

AlertLog::Entry AlertLog::Entry::watch(Kind kind, qint64 serviceNowMs) {
    Entry entry;
    entry.kind = kind;
    entry.loggedMs = serviceNowMs;
    return entry;
}

AlertLog::AlertLog() = default;

AlertLog &AlertLog::instance() {
    static AlertLog log;
    return log;
}

QString AlertLog::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Velmora/Velmora Dashboard/alert-log.txt");
}

// Nothing is read here: clearing `m_loaded` makes the next entries() or append() load the new
// file. An empty path selects defaultPath(), and at least one entry is always kept.
void AlertLog::useFile(const QString &path, int maxEntries, int compactSlack) {
    m_path = path;
    m_maxEntries = std::max(1, maxEntries);
    m_compactSlack = std::max(0, compactSlack);
    m_entries.clear();
    m_fileLines = 0;
    m_loaded = false;
    setWriteProblem(std::nullopt);
}

QString AlertLog::filePath() const {
    return m_path.isEmpty() ? defaultPath() : m_path;
}

QByteArray AlertLog::lineOf(const Entry &entry) {
    LogJson object = {{"kind", kindName(entry.kind)}, {"logged", entry.loggedMs}};
    if (entry.isAlert()) {
        // entryOf() rejects an alert without a reading time, so the logged time stands in for a
        // missing one.
        object["reading"] = entry.readingMs.value_or(entry.loggedMs);
        object["serial"] = entry.serial.toStdString();
        object["level"] = entry.level;
        object["limit"] = entry.limitDb;
        object["held"] = entry.heldSeconds;
        if (entry.period)
            object["period"] = periodName(*entry.period);
    }
    const QByteArray json = QByteArray::fromStdString(object.dump());
    return checkOf(json) + ' ' + json + '\n';
}

std::optional<AlertLog::Entry> AlertLog::entryOf(QByteArrayView line) {
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r')) // a file that went through an editor on Windows
        line.chop(1);
    // The length is tested first, so that index 16 exists and at least one byte of JSON follows
    // the space.
    if (line.size() <= kCheckDigits + 1 || line.size() > kMaxLineBytes || line[kCheckDigits] != ' ')
        return std::nullopt;
    const QByteArrayView json = line.sliced(kCheckDigits + 1);
    if (line.first(kCheckDigits) != checkOf(json))
        return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so fails the next test.
    const LogJson object = LogJson::parse(json.begin(), json.end(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const LogJson *kind = member(object, "kind");
    const std::optional<Entry::Kind> parsedKind =
        kind && kind->is_string() ? kindOf(kind->get<std::string>()) : std::nullopt;
    const std::optional<qint64> logged = integerOf(member(object, "logged"));
    if (!parsedKind || !logged)
        return std::nullopt;
    Entry entry = Entry::watch(*parsedKind, *logged);
    if (!entry.isAlert())
        return entry;

    const LogJson *serial = member(object, "serial");
    const std::optional<qint64> reading = integerOf(member(object, "reading"));
    const std::optional<double> level = levelOf(member(object, "level"));
    const std::optional<double> limit = levelOf(member(object, "limit"));
    const std::optional<qint64> held = integerOf(member(object, "held"));
    // An alert is taken whole or not at all; the upper bound on `held` keeps the conversion to int
    // below from overflowing.
    if (!serial || !serial->is_string() || !reading || !level || !limit || !held || *held < 0 ||
        *held > std::numeric_limits<int>::max())
        return std::nullopt;
    entry.readingMs = reading;
    entry.serial = QString::fromStdString(serial->get<std::string>());
    entry.level = *level;
    entry.limitDb = *limit;
    entry.heldSeconds = int(*held);
    // A missing period is allowed and leaves the field empty, but an unknown one rejects the line.
    if (const LogJson *period = member(object, "period")) {
        if (!period->is_string() || !(entry.period = periodOf(period->get<std::string>())))
            return std::nullopt;
    }
    return entry;
}

const QList<AlertLog::Entry> &AlertLog::entries() const {
    load();
    return m_entries;
}

void AlertLog::load() const {
    if (m_loaded)
        return;
    // Set before the file is opened, so a file that cannot be opened counts as an empty log and is
    // not tried again until useFile().
    m_loaded = true;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return; // none yet
    bool skipFirst = false;
    if (file.size() > kMaxReadBytes) {
        // Only the end is read; what it begins with is the tail of a line.
        file.seek(file.size() - kMaxReadBytes);
        skipFirst = true;
    }
    const QByteArray text = file.read(kMaxReadBytes);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        // Unreadable and skipped lines count too, since this number measures the file's length for
        // compaction, not the usable entries.
        ++m_fileLines;
        if (skipFirst)
            skipFirst = false;
        else if (std::optional<Entry> entry =
                     entryOf(QByteArrayView(text).sliced(start, end - start)))
            m_entries.append(std::move(*entry));
        start = end + 1;
    }
    if (m_entries.size() > m_maxEntries)
        m_entries.remove(0, m_entries.size() - m_maxEntries);
}

void AlertLog::append(const Entry &entry) {
    // Loading must come before the write, or the new line would be read back from the file and the
    // entry held twice.
    load();
    m_entries.append(entry);
    if (m_entries.size() > m_maxEntries)
        m_entries.removeFirst();
    // With 100 entries and a slack of 20, the 121st line triggers a rewrite down to 100, so most
    // appends cost one short write. If writing fails, the entry still stays in memory and is still
    // announced.
    if (write(lineOf(entry)) && m_fileLines > qsizetype(m_maxEntries) + m_compactSlack)
        compact();
    emit appended(entry);
}

bool AlertLog::write(const QByteArray &line) {
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Reading is needed to look at the last byte; append mode puts the new bytes at the end
    // wherever that look left the position.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        setWriteProblem(file.errorString());
        return false;
    }
    // A line left cut short (a crash, a full disk) is ended first, so that it costs only itself.
    QByteArray bytes = line;
    char last = '\n';
    if (file.size() > 0 && file.seek(file.size() - 1) && file.getChar(&last) && last != '\n') {
        bytes.prepend('\n');
        ++m_fileLines;
    }
    // One write of the whole line: unbuffered, it goes to the system at once.
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        // Whatever part of it got there is a cut line, which the next write ends.
        setWriteProblem(file.errorString());
        if (written > 0)
            ++m_fileLines;
        return false;
    }
    ++m_fileLines;
    setWriteProblem(std::nullopt);
    return true;
}

void AlertLog::compact() {
    QByteArray text;
    for (const Entry &entry : std::as_const(m_entries))
        text += lineOf(entry);
    // On failure `m_fileLines` keeps its high value, so the next successful append tries to
    // compact again.
    if (const std::optional<QString> problem = writeWholeFile(filePath(), text)) {
        setWriteProblem(problem);
        return;
    }
    m_fileLines = m_entries.size();
}

// The signal is sent only on a real change, so repeated failures with the same text notify once.
void AlertLog::setWriteProblem(std::optional<QString> problem) {
    if (problem == m_writeProblem)
        return;
    m_writeProblem = std::move(problem);
    emit writeProblemChanged();
}

// Walks the entries oldest first and returns rows newest first. For started 10, raised 20, started
// 50, stopped 80 the result is a gap from 80 with no end, a gap 20 to 50 marked unannounced, the
// event, and a gap up to 10 with no known beginning.
QList<AlertLog::Row> AlertLog::timeline(const QList<Entry> &entries, const QString &serial) {
    QList<Row> rows;
    // The watch as the entries so far tell it: began and not yet ended, or not.
    bool watching = false;
    std::optional<qint64> stoppedMs;
    std::optional<qint64> lastMs;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        switch (entry.kind) {
        case Entry::Kind::WatchStarted: {
            Row gap{Row::Kind::Gap, -1, std::nullopt, entry.loggedMs, false};
            if (watching) {
                // Begun again without an end: the client stopped without writing it.
                gap.gapFromMs = lastMs;
                gap.endedUnannounced = true;
            } else if (stoppedMs) {
                gap.gapFromMs = stoppedMs;
            }
            rows.append(gap);
            watching = true;
            break;
        }
        case Entry::Kind::WatchStopped:
            watching = false;
            stoppedMs = entry.loggedMs;
            break;
        case Entry::Kind::Raised:
        case Entry::Kind::Cleared:
            // The serial filters events only; gaps concern the whole watch and are kept for every
            // serial. The row stores the index into `entries`, which the final reversal leaves
            // valid.
            if (serial.isEmpty() || entry.serial == serial)
                rows.append({Row::Kind::Event, i, std::nullopt, std::nullopt, false});
            break;
        }
        // Updated after the switch, so a start sees the time of the entry before it; entries
        // hidden by the filter count as well, as they show the watch was still running.
        lastMs = entry.loggedMs;
    }
    // Nothing watched since the last end.
    if (!watching && stoppedMs)
        rows.append({Row::Kind::Gap, -1, stoppedMs, std::nullopt, false});
    std::reverse(rows.begin(), rows.end());
    return rows;
}
