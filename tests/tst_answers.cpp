/*
 * Feeds short JSON texts, and for the map search plain strings, to the functions of Answers and
 * compares the results with expected values. Each check is a pair of slots: the one ending in
 * _data fills a table, and Qt Test then runs its partner once for each row, which fetches the
 * columns by name. An empty text or byte array in a row has a set meaning, noted at its column.
 * Rows share no state, so one can be added or removed without touching the others.
 */
#include "base/protocol/answers.h"

#include <QTest>
#include <QUrlQuery>

// The service's answers read into the values that the screens show, on JSON alone. The screens'
// own tests show the same answers arriving over HTTPS and what the user then sees.
class TestAnswers : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name alone, so renaming one of a pair means renaming the other. A
    // type given to QFETCH must also match the one given to addColumn, or the test stops at run
    // time.
    void loginInfo_data();
    void loginInfo();
    void deviceList_data();
    void deviceList();
    void deviceInformation_data();
    void deviceInformation();
    void location_data();
    void location();
    void mapSearchUrl_data();
    void mapSearchUrl();
};

namespace {
// The good reply from which the faulty ones are derived. loginInfo() compares against these same
// values for every accepted row, so a change here has to be made there and in the reordered row
// too.
const char *const kLogin =
    R"({"token":"t","userDeviceData":"k","userName":"ana","name":"Ana Peña","id":7})";

// Gives a copy of the object with one field replaced or removed, so that a row differs from the
// good reply in a single point. With "id" and "7", for example, the number 7 becomes the text "7"
// and the rest stays.
Json withField(const char *json, const char *key, const Json &value) {
    Json object = Json::parse(json);
    // A discarded value is the marker for removal. It cannot occur in parsed JSON, which leaves
    // null free to be set as an ordinary value.
    if (value.is_discarded())
        object.erase(key);
    else
        object[key] = value;
    return object;
}
} // namespace

void TestAnswers::loginInfo_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error"); // empty: read

    QTest::newRow("accepted") << QByteArray(kLogin) << QString();
    QTest::newRow("keys in another order, and more of them")
        << QByteArray(R"({"id":7,"x":1,"name":"Ana Peña","userName":"ana","userDeviceData":"k",)"
                      R"("token":"t"})")
        << QString();
    // Two rows for each key: a missing field and one of the wrong type must give the same message,
    // naming that key.
    for (const char *key : {"token", "userDeviceData", "userName", "name"}) {
        const QString error = QStringLiteral("the login reply has no text \"%1\"").arg(key);
        QTest::addRow("no %s", key)
            << QByteArray::fromStdString(withField(kLogin, key, Json::value_t::discarded).dump())
            << error;
        QTest::addRow("%s a number", key)
            << QByteArray::fromStdString(withField(kLogin, key, 5).dump()) << error;
    }
    // The number 7.0 is dumped with its decimal point and so parsed back as a floating-point
    // value. It is refused although it is whole: the type counts, not the value.
    const QString noId = QStringLiteral("the login reply has no integer \"id\"");
    QTest::newRow("id 7.0") << QByteArray::fromStdString(withField(kLogin, "id", 7.0).dump())
                            << noId;
    QTest::newRow("id a text") << QByteArray::fromStdString(withField(kLogin, "id", "7").dump())
                               << noId;
    QTest::newRow("no id") << QByteArray::fromStdString(
                                  withField(kLogin, "id", Json::value_t::discarded).dump())
                           << noId;
    // Here every field is missing, and the message names "token", so that field's error takes
    // precedence over the others.
    QTest::newRow("an array") << QByteArray("[]")
                              << QStringLiteral("the login reply has no text \"token\"");
}

void TestAnswers::loginInfo() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    // Json::parse throws on malformed text, so each row must hold valid JSON, however wrong its
    // content.
    const ApiResult<LoginInfo> info = Answers::loginInfo(Json::parse(reply.constData()));
    QCOMPARE(info.isOk() ? QString() : info.error().description, error);
    if (info.isOk()) {
        QCOMPARE(info.value().token, QStringLiteral("t"));
        QCOMPARE(info.value().userDeviceData, QStringLiteral("k"));
        QCOMPARE(info.value().userName, QStringLiteral("ana"));
        QCOMPARE(info.value().name, QStringLiteral("Ana Peña"));
    }
}

