#include "app/window_fit.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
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

void TestWindowFit::windowMovedToAnotherScreenStaysInsideIt() {
    QScreen *wide = screenNamed(QStringLiteral("wide"));
    QScreen *laptop = screenNamed(QStringLiteral("laptop"));
    QScreen *small = screenNamed(QStringLiteral("small"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("window"));
    window.setFixedSize(windowSize);
    new WindowKeeper(&window);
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

    // The small screen is too low even at its full scale: the window goes to its top, title bar
    // and all, and within its width (to the pixel that the offscreen platform adds to a frame).
    window.move(small->geometry().topLeft() + QPoint(300, 300));
    QTRY_COMPARE(window.screen(), small);
    const QRect area = small->availableGeometry();
    QTRY_VERIFY(qAbs(window.frameGeometry().top() - area.top()) <= 1);
    QVERIFY(window.frameGeometry().left() >= area.left());
    QVERIFY(window.frameGeometry().right() <= area.right() + 1);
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
