/*
 * Produces a meter's latest readings as JSON and a day's report as a PDF. Both handlers check the
 * request's fields, then the device's owner, then its type, before they compute a level. Readings
 * are made at once, one per second; the report is returned as Deferred work that holds copies of
 * what it needs and hands back a function yielding the answer or the refusal.
 */
#include "service_api.h"

#include "day_report.h"
#include "meter_simulator.h"
#include "service_routes.h"
#include "store.h"

#include <QRegularExpression>
#include <QTimeZone>

// Readings: a meter's last readings and a day's report.
using namespace Routes;

ServiceApi::Reply ServiceApi::getData(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    const Json &rango = field(body, "rango");
    // A JSON 10.0 or "10" is refused here, before get() could convert it.
    if (!rango.is_number_integer())
        throw Refusal{400, QStringLiteral("\"rango\" must be an integer")};
    const auto count = rango.get<std::int64_t>();
    if (count < 1 || count > kMaxReadings)
        throw Refusal{400, QStringLiteral("\"rango\" must be between 1 and %1").arg(kMaxReadings)};
    const Device device = ownDevice(m_store, account, serial);
    if (device.type != kSonometro)
        throw Refusal{404, QStringLiteral("That device takes no readings")};

    const std::string location = utf8(locationOf(device));
    // A silent meter answers with what it read before it fell silent.
    const qint64 newest = m_silences.lastReading(device.serial, now().toSecsSinceEpoch());
    Json readings = Json::array();
    // One reading per second, newest first: newest 1000 and count 3 give the ids 1000, 999 and
    // 998.
    for (qint64 t = newest; t > newest - count; --t) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(t);
        // Besides t, level() gets the second of the local day: 01:00:05 is passed as 3605.
        const double level =
            MeterSimulator::level(device.serial, t, local.time().msecsSinceStartOfDay() / 1000);
        readings.push_back(
            Json{{"data", QString::number(level, 'f', 1).toStdString()},
                 {"id", t},
                 {"location", location},
                 {"time", local.toString(QStringLiteral("d/M/yyyy H:m:s")).toStdString()}});
    }
    return ServiceAnswer::json(readings);
}

ServiceApi::Reply ServiceApi::getReport(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    const QString fecha = text(body, "fecha");
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}$"));
    const QDateTime moment =
        QDateTime::fromString(fecha, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The pattern fixes the number of digits and isValid() checks the calendar: month 13 fits the
    // pattern but is no date.
    if (!form.match(fecha).hasMatch() || !moment.isValid())
        throw Refusal{400, QStringLiteral("\"fecha\" must read yyyy-MM-dd HH:mm:ss.zzz")};
    const Device device = ownDevice(m_store, account, serial);
    if (device.type != kSonometro)
        throw Refusal{404, QStringLiteral("That device takes no readings")};

    // Read once, so that the day check and upTo agree even around midnight.
    const QDateTime current = now();
    const QDate day = moment.date();
    if (day > current.date())
        throw Refusal{404, QStringLiteral("There is no data for that day yet")};
    // Drawing a day takes a while: it goes to the worker pool, with only values in hand.
    const qint64 upTo = current.toSecsSinceEpoch() + 1;
    return Deferred{
        [serial = device.serial, day, upTo, silences = m_silences] {
            // The seconds in which the meter was silent are left out, as it took no reading.
            const DayLevels levels = DayLevels::compute(serial, day, upTo, silences);
            // The refusal is wrapped rather than thrown here: it is raised only when the returned
            // function is called.
            if (levels.measured() == 0) {
                return std::function<ServiceAnswer()>([]() -> ServiceAnswer {
                    throw Refusal{404, QStringLiteral("There is no data for that day yet")};
                });
            }
            ServiceAnswer answer{200,
                                 QByteArrayLiteral("application/pdf"),
                                 renderDayReport(levels, LevelStatistics::of(levels.levels)),
                                 {}};
            answer.headers.append(qMakePair(QByteArray("Content-Disposition"),
                                            QByteArray("attachment; filename=\"reporte.pdf\"")));
            // The answer moves into the closure, which returns a copy of it on each call.
            return std::function<ServiceAnswer()>([answer = std::move(answer)] { return answer; });
        },
        {}};
}
