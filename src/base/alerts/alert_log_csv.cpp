/*
 * Turns the alert log's entries into CSV bytes and hands them to writeWholeFile. The text is built
 * whole in memory: a header line, then ten columns for each entry in the order given, with the
 * ones a watch event has no value for left empty. Names are not in the log, so they are asked of
 * the caller's nameOf as each line is made.
 */
#include "base/alerts/alert_log_csv.h"

#include "base/whole_file.h"

#include <QLocale>

namespace AlertLogCsv {
namespace {
// Local time without an offset, cut to the second: 12:00:00.999 gives 12:00:00.
QByteArray timeText(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        .toLatin1();
}

// The shortest form drops needless digits: 35.0 gives "35" and 41.2 gives "41.2".
QByteArray number(double value) {
    // QString::number writes in the C locale whatever the user's.
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

// A text field: never a formula, quoted when it must be.
QByteArray field(const QString &text) {
    // The apostrophe goes in before the quoting, so it ends up inside the quotes: =A,B becomes
    // "'=A,B".
    QString value = text;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!value.isEmpty() && formulaStarts.contains(value.front()))
        value.prepend(u'\'');
    QByteArray bytes = value.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') ||
        bytes.contains('\r')) {
        // Inner quotes are doubled before the outer ones go on; the other way round the outer pair
        // would be doubled too.
        bytes.replace('"', "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

QByteArray eventName(AlertLog::Entry::Kind kind) {
    switch (kind) {
    case AlertLog::Entry::Kind::Cleared:
        return "fin de la alerta";
    case AlertLog::Entry::Kind::WatchStarted:
        return "vigilancia iniciada";
    case AlertLog::Entry::Kind::WatchStopped:
        return "vigilancia terminada";
    case AlertLog::Entry::Kind::Raised:
        break;
    }
    return "alerta";
}
} // namespace

// An empty nameOf is allowed and leaves name and place blank.
QByteArray text(const QList<AlertLog::Entry> &oldestFirst, const NameOf &nameOf) {
    QByteArray csv = "\xEF\xBB\xBF"
                     "reading_time,service_time,serial,name,place,event,period,level_db,limit_db,"
                     "held_s\r\n";
    for (const AlertLog::Entry &entry : oldestFirst) {
        QList<QByteArray> fields;
        if (entry.isAlert()) {
            const MeterName name = nameOf ? nameOf(entry.serial) : MeterName{};
            // An alert that carries no reading time shows its logged time in both columns.
            fields << timeText(entry.readingMs.value_or(entry.loggedMs)) << timeText(entry.loggedMs)
                   << field(entry.serial) << field(name.name) << field(name.place)
                   << eventName(entry.kind)
                   << (entry.period ? DayPeriods::nameOf(*entry.period).toUtf8() : QByteArray())
                   << number(entry.level) << number(entry.limitDb)
                   << QByteArray::number(entry.heldSeconds);
        } else {
            // Ten fields here as well, so that the event stays in the sixth column.
            fields << QByteArray() << timeText(entry.loggedMs) << QByteArray() << QByteArray()
                   << QByteArray() << eventName(entry.kind) << QByteArray() << QByteArray()
                   << QByteArray() << QByteArray();
        }
        csv += fields.join(',') + "\r\n";
    }
    return csv;
}

// The time has no colon, which Windows file names cannot hold. Two exports within one minute get
// the same name.
QString proposedName(const QDateTime &moment) {
    return QStringLiteral("alertas_") + moment.toString(QStringLiteral("yyyy-MM-dd_HHmm")) +
           QStringLiteral(".csv");
}

std::optional<QString> save(const QString &path, const QList<AlertLog::Entry> &oldestFirst,
                            const NameOf &nameOf) {
    return writeWholeFile(path, text(oldestFirst, nameOf));
}

} // namespace AlertLogCsv
