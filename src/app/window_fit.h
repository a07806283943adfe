#pragma once

#include <QFont>
#include <QList>
#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

class QLayout;
class QScreen;
class QSpacerItem;
class QWidget;

// The window is 1300 x 800 logical pixels wherever that fits. On a screen whose available area
// (the screen less its taskbar or panels) cannot hold it with its frame, the whole interface is
// drawn smaller, in two ways:
// - a screen scaled by the system (125 %, 150 %, ...) is scaled less: Qt's scale factor for it
//   is lowered until the window fits, so text, controls, the chart and the dialogs shrink
//   together while every layout stays the same. Qt reads screen factors only when its
//   application object is made, so a short-lived one measures the screens first
//   (ScreenScaling), and each screen is judged then.
// - Qt draws widgets correctly only down to one device pixel per logical pixel. Where even that
//   is too large (a 1366 x 768 screen), InterfaceScale draws the interface itself at a fraction
//   of its designed size: fonts, fixed sizes, layout margins and spacings.
// WindowKeeper keeps the window inside its screen's area and judges the fraction again when the
// window moves to another screen.
namespace WindowFit {

inline constexpr QSize windowSize(1300, 800);

// One screen as a probe saw it, in Qt's logical pixels at the scale it had then.
struct ScreenRoom {
    QString name;
    QSizeF available;
    qreal devicePixelRatio = 1;
};

// The factor, at most 1, by which the window must shrink so that it and its frame (which the
// desktop draws at its own size) fit in `available`.
qreal fitFactor(QSizeF available, QMarginsF frame);

// The device pixel ratio that `screen` is to have: its own where the window fits, else the one
// at which the window and its frame fit, but never below 1 (the least at which Qt draws
// widgets correctly), nor above its own.
qreal screenFactor(const ScreenRoom &screen, QMarginsF frame);

// The value of QT_SCREEN_SCALE_FACTORS that gives each screen on which the window does not fit
// its screenFactor(): a screen's factor there replaces the one Qt takes from the system, and
// QT_SCALE_FACTOR (`globalFactor`) still multiplies it. With `everyScreen` the other screens are
// named too, with the factor they have now (which keeps what a user's own
// QT_SCREEN_SCALE_FACTORS gave them). Empty when no screen is to change.
QString screenScaleFactors(const QList<ScreenRoom> &screens, QMarginsF frame, qreal globalFactor,
                           bool everyScreen);

// The place for a window's frame that lies wholly inside `available`: `frame` itself when it
// does, else moved by as little as can be (to the top-left corner when it is too large).
QRect placeInside(const QRect &frame, const QRect &available);

// Made once, before the QApplication: measures the screens with a QGuiApplication of its own
// (given a copy of the command line, so that its options stay for the real one) and sets
// QT_SCREEN_SCALE_FACTORS where the window does not fit. Once the QApplication exists,
// restoreEnvironment() puts the variable back as it was for the processes started from here.
class ScreenScaling final {
public:
    ScreenScaling(int argc, char **argv);
    ~ScreenScaling();
    Q_DISABLE_COPY_MOVE(ScreenScaling)

    void restoreEnvironment();

    // One line per screen that was scaled, for the console.
    QStringList report() const { return m_report; }
    // The window's frame as the probe measured it, in the device pixels of its screen then.
    QMarginsF nativeFrame() const { return m_nativeFrame; }

private:
    std::optional<QByteArray> m_previous;
    bool m_set = false;
    QStringList m_report;
    QMarginsF m_nativeFrame;
};

// Draws every widget at `factor` (at most 1) of its designed size: the application's font, and
// each widget's pixel-size font, its minimum and maximum sizes, its icon size and its layout's
// margins, spacings and fixed spacers. A widget's designed values are the ones it has when it is
// first shown (before it is first painted); a change of factor scales them all again from those.
// Code that places widgets by hand asks scaled() for its own sizes.
class InterfaceScale final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InterfaceScale)

public:
    explicit InterfaceScale(QObject *parent = nullptr);
    ~InterfaceScale() override;

    // The factor in force, 1 when no InterfaceScale exists.
    static qreal factor();
    static int scaled(int designed);
    static QSize scaled(QSize designed);

    void setFactor(qreal factor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(QWidget *widget);
    void applyLayout(QLayout *layout);

    QFont m_designedFont;
};

// The fraction of its designed size at which the interface fits `screen` with the window's
// frame, at the scale that Qt now gives that screen: 1 where it fits as it is.
qreal interfaceFactor(const QScreen *screen, QMarginsF frame);

// Keeps a fixed-size window inside the available area of its screen: when it is first shown,
// when it moves to another screen (whose scale may differ: its logical size is asked for again
// there) and when that screen's available area changes.
class WindowKeeper final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowKeeper)

public:
    // With `scale`, the interface's fraction is judged again on every screen the window moves to,
    // with `frame` (logical pixels) until the window's own frame is known.
    explicit WindowKeeper(QWidget *window, InterfaceScale *scale = nullptr,
                          QMarginsF frame = QMarginsF());

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followScreen(QScreen *screen);
    void judge();
    void keepInside();

    QWidget *m_window;
    QPointer<InterfaceScale> m_scale;
    QMarginsF m_frame;
    QPointer<QScreen> m_screen;
    bool m_watchingHandle = false;
};

} // namespace WindowFit
