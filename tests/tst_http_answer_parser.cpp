/*
 * Checks how an HTTP/1.1 answer is read piece by piece: where its head and body end, what is
 * refused and with which text, and how the size limits hold. Bytes go in with feed(), and next()
 * is then called until it wants more, is done or has failed, reporting a Head or Body step on the
 * way whose data is read from the parser. run() drives that loop for the framing table, repeated
 * with several piece sizes because the places where the bytes are cut must not matter. The other
 * tests take the steps by hand so that they can act between them.
 */
#include "base/protocol/http_answer_parser.h"

#include <QTest>

// The HTTP/1.1 framing of an answer, on bytes alone. The same answers through a real TLS
// connection are tst_api_rest's answersAsSentOnTheWire.
namespace {
using Step = HttpAnswerParser::Step;
using Failure = HttpAnswerParser::Failure;

// What run() saw of one answer. A status of 0 means that no final head was accepted.
struct Outcome {
    Step end = Step::NeedMore; // Done, Failed, or NeedMore when more bytes were wanted
    int status = 0;
    QByteArray body;
    int heads = 0; // Head steps seen
    Failure failure = Failure::None;
    QString failureText;
    bool endsAtClose = false;
};

// Feeds `raw` in pieces of `piece` bytes (all at once for 0) and runs the parser to its end.
Outcome run(const QByteArray &raw, qsizetype piece, qint64 maxBodyBytes = 64 * 1024) {
    HttpAnswerParser parser(maxBodyBytes);
    Outcome outcome;
    // Taking the whole input as one piece would give a step of 0 for empty input and the loop
    // would never advance, hence the minimum of 1.
    const qsizetype step = piece > 0 ? piece : qMax<qsizetype>(raw.size(), 1);
    // The test for 0 grants one turn even to empty input. Ten bytes in pieces of 7 go in as 7 and
    // then 3, as mid() stops at the end.
    for (qsizetype at = 0; at < raw.size() || at == 0; at += step) {
        parser.feed(raw.mid(at, step));
        // One feed can hold several steps, such as a head and two chunks, so next() is called
        // until it reports something other than Head or Body.
        for (;;) {
            const Step next = parser.next();
            if (next == Step::Head) {
                ++outcome.heads;
                outcome.status = parser.head().status;
            } else if (next == Step::Body) {
                // bodyPiece() is a view of bytes the parser holds, so it is copied into the
                // outcome before the parser moves on.
                outcome.body += parser.bodyPiece().toByteArray();
            } else {
                outcome.end = next;
                break;
            }
        }
        // Done and Failed are final, so the remaining pieces are not fed.
        if (outcome.end != Step::NeedMore)
            break;
    }
    outcome.failure = parser.failure();
    outcome.failureText = parser.failureText();
    outcome.endsAtClose = parser.endsAtClose();
    // An answer can fail before it has a head, so head() is read only when there is one.
    if (parser.hasHead())
        outcome.status = parser.head().status;
    return outcome;
}
} // namespace

class TestHttpAnswerParser : public QObject {
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void bodyCapIsTheCallersOnceTheHeadIsKnown_data();
    void bodyCapIsTheCallersOnceTheHeadIsKnown();
    void headValuesAreKeptAsSent();
    void bytesAfterTheEndAreNotRead();
    void wholeBodyIsHandedOverWithoutACopy();
};

