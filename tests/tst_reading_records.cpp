/*
 * Checks how JSON meter readings become the card's and the screen's records, and how a screen
 * record becomes a data point. Table rows run through fromJson(), listFromJson(),
 * parseCustomDate() or fromDeviceData(), and the outcome is judged by the returned value and, in
 * the tests that create a ConsoleCapture, by what was printed. The two forms share one table of
 * objects but differ over the date: the screen's form turns it into a QDateTime, falling back to
 * the current time with a printed line, while the card's form leaves it unread. initTestCase()
 * must set the time zone first, because the date rows expect local times around a skipped hour.
 */
#include "console_capture.h"
#include "helpers/devices/sonometro.h"
#include "madrid_time.h"
#include "screens/devices_screens/sonometro_info.h"

#include <QTest>

using CardData = SonometroWidget::DeviceData;
using ScreenData = SonometroScreen::DeviceData;
using DataPoint = SonometroScreen::DataPoint;

namespace {

// The rows hold well-formed JSON, so a row that fails is turned down by fromJson() for its shape
// and not by the parser.
Json reading(const char *text) {
    return Json::parse(text);
}
} // namespace

class TestReadingRecords : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cardFromJson_data() { readingRows(); }
    void cardFromJson();
    void screenFromJson_data() { readingRows(); }
    void screenFromJson();
    void cardFormNeverReadsTheTime();
    void oneBadElementFailsTheList_data();
    void oneBadElementFailsTheList();
    void parseCustomDate_data();
    void parseCustomDate();
    void dataPoint_data();
    void dataPoint();

private:
    // Stays outside the private slots, since Qt Test would run it there as a test of its own. The
    // two _data slots call it, so both forms face the same rows.
    static void readingRows();
};

void TestReadingRecords::initTestCase() {
    // A zone whose clock jumps forward (2:00 to 3:00 on 31 March 2024), whatever the machine's.
    useMadridTime();
    // 2:30 falls in the skipped hour, so QDateTime calls it invalid only if the zone's rules are
    // really in force. Under UTC, for example, it would be valid, and the run stops here instead
    // of failing later in the rows about the gap.
    QVERIFY2(!QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::LocalTime).isValid(),
             "the time-zone database has no Europe/Madrid");
}

// Reading objects and whether they pass the type tests (the same for both forms).
void TestReadingRecords::readingRows() {
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("data");

    QTest::newRow("good")
        << QByteArray(
               R"({"data":"47.256","id":7,"location":"40.4,-3.7","time":"5/3/2024 14:07:09"})")
        << true << "47.256";
    // Key order does not matter either, and "x" passes although it is no number: this step tests
    // types only, and the text is turned into a number later, by DataPoint::fromDeviceData().
    QTest::newRow("extra keys are ignored")
        << QByteArray(
               R"({"extra":[1],"time":"5/3/2024 14:07:09","location":"","id":-3,"data":"x"})")
        << true << "x";
    // The size is 2^53 + 1, the first whole number a double cannot hold, so an id that passed
    // through a double would change. The row itself only checks that such an id is accepted.
    QTest::newRow("negative and large integer id")
        << QByteArray(
               R"({"data":"1","id":-9007199254740993,"location":"","time":"5/3/2024 14:07:09"})")
        << true << "1";
    QTest::newRow("id as a string")
        << QByteArray(R"({"data":"1","id":"7","location":"","time":"5/3/2024 14:07:09"})") << false
        << "";
    // JSON parsers commonly keep 7.0 apart from 7 as a floating-point number, and the type test
    // goes by that kind, not by whether the value is whole.
    QTest::newRow("id written 7.0")
        << QByteArray(R"({"data":"1","id":7.0,"location":"","time":"5/3/2024 14:07:09"})") << false
        << "";
    QTest::newRow("id null")
        << QByteArray(R"({"data":"1","id":null,"location":"","time":"5/3/2024 14:07:09"})") << false
        << "";
    QTest::newRow("data a number")
        << QByteArray(R"({"data":47.5,"id":7,"location":"","time":"5/3/2024 14:07:09"})") << false
        << "";
    QTest::newRow("data missing") << QByteArray(
                                         R"({"id":7,"location":"","time":"5/3/2024 14:07:09"})")
                                  << false << "";
    QTest::newRow("location missing")
        << QByteArray(R"({"data":"1","id":7,"time":"5/3/2024 14:07:09"})") << false << "";
    QTest::newRow("location a number")
        << QByteArray(R"({"data":"1","id":7,"location":4,"time":"5/3/2024 14:07:09"})") << false
        << "";
    // This fails for the card too, although the card never converts the time: the key must still
    // be there and hold a string.
    QTest::newRow("time a number")
        << QByteArray(R"({"data":"1","id":7,"location":"","time":1709647629})") << false << "";
    QTest::newRow("time missing") << QByteArray(R"({"data":"1","id":7,"location":""})") << false
                                  << "";
    // These have no keys to look up, so the type test has to cover the value itself before its
    // members. The outcome must be an error result, not an exception.
    QTest::newRow("not an object: array") << QByteArray(R"(["1",7,"",""])") << false << "";
    QTest::newRow("not an object: string") << QByteArray(R"("47.2")") << false << "";
    QTest::newRow("not an object: null") << QByteArray("null") << false << "";
}

