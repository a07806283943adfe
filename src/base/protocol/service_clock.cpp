#include "base/protocol/service_clock.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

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
} // namespace

namespace ServiceClock {

std::optional<QDateTime> parseHttpDate(const QByteArray &text) {
    const QString date = QString::fromLatin1(text.trimmed());
    if (date.size() < 24 || date.size() > 40)
        return std::nullopt;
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
