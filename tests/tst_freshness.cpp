#include "app/accessibility.h"
#include "app/navigator.h"
#include "base/protocol/service_clock.h"
#include "base/records/freshness.h"
#include "base/settings.h"
#include "helpers/devices/sonometro.h"
#include "https_test_server.h"
#include "screens/devices_screens/sonometro_info.h"
#include "widgets/freshness_label.h"

#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kToken = QStringLiteral("tok-1");

// A reading as the service writes it: local time, day first, no leading zeros.
QByteArray readingAt(const QDateTime &local, const char *level = "58.4") {
    // The level travels as a JSON string, not a number. 5 March 2026 at 09:05:07 is written
    // "5/3/2026 9:5:7".
    return QByteArray(R"([{"data":")") + level +
           R"(","id":1,"location":"40.4168,-3.7038","time":")" +
           local.toString(QStringLiteral("d/M/yyyy H:m:s")).toUtf8() + R"("}])";
}

// The C locale keeps the day and month names English on any machine. GMT is quoted, so it is plain
// text and converts nothing: toUTC() has to come first, which turns 09:13 at one hour east into
// 08:13 GMT.
QByteArray httpDate(const QDateTime &moment) {
    return QLocale::c()
        .toString(moment.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

ScriptedAnswer readingsAnswer(const QDateTime &readingTime, std::optional<QDateTime> serviceNow) {
    ScriptedAnswer answer = ScriptedAnswer::json(readingAt(readingTime));
    // Without a service time the header is left out altogether, rather than sent empty.
    if (serviceNow)
        answer.headers.append({"Date", httpDate(*serviceNow)});
    return answer;
}

// A reading `ageSeconds` old by the service's clock, which reads the true time (in whole
// seconds, as both the Date header and the readings' times do), with or without the Date.
ScriptedAnswer readingAged(qint64 ageSeconds, bool withDate = true) {
    // The clock is read once, so the reading and the Date differ by exactly `ageSeconds` even if a
    // second passes while the answer is built.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return readingsAnswer(QDateTime::fromSecsSinceEpoch(now - ageSeconds),
                          withDate ? std::optional(QDateTime::fromSecsSinceEpoch(now))
                                   : std::nullopt);
}

// A shown window holding one card. The layout gives the card to the page as its parent, so the
// card dies with the page, and the QPointer then reads null instead of dangling.
struct CardHost {
    Navigator navigator;
    QPointer<SonometroWidget> card;
    const QString partnumber;

    // Each host takes the next serial (FR-1, FR-2 and so on), so no two of them share a part
    // number. The expected accessible names are built from the same value.
    CardHost()
        : partnumber(QStringLiteral("FR-%1").arg(++serial)) {
        navigator.resize(1300, 800);
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        card = new SonometroWidget(partnumber, kToken, QStringLiteral("Ana"), QStringLiteral("k"));
        layout->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
        navigator.push(page);
        navigator.show();
        // The periodic refresh is stopped so that no later request changes the reading in the
        // middle of a test. The card's first request still goes through, and a test that wants
        // another one fires this timer by hand.
        card->findChild<QTimer *>("sonometroRefreshTimer")->stop();
    }
    static inline int serial = 0;

    FreshnessLabel *age() const { return card->findChild<FreshnessLabel *>(); }
};
} // namespace

class TestFreshness : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void httpDates_data();
    void httpDates();
    void staleTexts_data();
    void staleTexts();

    void cardJudgesAgainstTheServiceClock_data();
    void cardJudgesAgainstTheServiceClock();
    void ageGrowsWithoutNewReadings();
    void screenShowsTheAgeBesideTheLastLevel();

private:
    HttpsTestServer m_server;
};

// Runs once, before the other tests. The base URL is taken only after listen() has succeeded, as a
// failed QVERIFY returns from the function.
void TestFreshness::initTestCase() {
    Accessibility::install();
    HttpsTestServer::trustTestCa();
    QVERIFY(m_server.listen());
    AppSettings::current().serviceBase = m_server.baseUrl();
}

// QtTest calls this before each data row too, not just before each test function. The row without
// a Date depends on it: it must not inherit what an earlier row's Date taught the clock.
void TestFreshness::init() {
    ServiceClock::reset();
    m_server.clearRequests();
}

// Runs after failed tests as well. One test installs a clock that refers to its own local
// variable, so that function must not stay in place once the test has returned.
void TestFreshness::cleanup() {
    ServiceClock::setDesktopClock({});
    ServiceClock::reset();
}

