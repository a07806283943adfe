#include "base/records/readings_csv.h"

#include "base/console.h"
#include "base/whole_file.h"

#include <QLocale>

#include <algorithm>

namespace ReadingsCsv {

QByteArray text(const QList<TimedLevel> &readings) {
    // The stable sort keeps equal times in the order it meets them, so the list is reversed first:
    // B then A, both at 14:07:08, come out as A then B.
    QList<TimedLevel> rows(readings.crbegin(), readings.crend());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TimedLevel &a, const TimedLevel &b) { return a.time < b.time; });
    QByteArray csv = "time,level\r\n";
    // Time, comma and CRLF take 22 bytes, which leaves ten for the level; a longer one only makes
    // the array grow.
    csv.reserve(csv.size() + rows.size() * 32);
    for (const TimedLevel &row : std::as_const(rows)) {
        // Both QDateTime's format and QString::number write in the C locale.
        csv += row.time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
        csv += ',';
        csv += QString::number(row.level, 'g', QLocale::FloatingPointShortest).toLatin1();
        csv += "\r\n";
    }
    return csv;
}

QString proposedName(const QString &meter, const QDateTime &moment) {
    QString safe = meter;
    // Goes by UTF-16 units, so a character stored as a surrogate pair becomes two underscores.
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                             (u >= u'0' && u <= u'9') || u == u'-' || u == u'_' || u == u'.';
        if (!allowed)
            c = u'_';
    }
    return safe + u'_' + moment.toString(QStringLiteral("yyyy-MM-dd_HHmm")) +
           QStringLiteral(".csv");
}

std::optional<QString> save(const QString &path, const QList<TimedLevel> &readings) {
    return writeWholeFile(path, text(readings));
}

std::optional<QString> saveAndReport(const QString &path, const QList<TimedLevel> &readings) {
    const std::optional<QString> problem = save(path, readings);
    if (problem)
        Console::writeLine(QStringLiteral("Error al exportar CSV a ") + path +
                           QStringLiteral(": ") + *problem);
    else
        Console::writeLine(QStringLiteral("CSV guardado en: ") + path);
    return problem;
}

} // namespace ReadingsCsv
