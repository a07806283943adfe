/*
 * Turns a ServiceAnswer into the bytes of an HTTP/1.1 response. wire() builds the status line with
 * reasonPhrase() and the Date line with httpDate(), then adds the answer's own headers, a blank
 * line and the body. Nothing is kept between calls, and header names and values go out just as
 * they were given.
 */
#include "http_answer.h"

#include "service_api.h"

#include <cstdio>

namespace HttpAnswer {

QByteArray httpDate(const QDateTime &moment) {
    // dayOfWeek() and month() count from 1, and the week starts on Monday, hence the - 1 on both
    // indexes below.
    static constexpr const char *kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = moment.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // The format has room for a four-digit year. An empty result makes wire() leave the Date line
    // out.
    if (!day.isValid() || day.year() < 1 || day.year() > 9999)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kDays[day.dayOfWeek() - 1], day.day(), kMonths[day.month() - 1], day.year(),
                  time.hour(), time.minute(), time.second());
    return QByteArray(text);
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        // Codes not listed get a general phrase: 500 gives "Server Error", 418 gives "Error".
        return status >= 500 ? "Server Error" : "Error";
    }
}

QByteArray wire(const ServiceAnswer &answer, const QDateTime &date, bool withBody, bool closing) {
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                     reasonPhrase(answer.status) + "\r\n";
    const QByteArray stamp = httpDate(date);
    if (!stamp.isEmpty())
        raw += "Date: " + stamp + "\r\n";
    // The length is the body's size even when the body is left out, so a HEAD answer tells what
    // the body would measure.
    raw += "Content-Type: " + answer.contentType +
           "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    for (const auto &[name, value] : answer.headers)
        raw += name + ": " + value + "\r\n";
    if (closing)
        raw += "Connection: close\r\n";
    raw += "\r\n";
    if (withBody)
        raw += answer.body;
    return raw;
}

} // namespace HttpAnswer