void TestReadingRecords::cardFromJson() {
    QFETCH(QByteArray, object);
    QFETCH(bool, ok);
    QFETCH(QString, data);

    ConsoleCapture console;
    const ApiResult<CardData> result = CardData::fromJson(reading(object.constData()));
    QCOMPARE(result.isOk(), ok);
    if (ok)
        QCOMPARE(result.value().data, data);
    else
        QVERIFY(!result.error().description.isEmpty());
    // Holds for good and bad rows alike: a rejected object is reported through the result and
    // prints nothing.
    QVERIFY(console.lines().isEmpty());
}

void TestReadingRecords::screenFromJson() {
    QFETCH(QByteArray, object);
    QFETCH(bool, ok);
    QFETCH(QString, data);

    ConsoleCapture console;
    const ApiResult<ScreenData> result = ScreenData::fromJson(reading(object.constData()));
    QCOMPARE(result.isOk(), ok);
    if (ok) {
        QCOMPARE(result.value().data, data);
        // The accepted rows all carry the same time text, so one expected value serves them. It
        // also fixes the order of the pieces: 5/3 is 5 March, not 3 May.
        QCOMPARE(result.value().time, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        // Equal QDateTimes only have to name the same instant, so a UTC value could pass the
        // comparison above. This line also pins the result to local time.
        QCOMPARE(result.value().time.timeSpec(), Qt::LocalTime);
    }
    QVERIFY(console.lines().isEmpty());
}

void TestReadingRecords::cardFormNeverReadsTheTime() {
    // "ayer" is a string, so it passes the type test, but it is not a date. That is what separates
    // the form that reads the time from the one that does not.
    const Json object = reading(R"({"data":"50","id":1,"location":"","time":"ayer"})");

    ConsoleCapture console;
    const ApiResult<CardData> card = CardData::fromJson(object);
    QVERIFY(card.isOk());
    QVERIFY(console.lines().isEmpty());

    // The screen's form reads it, says so, and takes the current time.
    const QDateTime before = QDateTime::currentDateTime();
    const ApiResult<ScreenData> screen = ScreenData::fromJson(object);
    QVERIFY(screen.isOk());
    QCOMPARE(console.lines().size(), 1);
    QVERIFY(console.lines().first().startsWith(u"Error al parsear la fecha: "));
    // The lower bound leaves a second to spare, so a current time cut to whole seconds would still
    // pass.
    QVERIFY(screen.value().time >= before.addSecs(-1));
    QVERIFY(screen.value().time <= QDateTime::currentDateTime());
}

void TestReadingRecords::oneBadElementFailsTheList_data() {
    QTest::addColumn<QByteArray>("array");
    QTest::addColumn<int>("size"); // -1: the list fails

    // An empty list is a success with nothing in it, which is why the test takes size >= 0, and
    // not size > 0, as the mark of success.
    QTest::newRow("empty") << QByteArray("[]") << 0;
    QTest::newRow("two good") << QByteArray(
                                     R"([{"data":"1","id":1,"location":"","time":"1/1/2024 0:0:0"},
                          {"data":"2","id":2,"location":"","time":"1/1/2024 0:0:1"}])")
                              << 2;
    // The first element is good, so this row shows that a list is never returned in part: the
    // string id in the second one discards both.
    QTest::newRow("second breaks the types")
        << QByteArray(R"([{"data":"1","id":1,"location":"","time":"1/1/2024 0:0:0"},
                          {"data":"2","id":"2","location":"","time":"1/1/2024 0:0:1"}])")
        << -1;
    QTest::newRow("an element that is not an object")
        << QByteArray(R"([{"data":"1","id":1,"location":"","time":"1/1/2024 0:0:0"}, 5])") << -1;
    // The error arrives inside an array, so it reaches the list reader as one element. It has none
    // of a reading's keys and fails like any other bad element.
    QTest::newRow("service error object") << QByteArray(R"([{"message":"Token inválido"}])") << -1;
}

