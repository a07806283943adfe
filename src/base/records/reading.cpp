#include "base/records/reading.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>

#include <cmath>
#include <limits>

namespace Reading {
namespace {
QString typeName(const Json &value) {
    if (value.is_number_integer())
        return QStringLiteral("integer");
    if (value.is_number_float())
        return QStringLiteral("floating-point number");
    return QString::fromUtf8(value.type_name());
}

// The value under `key`, or null when the key is missing.
const Json &valueOf(const Json &object, const char *key) {
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

ApiError typeError(const char *key, const char *expected, const Json &value) {
    return ApiError{QStringLiteral("reading \"%1\" must be a JSON %2, not %3")
                        .arg(QLatin1String(key), QLatin1String(expected), typeName(value))};
}

constexpr qint64 kSecondsPerDay = 24 * 3600;

// The moments a QDateTime (and the service's own clients) can hold: about 273,000 years either
// side of 1970.
constexpr int kMinYear = -271820;
constexpr int kMaxYear = 275759;
// The longest run of local times a clock skips (Samoa skipped a whole day).
constexpr int kLongestGapHours = 48;

ApiError outOfRange(const QString &text) {
    return ApiError{QStringLiteral("\"%1\" is out of range").arg(text)};
}

// One piece of a time text as a decimal integer; leading zeros and a sign are allowed.
// (Hand-written rather than a regular expression: it runs six times per reading.)
ApiResult<qint64> integerPiece(QStringView piece) {
    qsizetype i = 0;
    const bool negative = !piece.isEmpty() && piece[0] == u'-';
    if (!piece.isEmpty() && (piece[0] == u'-' || piece[0] == u'+'))
        ++i;
    if (i == piece.size())
        return ApiError{QStringLiteral("\"%1\" is not an integer").arg(piece)};
    qint64 value = 0;
    bool overflow = false;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return ApiError{QStringLiteral("\"%1\" is not an integer").arg(piece)};
        overflow = overflow || qMulOverflow(value, qint64(10), &value) ||
                   qAddOverflow(value, qint64(c - u'0'), &value);
    }
    if (overflow) // beyond 64 bits: far beyond any moment
        return outOfRange(piece.toString());
    return negative ? -value : value;
}

// Division rounding down, and its remainder, for a positive divisor; neither can overflow.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

qint64 floorMod(qint64 a, qint64 b) {
    return a % b < 0 ? a % b + b : a % b;
}

// The local moment of a day and a time of day. A time that the clock skips when it jumps
// forward carries over past the gap, as calendar arithmetic does: 2:30 on a night the clock
// jumps from 2:00 to 3:00 is 3:30, the moment an hour after 1:30.
QDateTime localMoment(QDate day, int secondOfDay) {
    const QTime time = QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000);
    const QDateTime moment(day, time, Qt::LocalTime);
    if (moment.isValid())
        return moment;
    const QDateTime wallClock(day, time, Qt::UTC);
    for (int hours = 1; hours <= kLongestGapHours; ++hours) {
        const QDateTime earlier = wallClock.addSecs(-3600 * hours);
        const QDateTime before(earlier.date(), earlier.time(), Qt::LocalTime);
        if (before.isValid())
            return before.addSecs(3600 * hours);
    }
    return moment;
}
} // namespace

ApiResult<Fields> checkFields(const Json &object) {
    if (!object.is_object())
        return ApiError{
            QStringLiteral("a reading must be a JSON object, not %1").arg(typeName(object))};
    const Json &data = valueOf(object, "data");
    if (!data.is_string())
        return typeError("data", "string", data);
    const Json &id = valueOf(object, "id");
    if (!id.is_number_integer())
        return typeError("id", "integer", id);
    const Json &location = valueOf(object, "location");
    if (!location.is_string())
        return typeError("location", "string", location);
    const Json &time = valueOf(object, "time");
    if (!time.is_string())
        return typeError("time", "string", time);
    return Fields{QString::fromStdString(data.get<std::string>()),
                  QString::fromStdString(time.get<std::string>())};
}

