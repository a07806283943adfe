/*
 * Checks, without any network, the functions that judge an HTTP answer: whether its transfer
 * arrived whole, how its body bytes become text, and what its status and JSON mean for the form
 * the caller expects. A test here is mostly a pair, a _data method that fills a table and a method
 * of the same name that runs once for each row, builds the input structs from the row and compares
 * the result or the error. The tests share no state and can run in any order. Error texts are
 * compared word for word, so rewording a message in the protocol code means changing its rows
 * here.
 */
#include "base/protocol/api_protocol.h"

#include <QTest>

using ApiProtocol::ResultForm;

// Qt Test keeps column values in its metatype system, so this declaration must come before the
// first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(ResultForm)

class TestApiProtocol : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds a table by name: it calls the slot with the _data suffix once, then the plain
    // slot once per row. Renaming one of the two leaves QFETCH without its columns.
    void decodeBody_data();
    void decodeBody();
    void answerTable_data();
    void answerTable();
    void refusingStatusSaysWhatItIs_data();
    void refusingStatusSaysWhatItIs();
    void encodeBodyIsCompactUtf8InKeyOrder();
    void judgeTransfer_data();
    void judgeTransfer();
    void lengthlessAnswerEndsWithTheCloseAlert_data();
    void lengthlessAnswerEndsWithTheCloseAlert();
    void timeoutsAreWrittenInSeconds();
    void failuresHaveTheirKind_data();
    void failuresHaveTheirKind();
};

// The text column counts only where ok is true; failing rows leave it empty because there is no
// decoded text to compare.
void TestApiProtocol::decodeBody_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    // These two bytes show which decoder ran: read as UTF-8 they are the one character é, read as
    // Latin-1 they are the two characters Ã and ©.
    const QByteArray eAcuteUtf8 = "\xc3\xa9";
    QTest::newRow("utf-8 strict, valid") << QByteArray("application/json; charset=utf-8")
                                         << eAcuteUtf8 << true << QStringLiteral("é");
    // Neither the case of the parameter's name and value nor the quotes around the value may
    // matter.
    QTest::newRow("UTF-8 upper case, quoted") << QByteArray("application/json; Charset=\"UTF-8\"")
                                              << eAcuteUtf8 << true << QStringLiteral("é");
    QTest::newRow("utf-8 invalid byte") << QByteArray("application/json; charset=utf-8")
                                        << QByteArray("\"\xff\"") << false << QString();
    // The byte C3 announces one continuation byte, but the closing quote follows it. Decoding must
    // fail here instead of putting a replacement character in the text.
    QTest::newRow("utf-8 truncated sequence") << QByteArray("application/json; charset=utf-8")
                                              << QByteArray("\"\xc3\"") << false << QString();
    QTest::newRow("iso-8859-1") << QByteArray("text/plain; charset=ISO-8859-1")
                                << QByteArray("\xe9") << true << QStringLiteral("é");
    QTest::newRow("us-ascii clean") << QByteArray("application/json; charset=us-ascii")
                                    << QByteArray("abc") << true << QStringLiteral("abc");
    // The byte 80 is the first value that seven bits can't hold, so text declared as us-ascii
    // fails on it and is not read as Latin-1.
    QTest::newRow("us-ascii high byte") << QByteArray("application/json; charset=us-ascii")
                                        << QByteArray("a\x80") << false << QString();
    // JSON is UTF-8 by definition (RFC 8259): FastAPI, Go's net/http and Express name no charset.
    QTest::newRow("json without charset: utf-8")
        << QByteArray("application/json") << eAcuteUtf8 << true << QStringLiteral("é");
    QTest::newRow("json type in any case, other parameters")
        << QByteArray("Application/JSON ; q=1") << eAcuteUtf8 << true << QStringLiteral("é");
    QTest::newRow("+json without charset: utf-8")
        << QByteArray("application/problem+json") << eAcuteUtf8 << true << QStringLiteral("é");
    // Without a charset the JSON default is UTF-8, where F1 can't be followed by the letter o. The
    // next row sends that sequence with Latin-1 named, and there it decodes.
    QTest::newRow("json without charset, not utf-8: an error, not replaced")
        << QByteArray("application/json") << QByteArray("\"Mu\xf1oz\"") << false << QString();
    QTest::newRow("json naming latin-1 is read as latin-1")
        << QByteArray("application/json; charset=ISO-8859-1") << QByteArray("Mu\xf1oz") << true
        << QStringLiteral("Muñoz");
    QTest::newRow("not json, no charset: latin-1")
        << QByteArray("text/html") << eAcuteUtf8 << true << QStringLiteral("Ã©");
    QTest::newRow("a +json suffix alone is no json type")
        << QByteArray("application/+json") << eAcuteUtf8 << true << QStringLiteral("Ã©");
    QTest::newRow("jsonp is not json")
        << QByteArray("application/jsonp") << eAcuteUtf8 << true << QStringLiteral("Ã©");
    QTest::newRow("no header: latin-1")
        << QByteArray() << eAcuteUtf8 << true << QStringLiteral("Ã©");
    // A named charset that isn't recognised also switches off the UTF-8 default of JSON: E9 alone
    // is invalid UTF-8, so getting é proves the Latin-1 fallback was used.
    QTest::newRow("unknown charset: latin-1")
        << QByteArray("application/json; charset=windows-1252") << QByteArray("\xe9") << true
        << QStringLiteral("é");
    QTest::newRow("other parameters first") << QByteArray("application/json; q=1; charset=utf-8")
                                            << eAcuteUtf8 << true << QStringLiteral("é");
}