void TestReadingRecords::oneBadElementFailsTheList() {
    QFETCH(QByteArray, array);
    QFETCH(int, size);

    const Json parsed = Json::parse(array.constData());
    const std::vector<Json> elements(parsed.begin(), parsed.end());
    const auto card = CardData::listFromJson(elements);
    const auto screen = ScreenData::listFromJson(elements);
    QCOMPARE(card.isOk(), size >= 0);
    QCOMPARE(screen.isOk(), size >= 0);
    if (size >= 0) {
        QCOMPARE(card.value().size(), size);
        QCOMPARE(screen.value().size(), size);
    }
}

void TestReadingRecords::parseCustomDate_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: the console line and the current time

    // A default-constructed QDateTime is invalid, and parseCustomDate() takes that as the sign
    // that the row must fall back to the current time.
    const QDateTime failure;
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    };
    QTest::newRow("plain") << "5/3/2024 14:07:09" << at(2024, 3, 5, 14, 7, 9);
    QTest::newRow("leading zeros") << "05/03/2024 14:07:09" << at(2024, 3, 5, 14, 7, 9);
    // Pieces outside their usual range are carried over, not refused: April has 30 days, so its
    // day 31 is 1 May. The same rule gives the rows below for month 13, hour 24, minute 60 and day
    // 0.
    QTest::newRow("day 31 of April carries over")
        << "31/4/2024 10:00:00" << at(2024, 5, 1, 10, 0, 0);
    QTest::newRow("month 13 is next January") << "5/13/2024 08:00:00" << at(2025, 1, 5, 8, 0, 0);
    QTest::newRow("hour 24 is next midnight") << "31/12/2024 24:00:00" << at(2025, 1, 1, 0, 0, 0);
    QTest::newRow("minute 60 and second 61") << "1/1/2024 10:60:61" << at(2024, 1, 1, 11, 1, 1);
    QTest::newRow("29 February of a leap year") << "29/2/2024 0:0:0" << at(2024, 2, 29, 0, 0, 0);
    QTest::newRow("29 February of another year") << "29/2/2023 0:0:0" << at(2023, 3, 1, 0, 0, 0);
    QTest::newRow("day 0 is the month's eve") << "0/3/2024 12:00:00" << at(2024, 2, 29, 12, 0, 0);
    QTest::newRow("a third piece is ignored")
        << "5/3/2024 14:07:09 UTC" << at(2024, 3, 5, 14, 7, 9);
    QTest::newRow("further date and time pieces are ignored")
        << "5/3/2024/9 14:07:09:500" << at(2024, 3, 5, 14, 7, 9);
    // Read as day 2024 of month 3 of year 5, so the result is 1 March of year 5 plus 2023 days.
    QTest::newRow("year first is still read day first")
        << "2024/3/5 14:07:09" << at(5, 3, 1, 14, 7, 9).addDays(2023);
    QTest::newRow("no time of day") << "5/3/2024" << failure;
    QTest::newRow("no seconds") << "5/3/2024 14:07" << failure;
    QTest::newRow("a single date piece") << "5-3-2024 14:07:09" << failure;
    // The second space leaves an empty piece where the time of day should be, and the real time
    // becomes the ignored third piece.
    QTest::newRow("two spaces before the time") << "5/3/2024  14:07:09" << failure;
    QTest::newRow("letters") << "5/marzo/2024 14:07:09" << failure;
    QTest::newRow("blank inside a piece") << "5/3/2024 14:07: 9" << failure;
    QTest::newRow("fraction of a second") << "5/3/2024 14:07:09.5" << failure;
    QTest::newRow("sign without digits") << "5/3/2024 14:07:-" << failure;
    QTest::newRow("empty") << "" << failure;
    QTest::newRow("year far beyond any clock") << "1/1/999999999 0:0:0" << failure;
    // 1234567890 seconds are 14288 days and 84690 seconds, which lead from 1 January 2024 to 13
    // February 2063 at 23:31:30.
    QTest::newRow("a piece of ten digits still in range")
        << "1/1/2024 0:0:1234567890" << at(2063, 2, 13, 23, 31, 30);
    // 60 minutes and -3600 seconds add up to 0. The length of a piece is no reason to refuse it,
    // only its value is, so leading zeros must not count as overflow.
    QTest::newRow("pieces of twenty digits that cancel out")
        << "1/1/2024 0:00000000000000000060:-00000000000000003600" << at(2024, 1, 1, 0, 0, 0);
    QTest::newRow("a piece beyond 64 bits") << "1/1/2024 0:0:99999999999999999999" << failure;
    // The number itself fits in 64 bits, whose maximum is about 9.22e18, so this fails for the
    // date it leads to and not while its digits are read.
    QTest::newRow("seconds that carry beyond the last year")
        << "1/1/2024 0:0:9000000000000000000" << failure;
    // With months counted from 0, -768614336404564650 * 12 - 8 is exactly -2^63. That sum fits,
    // but its negation does not, so arithmetic that flips the sign would overflow.
    QTest::newRow("months that sum to the lowest 64-bit number")
        << "1/-7/-768614336404564650 0:0:0" << failure;
    // The same limit reached through the time: -2562047788015215 * 3600 - 1808 is -2^63.
    QTest::newRow("seconds that sum to the lowest 64-bit number")
        << "1/1/2024 -2562047788015215:0:-1808" << failure;
    // QDate has no year 0: its year -1 is the one just before year 1. The text counts a year 0, so
    // the expected years from here on are one lower than those written.
    QTest::newRow("year 0 is a proleptic year") << "1/1/0 0:0:0" << at(-1, 1, 1, 0, 0, 0);
    QTest::newRow("month 0 of year 1 is December of year 0")
        << "1/0/1 0:0:0" << at(-1, 12, 1, 0, 0, 0);
    QTest::newRow("a negative year is counted from year 0")
        << "1/1/-1 12:0:0" << at(-2, 1, 1, 12, 0, 0);
    // The clock goes from 2:00 straight to 3:00, so half an hour into the gap becomes 3:30.
    QTest::newRow("a time the clock skips moves past the gap")
        << "31/3/2024 2:30:00" << at(2024, 3, 31, 3, 30, 0);
    QTest::newRow("the first skipped second") << "31/3/2024 2:00:00" << at(2024, 3, 31, 3, 0, 0);
}

