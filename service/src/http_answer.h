#pragma once

#include <QByteArray>
#include <QDateTime>

struct ServiceAnswer;

// How an answer goes on the wire. Every answer of the service, refusals of the connection
// layer included, is written here, so each carries the same head: status line, Date,
// Content-Type, Content-Length, the answer's own headers and Connection: close when closing.
namespace HttpAnswer {

// RFC 9110 §5.6.7 IMF-fixdate ("Tue, 15 Dec 2026 09:13:35 GMT"), in GMT with English names
// whatever the locale.
QByteArray httpDate(const QDateTime &moment);

QByteArray reasonPhrase(int status);

// The whole answer: `date` is the service's clock now. `withBody` false for HEAD.
QByteArray wire(const ServiceAnswer &answer, const QDateTime &date, bool withBody, bool closing);

} // namespace HttpAnswer
