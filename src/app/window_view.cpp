#include "app/window_view.h"

#include "app/platform.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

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
    Platform::watchCover(*handle, this, [this, handle](bool obscured) {
        if (handle == m_handle)
            setObscured(obscured);
    });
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
