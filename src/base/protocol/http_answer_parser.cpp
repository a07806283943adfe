/*
 * Reads an answer out of a growing buffer as a state machine: feed() appends bytes, and next()
 * runs the stage methods until one has something to hand out, needs more bytes, or fails. The head
 * is read line by line, then the framing is chosen, then the body is passed on in pieces, straight
 * or chunk by chunk. All stages share m_at, the position before which everything is taken, and
 * each leaves it at the first byte of what follows. The caller has to call next() until NeedMore,
 * Done or Failed before it feeds again, and use each piece before its next call.
 */
#include "base/protocol/http_answer_parser.h"

#include "base/protocol/api_protocol.h"

#include <QList>

#include <optional>
#include <utility>

namespace {
// The line between `from` and the LF at `end`, LF left out. A bare LF ends a line as well as CRLF
// does, and one CR at most is dropped.
QByteArray lineAt(const QByteArray &text, qsizetype from, qsizetype end) {
    QByteArray line = text.mid(from, end - from);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
} // namespace

HttpAnswerParser::HttpAnswerParser(qint64 maxBodyBytes)
    : m_maxBodyBytes(maxBodyBytes) {}

// Bytes that come after Done or Failed are dropped, so the buffer stops growing once the answer is
// settled.
void HttpAnswerParser::feed(const QByteArray &bytes) {
    if (m_stage == Stage::Done || m_stage == Stage::Failed)
        return;
    // What was taken goes once per feed, not once per line or chunk.
    if (m_at > 0) {
        m_buffer.remove(0, m_at);
        // Body stages move m_at on without touching these two, so either may lie behind it; the
        // clamp keeps them from going negative.
        m_lineStart = qMax<qsizetype>(0, m_lineStart - m_at);
        m_scanFrom = qMax<qsizetype>(0, m_scanFrom - m_at);
        m_at = 0;
    }
    // The removal above moved the bytes, so an older piece would now point at the wrong ones.
    m_pieceAt = m_pieceSize = 0;
    m_buffer += bytes;
}

// A stage that returns Continue has changed m_stage or taken input, so the loop goes on without
// new bytes. Once Done or Failed, repeated calls give the same step again.
HttpAnswerParser::Step HttpAnswerParser::next() {
    m_pieceAt = m_pieceSize = 0;
    Step step = Step::NeedMore;
    for (;;) {
        Progress progress = Progress::Continue;
        switch (m_stage) {
        case Stage::Head:
            progress = parseHead(step);
            break;
        case Stage::Framing:
            progress = chooseFraming();
            break;
        case Stage::Body:
        case Stage::ChunkData:
            progress = takeBody(step);
            break;
        case Stage::ChunkSize:
        case Stage::ChunkEnd:
        case Stage::Trailer:
            progress = parseChunkLine();
            break;
        case Stage::Done:
            return Step::Done;
        case Stage::Failed:
            return Step::Failed;
        }
        if (progress == Progress::NeedMore)
            return Step::NeedMore;
        // fail() returns Stop too, and may do so after `step` was set to Head, so the stage is
        // what tells a failure from a step.
        if (progress == Progress::Stop)
            return m_stage == Stage::Failed ? Step::Failed : step;
    }
}

// The buffer itself can be given away only when the piece spans it entirely, with nothing taken
// before it and nothing waiting after it. The positions then restart at 0 for the empty buffer.
QByteArray HttpAnswerParser::takeBodyPiece() {
    if (m_pieceAt == 0 && m_pieceSize == m_buffer.size()) {
        // All that was fed: handed over as it is.
        m_at = m_lineStart = m_scanFrom = 0;
        m_pieceSize = 0;
        return std::exchange(m_buffer, QByteArray());
    }
    return bodyPiece().toByteArray();
}

// Returns Stop so that a stage can fail and leave in one statement. No stage method runs after
// this, as next() answers Failed at once.
HttpAnswerParser::Progress HttpAnswerParser::fail(Failure failure, const QString &text) {
    m_stage = Stage::Failed;
    m_failure = failure;
    m_failureText = text;
    return Progress::Stop;
}

// The status line and headers, once all of them are here; 1xx interim answers are skipped. The
// search for a line's end goes on where the last feed left it.
HttpAnswerParser::Progress HttpAnswerParser::parseHead(Step &step) {
    const auto tooLarge = [this] {
        return fail(Failure::Malformed, QStringLiteral("the answer's headers are larger than %1")
                                            .arg(ApiProtocol::sizeText(kMaxHeadBytes)));
    };
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', qMax(m_scanFrom, m_lineStart));
        if (end < 0) {
            m_scanFrom = m_buffer.size();
            // The limit also holds for a head that has not ended: 65,536 bytes may still wait for
            // more, one byte beyond fails. Earlier interim heads count towards it.
            return m_headBytes + buffered() > kMaxHeadBytes ? tooLarge() : Progress::NeedMore;
        }
        m_scanFrom = end + 1;
        qsizetype length = end - m_lineStart;
        if (length > 0 && m_buffer.at(end - 1) == '\r')
            --length;
        // An empty first line does not end the head; it is kept as the status line, and readHead()
        // refuses it.
        const bool statusLine = m_lineStart == m_at;
        if (!statusLine && length == 0) {
            if (m_headBytes + (end + 1 - m_at) > kMaxHeadBytes)
                return tooLarge();
            return readHead(end, step);
        }
        const char first = length > 0 ? m_buffer.at(m_lineStart) : '\0';
        if (!statusLine && (first == ' ' || first == '\t')) {
            // A folded line (obsolete since RFC 7230) is refused rather than guessed at.
            return fail(Failure::Malformed,
                        QStringLiteral("the answer's headers hold a folded line"));
        }
        m_lineStart = end + 1;
    }
}

