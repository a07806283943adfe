#include "app/window_fit.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <memory>

using namespace WindowFit;

namespace {
// The desktop that main() below gives the offscreen platform: a screen the window fits, a
// laptop at 150 % (1920 x 1080 pixels, 1280 x 720 logical) and a small one at 100 %.
QJsonObject screenConfig(const char *name, int x, int width, int height, int dpi) {
    return {{"name", name},   {"x", x},           {"y", 0},
            {"width", width}, {"height", height}, {"logicalDpi", dpi}};
}

const QJsonObject kDesktop{
    {"windowFrameMargins", true},
    {"screens", QJsonArray{screenConfig("wide", 0, 2560, 1440, 96),
                           screenConfig("laptop", 2560, 1920, 1080, 144),
                           screenConfig("small", 4480, 1366, 768, 96)}},
};

QScreen *screenNamed(const QString &name) {
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// What the probe before the application object left in the environment and reported.
QByteArray g_factorsDuringStart;
bool g_factorsAfterStart = true;
QStringList g_report;
} // namespace

class TestWindowFit : public QObject {
    Q_OBJECT

private slots:
    void fitFactorKeepsTheFrame_data();
    void fitFactorKeepsTheFrame();
    void screenFactorNeverGoesBelowOne_data();
    void screenFactorNeverGoesBelowOne();
    void factorsNameOnlyTheScreensThatChange();
    void placeInsideMovesAsLittleAsItCan_data();
    void placeInsideMovesAsLittleAsItCan();

    void startUpScalesTheLaptopScreenOnly();
    void interfaceScalesFromItsDesignedValues();
    void windowMovedToAnotherScreenStaysInsideIt();
};

void TestWindowFit::fitFactorKeepsTheFrame_data() {
    QTest::addColumn<QSizeF>("available");
    QTest::addColumn<QMarginsF>("frame");
    QTest::addColumn<qreal>("factor");
    QTest::newRow("room to spare") << QSizeF(1920, 1040) << QMarginsF(8, 31, 8, 8) << 1.0;
    QTest::newRow("exactly") << QSizeF(1316, 839) << QMarginsF(8, 31, 8, 8) << 1.0;
    // 1920 x 1080 at 150 %, less a 40-pixel taskbar: the height decides.
    QTest::newRow("150 % with taskbar") << QSizeF(1280, 693.33) << QMarginsF(5, 24, 5, 5)
                                        << std::floor((693.33 - 29) / 800 * 1e4) / 1e4;
    QTest::newRow("too narrow") << QSizeF(1040, 2000) << QMarginsF() << 0.8;
    QTest::newRow("nothing left") << QSizeF(10, 10) << QMarginsF(8, 31, 8, 8) << 0.25;
}

void TestWindowFit::fitFactorKeepsTheFrame() {
    QFETCH(QSizeF, available);
    QFETCH(QMarginsF, frame);
    QFETCH(qreal, factor);
    const qreal fit = fitFactor(available, frame);
    QCOMPARE(fit, factor);
    // Whatever the factor, the window and its frame never pass the available area.
    if (fit > 0.25) {
        QVERIFY(windowSize.width() * fit + frame.left() + frame.right() <= available.width());
        QVERIFY(windowSize.height() * fit + frame.top() + frame.bottom() <= available.height());
    }
}

void TestWindowFit::screenFactorNeverGoesBelowOne_data() {
    QTest::addColumn<QSizeF>("available");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<qreal>("factor");
    QTest::newRow("fits at 100 %") << QSizeF(1920, 1080) << 1.0 << 1.0;
    QTest::newRow("1920 x 1080 at 150 %") << QSizeF(1280, 720) << 1.5 << 1.35;
    QTest::newRow("1920 x 1080 at 200 %") << QSizeF(960, 540) << 2.0 << 1.35;
    QTest::newRow("1920 x 1080 at 125 %") << QSizeF(1536, 864) << 1.25 << 1.25;
    QTest::newRow("1366 x 768 at 100 %: stays") << QSizeF(1366, 768) << 1.0 << 1.0;
    QTest::newRow("1366 x 768 at 150 %: down to 1") << QSizeF(910.67, 512) << 1.5 << 1.0;
    QTest::newRow("a user's own 0.8 is kept") << QSizeF(1600, 1000) << 0.8 << 0.8;
}

void TestWindowFit::screenFactorNeverGoesBelowOne() {
    QFETCH(QSizeF, available);
    QFETCH(qreal, ratio);
    QFETCH(qreal, factor);
    QCOMPARE(screenFactor({QStringLiteral("s"), available, ratio}, QMarginsF()), factor);
}

void TestWindowFit::factorsNameOnlyTheScreensThatChange() {
    const QList<ScreenRoom> screens = {
        {QStringLiteral("HDMI-1"), QSizeF(2560, 1400), 1.0},
        {QStringLiteral("eDP-1"), QSizeF(1280, 720), 1.5},
        {QStringLiteral("odd=name"), QSizeF(1280, 720), 1.5},
        {QString(), QSizeF(1280, 720), 1.5},
    };
    // QT_SCALE_FACTOR multiplies what is written here, so it is divided out.
    QCOMPARE(screenScaleFactors(screens, QMarginsF(), 1.0, false), u"eDP-1=1.3500");
    QCOMPARE(screenScaleFactors(screens, QMarginsF(), 1.5, false), u"eDP-1=0.9000");
    // A user's own list is rewritten for every screen, each keeping the factor it had.
    QCOMPARE(screenScaleFactors(screens, QMarginsF(), 1.0, true), u"HDMI-1=1.0000;eDP-1=1.3500");
    QCOMPARE(screenScaleFactors(screens.mid(0, 1), QMarginsF(), 1.0, true), QString());
}

void TestWindowFit::placeInsideMovesAsLittleAsItCan_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("placed");
    const QRect area(0, 30, 1366, 700);
    QTest::newRow("inside") << QRect(10, 40, 600, 400) << QRect(10, 40, 600, 400);
    QTest::newRow("past the bottom") << QRect(100, 500, 600, 400) << QRect(100, 330, 600, 400);
    QTest::newRow("under a top panel") << QRect(100, 0, 600, 400) << QRect(100, 30, 600, 400);
    QTest::newRow("past the right") << QRect(1000, 40, 600, 400) << QRect(766, 40, 600, 400);
    QTest::newRow("larger: top-left") << QRect(50, 50, 1400, 800) << QRect(0, 30, 1400, 800);
}

