#include "app/window_fit.h"

#include "app/platform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QLayout>
#include <QScreen>
#include <QSpacerItem>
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

qreal g_interfaceFactor = 1;

// Where a widget or layout keeps its designed values, as dynamic properties.
constexpr char kDesigned[] = "_velmora_designed";
constexpr char kMinimum[] = "_velmora_designed_minimum";
constexpr char kMaximum[] = "_velmora_designed_maximum";
constexpr char kPixelSize[] = "_velmora_designed_pixel_size";
constexpr char kIconSize[] = "_velmora_designed_icon_size";
constexpr char kMargins[] = "_velmora_designed_margins";
constexpr char kSpacing[] = "_velmora_designed_spacing";
constexpr char kSpacers[] = "_velmora_designed_spacers";

int scaledLength(int designed, qreal factor) {
    if (designed <= 0 || designed >= QWIDGETSIZE_MAX)
        return designed;
    return std::max(1, int(std::lround(designed * factor)));
}

QSize scaledSize(QSize designed, qreal factor) {
    return {scaledLength(designed.width(), factor), scaledLength(designed.height(), factor)};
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
        m_nativeFrame = frame * window.devicePixelRatio();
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

InterfaceScale::InterfaceScale(QObject *parent)
    : QObject(parent)
    , m_designedFont(QApplication::font()) {
    setObjectName(QStringLiteral("interfaceScale"));
    qApp->installEventFilter(this);
}

InterfaceScale::~InterfaceScale() {
    g_interfaceFactor = 1;
}

qreal InterfaceScale::factor() {
    return g_interfaceFactor;
}

int InterfaceScale::scaled(int designed) {
    return scaledLength(designed, g_interfaceFactor);
}

QSize InterfaceScale::scaled(QSize designed) {
    return scaledSize(designed, g_interfaceFactor);
}

void InterfaceScale::setFactor(qreal factor) {
    factor = std::clamp(factor, qreal(0.25), qreal(1));
    if (qFuzzyCompare(factor, g_interfaceFactor))
        return;
    g_interfaceFactor = factor;
    QFont font = m_designedFont;
    if (font.pixelSize() > 0)
        font.setPixelSize(scaledLength(font.pixelSize(), factor));
    else
        font.setPointSizeF(font.pointSizeF() * factor);
    QApplication::setFont(font);
    const QList<QWidget *> widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        // QApplication::setFont tells only the widgets of a class of its own font: every
        // widget takes the new one here.
        QEvent change(QEvent::ApplicationFontChange);
        QCoreApplication::sendEvent(widget, &change);
        if (widget->property(kDesigned).toBool())
            apply(widget);
    }
}

bool InterfaceScale::eventFilter(QObject *watched, QEvent *event) {
    // Taken when the widget is first shown, by when whatever made it has set its sizes and fonts
    // (some are set after a widget was polished early).
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        !watched->property(kDesigned).toBool()) {
        auto *widget = static_cast<QWidget *>(watched);
        widget->setProperty(kDesigned, true);
        widget->setProperty(kMinimum, widget->minimumSize());
        widget->setProperty(kMaximum, widget->maximumSize());
        // A size set on the widget itself; one it inherits is scaled where it is set.
        if (widget->testAttribute(Qt::WA_SetFont) && widget->font().pixelSize() > 0)
            widget->setProperty(kPixelSize, widget->font().pixelSize());
        if (const auto *button = qobject_cast<QAbstractButton *>(widget))
            widget->setProperty(kIconSize, button->iconSize());
        if (!qFuzzyCompare(g_interfaceFactor, qreal(1)))
            apply(widget);
    }
    return QObject::eventFilter(watched, event);
}