void TestHttpAnswerParser::framing_data() {
    // In rows that fail, the status and body columns hold what had been handed over before the
    // failure. A refused body thus still has status 200.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // empty: the answer is read whole
    QTest::addColumn<bool>("endsAtClose");

    // Ends after a header line without the blank line, so each row can add headers and must close
    // the head itself.
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const QByteArray whole = ok + "Content-Length: 2\r\n\r\n[]";
    QTest::newRow("a length") << whole << 200 << QByteArray("[]") << QString() << false;
    QTest::newRow("a zero length") << ok + "Content-Length: 0\r\n\r\n"
                                   << 200 << QByteArray() << QString() << false;
    QTest::newRow("no length: read until the connection closes")
        << ok + "\r\n[1, 2]" << 200 << QByteArray("[1, 2]") << QString() << true;
    // 2 and 3 contradict each other, so neither is used and the body runs until the connection
    // closes: all three bytes, blank included.
    QTest::newRow("two different lengths make no length")
        << ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n[] " << 200 << QByteArray("[] ")
        << QString() << true;
    // The answer is complete at its head. Believing the length would leave the parser waiting for
    // five bytes that never come.
    QTest::newRow("no body on 204, whatever its length says")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n") << 204 << QByteArray()
        << QString() << false;
    // The interim answer is passed over in silence: framing() expects a single Head step, with the
    // final status 200.
    QTest::newRow("an interim 100 Continue first")
        << "HTTP/1.1 100 Continue\r\n\r\n" + whole << 200 << QByteArray("[]") << QString() << false;
    QTest::newRow("lines ended by LF alone")
        << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\n[]") << 200 << QByteArray("[]")
        << QString() << false;
    // The size is read up to the semicolon, so "1;x=y" announces one byte. The chunk of size 0
    // ends the data, and the trailer line is read but is no part of the body.
    QTest::newRow("chunks with an extension, and a trailer")
        << ok + "Transfer-Encoding: chunked\r\n\r\n1;x=y\r\n[\r\n1\r\n]\r\n0\r\nX-T: 1\r\n\r\n"
        << 200 << QByteArray("[]") << QString() << false;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << 0 << QByteArray()
                              << QStringLiteral("the service's answer is not HTTP") << false;
    QTest::newRow("a status of two digits")
        << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << 0 << QByteArray()
        << QStringLiteral("the service's answer is not HTTP") << false;
    QTest::newRow("HTTP/2 status line")
        << QByteArray("HTTP/2 200\r\n\r\n") << 0 << QByteArray()
        << QStringLiteral("the service's answer is not HTTP") << false;
    QTest::newRow("headers over 64 KiB")
        << ok + "X-Long: " + QByteArray(70000, 'a') + "\r\n\r\n"
        << 0 << QByteArray() << QStringLiteral("the answer's headers are larger than 64 KiB")
        << false;
    // 7,000 lines of 10 bytes make 70,000 without a blank line, so the limit has to apply while
    // the end of the head is still awaited.
    QTest::newRow("a head that never ends, past 64 KiB")
        << ok + QByteArray("X-Pad: 1\r\n").repeated(7000) << 0 << QByteArray()
        << QStringLiteral("the answer's headers are larger than 64 KiB") << false;
    QTest::newRow("a chunk size that is not hexadecimal")
        << ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n[]\r\n0\r\n\r\n"
        << 200 << QByteArray() << QStringLiteral("the answer's chunked body is malformed") << false;
    // The two announced bytes are handed over before the missing line end is noticed, so the body
    // is "[]" although the answer fails.
    QTest::newRow("chunk data not followed by its line end")
        << ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n[]xx\r\n0\r\n\r\n"
        << 200 << QByteArray("[]") << QStringLiteral("the answer's chunked body is malformed")
        << false;
    QTest::newRow("a chunk-size line over 4 KiB")
        << ok + "Transfer-Encoding: chunked\r\n\r\n2;" + QByteArray(5000, 'x') +
               "\r\n[]\r\n0\r\n\r\n"
        << 200 << QByteArray() << QStringLiteral("the answer's chunked body is malformed") << false;
    // Unlike the other 1xx answers here, 101 is not skipped as interim: what follows it would no
    // longer be HTTP/1.1.
    QTest::newRow("switching protocols unasked")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n") << 0
        << QByteArray() << QStringLiteral("the service switched protocols unasked") << false;

    // Interim answers and trailers are bounded: none can keep a request alive for ever.
    const QByteArray interim = "HTTP/1.1 102 Processing\r\n\r\n";
    QTest::newRow("eight interim answers")
        << interim.repeated(8) + whole << 200 << QByteArray("[]") << QString() << false;
    QTest::newRow("nine interim answers")
        << interim.repeated(9) + whole << 0 << QByteArray()
        << QStringLiteral("the service sent more than 8 interim answers") << false;
    // chopped(2) removes the blank line so that the padding joins the same head. Each head has
    // 14,036 bytes and five have 70,180, so each is under 64 KiB and their number is allowed: it
    // is the sum that fails.
    QTest::newRow("interim answers whose heads pass 64 KiB together")
        << (interim.chopped(2) + "X-Pad: " + QByteArray(14000, 'p') + "\r\n\r\n").repeated(5) +
               whole
        << 0 << QByteArray() << QStringLiteral("the answer's headers are larger than 64 KiB")
        << false;
    // Stops after the line of the last chunk, with the trailer still open. A trailer line has 17
    // bytes, so 800 of them make 13,600, under the limit of 16,384, and 1,000 make 17,000, over
    // it.
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n";
    QTest::newRow("a trailer within 16 KiB")
        << chunked + QByteArray("X-T: 1234567890\r\n").repeated(800) + "\r\n"
        << 200 << QByteArray("[]") << QString() << false;
    QTest::newRow("endless trailer lines")
        << chunked + QByteArray("X-T: 1234567890\r\n").repeated(1000) << 200 << QByteArray("[]")
        << QStringLiteral("the answer's trailer is larger than 16 KiB") << false;

    // Framing as strict as RFC 9112.
    QTest::newRow("a folded header line")
        << ok + "X-Folded: a\r\n b\r\nContent-Length: 2\r\n\r\n[]" << 0 << QByteArray()
        << QStringLiteral("the answer's headers hold a folded line") << false;
    // A tab at the start of a line folds it just as a blank does. The length is not pieced
    // together from the two lines.
    QTest::newRow("a header line folded with a tab")
        << ok + "Content-Length:\r\n\t2\r\n\r\n[]" << 0 << QByteArray()
        << QStringLiteral("the answer's headers hold a folded line") << false;
    QTest::newRow("chunked in capitals")
        << ok + "Transfer-Encoding: CHUNKED\r\n\r\n2\r\n[]\r\n0\r\n\r\n"
        << 200 << QByteArray("[]") << QString() << false;
    QTest::newRow("a blank before a chunk extension")
        << ok + "Transfer-Encoding: chunked\r\n\r\n2 ;x=y\r\n[]\r\n0\r\n\r\n"
        << 200 << QByteArray("[]") << QString() << false;
    // The body is always well chunked, so a refusal can come only from the header's value.
    const auto coding = [&](const QByteArray &transferEncoding) {
        return ok + "Transfer-Encoding: " + transferEncoding + "\r\n\r\n2\r\n[]\r\n0\r\n\r\n";
    };
    const QString notChunkedAlone =
        QStringLiteral("the answer's Transfer-Encoding is not chunked alone (%1)");
    QTest::newRow("a transfer coding that only contains chunked")
        << coding("notchunkedatall") << 200 << QByteArray()
        << notChunkedAlone.arg("notchunkedatall") << false;
    QTest::newRow("gzip before chunked") << coding("gzip, chunked") << 200 << QByteArray()
                                         << notChunkedAlone.arg("gzip, chunked") << false;
    // The line break inside the argument starts a second header. The values of both are joined
    // with a comma before they are judged, as the error text shows.
    QTest::newRow("chunked twice, in two headers")
        << coding("chunked\r\nTransfer-Encoding: chunked") << 200 << QByteArray()
        << notChunkedAlone.arg("chunked, chunked") << false;
    // A usable Content-Length does not rescue the answer: a Transfer-Encoding other than chunked
    // is refused even when it names no change to the body.
    QTest::newRow("identity coding")
        << ok + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n[]" << 200 << QByteArray()
        << notChunkedAlone.arg("identity") << false;
    const auto sized = [&](const QByteArray &size) {
        return ok + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n[]\r\n0\r\n\r\n";
    };
    const QString malformed = QStringLiteral("the answer's chunked body is malformed");
    // A size is made of hexadecimal digits alone. A general conversion such as strtol in base 16
    // would also take the prefix, the signs and the leading blank of these rows.
    QTest::newRow("chunk size 0x2") << sized("0x2") << 200 << QByteArray() << malformed << false;
    QTest::newRow("chunk size +2") << sized("+2") << 200 << QByteArray() << malformed << false;
    // Read as a number this is zero, the last chunk, and the bytes after it would complete an
    // empty answer. It therefore has its own input, in which only the sign can cause the failure.
    QTest::newRow("chunk size -0") << ok + "Transfer-Encoding: chunked\r\n\r\n-0\r\n\r\n"
                                   << 200 << QByteArray() << malformed << false;
    QTest::newRow("empty chunk size") << sized("") << 200 << QByteArray() << malformed << false;
    QTest::newRow("chunk size with a blank before it")
        << sized(" 2") << 200 << QByteArray() << malformed << false;
    // The digits are counted, leading zeros included, so this is refused although its value is 2.
    // Fifteen digits are 60 bits, which always fit in a signed 64-bit number.
    QTest::newRow("chunk size of 16 digits")
        << sized("0000000000000002") << 200 << QByteArray() << malformed << false;
    QTest::newRow("chunk size of 15 digits")
        << sized("000000000000002") << 200 << QByteArray("[]") << QString() << false;
    // The body is refused rather than handed over still compressed. The identity coding in the
    // next row changes nothing and is accepted.
    QTest::newRow("a content coding not asked for")
        << ok + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n[]" << 200 << QByteArray()
        << QStringLiteral("the answer's content is encoded (gzip), which the client did not "
                          "ask for")
        << false;
    QTest::newRow("identity content coding")
        << ok + "Content-Encoding: identity\r\nContent-Length: 2\r\n\r\n[]" << 200
        << QByteArray("[]") << QString() << false;
}