// One whole head, from m_at to the LF at `end`.
HttpAnswerParser::Progress HttpAnswerParser::readHead(qsizetype end, Step &step) {
    const qsizetype start = m_at;
    // Moved past the head before it is judged, so that after an interim answer parseHead() finds
    // the next status line at m_at.
    m_at = m_lineStart = m_scanFrom = end + 1;
    m_headBytes += m_at - start;

    QList<QByteArray> lines;
    for (qsizetype at = start, next; at < m_at && (next = m_buffer.indexOf('\n', at)) >= 0;
         at = next + 1)
        lines.append(lineAt(m_buffer, at, next));
    const QByteArray statusLine = lines.value(0);
    const QList<QByteArray> parts = statusLine.split(' ');
    // Exactly three digits after a single space: "HTTP/1.1 200 OK" gives 200, while "20", "2000"
    // or a second space before the code give -1.
    const qint64 status = parts.size() >= 2 && parts[1].size() == 3
                              ? ApiProtocol::decimalCount(parts[1]).value_or(-1)
                              : -1;
    if (!statusLine.startsWith("HTTP/1.") || status < 100)
        return fail(Failure::Malformed, QStringLiteral("the service's answer is not HTTP"));
    if (status < 200) {
        if (status == 101)
            return fail(Failure::Malformed,
                        QStringLiteral("the service switched protocols unasked"));
        if (++m_interimAnswers > kMaxInterimAnswers)
            return fail(Failure::Malformed,
                        QStringLiteral("the service sent more than %1 interim answers")
                            .arg(kMaxInterimAnswers));
        // The stage is still Head, so next() comes straight back to parseHead(), which may find
        // the final answer already buffered.
        return Progress::Continue; // an interim answer: the final one follows
    }

    m_hasHead = true;
    m_head.status = int(status);
    // Two Content-Length of 10 become "10, 10", which decimalCount() does not take as a number, so
    // chooseFraming() reads until the connection closes.
    const auto joined = [](QByteArray &list, const QByteArray &value) {
        list += (list.isEmpty() ? "" : ", ") + value;
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or with nothing before it, names no header and is skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type" && m_head.contentType.isEmpty())
            m_head.contentType = value;
        else if (name == "date" && m_head.date.isEmpty())
            m_head.date = value;
        else if (name == "retry-after" && m_head.retryAfter.isEmpty())
            m_head.retryAfter = value;
        else if (name == "content-length")
            joined(m_head.contentLength, value);
        else if (name == "transfer-encoding")
            joined(m_head.transferEncoding, value);
        else if (name == "content-encoding")
            joined(m_head.contentEncoding, value);
    }

    // Set ahead of the checks below, but if one fails, next() reports Failed instead of Head.
    // m_hasHead stays true, so the status can still be read.
    step = Step::Head;
    // The Head step still goes out first; the call after it gives Done. Framing headers are not
    // looked at here.
    if (ApiProtocol::hasNoBody(m_head.status)) {
        m_expectsBody = false;
        m_stage = Stage::Done;
        return Progress::Stop;
    }
    // Shown in a diagnostic: a header value, cut short should it be long.
    const auto quoted = [](const QByteArray &value) { return QString::fromLatin1(value.left(64)); };
    if (!m_head.transferEncoding.isEmpty() && !ApiProtocol::isChunked(m_head.transferEncoding))
        return fail(Failure::Malformed,
                    QStringLiteral("the answer's Transfer-Encoding is not chunked alone (%1)")
                        .arg(quoted(m_head.transferEncoding)));
    // The client asks for the body as it is: one encoded otherwise would be taken (and a
    // report saved) as something other than what was meant.
    if (!ApiProtocol::isIdentityEncoding(m_head.contentEncoding))
        return fail(Failure::Malformed,
                    QStringLiteral("the answer's content is encoded (%1), which the client did "
                                   "not ask for")
                        .arg(quoted(m_head.contentEncoding)));
    // How the body is framed is decided at the next step, once the caller has said how much
    // of it it takes.
    m_stage = Stage::Framing;
    // Stopping here is what gives the caller its chance to call setMaxBodyBytes() before a length
    // is held against the limit.
    return Progress::Stop;
}

