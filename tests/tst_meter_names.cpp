// Names and places that the user gives meters: hostile text made safe to show beside a serial
// number, kept per serial number, and the words that name a meter.
#include "base/records/meter_names.h"

#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

namespace {
const QString kSerial = QStringLiteral("VSM-1001");

// Where each character of the serial number is drawn in `text`, left to right, laid out as a
// label lays out a text whose direction it takes from the text itself.
QList<qreal> serialPositions(const QString &text) {
    QTextLayout layout(text, QGuiApplication::font());
    QTextOption option;
    option.setTextDirection(Qt::LayoutDirectionAuto);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(4000);
    layout.endLayout();
    const qsizetype start = text.lastIndexOf(kSerial);
    QList<qreal> positions;
    for (qsizetype i = start; i <= start + kSerial.size(); ++i)
        positions << line.cursorToX(int(i));
    return positions;
}

bool increasing(const QList<qreal> &positions) {
    for (qsizetype i = 1; i < positions.size(); ++i) {
        if (!(positions[i] > positions[i - 1]))
            return false;
    }
    return true;
}

const QString kHebrew = QStringLiteral("\u05e9\u05dc\u05d5\u05dd");
const QString kArabic = QStringLiteral("\u0645\u0648\u0642\u0639");
} // namespace

class TestMeterNames : public QObject {
    Q_OBJECT

private slots:
    void clean_data();
    void clean();
    void serialStaysInPlace_data();
    void serialStaysInPlace();
    void labels();
    void keptPerSerial();
};

void TestMeterNames::clean_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("plain") << "Obra Norte"
                           << "Obra Norte";
    QTest::newRow("markup stays text") << "<b>Obra</b> <img src=x>"
                                       << "<b>Obra</b> <img src=x>";
    QTest::newRow("an ampersand") << "Bar & Co"
                                  << "Bar & Co";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only spaces") << "   \t "
                                 << "";
    QTest::newRow("spaces at the ends and inside") << "  Obra   Norte  "
                                                   << "Obra Norte";
    QTest::newRow("line breaks") << "Obra\nNorte\r\nSur"
                                 << "Obra Norte Sur";
    QTest::newRow("unicode line and paragraph separators")
        << QStringLiteral("Obra\u2028Norte\u2029") << "Obra Norte";
    QTest::newRow("control characters")
        << QStringLiteral("Obra\x1b[31m\x07\x7fNorte") << QStringLiteral("Obra [31m Norte");
    QTest::newRow("a NUL") << QString::fromUtf16(u"Obra\0Norte", 10) << "Obra Norte";
    QTest::newRow("right-to-left override")
        << QStringLiteral("\u202eetron arbO") << QStringLiteral("etron arbO");
    QTest::newRow("every bidirectional control")
        << QStringLiteral("a\u200eb\u200fc\u061cd\u202ae\u202bf\u202cg\u202dh\u2066i\u2067j\u2068k"
                          "\u2069l")
        << "abcdefghijkl";
    QTest::newRow("right-to-left letters stay")
        << kHebrew + QStringLiteral(" 12") << kHebrew + QStringLiteral(" 12");
    QTest::newRow("accents and joiners stay")
        << QStringLiteral("Peñuelas e\u0301 \U0001F468\u200D\U0001F469")
        << QStringLiteral("Peñuelas e\u0301 \U0001F468\u200D\U0001F469");
    QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) + "x" << QStringLiteral("\uFFFDx");
    QTest::newRow("10,000 characters") << QString(10000, u'x') << QString(40, u'x');
    QTest::newRow("10,000 characters of one word and spaces")
        << QString(5000, u' ') + QString(5000, u'y') << QString(40, u'y');
    // Cut at the end of a whole character: an accent stays with its letter, an emoji whole.
    QTest::newRow("cut before a letter and its accent")
        << QString(39, u'a') + QStringLiteral("e\u0301z") << QString(39, u'a');
    QTest::newRow("cut before an emoji")
        << QString(39, u'a') + QStringLiteral("\U0001F600") << QString(39, u'a');
    QTest::newRow("one letter under 10,000 accents")
        << QStringLiteral("e") + QString(10000, QChar(0x0301))
        << QStringLiteral("e") + QString(39, QChar(0x0301));
    QTest::newRow("cut leaves no space at the end")
        << QString(39, u'a') + QStringLiteral(" bbb") << QString(39, u'a');
}

void TestMeterNames::clean() {
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(MeterNames::clean(typed, MeterNames::kMaxNameLength), kept);
    // Cleaning what was cleaned changes nothing.
    QCOMPARE(MeterNames::clean(kept, MeterNames::kMaxNameLength), kept);
}

