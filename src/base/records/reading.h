#pragma once

#include "base/protocol/api_protocol.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

// What both forms of a meter reading share: the checks on the service's reading object and the
// level written as the text of a decimal number ("47.256").
namespace Reading {

struct Fields {
    QString data;
    QString time; // as sent, not interpreted here
};

// Type-tests, in this order, "data" (string), "id" (integer; 7.0 is not one), "location"
// (string) and "time" (string). A missing key counts as null, which no key accepts.
ApiResult<Fields> checkFields(const Json &object);

// Reads a level in the usual notation: optional sign, digits, optional decimal point and
// exponent. Anything else (letters, blanks, "NaN", "inf", an empty text) is a format error.
ApiResult<double> parseLevel(const QString &text);

// A reading's "time": "day/month/year hour:minute:second", day first, as a local time,
// out-of-range values carried over as the calendar does (31/4 is 1 May, and a local time the
// clock skips lands past the gap). Year 0 is 1 BC. Fails, with the reason, when the text cannot
// be read or names a moment beyond the range of a date-time.
ApiResult<QDateTime> parseTime(const QString &text);

// A level rounded to two decimals: 47.256 gives "47.26", 45 gives "45.00".
QString formatLevel(double level);

// Reads every element of an answer with `read`, in order; the first element that fails makes
// the whole list fail.
template<typename Record, typename Read>
ApiResult<QList<Record>> readAll(const std::vector<Json> &elements, Read read) {
    QList<Record> list;
    list.reserve(qsizetype(elements.size()));
    for (const Json &element : elements) {
        ApiResult<Record> record = read(element);
        if (!record.isOk())
            return record.error();
        list.append(record.value());
    }
    return list;
}

} // namespace Reading