void TestWindowFit::placeInsideMovesAsLittleAsItCan() {
    QFETCH(QRect, frame);
    QFETCH(QRect, placed);
    QCOMPARE(placeInside(frame, QRect(0, 30, 1366, 700)), placed);
}

void TestWindowFit::startUpScalesTheLaptopScreenOnly() {
    QCOMPARE(g_factorsDuringStart.split(';').size(), 1);
    QVERIFY2(g_factorsDuringStart.startsWith("laptop="), g_factorsDuringStart.constData());
    // Put back once the application object had read it: processes started later do not get it.
    QVERIFY(!g_factorsAfterStart);
    QCOMPARE(g_report.size(), 1);
    QVERIFY2(g_report.constFirst().contains(u"\"laptop\""), qPrintable(g_report.constFirst()));

    QScreen *laptop = screenNamed(QStringLiteral("laptop"));
    QVERIFY(laptop);
    QVERIFY(laptop->devicePixelRatio() < 1.5);
    QVERIFY(laptop->devicePixelRatio() > 1.2);
    QCOMPARE(screenNamed(QStringLiteral("wide"))->devicePixelRatio(), 1.0);
    QCOMPARE(screenNamed(QStringLiteral("small"))->devicePixelRatio(), 1.0);

    // On the laptop the window and its frame now fit in its available area, with a pixel or
    // two to spare at most.
    QWidget window;
    window.setFixedSize(windowSize);
    window.setScreen(laptop);
    window.winId();
    const QMargins frame = window.windowHandle()->frameMargins();
    const QRect available = laptop->availableGeometry();
    QVERIFY(windowSize.height() + frame.top() + frame.bottom() <= available.height());
    QVERIFY(windowSize.height() + frame.top() + frame.bottom() >= available.height() - 2);
    QVERIFY(windowSize.width() + frame.left() + frame.right() <= available.width());
}

namespace {
// A small window as a screen builds one: a fixed size, margins, spacing, a fixed spacer, a
// pixel-size font, a font of its own size (inherited) and an icon size.
struct Form {
    QWidget window;
    QVBoxLayout *layout = new QVBoxLayout(&window);
    QLabel *heading = new QLabel(QStringLiteral("Heading"));
    QLabel *plain = new QLabel(QStringLiteral("Plain"));
    QPushButton *button = new QPushButton(QStringLiteral("Button"));

    Form() {
        window.setFixedSize(600, 400);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(10);
        QFont font = heading->font();
        font.setPixelSize(30);
        heading->setFont(font);
        layout->addWidget(heading);
        layout->addSpacing(40);
        layout->addWidget(plain);
        button->setFixedSize(200, 50);
        button->setIconSize(QSize(24, 24));
        layout->addWidget(button);
    }
    QSize spacer() const { return layout->itemAt(1)->spacerItem()->sizeHint(); }
};
} // namespace