void TestAnswers::deviceList_data() {
    QTest::addColumn<QByteArray>("answer"); // empty: no answer at all
    QTest::addColumn<int>("form");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("skipped");

    using Form = Answers::DeviceList::Form;
    // NoList covers a missing answer, a missing or null list and an answer that is no object.
    // NotAList needs a value that is present but no array, and Entries is given even for an empty
    // array.
    QTest::newRow("no answer") << QByteArray() << int(Form::NoList) << QStringList()
                               << QStringList();
    QTest::newRow("no list") << QByteArray(R"({"message":"x"})") << int(Form::NoList)
                             << QStringList() << QStringList();
    QTest::newRow("a null list") << QByteArray(R"({"list":null})") << int(Form::NoList)
                                 << QStringList() << QStringList();
    QTest::newRow("an answer that is an array")
        << QByteArray("[1]") << int(Form::NoList) << QStringList() << QStringList();
    QTest::newRow("a list that is an object")
        << QByteArray(R"({"list":{"a":1}})") << int(Form::NotAList) << QStringList()
        << QStringList();
    QTest::newRow("a list that is a text")
        << QByteArray(R"({"list":"[]"})") << int(Form::NotAList) << QStringList() << QStringList();
    QTest::newRow("an empty list")
        << QByteArray(R"({"list":[]})") << int(Form::Entries) << QStringList() << QStringList();
    // Of the four elements the first and last are read. The one with a numeric partnumber and the
    // bare text go to the skipped list, written without quotes and with the keys in the order they
    // arrived, not alphabetically.
    QTest::newRow("entries in order, the others left out")
        << QByteArray(R"({"list":[{"type":"Sonometro","owner":"ana","partnumber":"VSM-1"},)"
                      R"({"type":"Gateway","owner":"ana","partnumber":7},)"
                      R"("VSM-2",)"
                      R"({"type":"Gateway","owner":"ana","partnumber":"VGW-1"}]})")
        << int(Form::Entries) << QStringList{"VSM-1", "VGW-1"}
        << QStringList{"{type: Gateway, owner: ana, partnumber: 7}", "VSM-2"};
}

void TestAnswers::deviceList() {
    QFETCH(QByteArray, answer);
    QFETCH(int, form);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, skipped);
    // No JSON text is empty, so an empty column can stand for std::nullopt.
    const Answers::DeviceList list = Answers::deviceList(
        answer.isEmpty() ? std::nullopt : std::optional(Json::parse(answer.constData())));
    QCOMPARE(int(list.form), form);
    // Comparing the whole list of serials checks their number and order at once.
    QStringList read;
    for (const DeviceEntry &entry : list.entries)
        read << entry.partnumber;
    QCOMPARE(read, serials);
    QCOMPARE(list.skipped, skipped);
}

void TestAnswers::deviceInformation_data() {
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<bool>("unowned");
    QTest::addColumn<QString>("ownerText");

    QTest::newRow("owned") << QByteArray(
                                  R"({"device_id":"VSM-1","type":"Sonometro","userOwner":"bo"})")
                           << true << false << "bo";
    // A null owner and a missing one are treated alike: the device is usable and unowned, with
    // "null" as the text.
    QTest::newRow("owner null")
        << QByteArray(R"({"device_id":"VSM-1","type":"Sonometro","userOwner":null})") << true
        << true << "null";
    QTest::newRow("no owner") << QByteArray(R"({"device_id":"VSM-1","type":"Sonometro"})") << true
                              << true << "null";
    // A number is neither an owner nor the lack of one, so both flags are false, while ownerText
    // still keeps the value as "3".
    QTest::newRow("owner a number")
        << QByteArray(R"({"device_id":"VSM-1","type":"Sonometro","userOwner":3})") << false << false
        << "3";
    QTest::newRow("no device_id") << QByteArray(R"({"type":"Sonometro","userOwner":"bo"})") << false
                                  << false << "bo";
    QTest::newRow("type a number")
        << QByteArray(R"({"device_id":"VSM-1","type":1,"userOwner":"bo"})") << false << false
        << "bo";
}

