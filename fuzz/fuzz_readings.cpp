// libFuzzer target over the reading parser that both forms of a reading (the card's and the
// meter screen's) are made with: the reading object's checks, the time text, and the level
// text of a chart point.
//
// Input layout: byte 0 picks what the rest is:
//   0  JSON text: a reading object, or an array of them
//   1  a time text ("day/month/year hour:minute:second")
//   2  a level text

#include "base/records/reading.h"

#include <cstddef>
#include <cstdint>

namespace {
void level(const QString &text) {
    if (const ApiResult<double> parsed = Reading::parseLevel(text); parsed.isOk())
        (void)Reading::formatLevel(parsed.value());
}

ApiResult<Reading::Fields> reading(const Json &value) {
    ApiResult<Reading::Fields> fields = Reading::checkFields(value);
    if (fields.isOk()) {
        (void)Reading::parseTime(fields.value().time);
        level(fields.value().data);
    }
    return fields;
}

void readings(const Json &value) {
    (void)reading(value);
    if (value.is_array()) {
        const std::vector<Json> elements(value.begin(), value.end());
        (void)Reading::readAll<Reading::Fields>(elements, &reading);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const auto length = qsizetype(size - 1);
    switch (data[0] % 3) {
    case 0: {
        const Json value = Json::parse(rest, rest + length, nullptr, false);
        if (!value.is_discarded())
            readings(value);
        break;
    }
    case 1:
        (void)Reading::parseTime(QString::fromUtf8(rest, length));
        break;
    default:
        level(QString::fromUtf8(rest, length));
        break;
    }
    return 0;
}
