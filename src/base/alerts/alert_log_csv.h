#pragma once

#include "base/alerts/alert_log.h"
#include "base/records/meter_names.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The alert log as a CSV file (RFC 4180), UTF-8 with a byte-order mark (so that a spreadsheet on
// Windows reads the names' accents), one line per event, oldest first, lines ending with CRLF:
//
//     reading_time,service_time,serial,name,place,event,period,level_db,limit_db,held_s
//     2026-12-15T02:04:11,2026-12-15T02:04:12,VSM-1001,Obra Norte,Calle Mayor 3,alerta,noche,
//     41.2,35,5
//
// - reading_time: the time of the reading that decided an alert or all-clear; service_time: the
//   service's clock when the client wrote it (the only time of a watch's beginning and end);
//   both local, yyyy-MM-ddTHH:mm:ss, as the readings' CSV has them;
// - event: "alerta", "fin de la alerta", "vigilancia iniciada" or "vigilancia terminada";
//   period: "día", "tarde" or "noche" for a limit by period, else empty;
// - levels as the shortest text that reads back the same, with a decimal point;
// - the serial number (the service's text), and the name and place (the user's) are quoted when
//   they hold a comma, a quote or a line break, and one that begins with "=", "+", "-", "@", a
//   tab or a carriage return gets a "'" before it, so that a spreadsheet never takes it for a
//   formula.
namespace AlertLogCsv {

using NameOf = std::function<MeterName(const QString &serial)>;

QByteArray text(const QList<AlertLog::Entry> &oldestFirst, const NameOf &nameOf);

// "alertas_2026-12-15_0905.csv", for the moment of the export.
QString proposedName(const QDateTime &moment);

// Writes the file whole or not at all; gives the reason when it fails.
std::optional<QString> save(const QString &path, const QList<AlertLog::Entry> &oldestFirst,
                            const NameOf &nameOf);

} // namespace AlertLogCsv