void TestFreshness::httpDates_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: refused

    const QDateTime moment(QDate(2026, 12, 15), QTime(9, 13, 35), Qt::UTC);
    QTest::newRow("IMF-fixdate") << QByteArray("Tue, 15 Dec 2026 09:13:35 GMT") << moment;
    QTest::newRow("surrounding blanks") << QByteArray("  Tue, 15 Dec 2026 09:13:35 GMT ") << moment;
    QTest::newRow("RFC 850") << QByteArray("Tuesday, 15-Dec-26 09:13:35 GMT") << moment;
    QTest::newRow("asctime, one-digit day")
        << QByteArray("Sat Dec  5 09:13:35 2026")
        << QDateTime(QDate(2026, 12, 5), QTime(9, 13, 35), Qt::UTC);
    QTest::newRow("asctime") << QByteArray("Tue Dec 15 09:13:35 2026") << moment;
    QTest::newRow("leap day") << QByteArray("Thu, 29 Feb 2024 23:59:59 GMT")
                              << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC);

    QTest::newRow("empty") << QByteArray() << QDateTime();
    QTest::newRow("not a date") << QByteArray("yesterday at noon, more or less") << QDateTime();
    QTest::newRow("numeric zone") << QByteArray("Tue, 15 Dec 2026 09:13:35 +0100") << QDateTime();
    QTest::newRow("no zone") << QByteArray("Tue, 15 Dec 2026 09:13:35") << QDateTime();
    QTest::newRow("Spanish names") << QByteArray("mar, 15 dic 2026 09:13:35 GMT") << QDateTime();
    QTest::newRow("day 31 of November")
        << QByteArray("Mon, 31 Nov 2026 09:13:35 GMT") << QDateTime();
    QTest::newRow("hour 25") << QByteArray("Tue, 15 Dec 2026 25:13:35 GMT") << QDateTime();
    QTest::newRow("year not a number")
        << QByteArray("Tue, 15 Dec 2O26 09:13:35 GMT") << QDateTime();
    QTest::newRow("signed day") << QByteArray("Tue, +5 Dec 2026 09:13:35 GMT") << QDateTime();
}