// The wording of a decoding error is left open here; a failure only has to carry some description.
void TestApiProtocol::decodeBody() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, text);

    const ApiResult<QString> result = ApiProtocol::decodeBody(contentType, body);
    QCOMPARE(result.isOk(), ok);
    if (ok)
        QCOMPARE(result.value(), text);
    else
        QVERIFY(!result.error().description.isEmpty());
}

// A row crosses the expected form with a status and a body. The same body can be a result, an
// answer without a result or an error, depending on the other two.
void TestApiProtocol::answerTable_data() {
    QTest::addColumn<ResultForm>("form");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("result"); // compact JSON of the result; "null" = no result

    const auto A = ResultForm::Account;
    const auto O = ResultForm::Object;
    const auto L = ResultForm::List;
    // Account answers.
    QTest::newRow("account 200 object")
        << A << 200 << QByteArray(R"({"a":1})") << true << QByteArray(R"({"a":1})");
    QTest::newRow("account 200 empty array")
        << A << 200 << QByteArray("[]") << false << QByteArray();
    QTest::newRow("account 200 null") << A << 200 << QByteArray("null") << false << QByteArray();
    QTest::newRow("account 200 not json")
        << A << 200 << QByteArray("<html>") << false << QByteArray();
    QTest::newRow("account 200 empty body") << A << 200 << QByteArray() << false << QByteArray();
    // At 401 the body is not parsed for this form. Text that would fail at 200, like the HTML two
    // rows above, gives a success without a result, which is how a refused login reaches the
    // caller.
    QTest::newRow("account 401 any body")
        << A << 401 << QByteArray("<not json>") << true << QByteArray("null");
    // For an account only 200 carries a result, so even a good object under another 2xx status is
    // dropped.
    QTest::newRow("account 201 object is no result")
        << A << 201 << QByteArray(R"({"a":1})") << true << QByteArray("null");
    // Object answers.
    QTest::newRow("object 200 object")
        << O << 200 << QByteArray(R"({"list":[]})") << true << QByteArray(R"({"list":[]})");
    QTest::newRow("object 200 null") << O << 200 << QByteArray("null") << false << QByteArray();
    QTest::newRow("object 200 array") << O << 200 << QByteArray("[1]") << false << QByteArray();
    // For this form an object counts whatever the status, so the service's own error message
    // reaches the caller as a result and not as an error.
    QTest::newRow("object 500 object")
        << O << 500 << QByteArray(R"({"message":"x"})") << true << QByteArray(R"({"message":"x"})");
    // The status decides what null means: at 404 it is an answer without a result, at 200 it is an
    // error, since a result was due.
    QTest::newRow("object 404 null")
        << O << 404 << QByteArray("null") << true << QByteArray("null");
    QTest::newRow("object 404 array") << O << 404 << QByteArray("[]") << false << QByteArray();
    QTest::newRow("object 404 empty body") << O << 404 << QByteArray() << false << QByteArray();
    // An empty body is not JSON, and 204 gets no exception from that in this form.
    QTest::newRow("object 204 empty body") << O << 204 << QByteArray() << false << QByteArray();
    // List answers.
    QTest::newRow("list 200 empty array")
        << L << 200 << QByteArray("[]") << true << QByteArray("[]");
    QTest::newRow("list 200 array of mixed")
        << L << 200 << QByteArray(R"([{"a":1},2])") << true << QByteArray(R"([{"a":1},2])");
    QTest::newRow("list 200 object")
        << L << 200 << QByteArray(R"({"a":1})") << false << QByteArray();
    // An error object is wrapped in an array of one element, so the caller of a list form still
    // receives a list: {"message":"no"} becomes [{"message":"no"}].
    QTest::newRow("list 404 object") << L << 404 << QByteArray(R"({"message":"no"})") << true
                                     << QByteArray(R"([{"message":"no"}])");
    // Only an object is wrapped. A null or an array under an error status is a failure for the
    // list form.
    QTest::newRow("list 404 null") << L << 404 << QByteArray("null") << false << QByteArray();
    QTest::newRow("list 500 array") << L << 500 << QByteArray("[]") << false << QByteArray();
    // As many opening brackets as the limit allows, then as many closing ones; for a limit of 3
    // this would be [[[]]]. The limit is inclusive, so this depth must still parse.
    const QByteArray deepest =
        QByteArray(ApiProtocol::kMaxJsonDepth, '[') + QByteArray(ApiProtocol::kMaxJsonDepth, ']');
    QTest::newRow("list 200 nested to the limit") << L << 200 << deepest << true << deepest;
    // Such depth has to come back as an ordinary error. A parser that recursed once per bracket
    // without a limit could exhaust the stack on it.
    QTest::newRow("list 200 nested past the limit")
        << L << 200 << QByteArray(100000, '[') + QByteArray(100000, ']') << false << QByteArray();
    // The real nesting is one level. The escaped quote in the middle must not end the string, or
    // the brackets after it would be counted as structure.
    QTest::newRow("object 200 brackets inside strings don't nest")
        << O << 200 << QByteArray(R"({"a":"[[[[\"[[[["})") << true
        << QByteArray(R"({"a":"[[[[\"[[[["})");
    // The whole body has to be one JSON value; a valid beginning is not enough.
    QTest::newRow("list 200 trailing garbage")
        << L << 200 << QByteArray("[] x") << false << QByteArray();
}

void TestApiProtocol::answerTable() {
    QFETCH(ResultForm, form);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QByteArray, result);

    // The charset is named and valid for these rows, so what differs between them is the form, the
    // status and the body, not the decoding.
    const RawAnswer answer{status, "application/json; charset=utf-8", body};
    const ApiResult<Json> judged = ApiProtocol::interpretAnswer(form, answer);
    QCOMPARE(judged.isOk(), ok);
    // Without an indent, dump writes compact JSON, the same spelling as the table. A success
    // without a result holds a JSON null, which dumps as null.
    if (ok)
        QCOMPARE(QByteArray::fromStdString(judged.value().dump()), result);
}

// Needed by the table below, which stores the kind of error in a column.
Q_DECLARE_METATYPE(ApiError::Kind)

// A status that refuses to serve (a redirect, a 5xx, a 407) is an error that names it, where the
// form would otherwise take it for a refusal or fail on its body; a body the form takes stays
// the answer (a 500 with a JSON object, as above).
void TestApiProtocol::refusingStatusSaysWhatItIs_data() {
    // In rows where ok is true the kind, description and seconds are only filler, because the test
    // returns before it compares them.
    QTest::addColumn<ResultForm>("form");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<ApiError::Kind>("kind");
    QTest::addColumn<QString>("description");
    QTest::addColumn<qint64>("retrySeconds"); // -1: none

    const auto A = ResultForm::Account;
    const auto O = ResultForm::Object;
    const auto L = ResultForm::List;
    const QByteArray html = "<html><body>502 Bad Gateway</body></html>";
    const QByteArray none;
    const auto Status = ApiError::Kind::Status;
    const QString unavailable = QStringLiteral("el servicio no está disponible (502)");
    const QString moved =
        QStringLiteral("el servicio respondió con una redirección (308) que el cliente no sigue");
    // Off 200 an account answer normally means a refusal. Without the exception for 5xx, a service
    // that is down would look to the user like a wrong password.
    QTest::newRow("login behind a proxy whose upstream is down")
        << A << 502 << html << none << false << Status << unavailable << -1LL;
    // An account takes an object only at 200, so this valid JSON doesn't turn the 503 into an
    // answer. The 120 seconds of the header travel with the error.
    QTest::newRow("login 503 with a json body and Retry-After")
        << A << 503 << QByteArray(R"({"a":1})") << QByteArray("120") << false << Status
        << QStringLiteral("el servicio no está disponible (503)") << 120LL;
    QTest::newRow("login moved") << A << 308 << none << none << false << Status << moved << -1LL;
    QTest::newRow("login 401 stays a refusal")
        << A << 401 << html << none << true << Status << QString() << -1LL;
    // A success has no place for the wait, so the 30 seconds of this header don't appear in what
    // is compared.
    QTest::newRow("login 429 stays a refusal")
        << A << 429 << none << QByteArray("30") << true << Status << QString() << -1LL;
    QTest::newRow("device list 502 page")
        << O << 502 << html << none << false << Status << unavailable << -1LL;
    QTest::newRow("device list 301 page")
        << O << 301 << html << none << false << Status
        << QStringLiteral("el servicio respondió con una redirección (301) que el cliente no sigue")
        << -1LL;
    // The list form doesn't take null under an error status, so the status is named. The 503 row
    // further down has an object, which the form does take, and stays an answer.
    QTest::newRow("readings 504 null")
        << L << 504 << QByteArray("null") << none << false << Status
        << QStringLiteral("el servicio no está disponible (504)") << -1LL;
    QTest::newRow("readings 500 array")
        << L << 500 << QByteArray("[]") << none << false << Status
        << QStringLiteral("el servicio no está disponible (500)") << -1LL;
    QTest::newRow("readings 503 object is the service's error answer")
        << L << 503 << QByteArray(R"({"message":"busy"})") << none << true << Status << QString()
        << -1LL;
    // A 407 gets the proxy's kind instead of the general status kind, even when it arrives as the
    // answer itself.
    QTest::newRow("a 407 from beyond the tunnel")
        << O << 407 << html << none << false << ApiError::Kind::Proxy
        << QStringLiteral("el proxy necesita credenciales (407)") << -1LL;
    // 404 is not among the statuses that refuse to serve, so the parse error stands. The status is
    // still kept in the error, as the test checks for failing rows.
    QTest::newRow("a 404 page is malformed, with its status")
        << O << 404 << html << none << false << ApiError::Kind::Malformed
        << QStringLiteral("the answer is not valid JSON") << -1LL;
    // The wait is the difference between two dates of the same answer, 09:15:35 minus 09:13:35,
    // hence 120 s. The local clock plays no part, so the row gives the same result on any day.
    QTest::newRow("Retry-After as a date, against the answer's Date")
        << A << 503 << none << QByteArray("Tue, 15 Dec 2026 09:15:35 GMT") << false << Status
        << QStringLiteral("el servicio no está disponible (503)") << 120LL;
    // A value that is neither a number nor a date is dropped without hiding the error about the
    // status.
    QTest::newRow("Retry-After unreadable")
        << A << 503 << none << QByteArray("soon") << false << Status
        << QStringLiteral("el servicio no está disponible (503)") << -1LL;
}

void TestApiProtocol::refusingStatusSaysWhatItIs() {
    QFETCH(ResultForm, form);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, retryAfter);
    QFETCH(bool, ok);
    QFETCH(ApiError::Kind, kind);
    QFETCH(QString, description);
    QFETCH(qint64, retrySeconds);

    // The answers call themselves HTML even where the body is JSON. The row with the 503 object
    // still succeeds, so the content type doesn't decide whether the body is parsed.
    RawAnswer answer{status, "text/html", body};
    answer.retryAfter = retryAfter;
    answer.date = "Tue, 15 Dec 2026 09:13:35 GMT";
    const ApiResult<Json> judged = ApiProtocol::interpretAnswer(form, answer);
    QCOMPARE(judged.isOk(), ok);
    if (ok)
        return;
    QCOMPARE(judged.error().kind, kind);
    QCOMPARE(judged.error().description, description);
    QCOMPARE(judged.error().status, status);
    // An absent wait is turned into -1 so that it fits the plain integer column.
    QCOMPARE(judged.error().retryAfterSeconds.value_or(-1), retrySeconds);
}

void TestApiProtocol::encodeBodyIsCompactUtf8InKeyOrder() {
    Json body = Json::object();
    body["z"] = "ñ \"q\" \\";
    body["a"] = 1000;
    QCOMPARE(ApiProtocol::encodeBody(body),
             QByteArray("{\"z\":\"\xc3\xb1 \\\"q\\\" \\\\\",\"a\":1000}"));
}

// Needed before the tables below can store a failure in a column.
Q_DECLARE_METATYPE(Transfer::Failure)

void TestApiProtocol::judgeTransfer_data() {
    // The columns mirror what the network layer records about a transfer. The body's content plays
    // no part: the test fills it with one repeated letter.
    QTest::addColumn<Transfer::Failure>("failure");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<QByteArray>("transferEncoding");
    QTest::addColumn<qint64>("bodyBytes"); // what arrived; the body held is that long too
    QTest::addColumn<QString>("error");    // empty: the answer is whole

    using F = Transfer::Failure;
    const QByteArray none;
    QTest::newRow("declared length, all of it")
        << F::None << true << 200 << QByteArray("1034") << none << 1034LL << QString();
    QTest::newRow("empty body of declared length 0")
        << F::None << true << 200 << QByteArray("0") << none << 0LL << QString();
    QTest::newRow("chunked, final chunk seen")
        << F::None << true << 200 << none << QByteArray("chunked") << 1034LL << QString();
    QTest::newRow("chunked, in any case")
        << F::None << true << 200 << none << QByteArray("Chunked") << 10LL << QString();
    // Neither a length nor chunks are declared, yet the answer is whole, because this status
    // itself says that no body follows.
    QTest::newRow("204 has no body to wait for")
        << F::None << true << 204 << none << none << 0LL << QString();
    // No failure was reported, but 34 bytes are fewer than 1034. The count is checked against the
    // declared length in its own right.
    QTest::newRow("short of the declared length though nothing was reported")
        << F::None << true << 200 << QByteArray("1034") << none << 34LL
        << "the answer was cut short after 34 of 1034 bytes";
    QTest::newRow("no length, not chunked, bare TCP close: its end cannot be trusted")
        << F::None << true << 200 << none << none << 1034LL
        << "the answer declares no length and the connection ended without the TLS close alert, "
           "so a cut cannot be told from its end";
    // Exactly 12 bytes arrived, so a parser that stopped at the first letter would find the length
    // right. The value must be a number to its end.
    QTest::newRow("a length that is not a number")
        << F::None << true << 200 << QByteArray("12abc") << none << 12LL
        << "the answer's Content-Length is not a single number";
    // Two equal lengths that match the body are refused as well: the value has to be one number,
    // not a list.
    QTest::newRow("two lengths") << F::None << true << 200 << QByteArray("10, 10") << none << 10LL
                                 << "the answer's Content-Length is not a single number";
    QTest::newRow("closed mid-body, length declared")
        << F::Broken << true << 200 << QByteArray("1034") << none << 34LL
        << "the answer was cut short after 34 of 1034 bytes";
    QTest::newRow("closed mid-body of an error answer")
        << F::Broken << true << 404 << QByteArray("1034") << none << 34LL
        << "the answer was cut short after 34 of 1034 bytes";
    QTest::newRow("closed before the final chunk")
        << F::Broken << true << 200 << none << QByteArray("chunked") << 34LL
        << "the answer was cut short after 34 bytes, before its final chunk";
    // With neither a length nor chunks to measure against, the text gives the bytes received and
    // then the network layer's own reason.
    QTest::newRow("broken after a body without length")
        << F::Broken << true << 200 << none << none << 5LL
        << "the answer broke off after 5 bytes: Connection closed";
    QTest::newRow("framing broken: its own words")
        << F::Malformed << true << 200 << none << QByteArray("chunked") << 34LL
        << "the answer's chunked body is malformed";
    QTest::newRow("broken before any answer")
        << F::Broken << false << 0 << none << none << 0LL << "Connection refused";
    // Before the headers the text speaks of an answer, after them of data. The 30 s come from the
    // default timeout that the test puts in the transfer.
    QTest::newRow("timed out before the headers")
        << F::TimedOut << false << 0 << none << none << 0LL << "no answer within 30 s";
    QTest::newRow("timed out after the headers")
        << F::TimedOut << true << 200 << QByteArray("1034") << none << 23LL << "no data for 30 s";
    // The cap is named and not the missing bytes, although far fewer arrived than were declared.
    // The length is also too big for 32 bits.
    QTest::newRow("over the cap") << F::TooLarge << true << 200 << QByteArray("99999999999") << none
                                  << 65536LL << "the answer is larger than 64 KiB";
    QTest::newRow("past the deadline before the headers")
        << F::Overdue << false << 0 << none << none << 0LL << "no whole answer within 10 s";
    QTest::newRow("past the deadline mid-body") << F::Overdue << true << 200 << QByteArray("1034")
                                                << none << 23LL << "no whole answer within 10 s";
    QTest::newRow("body not stored") << F::Unstored << true << 200 << none << none << 5LL
                                     << "the answer could not be stored: No space left on device";
}

// A body that declares no length ends with its connection: only the TLS close alert makes that
// end its real end, and only when nothing else about the framing is wrong.
void TestApiProtocol::lengthlessAnswerEndsWithTheCloseAlert_data() {
    // These rows vary only the length header and the close alert; the body of 12 bytes stays the
    // same.
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<bool>("closedWithAlert");
    QTest::addColumn<QString>("error"); // empty: the answer is whole

    QTest::newRow("no length, close alert") << QByteArray() << true << QString();
    QTest::newRow("no length, bare TCP close")
        << QByteArray() << false
        << "the answer declares no length and the connection ended without the TLS close alert, "
           "so a cut cannot be told from its end";
    // The alert makes up for a length that is absent, not for one that is present and unreadable.
    QTest::newRow("unreadable length, close alert")
        << QByteArray("12abc") << true
        << QStringLiteral("the answer's Content-Length is not a single number");
    QTest::newRow("two lengths, close alert")
        << QByteArray("10, 12") << true
        << QStringLiteral("the answer's Content-Length is not a single number");
    QTest::newRow("length longer than the body, close alert")
        << QByteArray("1034") << true
        << QStringLiteral("the answer was cut short after 12 of 1034 bytes");
}

void TestApiProtocol::lengthlessAnswerEndsWithTheCloseAlert() {
    QFETCH(QByteArray, contentLength);
    QFETCH(bool, closedWithAlert);
    QFETCH(QString, error);

    Transfer transfer;
    transfer.answered = true;
    transfer.status = 200;
    transfer.contentLength = contentLength;
    // Must equal the size of the body below: eleven characters of JSON and one blank. The last row
    // of the table quotes this 12 in its text.
    transfer.bodyBytes = 12;
    transfer.closedWithAlert = closedWithAlert;
    const RawAnswer answer{200, "application/json", QByteArray("[1,2,3,4,5] ")};
    const ApiResult<RawAnswer> judged = ApiProtocol::judgeTransfer(transfer, answer);
    if (error.isEmpty()) {
        // The macro may evaluate its message even when the check passes, so the error is asked for
        // only if there is one.
        QVERIFY2(judged.isOk(), judged.isOk() ? "" : qPrintable(judged.error().description));
        QCOMPARE(judged.value().body, answer.body);
    } else {
        QVERIFY(!judged.isOk());
        QCOMPARE(judged.error().description, error);
    }
}

void TestApiProtocol::judgeTransfer() {
    QFETCH(Transfer::Failure, failure);
    QFETCH(bool, answered);
    QFETCH(int, status);
    QFETCH(QByteArray, contentLength);
    QFETCH(QByteArray, transferEncoding);
    QFETCH(qint64, bodyBytes);
    QFETCH(QString, error);

    Transfer transfer;
    transfer.failure = failure;
    transfer.answered = answered;
    transfer.status = status;
    transfer.contentLength = contentLength;
    transfer.transferEncoding = transferEncoding;
    transfer.bodyBytes = bodyBytes;
    // The expected texts quote these three limits as 30 s, 10 s and 64 KiB; changing a value here
    // changes the texts of the table.
    transfer.timeoutMs = ApiProtocol::kTransferTimeoutMs;
    transfer.deadlineMs = 10'000;
    transfer.maxBytes = 64 * 1024;
    // Only failures whose text quotes the network layer get words of their own. For the others the
    // field stays empty, and their text has to come from the counters and limits.
    if (failure == Transfer::Failure::Malformed)
        transfer.failureText = "the answer's chunked body is malformed";
    if (failure == Transfer::Failure::Unstored)
        transfer.failureText = "No space left on device";
    if (failure == Transfer::Failure::Broken)
        transfer.failureText = answered ? "Connection closed" : "Connection refused";
    // As long as the count of received bytes. A success must hand this body and the status on
    // unchanged.
    const RawAnswer answer{status, "application/pdf", QByteArray(bodyBytes, 'x')};

    const ApiResult<RawAnswer> judged = ApiProtocol::judgeTransfer(transfer, answer);
    if (error.isEmpty()) {
        QVERIFY2(judged.isOk(), judged.isOk() ? "" : qPrintable(judged.error().description));
        QCOMPARE(judged.value().body, answer.body);
        QCOMPARE(judged.value().status, status);
    } else {
        QVERIFY(!judged.isOk());
        QCOMPARE(judged.error().description, error);
    }
}

void TestApiProtocol::timeoutsAreWrittenInSeconds() {
    Transfer transfer;
    transfer.failure = Transfer::Failure::TimedOut;
    transfer.answered = true;
    // 1500 ms must be written as 1.5 s, without rounding to whole seconds; the rows with 30000 ms
    // show that a whole number gets no decimals.
    transfer.timeoutMs = 1500;
    QCOMPARE(ApiProtocol::judgeTransfer(transfer, {}).error().description,
             QStringLiteral("no data for 1.5 s"));
}

// The kind tells what failed without reading the text, which stays the network layer's.
void TestApiProtocol::failuresHaveTheirKind_data() {
    // The status column is what the error must report, which is not in each row what the transfer
    // held.
    QTest::addColumn<Transfer::Failure>("failure");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<ApiError::Kind>("kind");
    QTest::addColumn<int>("status");

    using F = Transfer::Failure;
    using K = ApiError::Kind;
    QTest::newRow("refused") << F::Broken << false << K::Unreachable << 0;
    QTest::newRow("cut short") << F::Broken << true << K::Interrupted << 200;
    QTest::newRow("certificate") << F::Untrusted << false << K::Untrusted << 0;
    QTest::newRow("proxy down") << F::ProxyFailed << false << K::Proxy << 0;
    // The transfer in this row carries status 0, since nothing was answered, yet the error must
    // say 407. The judgement derives that status from the failure alone.
    QTest::newRow("proxy credentials") << F::ProxyAuth << false << K::Proxy << 407;
    QTest::newRow("silent") << F::TimedOut << false << K::TimedOut << 0;
    // The 503 whose headers had arrived is kept in the error, but the kind stays that of a
    // timeout: a body that isn't whole is not judged by its status.
    QTest::newRow("overdue mid-body") << F::Overdue << true << K::TimedOut << 503;
    // An answer over the cap shares its kind with broken framing, so code that reads only the kind
    // can't tell the two apart.
    QTest::newRow("too large") << F::TooLarge << true << K::Malformed << 200;
    QTest::newRow("bad framing") << F::Malformed << true << K::Malformed << 200;
    QTest::newRow("disk full") << F::Unstored << true << K::Unstored << 200;
}

void TestApiProtocol::failuresHaveTheirKind() {
    QFETCH(Transfer::Failure, failure);
    QFETCH(bool, answered);
    QFETCH(ApiError::Kind, kind);
    QFETCH(int, status);

    Transfer transfer;
    transfer.failure = failure;
    transfer.answered = answered;
    transfer.status = answered ? status : 0;
    // With no body bytes recorded, a declared length of 100 makes the answered rows incomplete.
    transfer.contentLength = "100";
    transfer.failureText = QStringLiteral("as the network layer says it");
    const ApiResult<RawAnswer> judged = ApiProtocol::judgeTransfer(transfer, {});
    QVERIFY(!judged.isOk());
    QCOMPARE(judged.error().kind, kind);
    QCOMPARE(judged.error().status, status);
    using F = Transfer::Failure;
    // For these failures no part of an answer exists to describe, so the network layer's words
    // pass through unchanged. The other rows get texts composed by the judgement, which the tests
    // above compare.
    if (failure == F::Untrusted || failure == F::ProxyFailed || (failure == F::Broken && !answered))
        QCOMPARE(judged.error().description, transfer.failureText);
}

// Runs the tests with an event loop but without a display. The moc output is included below
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestApiProtocol)
#include "tst_api_protocol.moc"