void TestAnswers::deviceInformation() {
    QFETCH(QByteArray, device);
    QFETCH(bool, usable);
    QFETCH(bool, unowned);
    QFETCH(QString, ownerText);
    const Answers::DeviceInformation information =
        Answers::deviceInformation(Json::parse(device.constData()));
    QCOMPARE(information.isUsable(), usable);
    QCOMPARE(information.unowned, unowned);
    QCOMPARE(information.ownerText, ownerText);
    // All usable rows carry the same device_id and type, so the expected values can be fixed here.
    // An owner must be present exactly when the device is not marked unowned.
    if (usable) {
        QCOMPARE(information.deviceId, std::optional(QStringLiteral("VSM-1")));
        QCOMPARE(information.type, std::optional(QStringLiteral("Sonometro")));
        QCOMPARE(information.owner.has_value(), !unowned);
    }
}

void TestAnswers::location_data() {
    QTest::addColumn<QByteArray>("answer"); // empty: no answer at all
    QTest::addColumn<QString>("location");  // empty: none

    QTest::newRow("a text") << QByteArray(R"({"location":"40.4,-3.7"})") << "40.4,-3.7";
    QTest::newRow("no answer") << QByteArray() << QString();
    QTest::newRow("no location") << QByteArray(R"({"message":"sin datos"})") << QString();
    QTest::newRow("a number") << QByteArray(R"({"location":40.4})") << QString();
    // The right text inside an array does not count; it must be under the "location" key.
    QTest::newRow("an array") << QByteArray(R"(["40.4,-3.7"])") << QString();
}

void TestAnswers::location() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, location);
    const ApiResult<QString> read = Answers::location(
        answer.isEmpty() ? std::nullopt : std::optional(Json::parse(answer.constData())));
    QCOMPARE(read.isOk() ? read.value() : QString(), location);
    if (!read.isOk())
        QCOMPARE(read.error().description, QStringLiteral("the answer holds no \"location\" text"));
}

void TestAnswers::mapSearchUrl_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("url"); // empty: refused with `error`
    QTest::addColumn<QString>("error");

    // The comma between the coordinates stays unencoded in the query.
    const QString plain =
        QStringLiteral("https://maps.example/maps/search/?api=1&query=40.4168,-3.7038");
    QTest::newRow("plain") << "https://maps.example"
                           << "40.4168,-3.7038" << plain << QString();
    // The path of the service address is kept, and its closing slash is not doubled.
    QTest::newRow("a service address with a path")
        << "https://maps.example/base/"
        << "40.4168,-3.7038"
        << "https://maps.example/base/maps/search/?api=1&query=40.4168,-3.7038" << QString();
    // The longitude "-3.7038.55" ends before its second point, leaving "-3.7038" and thus the same
    // address as the plain row.
    QTest::newRow("longitude cut before its second point")
        << "https://maps.example"
        << "40.4168,-3.7038.55" << plain << QString();
    // Left as they are, & and = would start a second api parameter; encoded as %26 and %3D they
    // stay within the query value.
    QTest::newRow("an ampersand is encoded")
        << "https://maps.example"
        << "40.4168,-3.7038&api=2"
        << "https://maps.example/maps/search/?api=1&query=40.4168,-3.7038%26api%3D2" << QString();
    QTest::newRow("no longitude") << "https://maps.example"
                                  << "40.4168" << QString()
                                  << "the location \"40.4168\" has no longitude";
    // A whole number of degrees is refused. This message quotes the longitude alone, whereas the
    // one above quotes the entire location.
    QTest::newRow("a longitude without a decimal point")
        << "https://maps.example"
        << "40.4168,-3" << QString() << "the longitude \"-3\" has no decimal point";
}

void TestAnswers::mapSearchUrl() {
    QFETCH(QString, service);
    QFETCH(QString, location);
    QFETCH(QString, url);
    QFETCH(QString, error);
    const ApiResult<QUrl> made = Answers::mapSearchUrl(QUrl(service), location);
    // The fully encoded form keeps the percent signs visible to the comparison.
    QCOMPARE(made.isOk() ? made.value().toString(QUrl::FullyEncoded) : QString(), url);
    QCOMPARE(made.isOk() ? QString() : made.error().description, error);
}

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is declared in a source file, and it has to come after that class.
QTEST_GUILESS_MAIN(TestAnswers)
#include "tst_answers.moc"