void TestFreshness::httpDates() {
    QFETCH(QByteArray, text);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> parsed = ServiceClock::parseHttpDate(text);
    if (!expected.isValid()) {
        QVERIFY2(!parsed, qPrintable(parsed ? parsed->toString(Qt::ISODate) : QString()));
        return;
    }
    QVERIFY(parsed);
    QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

void TestFreshness::staleTexts_data() {
    QTest::addColumn<QDateTime>("newest");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("expected"); // empty: fresh

    // The limits lie at ten seconds and at one hour, each belonging to the longer age. Units are
    // cut, not rounded: 59,999 ms gives 59 s, and 3 min 40 s gives 3 min.
    const QDateTime reading(QDate(2026, 12, 14), QTime(9, 5, 12), Qt::LocalTime);
    QTest::newRow("just taken") << reading << qint64(0) << QString();
    QTest::newRow("a second old") << reading << qint64(1'000) << QString();
    QTest::newRow("just under ten seconds") << reading << qint64(9'999) << QString();
    // A negative age counts as fresh, so a reading stamped 30 s ahead shows no warning.
    QTest::newRow("stamped ahead of the service") << reading << qint64(-30'000) << QString();
    QTest::newRow("ten seconds") << reading << qint64(10'000) << QStringLiteral("hace 10 s");
    QTest::newRow("59.9 seconds") << reading << qint64(59'999) << QStringLiteral("hace 59 s");
    QTest::newRow("a minute") << reading << qint64(60'000) << QStringLiteral("hace 1 min");
    QTest::newRow("three minutes and a bit")
        << reading << qint64(3 * 60'000 + 40'000) << QStringLiteral("hace 3 min");
    QTest::newRow("just under an hour")
        << reading << qint64(3'600'000 - 1) << QStringLiteral("hace 59 min");
    // From an hour on the text gives the reading's own time instead of its age, so an hour and a
    // day read the same.
    QTest::newRow("an hour") << reading << qint64(3'600'000)
                             << QStringLiteral("sin datos desde 14/12 09:05");
    QTest::newRow("a day") << reading << qint64(24 * 3'600'000)
                           << QStringLiteral("sin datos desde 14/12 09:05");
    // Three days later it is 2 January 2026, so the reading's year differs from the current one
    // and is written out.
    const QDateTime lastYear(QDate(2025, 12, 30), QTime(23, 59), Qt::LocalTime);
    QTest::newRow("last year") << lastYear << qint64(3 * 24 * 3'600'000)
                               << QStringLiteral("sin datos desde 30/12/2025 23:59");
    // Without a valid time there is nothing to name, so no text comes back even for an age of one
    // hour.
    QTest::newRow("no time") << QDateTime() << qint64(3'600'000) << QString();
}

void TestFreshness::staleTexts() {
    QFETCH(QDateTime, newest);
    QFETCH(qint64, ageMs);
    QFETCH(QString, expected);
    // The present is built from the reading and the age, so the real clock plays no part. No text
    // and an empty text both compare as fresh.
    const qint64 now = (newest.isValid() ? newest.toMSecsSinceEpoch() : 0) + ageMs;
    QCOMPARE(Freshness::staleText(newest, now).value_or(QString()), expected);
}

void TestFreshness::cardJudgesAgainstTheServiceClock_data() {
    QTest::addColumn<int>("desktopSkewSeconds"); // how far the desktop's clock is off
    QTest::addColumn<bool>("serviceSendsDate");
    QTest::addColumn<int>("readingAgeSeconds"); // by the service's (the true) clock
    QTest::addColumn<QString>("expectedAge");   // empty: fresh

    QTest::newRow("right clock, fresh reading") << 0 << true << 1 << QString();
    QTest::newRow("right clock, reading 3 min old") << 0 << true << 185 << "hace 3 min";
    // By the desktop's clock alone this reading would be 10,801 s old and shown as over an hour
    // without data.
    QTest::newRow("desktop 3 h ahead, fresh reading") << 3 * 3600 << true << 1 << QString();
    QTest::newRow("desktop 3 h ahead, reading 3 min old")
        << 3 * 3600 << true << 185 << "hace 3 min";
    QTest::newRow("desktop 2 h behind, fresh reading") << -2 * 3600 << true << 2 << QString();
    // The opposite error: by the desktop's clock alone the reading would lie 7,160 s in the future
    // and pass as fresh.
    QTest::newRow("desktop 2 h behind, reading 40 s old") << -2 * 3600 << true << 40 << "hace 40 s";
    // Without a Date the desktop's clock is all there is: 3 h ahead, every reading looks old.
    QTest::newRow("desktop 3 h ahead, no Date") << 3 * 3600 << false << 1 << "sin datos desde";
}

void TestFreshness::cardJudgesAgainstTheServiceClock() {
    QFETCH(int, desktopSkewSeconds);
    QFETCH(bool, serviceSendsDate);
    QFETCH(int, readingAgeSeconds);
    QFETCH(QString, expectedAge);

    const qint64 skewMs = qint64(desktopSkewSeconds) * 1000;
    // The skewed clock still advances with real time. The skew is captured by value because
    // ServiceClock keeps the function.
    ServiceClock::setDesktopClock(
        [skewMs] { return QDateTime::currentMSecsSinceEpoch() + skewMs; });
    m_server.setAnswer("/get_data", readingAged(readingAgeSeconds, serviceSendsDate));
    CardHost host;
    // Runs the event loop until the answer has been read. Before that, a card without a reading
    // could pass for a fresh one.
    QTRY_VERIFY(host.card->newestTime().has_value());

    FreshnessLabel *age = host.age();
    QVERIFY(age);
    if (expectedAge.isEmpty()) {
        QVERIFY2(!host.card->isStale(), qPrintable(age->text()));
        QVERIFY(!age->isVisible());
        QCOMPARE(host.card->accessibleName(), QStringLiteral("Sonometro ") + host.partnumber);
        return;
    }
    QVERIFY(host.card->isStale());
    QVERIFY(age->isVisible());
    // The text goes on with the reading's time, which changes from run to run, so only its start
    // is compared.
    if (expectedAge.startsWith("sin datos"))
        QVERIFY2(age->text().startsWith(expectedAge), qPrintable(age->text()));
    else
        QCOMPARE(age->text(), expectedAge);
    // Dimmed, below the value, and told to assistive technology.
    QVERIFY(host.card->findChild<QLabel *>("sonometroText")->styleSheet().contains("color"));
    QVERIFY(age->geometry().top() >
            host.card->findChild<QLabel *>("sonometroText")->geometry().top());
    QCOMPARE(host.card->accessibleName(),
             QStringLiteral("Sonometro %1 (sin datos recientes)").arg(host.partnumber));
    // The age is the label's description; its name stays, so it is not heard anew every second.
    QCOMPARE(age->accessibleName(),
             QStringLiteral("Antigüedad de la última lectura ") + host.partnumber);
    QCOMPARE(age->accessibleDescription(), age->text());
    QCOMPARE(host.card->findChild<QLabel *>("sonometroText")->accessibleName(),
             QStringLiteral("Valor actual %1 (sin datos recientes)").arg(host.partnumber));
}

void TestFreshness::ageGrowsWithoutNewReadings() {
    // A fake desktop clock that the test moves on: the service's clock moves with it.
    qint64 desktop = QDateTime::currentMSecsSinceEpoch();
    // Captured by reference, so each later change to `desktop` moves the clock. The variable is
    // declared before the host and so outlives the card that reads it.
    ServiceClock::setDesktopClock([&desktop] { return desktop; });
    m_server.setAnswer("/get_data", readingAged(2));
    CardHost host;
    QTRY_VERIFY(host.card->newestTime().has_value());
    QVERIFY(!host.card->isStale());

    // No newer reading comes (the service went away, say): the value goes stale on its own.
    auto *timer = host.age()->findChild<QTimer *>("freshnessTimer");
    QVERIFY(timer && timer->isActive());
    desktop += 7'000; // 9 s old
    // Emits the timer's signal at once, so the label judges the age again without the test
    // waiting. The ages run 2 + 7 = 9 s, still fresh, then 9 + 20 = 29 s, then over two hours.
    QMetaObject::invokeMethod(timer, "timeout");
    QVERIFY(!host.card->isStale());
    desktop += 20'000;
    QMetaObject::invokeMethod(timer, "timeout");
    QVERIFY(host.card->isStale());
    QCOMPARE(host.age()->text(), QStringLiteral("hace 29 s"));
    desktop += 2 * 3'600'000;
    QMetaObject::invokeMethod(timer, "timeout");
    QVERIFY2(host.age()->text().startsWith("sin datos desde "), qPrintable(host.age()->text()));

    // A fresh reading brings the card back.
    m_server.setAnswer("/get_data", readingsAnswer(QDateTime::fromMSecsSinceEpoch(desktop - 1000),
                                                   QDateTime::fromMSecsSinceEpoch(desktop)));
    // CardHost stopped this timer, but emitting its signal still reaches whatever is connected, so
    // the card refreshes once.
    QMetaObject::invokeMethod(host.card->findChild<QTimer *>("sonometroRefreshTimer"), "timeout");
    QTRY_VERIFY(!host.card->isStale());
    QVERIFY(!host.age()->isVisible());
    QCOMPARE(host.card->accessibleName(), QStringLiteral("Sonometro ") + host.partnumber);
}

void TestFreshness::screenShowsTheAgeBesideTheLastLevel() {
    // With the desktop an hour ahead, its own clock would make the reading 3,785 s old and give
    // the wording for over an hour. Seeing "hace 3 min" proves that the service's clock was used.
    ServiceClock::setDesktopClock([] { return QDateTime::currentMSecsSinceEpoch() + 3'600'000; });
    m_server.setAnswer("/get_data", readingAged(185));
    Navigator navigator;
    navigator.resize(1300, 800);
    auto *screen = new SonometroScreen(QStringLiteral("FR-SCREEN"), kToken);
    navigator.push(screen);
    navigator.show();
    screen->getLast();
    QTRY_VERIFY(screen->freshness()->isStale());
    QVERIFY(screen->freshness()->isVisible());
    QCOMPARE(screen->freshness()->text(), QStringLiteral("hace 3 min"));
    auto *lastLevel = screen->findChild<QLabel *>("lastLevelLabel");
    QCOMPARE(lastLevel->text(), QStringLiteral("Último nivel: 58.40"));
    // On the same line, just left of the last level.
    const QRect ageBox(screen->freshness()->mapTo(screen, QPoint()), screen->freshness()->size());
    // Both boxes are mapped to the screen, because a label's own geometry counts from its parent,
    // which need not be the same for both.
    const QRect levelBox(lastLevel->mapTo(screen, QPoint()), lastLevel->size());
    QVERIFY(ageBox.right() < levelBox.left());
    // The vertical ranges only have to overlap, since the two labels may differ in height.
    QVERIFY(ageBox.top() < levelBox.bottom() && levelBox.top() < ageBox.bottom());

    m_server.setAnswer("/get_data", readingAged(1));
    screen->getLast();
    QTRY_VERIFY(!screen->freshness()->isStale());
    QVERIFY(!screen->freshness()->isVisible());
}

QTEST_MAIN(TestFreshness)
#include "tst_freshness.moc"
