#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

class QPainter;
class QRectF;

#include <vector>

class MeterSilences;

// What a day report says about a meter's levels. NaN stands for a second without a reading and
// is left out.
struct LevelStatistics {
    int seconds = 0; // how many levels were summarised (seconds with a reading)
    double laeq = 0; // energy mean
    double lamax = 0;
    double lamin = 0;
    double l10 = 0; // exceeded 10 % of the time
    double l50 = 0;
    double l90 = 0;
    double minutesAbove55 = 0;
    double minutesAbove65 = 0;

    static LevelStatistics of(const std::vector<double> &levels);
};

// One meter's levels for one local day, one per second from local midnight; a day still running
// stops at `upTo` (exclusive, seconds since 1970). A second in which the meter was silent
// (`silences`) holds NaN: it took no reading, and the statistics and the chart leave it out.
struct DayLevels {
    QString serial;
    QDate day;
    std::vector<double> levels;

    static DayLevels compute(const QString &serial, QDate day, qint64 upTo,
                             const MeterSilences &silences);
    static DayLevels compute(const QString &serial, QDate day, qint64 upTo);
    // Seconds with a reading.
    int measured() const;
};

// The day report as a PDF document: a chart of the day in the three noise bands and the
// statistics. Needs a QGuiApplication (fonts).
QByteArray renderDayReport(const DayLevels &day, const LevelStatistics &statistics);
// Paints the same report into `page` of any paint device, one unit per point.
void paintDayReport(QPainter &painter, const QRectF &page, const DayLevels &day,
                    const LevelStatistics &statistics);
