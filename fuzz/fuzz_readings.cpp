// libFuzzer target over the reading parser: the card's and the meter screen's reading records,
// the time text, and the chart point made from a reading.
//
// Input layout: byte 0 picks what the rest is:
//   0  JSON text: a reading object, or an array of them, for both record forms
//   1  a time text ("day/month/year hour:minute:second")
//   2  a level text, made into a chart point

#include "base/console.h"
#include "base/records/reading.h"
#include "helpers/devices/sonometro.h"
#include "screens/devices_screens/sonometro_info.h"

#include <cstddef>
#include <cstdint>

namespace {
using ScreenData = SonometroScreen::DeviceData;
using CardData = SonometroWidget::DeviceData;

void points(const ScreenData &reading) {
    const ApiResult<SonometroScreen::DataPoint> point =
        SonometroScreen::DataPoint::fromDeviceData(reading);
    if (point.isOk())
        (void)Reading::formatLevel(point.value().level);
}

void readings(const Json &value) {
    (void)CardData::fromJson(value);
    if (const ApiResult<ScreenData> reading = ScreenData::fromJson(value); reading.isOk())
        points(reading.value());
    if (value.is_array()) {
        const std::vector<Json> elements(value.begin(), value.end());
        (void)CardData::listFromJson(elements);
        if (const auto list = ScreenData::listFromJson(elements); list.isOk()) {
            for (const ScreenData &reading : list.value())
                points(reading);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Console::setSink([](const QString &) {}); // unreadable times write a line each
    return 0;
}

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
    case 1: {
        const QString text = QString::fromUtf8(rest, length);
        (void)ScreenData::tryParseCustomDate(text);
        (void)ScreenData::parseCustomDate(text);
        break;
    }
    default:
        points(ScreenData{QString::fromUtf8(rest, length), QDateTime()});
        break;
    }
    return 0;
}
