#include "app/window_view.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QWidget>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#endif

// X11 tells a window that it became wholly covered (VisibilityNotify), when the window asks for
// it: Qt's xcb platform does not for its windows, so the view adds it to the window's event mask.
// Watched for every window that has a view.
class X11Visibility final : public QAbstractNativeEventFilter {
public:
    static X11Visibility &instance() {
        static X11Visibility filter;
        return filter;
    }

    void watch(WindowView *view, WId window) {
        if (!m_installed) {
            m_installed = true;
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        m_views.insert(window, view);
#if QT_CONFIG(xcb)
        const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11)
            return;
        xcb_connection_t *connection = x11->connection();
        const auto id = static_cast<xcb_window_t>(window);
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, id), nullptr);
        if (!attributes)
            return;
        const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        std::free(attributes);
        xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
#endif
    }
    void forget(const WindowView *view) {
        for (auto it = m_views.begin(); it != m_views.end();)
            it = it.value() == view ? m_views.erase(it) : std::next(it);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
#if QT_CONFIG(xcb)
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
            return false;
        const auto *visibility = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
        if (WindowView *view = m_views.value(WId(visibility->window)))
            view->setObscured(visibility->state == XCB_VISIBILITY_FULLY_OBSCURED);
#else
        Q_UNUSED(eventType);
        Q_UNUSED(message);
#endif
        return false;
    }

private:
    X11Visibility() = default;
    bool m_installed = false;
    QHash<WId, WindowView *> m_views;
};

WindowView *WindowView::of(QWidget *widget) {
    QWidget *top = widget->window();
    if (auto *view = top->findChild<WindowView *>(QString(), Qt::FindDirectChildrenOnly))
        return view;
    return new WindowView(top);
}

WindowView::WindowView(QWidget *top)
    : QObject(top)
    , m_top(top) {
    top->installEventFilter(this);
    watchHandle();
    connect(this, &QObject::destroyed, [this] { X11Visibility::instance().forget(this); });
}

void WindowView::watchHandle() {
    QWindow *handle = m_top->windowHandle();
    if (handle == m_handle)
        return;
    if (m_handle)
        m_handle->removeEventFilter(this);
    m_handle = handle;
    m_wasExposed = false;
    m_unexposed = false;
    m_obscured = false;
    if (!handle)
        return;
    handle->installEventFilter(this);
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        X11Visibility::instance().watch(this, handle->winId());
}

bool WindowView::showsAnything() const {
    return m_shows;
}

bool WindowView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_top) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
            update();
            break;
        case QEvent::Show:
        case QEvent::WinIdChange:
            watchHandle();
            update();
            break;
        default:
            break;
        }
    } else if (watched == m_handle && event->type() == QEvent::Expose) {
        // Only a window that was exposed and lost it counts as unexposed: before its first
        // exposure it is on its way to the screen.
        const bool exposed = m_handle->isExposed();
        m_wasExposed = m_wasExposed || exposed;
        m_unexposed = m_wasExposed && !exposed;
        update();
    }
    return QObject::eventFilter(watched, event);
}

void WindowView::setObscured(bool obscured) {
    m_obscured = obscured;
    update();
}

void WindowView::update() {
    const bool shows = !m_top->isMinimized() && !m_unexposed && !m_obscured;
    if (shows == m_shows)
        return;
    m_shows = shows;
    emit changed();
}