// Optional sign, digits with an optional decimal point (at least one digit), optional exponent.
// (Hand-written rather than a regular expression: it runs once per reading.)
static bool isDecimalNumber(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - start;
    };
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < n && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == n;
}

ApiResult<double> parseLevel(const QString &text) {
    if (!isDecimalNumber(text))
        return ApiError{QStringLiteral("\"%1\" is not a decimal number").arg(text)};
    bool ok = false;
    const double value = text.toDouble(&ok); // the C locale, whatever the user's
    if (!ok || !std::isfinite(value))
        return ApiError{QStringLiteral("\"%1\" is out of range").arg(text)};
    return value;
}

QString formatLevel(double level) {
    return QString::number(level, 'f', 2);
}

ApiResult<QDateTime> parseTime(const QString &text) {
    // Empty pieces count: two spaces in a row leave an empty time of day.
    const QStringList parts = text.split(u' ');
    if (parts.size() < 2)
        return ApiError{QStringLiteral("\"%1\" has no time of day").arg(text)};
    const QStringList date = parts[0].split(u'/');
    const QStringList time = parts[1].split(u':');
    if (date.size() < 3)
        return ApiError{QStringLiteral("\"%1\" is not a day/month/year date").arg(parts[0])};
    if (time.size() < 3)
        return ApiError{QStringLiteral("\"%1\" is not an hour:minute:second time").arg(parts[1])};

    qint64 values[6];
    const QString pieces[6] = {date[0], date[1], date[2], time[0], time[1], time[2]};
    for (int i = 0; i < 6; ++i) {
        const ApiResult<qint64> value = integerPiece(pieces[i]);
        if (!value.isOk())
            return value.error();
        values[i] = value.value();
    }
    const auto [day, month, year, hour, minute, second] = values;

    // Out-of-range values carry over as calendar arithmetic does: months into years, the time
    // of day into days, and days into months. Years count astronomically, as the proleptic
    // calendar does: year 0 is 1 BC (QDate, which has no year 0, calls it -1). Sums beyond 64
    // bits are out of range.
    qint64 months = 0;
    qint64 seconds = 0;
    qint64 hourSeconds = 0;
    qint64 minuteSeconds = 0;
    if (qMulOverflow(year, qint64(12), &months) || qAddOverflow(months, month - 1, &months) ||
        qMulOverflow(hour, qint64(3600), &hourSeconds) ||
        qMulOverflow(minute, qint64(60), &minuteSeconds) ||
        qAddOverflow(hourSeconds, minuteSeconds, &seconds) ||
        qAddOverflow(seconds, second, &seconds))
        return outOfRange(text);
    const qint64 carriedYear = floorDiv(months, 12);
    const int monthOfYear = int(floorMod(months, 12)) + 1;
    const qint64 extraDays = floorDiv(seconds, kSecondsPerDay);
    const int secondOfDay = int(floorMod(seconds, kSecondsPerDay));
    qint64 days = 0;
    if (carriedYear < std::numeric_limits<int>::min() + 1 ||
        carriedYear > std::numeric_limits<int>::max() || qAddOverflow(day - 1, extraDays, &days))
        return outOfRange(text);
    const int qtYear = int(carriedYear > 0 ? carriedYear : carriedYear - 1);
    const QDate calendarDay = QDate(qtYear, monthOfYear, 1).addDays(days);
    if (!calendarDay.isValid() || calendarDay.year() < kMinYear || calendarDay.year() > kMaxYear)
        return outOfRange(text);
    const QDateTime moment = localMoment(calendarDay, secondOfDay);
    if (!moment.isValid())
        return ApiError{QStringLiteral("\"%1\" is not a valid local time").arg(text)};
    return moment;
}

} // namespace Reading
