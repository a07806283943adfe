// libFuzzer target over the HTTP/1.1 answer parser: the bytes of a connection in, fed in
// pieces, until the answer is done or fails. Besides crashes and sanitizer reports it stops on
// a broken promise: a body larger than its cap, an answer read otherwise when its bytes are cut
// otherwise, or a step after the end.
//
// Input layout: byte 0 picks the size of the pieces the rest is fed in (1 to 64, or all at
// once), byte 1 the body's cap (0 to 255 bytes, or 64 KiB), then the bytes of the answer.

#include "base/protocol/http_answer_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
struct Run {
    HttpAnswerParser::Step end = HttpAnswerParser::Step::NeedMore;
    QByteArray body;
    int status = 0;
};

Run parse(const QByteArray &raw, qsizetype piece, qint64 cap, bool take) {
    HttpAnswerParser parser(cap);
    Run run;
    for (qsizetype at = 0; at < raw.size(); at += piece) {
        parser.feed(raw.mid(at, piece));
        for (;;) {
            const HttpAnswerParser::Step step = parser.next();
            if (step == HttpAnswerParser::Step::Head) {
                run.status = parser.head().status;
                parser.setMaxBodyBytes(cap);
            } else if (step == HttpAnswerParser::Step::Body) {
                run.body += take ? parser.takeBodyPiece() : parser.bodyPiece().toByteArray();
            } else {
                run.end = step;
                break;
            }
            if (parser.bodyBytes() > cap || run.body.size() != parser.bodyBytes())
                std::abort();
        }
        if (run.end != HttpAnswerParser::Step::NeedMore) {
            if (parser.next() != run.end) // the end is for good
                std::abort();
            break;
        }
    }
    return run;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const qsizetype piece = data[0] % 65 == 0 ? qsizetype(size) : data[0] % 65;
    const qint64 cap = data[1] == 255 ? 64 * 1024 : data[1];
    const QByteArray raw(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const Run cut = parse(raw, piece, cap, data[0] & 0x80);
    const Run whole = parse(raw, qMax<qsizetype>(raw.size(), 1), cap, false);
    // How much of a failed answer's body was handed out before it failed depends on the cuts.
    if (cut.end != whole.end || cut.status != whole.status ||
        (cut.end != HttpAnswerParser::Step::Failed && cut.body != whole.body))
        std::abort();
    return 0;
}