void TestWindowFit::interfaceScalesFromItsDesignedValues() {
    const QFont designedFont = QApplication::font();
    auto scale = std::make_unique<InterfaceScale>();
    QCOMPARE(InterfaceScale::factor(), 1.0);
    Form before; // made and shown before the factor changes, as the first screen is
    before.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&before.window));

    for (const qreal factor : {0.5, 0.8, 1.0, 0.5}) {
        scale->setFactor(factor);
        QCOMPARE(InterfaceScale::factor(), factor);
        QCOMPARE(before.window.size(), QSize(600, 400) * factor);
        QCOMPARE(before.layout->contentsMargins(), QMargins(20, 20, 20, 20) * factor);
        QCOMPARE(before.layout->spacing(), qRound(10 * factor));
        QCOMPARE(before.spacer().height(), qRound(40 * factor));
        QCOMPARE(before.heading->font().pixelSize(), qRound(30 * factor));
        QCOMPARE(before.plain->font().pointSizeF(), designedFont.pointSizeF() * factor);
        QCOMPARE(before.button->size(), QSize(200, 50) * factor);
        QCOMPARE(before.button->iconSize(), QSize(24, 24) * factor);
        QCOMPARE(InterfaceScale::scaled(QSize(180, 270)), QSize(180, 270) * factor);
    }

    // Made while the factor is 0.5 (a screen pushed later): scaled once, when first shown.
    Form after;
    after.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&after.window));
    QCOMPARE(after.window.size(), QSize(300, 200));
    QCOMPARE(after.heading->font().pixelSize(), 15);
    QCOMPARE(after.spacer().height(), 20);

    scale.reset();
    QCOMPARE(InterfaceScale::factor(), 1.0);
    QApplication::setFont(designedFont);
}

void TestWindowFit::windowMovedToAnotherScreenStaysInsideIt() {
    QScreen *wide = screenNamed(QStringLiteral("wide"));
    QScreen *laptop = screenNamed(QStringLiteral("laptop"));
    QScreen *small = screenNamed(QStringLiteral("small"));
    const QFont designedFont = QApplication::font();
    InterfaceScale scale;
    QWidget window;
    window.setWindowTitle(QStringLiteral("window"));
    window.setFixedSize(windowSize);
    new WindowKeeper(&window, &scale);
    window.move(wide->availableGeometry().topLeft() + QPoint(1200, 600));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // It fits on the wide screen where it was put, partly past its edge: moved back inside.
    QTRY_VERIFY(wide->availableGeometry().contains(window.frameGeometry()));
    QCOMPARE(window.size(), windowSize);

    // Onto the laptop, partly past its right edge: the same logical size, wholly on it.
    window.move(laptop->geometry().topLeft() + QPoint(400, 100));
    QTRY_COMPARE(window.screen(), laptop);
    QTRY_VERIFY(laptop->availableGeometry().contains(window.frameGeometry()));
    QCOMPARE(window.size(), windowSize);
    QCOMPARE(InterfaceScale::factor(), 1.0);

    // The small screen does not hold it even at its full scale: the interface draws itself
    // smaller, to fit its height (within the pixel that the offscreen platform adds to a
    // frame).
    window.move(small->geometry().topLeft() + QPoint(300, 300));
    QTRY_COMPARE(window.screen(), small);
    QTRY_VERIFY(InterfaceScale::factor() < 1);
    const QRect area = small->availableGeometry();
    QTRY_VERIFY2(area.adjusted(-1, -1, 1, 1).contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(window.frameGeometry().x())
                                .arg(window.frameGeometry().y())
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())));
    QVERIFY(window.frameGeometry().height() >= area.height() - 2);
    QCOMPARE(window.size(), InterfaceScale::scaled(windowSize));

    // Back on the wide screen, at its full size again.
    window.move(wide->geometry().topLeft() + QPoint(100, 100));
    QTRY_COMPARE(window.screen(), wide);
    QTRY_COMPARE(InterfaceScale::factor(), 1.0);
    QCOMPARE(window.size(), windowSize);
    QApplication::setFont(designedFont);
}

int main(int argc, char *argv[]) {
    QTemporaryDir directory;
    const QString config = directory.filePath(QStringLiteral("desktop.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(kDesktop).toJson()) <= 0 ||
        !file.flush())
        qFatal("cannot write %s", qPrintable(config));
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_SCALE_FACTOR");

    auto scaling = std::make_unique<ScreenScaling>(argc, argv);
    g_factorsDuringStart = qgetenv("QT_SCREEN_SCALE_FACTORS");
    QApplication app(argc, argv);
    scaling->restoreEnvironment();
    g_factorsAfterStart = qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS");
    g_report = scaling->report();

    TestWindowFit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_fit.moc"
