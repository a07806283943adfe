#include "app/window_fit.h"

#include "app/platform.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace WindowFit {
namespace {
constexpr char kScreenFactors[] = "QT_SCREEN_SCALE_FACTORS";

// Qt takes a screen's factor as a number; four decimals keep the window within a pixel.
QString factorText(qreal factor) {
    return QString::number(factor, 'f', 4);
}

// QT_SCALE_FACTOR read as Qt reads it: a number, 1 when it is not one.
qreal environmentGlobalFactor() {
    bool ok = false;
    const qreal factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && factor > 0 ? factor : 1;
}
} // namespace

qreal fitFactor(QSizeF available, QMarginsF frame) {
    const qreal width = available.width() - frame.left() - frame.right();
    const qreal height = available.height() - frame.top() - frame.bottom();
    // Floored to the precision the factor is written with, so that rounding never adds a pixel.
    const qreal factor =
        std::floor(std::min({qreal(1), width / windowSize.width(), height / windowSize.height()}) *
                   10000) /
        10000;
    // A screen too small for anything still gets a window that can be seen and moved.
    return std::max(factor, qreal(0.25));
}

qreal screenFactor(const ScreenRoom &screen, QMarginsF frame) {
    const qreal fit = fitFactor(screen.available, frame);
    if (fit >= 1 || screen.devicePixelRatio <= 1)
        return screen.devicePixelRatio;
    // Qt 6.4 paints widgets at no less than one device pixel per logical pixel (QPainter takes
    // a device pixel ratio below 1 as 1) while it still clips them to their scaled rectangles:
    // below 1 every widget would be drawn at full size and cut. A screen too small for the
    // window at 1 keeps 1, the most that Qt draws correctly.
    return std::max(qreal(1), screen.devicePixelRatio * fit);
}

QString screenScaleFactors(const QList<ScreenRoom> &screens, QMarginsF frame, qreal globalFactor,
                           bool everyScreen) {
    QStringList specs;
    bool anyScaled = false;
    for (const ScreenRoom &screen : screens) {
        const qreal factor = screenFactor(screen, frame);
        const bool scaled = factor < screen.devicePixelRatio;
        anyScaled = anyScaled || scaled;
        // The name is the key; one holding the separators cannot be given a factor of its own.
        if ((scaled || everyScreen) && !screen.name.isEmpty() && !screen.name.contains(u';') &&
            !screen.name.contains(u'='))
            specs.append(screen.name + u'=' + factorText(factor / globalFactor));
    }
    return anyScaled ? specs.join(u';') : QString();
}

QRect placeInside(const QRect &frame, const QRect &available) {
    QRect placed = frame;
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    return placed;
}

ScreenScaling::ScreenScaling(int argc, char **argv) {
    if (qEnvironmentVariableIsSet(kScreenFactors))
        m_previous = qgetenv(kScreenFactors);

    // QGuiApplication takes the options it knows out of the command line: it gets a copy.
    std::vector<QByteArray> copies(argv, argv + argc);
    std::vector<char *> arguments;
    for (QByteArray &copy : copies)
        arguments.push_back(copy.data());
    arguments.push_back(nullptr);
    int count = argc;

    QList<ScreenRoom> screens;
    QMarginsF frame;
    {
        QGuiApplication probe(count, arguments.data());
        QWindow window;
        window.create();
        frame = Platform::windowFrame(window);
        const QList<QScreen *> all = QGuiApplication::screens();
        for (const QScreen *screen : all)
            screens.append(
                {screen->name(), screen->availableGeometry().size(), screen->devicePixelRatio()});
    }

    const QString factors =
        screenScaleFactors(screens, frame, environmentGlobalFactor(), m_previous.has_value());
    if (factors.isEmpty())
        return;
    qputenv(kScreenFactors, factors.toUtf8());
    m_set = true;
    for (const ScreenRoom &screen : std::as_const(screens)) {
        if (const qreal factor = screenFactor(screen, frame); factor < screen.devicePixelRatio)
            m_report.append(
                QStringLiteral("The window is drawn at %1 % of its size on the screen \"%2\" "
                               "to fit its available area (%3 x %4).")
                    .arg(QString::number(factor / screen.devicePixelRatio * 100, 'f', 0),
                         screen.name, QString::number(screen.available.width()),
                         QString::number(screen.available.height())));
    }
}

ScreenScaling::~ScreenScaling() {
    restoreEnvironment();
}

void ScreenScaling::restoreEnvironment() {
    if (!m_set)
        return;
    m_set = false;
    if (m_previous)
        qputenv(kScreenFactors, *m_previous);
    else
        qunsetenv(kScreenFactors);
}

WindowKeeper::WindowKeeper(QWidget *window)
    : QObject(window)
    , m_window(window) {
    setObjectName(QStringLiteral("windowKeeper"));
    window->installEventFilter(this);
}

bool WindowKeeper::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window && event->type() == QEvent::Show) {
        if (!m_watchingHandle) {
            m_watchingHandle = true;
            QWindow *handle = m_window->windowHandle();
            connect(handle, &QWindow::screenChanged, this, &WindowKeeper::followScreen);
            followScreen(handle->screen());
        }
        keepInside();
    }
    return QObject::eventFilter(watched, event);
}

void WindowKeeper::followScreen(QScreen *screen) {
    if (m_screen)
        disconnect(m_screen, nullptr, this, nullptr);
    m_screen = screen;
    if (!screen)
        return;
    connect(screen, &QScreen::availableGeometryChanged, this, &WindowKeeper::keepInside);
    // The logical size is the same on every screen; where the platform kept the native size
    // across screens of different scales, asking for it again makes the native size follow.
    if (m_window->size() != m_window->minimumSize())
        m_window->resize(m_window->minimumSize());
    // The screen changes while the window is being moved; it is placed once the move is done.
    QMetaObject::invokeMethod(this, &WindowKeeper::keepInside, Qt::QueuedConnection);
}

void WindowKeeper::keepInside() {
    if (!m_screen || !m_window->isVisible())
        return;
    const QRect frame = m_window->frameGeometry();
    const QRect placed = placeInside(frame, m_screen->availableGeometry());
    if (placed != frame)
        m_window->move(placed.topLeft());
}

} // namespace WindowFit
