#include "helpers/api_protocol.h"

#include <QTest>

using ApiProtocol::ResultForm;

Q_DECLARE_METATYPE(ResultForm)

class TestApiProtocol : public QObject {
    Q_OBJECT

private slots:
    void decodeBody_data();
    void decodeBody();
    void answerTable_data();
    void answerTable();
    void encodeBodyIsCompactUtf8InKeyOrder();
};

void TestApiProtocol::decodeBody_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    const QByteArray eAcuteUtf8 = "\xc3\xa9";
    QTest::newRow("utf-8 strict, valid") << QByteArray("application/json; charset=utf-8")
                                         << eAcuteUtf8 << true << QStringLiteral("é");
    QTest::newRow("UTF-8 upper case, quoted") << QByteArray("application/json; Charset=\"UTF-8\"")
                                              << eAcuteUtf8 << true << QStringLiteral("é");
    QTest::newRow("utf-8 invalid byte") << QByteArray("application/json; charset=utf-8")
                                        << QByteArray("\"\xff\"") << false << QString();
    QTest::newRow("utf-8 truncated sequence") << QByteArray("application/json; charset=utf-8")
                                              << QByteArray("\"\xc3\"") << false << QString();
    QTest::newRow("iso-8859-1") << QByteArray("text/plain; charset=ISO-8859-1")
                                << QByteArray("\xe9") << true << QStringLiteral("é");
    QTest::newRow("us-ascii clean") << QByteArray("application/json; charset=us-ascii")
                                    << QByteArray("abc") << true << QStringLiteral("abc");
    QTest::newRow("us-ascii high byte") << QByteArray("application/json; charset=us-ascii")
                                        << QByteArray("a\x80") << false << QString();
    QTest::newRow("no charset: latin-1, utf-8 letter becomes two")
        << QByteArray("application/json") << eAcuteUtf8 << true << QStringLiteral("Ã©");
    QTest::newRow("no header: latin-1")
        << QByteArray() << eAcuteUtf8 << true << QStringLiteral("Ã©");
    QTest::newRow("unknown charset: latin-1")
        << QByteArray("application/json; charset=windows-1252") << QByteArray("\xe9") << true
        << QStringLiteral("é");
    QTest::newRow("other parameters first") << QByteArray("application/json; q=1; charset=utf-8")
                                            << eAcuteUtf8 << true << QStringLiteral("é");
}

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
    QTest::newRow("account 401 any body")
        << A << 401 << QByteArray("<not json>") << true << QByteArray("null");
    QTest::newRow("account 201 object is no result")
        << A << 201 << QByteArray(R"({"a":1})") << true << QByteArray("null");
    // Object answers.
    QTest::newRow("object 200 object")
        << O << 200 << QByteArray(R"({"list":[]})") << true << QByteArray(R"({"list":[]})");
    QTest::newRow("object 200 null") << O << 200 << QByteArray("null") << false << QByteArray();
    QTest::newRow("object 200 array") << O << 200 << QByteArray("[1]") << false << QByteArray();
    QTest::newRow("object 500 object")
        << O << 500 << QByteArray(R"({"message":"x"})") << true << QByteArray(R"({"message":"x"})");
    QTest::newRow("object 404 null")
        << O << 404 << QByteArray("null") << true << QByteArray("null");
    QTest::newRow("object 404 array") << O << 404 << QByteArray("[]") << false << QByteArray();
    QTest::newRow("object 404 empty body") << O << 404 << QByteArray() << false << QByteArray();
    QTest::newRow("object 204 empty body") << O << 204 << QByteArray() << false << QByteArray();
    // List answers.
    QTest::newRow("list 200 empty array")
        << L << 200 << QByteArray("[]") << true << QByteArray("[]");
    QTest::newRow("list 200 array of mixed")
        << L << 200 << QByteArray(R"([{"a":1},2])") << true << QByteArray(R"([{"a":1},2])");
    QTest::newRow("list 200 object")
        << L << 200 << QByteArray(R"({"a":1})") << false << QByteArray();
    QTest::newRow("list 404 object") << L << 404 << QByteArray(R"({"message":"no"})") << true
                                     << QByteArray(R"([{"message":"no"}])");
    QTest::newRow("list 404 null") << L << 404 << QByteArray("null") << false << QByteArray();
    QTest::newRow("list 500 array") << L << 500 << QByteArray("[]") << false << QByteArray();
    const QByteArray deepest =
        QByteArray(ApiProtocol::kMaxJsonDepth, '[') + QByteArray(ApiProtocol::kMaxJsonDepth, ']');
    QTest::newRow("list 200 nested to the limit") << L << 200 << deepest << true << deepest;
    QTest::newRow("list 200 nested past the limit")
        << L << 200 << QByteArray(100000, '[') + QByteArray(100000, ']') << false << QByteArray();
    QTest::newRow("object 200 brackets inside strings don't nest")
        << O << 200 << QByteArray(R"({"a":"[[[[\"[[[["})") << true
        << QByteArray(R"({"a":"[[[[\"[[[["})");
    QTest::newRow("list 200 trailing garbage")
        << L << 200 << QByteArray("[] x") << false << QByteArray();
}

void TestApiProtocol::answerTable() {
    QFETCH(ResultForm, form);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QByteArray, result);

    const RawAnswer answer{status, "application/json; charset=utf-8", body};
    const ApiResult<Json> judged = ApiProtocol::interpretAnswer(form, answer);
    QCOMPARE(judged.isOk(), ok);
    if (ok)
        QCOMPARE(QByteArray::fromStdString(judged.value().dump()), result);
}

void TestApiProtocol::encodeBodyIsCompactUtf8InKeyOrder() {
    Json body = Json::object();
    body["z"] = "ñ \"q\" \\";
    body["a"] = 1000;
    QCOMPARE(ApiProtocol::encodeBody(body),
             QByteArray("{\"z\":\"\xc3\xb1 \\\"q\\\" \\\\\",\"a\":1000}"));
}

QTEST_GUILESS_MAIN(TestApiProtocol)
#include "tst_api_protocol.moc"