// Each answer is read the same whether it comes at once, a byte at a time or in odd pieces.
void TestHttpAnswerParser::framing() {
    QFETCH(QByteArray, raw);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(bool, endsAtClose);

    // 0 feeds the answer at once, 1 cuts between any two bytes, even inside a line end, and 7
    // makes the cuts fall at varying places.
    for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
        const Outcome outcome = run(raw, piece);
        // The row's name does not tell which piece size failed, so the message carries it.
        const QByteArray context = "in pieces of " + QByteArray::number(piece);
        QVERIFY2(outcome.status == status, context);
        QVERIFY2(outcome.body == body, context);
        QVERIFY2(outcome.failureText == error, context);
        QVERIFY2(outcome.endsAtClose == endsAtClose, context);
        if (!error.isEmpty()) {
            QVERIFY2(outcome.end == Step::Failed, context);
            // The limits on heads, interim answers and trailers count as Malformed too. TooLarge
            // is kept for the body's cap.
            QVERIFY2(outcome.failure == Failure::Malformed, context);
        } else {
            // run() has no way to report that the connection closed, so an answer that ends there
            // is still asking for bytes when the input runs out.
            QVERIFY2(outcome.end == (endsAtClose ? Step::NeedMore : Step::Done), context);
            QVERIFY2(outcome.heads == 1, context);
        }
    }
}

