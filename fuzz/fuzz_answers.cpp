// libFuzzer target over the judgement of service answers: status, content type and body in,
// a result or an error out, and the console's text form of whatever came out.
//
// Input layout: byte 0 picks the result form, bytes 1-2 the status, then the Content-Type value
// up to the first newline, then the body.

#include "base/protocol/api_protocol.h"
#include "base/protocol/json_text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const auto form = static_cast<ApiProtocol::ResultForm>(data[0] % 3);
    const int status = 100 + (data[1] | (data[2] << 8)) % 500;
    const QByteArray rest(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));
    const qsizetype newline = rest.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : rest.left(newline);
    const QByteArray body = newline < 0 ? rest : rest.mid(newline + 1);

    const ApiResult<Json> result = ApiProtocol::interpretAnswer(form, {status, contentType, body});
    if (result.isOk()) {
        (void)jsonToText(result.value());
        (void)ApiProtocol::encodeBody(result.value());
    }
    return 0;
}
