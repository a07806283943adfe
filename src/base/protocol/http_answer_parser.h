#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The HTTP/1.1 answer to one request, read from the bytes of its connection as they arrive.
// Pure: no socket, timer or TLS here (HttpsExchange feeds it), so that every rule can be tested
// and fuzzed on bytes alone. As strict as RFC 9112: a folded header line, a coding other than a
// final "chunked", a content coding (the client asks for none), a malformed chunk or more than
// the limits below make the answer fail, never guessed at.
//
// feed() what arrived, then call next() until it says NeedMore: Head once, when the final
// answer's status line and headers are in (1xx interim answers are skipped), Body for each
// piece of the body as it arrives, then Done; or Failed, for good.
class HttpAnswerParser final {
public:
    struct Head {
        int status = 0;
        QByteArray contentType; // the first one
        QByteArray date;        // the first one
        QByteArray retryAfter;  // the first one
        // Every one, joined with ", " (several Content-Length make no length, as with Qt's
        // own client).
        QByteArray contentLength;
        QByteArray transferEncoding;
        QByteArray contentEncoding;
    };
    enum class Step { NeedMore, Head, Body, Done, Failed };
    enum class Failure { None, Malformed, TooLarge };

    // The largest head (status line and headers, with every interim answer before it), the
    // most interim answers before the final one, the largest trailer of a chunked body and the
    // longest chunk-size line (the size in hex and any extensions).
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxInterimAnswers = 8;
    static constexpr qsizetype kMaxTrailerBytes = 16 * 1024;
    static constexpr qsizetype kMaxChunkLine = 4096;

    explicit HttpAnswerParser(qint64 maxBodyBytes);

    void feed(const QByteArray &bytes);
    Step next();

    // After Head and before the next step: the most this answer's body may hold.
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

    // The final answer's status line and headers have been read (the answer may still fail).
    bool hasHead() const { return m_hasHead; }
    const Head &head() const { return m_head; }
    // Whether the final answer's status allows a body (not 204, 304...).
    bool expectsBody() const { return m_expectsBody; }
    // The piece of the body that the last Body step gave; valid until the next call.
    QByteArrayView bodyPiece() const {
        return QByteArrayView(m_buffer.constData() + m_pieceAt, m_pieceSize);
    }
    // The same piece as a byte array, without a copy when it is all that was fed.
    QByteArray takeBodyPiece();
    // The body that arrived, kept or not.
    qint64 bodyBytes() const { return m_bodyBytes; }
    // A body without a length, ended by the end of the connection, is being read: if the
    // connection ends now, that is where it ends.
    bool endsAtClose() const { return m_stage == Stage::Body && m_framing == Framing::UntilClose; }

    Failure failure() const { return m_failure; }
    QString failureText() const { return m_failureText; } // for Malformed

private:
    enum class Stage { Head, Framing, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done, Failed };
    enum class Framing { Length, Chunked, UntilClose };
    // What one stage did: go on with the next, wait for more bytes, or hand out a step.
    enum class Progress { Continue, NeedMore, Stop };

    Progress parseHead(Step &step);
    Progress readHead(qsizetype end, Step &step);
    Progress chooseFraming();
    Progress takeBody(Step &step);
    Progress parseChunkLine();
    Progress fail(Failure failure, const QString &text = {});
    qsizetype buffered() const { return m_buffer.size() - m_at; }

    QByteArray m_buffer; // fed; what is before m_at has been taken
    qsizetype m_at = 0;
    // The head being read: where its current line starts in m_buffer, and where the search
    // for that line's end goes on (so each byte of a head is looked at once).
    qsizetype m_lineStart = 0;
    qsizetype m_scanFrom = 0;
    qsizetype m_headBytes = 0; // of every head read so far, interim ones included
    int m_interimAnswers = 0;
    qsizetype m_trailerBytes = 0;

    Stage m_stage = Stage::Head;
    Framing m_framing = Framing::UntilClose;
    qint64 m_maxBodyBytes;
    qint64 m_remaining = 0; // of the body or of the current chunk
    qint64 m_bodyBytes = 0;
    qsizetype m_pieceAt = 0;
    qsizetype m_pieceSize = 0;

    bool m_hasHead = false;
    bool m_expectsBody = true;
    Head m_head;
    Failure m_failure = Failure::None;
    QString m_failureText;
};