// Chunked goes before any Content-Length. Without either in a usable form, the body runs until the
// connection closes, and this parser never reaches Done by itself.
HttpAnswerParser::Progress HttpAnswerParser::chooseFraming() {
    if (ApiProtocol::isChunked(m_head.transferEncoding)) {
        m_framing = Framing::Chunked;
        m_stage = Stage::ChunkSize;
    } else if (const std::optional<qint64> length =
                   ApiProtocol::decimalCount(m_head.contentLength)) {
        // A declared length over the limit fails before any of the body is handed out; one equal
        // to it passes.
        if (*length > m_maxBodyBytes)
            return fail(Failure::TooLarge);
        m_framing = Framing::Length;
        m_remaining = *length;
        m_stage = m_remaining == 0 ? Stage::Done : Stage::Body;
    } else {
        m_framing = Framing::UntilClose;
        m_stage = Stage::Body;
    }
    return Progress::Continue;
}

// Hands out the buffered bytes of the body, up to its end.
HttpAnswerParser::Progress HttpAnswerParser::takeBody(Step &step) {
    const qsizetype available = buffered();
    const qint64 wanted = m_framing == Framing::UntilClose ? available : m_remaining;
    // With 10 bytes declared and 4 buffered, 4 are taken and 6 remain; if 9 come next, 6 are taken
    // and the other 3 stay unread.
    const qsizetype taken = qsizetype(qMin<qint64>(wanted, available));
    if (m_bodyBytes + taken > m_maxBodyBytes)
        return fail(Failure::TooLarge);
    if (taken == 0)
        return Progress::NeedMore;
    // The piece is only marked: its bytes stay in m_buffer, behind m_at, until the next feed()
    // removes them.
    m_pieceAt = m_at;
    m_pieceSize = taken;
    m_at += taken;
    m_bodyBytes += taken;
    if (m_framing != Framing::UntilClose) {
        m_remaining -= taken;
        if (m_remaining == 0)
            m_stage = m_framing == Framing::Chunked ? Stage::ChunkEnd : Stage::Done;
    }
    step = Step::Body;
    return Progress::Stop;
}

// Takes one line per call for the three line-based stages. "5", "hello", an empty line, "0" and an
// empty line go through ChunkSize, ChunkData, ChunkEnd, ChunkSize and Trailer to Done.
HttpAnswerParser::Progress HttpAnswerParser::parseChunkLine() {
    const auto malformed = [this] {
        return fail(Failure::Malformed, QStringLiteral("the answer's chunked body is malformed"));
    };
    const auto trailerTooLarge = [this] {
        return fail(Failure::Malformed, QStringLiteral("the answer's trailer is larger than %1")
                                            .arg(ApiProtocol::sizeText(kMaxTrailerBytes)));
    };
    // Every line here starts at m_at.
    const qsizetype end = m_buffer.indexOf('\n', qMax(m_scanFrom, m_at));
    if (end < 0) {
        m_scanFrom = m_buffer.size();
        if (m_stage == Stage::Trailer)
            return m_trailerBytes + buffered() > kMaxTrailerBytes ? trailerTooLarge()
                                                                  : Progress::NeedMore;
        // Bounds a size line, or the line end after a chunk, whose LF never comes.
        return buffered() > kMaxChunkLine ? malformed() : Progress::NeedMore;
    }
    const QByteArray line = lineAt(m_buffer, m_at, end);
    const qsizetype lineBytes = end + 1 - m_at;
    m_at = m_scanFrom = end + 1;
    switch (m_stage) {
    case Stage::ChunkEnd:
        // The chunk's declared bytes are already taken, so anything before this line end means
        // that the size and the data disagree.
        if (!line.isEmpty())
            return malformed();
        m_stage = Stage::ChunkSize;
        return Progress::Continue;
    case Stage::ChunkSize: {
        if (lineBytes > kMaxChunkLine)
            return malformed();
        // The size, and blanks before an extension (";name=value"), which is ignored.
        const qsizetype extension = line.indexOf(';');
        QByteArray digits = extension < 0 ? line : line.left(extension);
        // "1a ;x=y" gives "1a", 26 bytes. Without an extension, "1a " keeps its blank, and
        // chunkSize() refuses it.
        while (extension >= 0 && (digits.endsWith(' ') || digits.endsWith('\t')))
            digits.chop(1);
        const std::optional<qint64> size = ApiProtocol::chunkSize(digits);
        if (!size)
            return malformed();
        // Judged on the announced size, before its data comes: with a limit of 100 and 90 bytes
        // taken, a chunk of "a" (10) passes and "b" (11) fails.
        if (m_bodyBytes + *size > m_maxBodyBytes)
            return fail(Failure::TooLarge);
        m_remaining = *size;
        // A chunk of size 0 carries no data and ends the body; only the trailer is left.
        m_stage = *size == 0 ? Stage::Trailer : Stage::ChunkData;
        return Progress::Continue;
    }
    case Stage::Trailer:
        // Trailer lines are counted, the closing empty one included, and their content is dropped.
        m_trailerBytes += lineBytes;
        if (m_trailerBytes > kMaxTrailerBytes)
            return trailerTooLarge();
        if (line.isEmpty())
            m_stage = Stage::Done;
        return Progress::Continue;
    default:
        return malformed();
    }
}