void TestHttpAnswerParser::bodyCapIsTheCallersOnceTheHeadIsKnown_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<bool>("tooLarge");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray ten(10, 'x');
    // The cap itself is allowed: ten bytes pass with a cap of 10, and the eleventh is refused.
    QTest::newRow("a length at the cap")
        << ok + "Content-Length: 10\r\n\r\n" + ten << qint64(10) << false;
    // The input holds no body at all, so the refusal can rest only on the declared length.
    QTest::newRow("a declared length over the cap, refused before its body")
        << ok + "Content-Length: 40000000\r\n\r\n"
        << qint64(10) << true;
    QTest::newRow("chunks at the cap")
        << ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nxxxxx\r\n5\r\nxxxxx\r\n0\r\n\r\n"
        << qint64(10) << false;
    // 5 + 6 = 11 passes the cap, and the input stops after the size line: the chunk is refused
    // before any of its data arrives.
    QTest::newRow("a chunk that would pass the cap")
        << ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nxxxxx\r\n6\r\n"
        << qint64(10) << true;
    // Nothing announces the size here, so the bytes can be counted only as they come.
    QTest::newRow("until the close, past the cap") << ok + "\r\n" + ten + "x" << qint64(10) << true;
}

void TestHttpAnswerParser::bodyCapIsTheCallersOnceTheHeadIsKnown() {
    QFETCH(QByteArray, raw);
    QFETCH(qint64, cap);
    QFETCH(bool, tooLarge);

    // The parser is made with another cap; the one set at the head is the one that holds.
    HttpAnswerParser parser(1);
    parser.feed(raw);
    QCOMPARE(parser.next(), Step::Head);
    // This has to happen between the Head step and the next call to next(). With the first cap of
    // 1 still in force, the rows with ten bytes would fail.
    parser.setMaxBodyBytes(cap);
    Step step;
    // The loop leaves the last step in `step` for the checks below. Even in the rows that fail,
    // the bytes counted as handed over stay within the cap.
    while ((step = parser.next()) == Step::Body)
        QVERIFY(parser.bodyBytes() <= cap);
    QCOMPARE(parser.failure() == Failure::TooLarge, tooLarge);
    QCOMPARE(step == Step::Failed, tooLarge);
    // Holds for the refused rows too: passing the cap gives a kind of failure but no text, unlike
    // Malformed.
    QVERIFY(parser.failureText().isEmpty());
}

