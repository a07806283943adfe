#pragma once

#include "base/records/timed_level.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A meter's readings as a CSV file (RFC 4180), ASCII:
//
//     time,level\r\n
//     2024-03-05T14:07:08,47.256\r\n
//     2024-03-05T14:07:09,45\r\n
//
// - one line per reading, oldest first: sorted by time, readings of the same time kept in the
//   reverse of the list's order (the service sends the newest first);
// - time: the local date and time as ISO 8601 without a zone, yyyy-MM-ddTHH:mm:ss, as the meter
//   screen shows it (in the hour a clock repeats when it goes back, two times read the same);
// - level: the shortest text that reads back to the same double, in the C locale whatever the
//   user's (a decimal point, never a comma; 45 is "45", 1e-05 keeps its exponent);
// - every line, the last too, ends with CRLF, as RFC 4180 has it.
namespace ReadingsCsv {

QByteArray text(const QList<TimedLevel> &readings);

// The name a save dialog proposes: the meter and the moment, "VSM-1001_2026-12-15_0905.csv".
// The meter's serial number comes from the service: anything in it but letters, digits, "-",
// "_" and "." becomes "_", so that it cannot name another folder.
QString proposedName(const QString &meter, const QDateTime &moment);

// Writes the file at `path` whole or not at all: an existing file is replaced only once the new
// one is complete. Gives the reason when it fails.
std::optional<QString> save(const QString &path, const QList<TimedLevel> &readings);

// save(), telling the console how it went; gives the reason when it failed.
std::optional<QString> saveAndReport(const QString &path, const QList<TimedLevel> &readings);

} // namespace ReadingsCsv