void TestReadingRecords::parseCustomDate() {
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    ConsoleCapture console;
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime parsed = ScreenData::parseCustomDate(text);
    QCOMPARE(parsed.timeSpec(), Qt::LocalTime);
    if (expected.isValid()) {
        QCOMPARE(parsed, expected);
        QVERIFY(console.lines().isEmpty());
    } else {
        QVERIFY(parsed >= before.addSecs(-1));
        QVERIFY(parsed <= QDateTime::currentDateTime());
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().startsWith(u"Error al parsear la fecha: "),
                 qPrintable(console.lines().first()));
        // Something must follow the prefix, so that the line says what was wrong with the text.
        QVERIFY(console.lines().first().size() >
                QStringLiteral("Error al parsear la fecha: ").size());
    }
}

void TestReadingRecords::dataPoint_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("level");

    QTest::newRow("decimal") << "47.256" << true << 47.256;
    QTest::newRow("integer") << "45" << true << 45.0;
    QTest::newRow("signs and exponent") << "-1.5e2" << true << -150.0;
    QTest::newRow("plus sign, trailing point") << "+60." << true << 60.0;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("exponent with sign") << "1.5E+3" << true << 1500.0;
    QTest::newRow("letters") << "abc" << false << 0.0;
    QTest::newRow("point alone") << "." << false << 0.0;
    QTest::newRow("sign alone") << "-" << false << 0.0;
    QTest::newRow("exponent without digits") << "1e" << false << 0.0;
    QTest::newRow("two points") << "1.2.3" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("comma as decimal mark") << "47,2" << false << 0.0;
    QTest::newRow("blanks around") << " 47.2 " << false << 0.0;
    // Number parsers often accept "nan" and "inf", and C's strtod() takes hexadecimal as well, so
    // these rows fail if the conversion is left to such a parser without further checks.
    QTest::newRow("NaN") << "NaN" << false << 0.0;
    QTest::newRow("infinity") << "inf" << false << 0.0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
    QTest::newRow("number then unit") << "47 dB" << false << 0.0;
    // The largest double is about 1.8e308, so this text is well formed but has no finite value.
    QTest::newRow("overflow") << "1e999" << false << 0.0;
}

void TestReadingRecords::dataPoint() {
    QFETCH(QString, data);
    QFETCH(bool, ok);
    QFETCH(double, level);

    const QDateTime time(QDate(2024, 3, 5), QTime(14, 7, 9));
    const ApiResult<DataPoint> point = DataPoint::fromDeviceData(ScreenData{data, time});
    QCOMPARE(point.isOk(), ok);
    if (ok) {
        // QCOMPARE compares doubles with a small relative tolerance, so this does not demand the
        // last bit.
        QCOMPARE(point.value().level, level);
        QCOMPARE(point.value().time, time);
    } else {
        QVERIFY(!point.error().description.isEmpty());
    }
}

// No widget is created, only the record types nested in the widget classes are used, so a
// QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestReadingRecords)
#include "tst_reading_records.moc"