void TestHttpAnswerParser::headValuesAreKeptAsSent() {
    HttpAnswerParser parser(1024);
    // One head with several oddities: names in mixed case, a header given twice, blanks around a
    // value and a line without a colon, which is passed over without failing the answer.
    parser.feed(
        "HTTP/1.1 200 OK\r\ncontent-type:  text/plain \r\nContent-Type: application/json\r\n"
        "DATE: Tue, 15 Dec 2026 09:13:35 GMT\r\nContent-Length: 2\r\n"
        "Content-Length: 2\r\nno colon here\r\n\r\nok");
    QCOMPARE(parser.next(), Step::Head);
    const HttpAnswerParser::Head &head = parser.head();
    QCOMPARE(head.status, 200);
    QCOMPARE(head.contentType, QByteArray("text/plain")); // the first, trimmed
    QCOMPARE(head.date, QByteArray("Tue, 15 Dec 2026 09:13:35 GMT"));
    QCOMPARE(head.contentLength, QByteArray("2, 2")); // every one, for the judgement
    QVERIFY(head.transferEncoding.isEmpty());
}

void TestHttpAnswerParser::bytesAfterTheEndAreNotRead() {
    HttpAnswerParser parser(1024);
    // The start of a second answer arrives in the same feed as the end of the first, so the parser
    // must stop after the two declared bytes.
    parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]HTTP/1.1 200 OK\r\n");
    QCOMPARE(parser.next(), Step::Head);
    QCOMPARE(parser.next(), Step::Body);
    QCOMPARE(parser.bodyPiece(), QByteArrayView("[]"));
    QCOMPARE(parser.next(), Step::Done);
    // Once done, the parser stays done: later bytes neither restart it nor add to the count.
    parser.feed("garbage");
    QCOMPARE(parser.next(), Step::Done);
    QCOMPARE(parser.bodyBytes(), 2);
}

void TestHttpAnswerParser::wholeBodyIsHandedOverWithoutACopy() {
    HttpAnswerParser parser(1024);
    // Neither a length nor chunks, so the body runs until the close and each feed can be handed on
    // as it is.
    parser.feed("HTTP/1.1 200 OK\r\n\r\n");
    QCOMPARE(parser.next(), Step::Head);
    // Shows that the head has been used up and nothing is left over, so the next feed is body from
    // its first byte.
    QCOMPARE(parser.next(), Step::NeedMore);
    const QByteArray received(100, 'r');
    parser.feed(received);
    QCOMPARE(parser.next(), Step::Body);
    const QByteArray piece = parser.takeBodyPiece();
    QCOMPARE(piece, received);
    // QByteArray shares its data until someone writes to it, and constData() does not detach.
    // Equal addresses therefore prove that nothing was copied on the way through the parser.
    QCOMPARE(piece.constData(), received.constData()); // the very bytes fed, shared
    // Giving a piece away must not disturb the parser: it goes on with the new bytes and its count
    // continues, 100 + 4 = 104.
    parser.feed("more");
    QCOMPARE(parser.next(), Step::Body);
    QCOMPARE(parser.bodyPiece(), QByteArrayView("more"));
    QCOMPARE(parser.bodyBytes(), 104);
}

QTEST_GUILESS_MAIN(TestHttpAnswerParser)
#include "tst_http_answer_parser.moc"