// Beside any name the user can type, the serial number is drawn left to right, in its place.
void TestMeterNames::serialStaysInPlace_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("latin") << "Obra Norte";
    QTest::newRow("hebrew") << kHebrew;
    QTest::newRow("hebrew and digits") << kHebrew + QStringLiteral(" 12");
    QTest::newRow("arabic") << kArabic;
    QTest::newRow("an override") << QStringLiteral("\u202eObra");
    QTest::newRow("an embedding left open") << QStringLiteral("\u202b") + kHebrew;
    QTest::newRow("an isolate left open") << QStringLiteral("\u2067") + kArabic;
    QTest::newRow("a right-to-left mark") << QStringLiteral("Obra\u200f");
    QTest::newRow("a pop of an isolate never opened") << QStringLiteral("\u2069\u202e") + kHebrew;
}

void TestMeterNames::serialStaysInPlace() {
    QFETCH(QString, typed);
    const QString name = MeterNames::clean(typed, MeterNames::kMaxNameLength);
    const QString shown = MeterNames::displayLabel(kSerial, name);
    QVERIFY(shown.endsWith(QStringLiteral(" (") + kSerial + u')'));
    const QList<qreal> positions = serialPositions(shown);
    QVERIFY2(increasing(positions), qPrintable(shown));
    // To the right of the name, as in "Obra Norte (VSM-1001)".
    QTextLayout nameOnly(MeterNames::isolated(name), QGuiApplication::font());
    nameOnly.beginLayout();
    QTextLine line = nameOnly.createLine();
    line.setLineWidth(4000);
    nameOnly.endLayout();
    QVERIFY(positions.first() >= line.naturalTextWidth() - 0.5);
}

void TestMeterNames::labels() {
    QCOMPARE(MeterNames::label(kSerial, QString()), kSerial);
    QCOMPARE(MeterNames::label(kSerial, QStringLiteral("Obra Norte")),
             QStringLiteral("Obra Norte (VSM-1001)"));
    QCOMPARE(MeterNames::displayLabel(kSerial, QString()), kSerial);
    QCOMPARE(MeterNames::displayLabel(kSerial, QStringLiteral("Obra Norte")),
             QStringLiteral("\u2068Obra Norte\u2069 (VSM-1001)"));
}

void TestMeterNames::keptPerSerial() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("names.ini"));
    MeterNames &names = MeterNames::instance();
    names.useStoreFile(file);
    QCOMPARE(names.of(kSerial), MeterName{});
    QCOMPARE(names.labelOf(kSerial), kSerial);

    QSignalSpy changed(&names, &MeterNames::changed);
    // A serial is the service's text: a slash or a backslash must not make a group of it.
    const QStringList serials{kSerial, QStringLiteral("a/b\\c"), QStringLiteral("Ñandú 7")};
    names.set(serials[0], {QStringLiteral("  Obra\nNorte "), QStringLiteral("Calle Mayor 3")});
    names.set(serials[1], {QString(100, u'n'), QString(100, u'p')});
    names.set(serials[2], {QString(), QStringLiteral("\u202eSótano")});
    QCOMPARE(changed.size(), 3);
    // The same again is no change.
    names.set(serials[0], {QStringLiteral("Obra Norte"), QStringLiteral("Calle Mayor 3")});
    QCOMPARE(changed.size(), 3);

    const QList<MeterName> expected{
        {QStringLiteral("Obra Norte"), QStringLiteral("Calle Mayor 3")},
        {QString(MeterNames::kMaxNameLength, u'n'), QString(MeterNames::kMaxPlaceLength, u'p')},
        {QString(), QStringLiteral("Sótano")}};
    // Read back from the file, as a new session would.
    names.useStoreFile(file);
    for (int i = 0; i < serials.size(); ++i)
        QCOMPARE(names.of(serials[i]), expected[i]);
    QCOMPARE(names.labelOf(serials[0]), QStringLiteral("Obra Norte (VSM-1001)"));
    QCOMPARE(names.labelOf(serials[2]), serials[2]);

    // Edited by hand into the store: read as typed text is.
    {
        QSettings store(file, QSettings::IniFormat);
        store.setValue(QStringLiteral("names/VSM-2/name"), QStringLiteral("\u202e<b>x</b>\n"));
    }
    names.useStoreFile(file);
    QCOMPARE(names.of(QStringLiteral("VSM-2")).name, QStringLiteral("<b>x</b>"));

    // An empty name and place forget the meter.
    names.set(kSerial, {});
    QSettings store(file, QSettings::IniFormat);
    QVERIFY(!store.allKeys().join(u' ').contains(kSerial));
    names.useStoreFile({});
}

QTEST_MAIN(TestMeterNames)
#include "tst_meter_names.moc"
