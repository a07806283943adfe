#include "base/protocol/service_clock.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <algorithm>
#include <array>

namespace {
ServiceClock::DesktopClock g_desktopClock;
std::optional<qint64> g_offsetMs;

std::optional<QDateTime> inGmt(const QString &text, const QString &format) {
    // Day and month names are English whatever the desktop's language.
    QDateTime moment = QLocale::c().toDateTime(text, format);
    if (!moment.isValid())
        return std::nullopt;
    moment.setTimeZone(QTimeZone::utc());
    return moment;
}

// The ASCII digits of text[from, from + count) as a number; -1 when any is not a digit.
int digits(QStringView text, qsizetype from, qsizetype count) {
    int value = 0;
    for (const QChar c : text.mid(from, count)) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form that every sender is to use: read by
// hand, straight into UTC. Reading it as the other forms are read works out local times on the
// way (on Windows each of them reads the time zone from the registry), once per answer. Anything
// it does not take whole, consistent day name included, is left to the general reading.
std::optional<QDateTime> imfFixdate(QStringView date) {
    static constexpr std::array<QStringView, 7> days{u"Mon", u"Tue", u"Wed", u"Thu",
                                                     u"Fri", u"Sat", u"Sun"};
    static constexpr std::array<QStringView, 12> months{u"Jan", u"Feb", u"Mar", u"Apr",
                                                        u"May", u"Jun", u"Jul", u"Aug",
                                                        u"Sep", u"Oct", u"Nov", u"Dec"};
    if (date.size() != 29 || date.mid(3, 2) != u", " || date[7] != u' ' || date[11] != u' ' ||
        date[16] != u' ' || date[19] != u':' || date[22] != u':' || date.mid(25) != u" GMT")
        return std::nullopt;
    const auto month = std::find(months.cbegin(), months.cend(), date.mid(8, 3));
    const auto day = std::find(days.cbegin(), days.cend(), date.first(3));
    if (month == months.cend() || day == days.cend())
        return std::nullopt;
    const int year = digits(date, 12, 4);
    const int dayOfMonth = digits(date, 5, 2);
    const int hour = digits(date, 17, 2);
    const int minute = digits(date, 20, 2);
    const int second = digits(date, 23, 2);
    if (std::min({year, dayOfMonth, hour, minute, second}) < 0)
        return std::nullopt;
    const QDate calendarDay(year, int(month - months.cbegin()) + 1, dayOfMonth);
    const QTime time(hour, minute, second);
    if (!calendarDay.isValid() || !time.isValid() ||
        calendarDay.dayOfWeek() != int(day - days.cbegin()) + 1)
        return std::nullopt;
    return QDateTime(calendarDay, time, QTimeZone::utc());
}
} // namespace

namespace ServiceClock {

std::optional<QDateTime> parseHttpDate(const QByteArray &text) {
    const QString date = QString::fromLatin1(text.trimmed());
    if (date.size() < 24 || date.size() > 40)
        return std::nullopt;
    if (auto moment = imfFixdate(date))
        return moment;
    if (auto moment = inGmt(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")))
        return moment;
    // RFC 850's two-digit year puts the day's name out of step with the century Qt reads it in,
    // so the name is left out of the reading.
    const qsizetype comma = date.indexOf(QStringLiteral(", "));
    if (auto moment = comma > 0 && date.indexOf(u'-') > comma
                          ? inGmt(date.mid(comma + 2), QStringLiteral("dd-MMM-yy HH:mm:ss 'GMT'"))
                          : std::nullopt) {
        // A two-digit year that looks more than 50 years ahead is in the past century.
        const int now = QDate::currentDate().year();
        if (moment->date().year() > now + 50)
            moment = moment->addYears(-100);
        else if (moment->date().year() < now - 50)
            moment = moment->addYears(100);
        return moment;
    }
    // asctime pads a one-digit day with a space.
    QString asctime = date;
    if (asctime.size() > 9 && asctime[8] == u' ')
        asctime[8] = u'0';
    return inGmt(asctime, QStringLiteral("ddd MMM dd HH:mm:ss yyyy"));
}

void observe(const QByteArray &date, qint64 desktopMs) {
    if (date.isEmpty())
        return;
    if (const std::optional<QDateTime> moment = parseHttpDate(date))
        g_offsetMs = moment->toMSecsSinceEpoch() - desktopMs;
}

qint64 nowMs() {
    return desktopNowMs() + g_offsetMs.value_or(0);
}

std::optional<qint64> offsetMs() {
    return g_offsetMs;
}

DesktopClock setDesktopClock(DesktopClock clock) {
    return std::exchange(g_desktopClock, std::move(clock));
}

qint64 desktopNowMs() {
    return g_desktopClock ? g_desktopClock() : QDateTime::currentMSecsSinceEpoch();
}

void reset() {
    g_offsetMs.reset();
}

} // namespace ServiceClock