void InterfaceScale::apply(QWidget *widget) {
    const qreal factor = g_interfaceFactor;
    const QSize minimum = scaledSize(widget->property(kMinimum).toSize(), factor);
    const QSize maximum = scaledSize(widget->property(kMaximum).toSize(), factor);
    // In an order that never has the minimum above the maximum.
    widget->setMinimumSize(0, 0);
    widget->setMaximumSize(maximum);
    widget->setMinimumSize(minimum);
    if (const QVariant pixelSize = widget->property(kPixelSize); pixelSize.isValid()) {
        QFont font = widget->font();
        font.setPixelSize(scaledLength(pixelSize.toInt(), factor));
        widget->setFont(font);
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setIconSize(scaledSize(widget->property(kIconSize).toSize(), factor));
    if (QLayout *layout = widget->layout())
        applyLayout(layout);
}

void InterfaceScale::applyLayout(QLayout *layout) {
    const qreal factor = g_interfaceFactor;
    if (!layout->property(kDesigned).toBool()) {
        layout->setProperty(kDesigned, true);
        layout->setProperty(kMargins, QVariant::fromValue(layout->contentsMargins()));
        QVariantList spacing;
        if (const auto *grid = qobject_cast<QGridLayout *>(layout))
            spacing = {grid->horizontalSpacing(), grid->verticalSpacing()};
        else if (const auto *form = qobject_cast<QFormLayout *>(layout))
            spacing = {form->horizontalSpacing(), form->verticalSpacing()};
        else
            spacing = {layout->spacing()};
        layout->setProperty(kSpacing, spacing);
        // Each fixed spacer (addSpacing) with its size then.
        QVariantList spacers;
        for (int i = 0; i < layout->count(); ++i) {
            if (QSpacerItem *spacer = layout->itemAt(i)->spacerItem())
                spacers.append(QVariant(
                    QVariantList{QVariant::fromValue(quintptr(spacer)), spacer->sizeHint()}));
        }
        layout->setProperty(kSpacers, spacers);
    }
    const QMargins margins = layout->property(kMargins).value<QMargins>();
    layout->setContentsMargins(
        scaledLength(margins.left(), factor), scaledLength(margins.top(), factor),
        scaledLength(margins.right(), factor), scaledLength(margins.bottom(), factor));
    // A spacing of -1 is the style's: left to it.
    const QVariantList spacing = layout->property(kSpacing).toList();
    if (auto *grid = qobject_cast<QGridLayout *>(layout); grid && spacing.size() == 2) {
        if (spacing[0].toInt() >= 0)
            grid->setHorizontalSpacing(scaledLength(spacing[0].toInt(), factor));
        if (spacing[1].toInt() >= 0)
            grid->setVerticalSpacing(scaledLength(spacing[1].toInt(), factor));
    } else if (auto *form = qobject_cast<QFormLayout *>(layout); form && spacing.size() == 2) {
        if (spacing[0].toInt() >= 0)
            form->setHorizontalSpacing(scaledLength(spacing[0].toInt(), factor));
        if (spacing[1].toInt() >= 0)
            form->setVerticalSpacing(scaledLength(spacing[1].toInt(), factor));
    } else if (spacing.size() == 1 && spacing[0].toInt() >= 0) {
        layout->setSpacing(scaledLength(spacing[0].toInt(), factor));
    }
    const QVariantList spacers = layout->property(kSpacers).toList();
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QSpacerItem *spacer = item->spacerItem()) {
            for (const QVariant &entry : spacers) {
                const QVariantList pair = entry.toList();
                if (pair.value(0).value<quintptr>() == quintptr(spacer)) {
                    const QSize designed = scaledSize(pair.value(1).toSize(), factor);
                    spacer->changeSize(designed.width(), designed.height(),
                                       spacer->sizePolicy().horizontalPolicy(),
                                       spacer->sizePolicy().verticalPolicy());
                }
            }
        } else if (QLayout *inner = item->layout()) {
            applyLayout(inner);
        }
    }
    layout->invalidate();
}

qreal interfaceFactor(const QScreen *screen, QMarginsF frame) {
    return screen ? fitFactor(screen->availableGeometry().size(), frame) : 1;
}

WindowKeeper::WindowKeeper(QWidget *window, InterfaceScale *scale, QMarginsF frame)
    : QObject(window)
    , m_window(window)
    , m_scale(scale)
    , m_frame(frame) {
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
    // The screen changes while the window is being moved, and the move then sets the size it
    // had: the window is judged once the move is done.
    QMetaObject::invokeMethod(this, &WindowKeeper::judge, Qt::QueuedConnection);
}

void WindowKeeper::judge() {
    if (!m_screen)
        return;
    if (m_scale) {
        // An X11 window's frame is known once the window manager has framed it.
        if (const QMargins frame = m_window->windowHandle()->frameMargins(); !frame.isNull())
            m_frame = frame;
        m_scale->setFactor(interfaceFactor(m_screen, m_frame));
    }
    // The logical size is the same on every screen of one interface scale; where the platform
    // kept the native size across screens of different scales, asking for it again makes the
    // native size follow.
    if (m_window->size() != m_window->minimumSize())
        m_window->resize(m_window->minimumSize());
    keepInside();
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
