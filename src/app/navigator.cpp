#include "app/navigator.h"

#include <QTimer>

Navigator::Navigator(QWidget *parent)
    : QStackedWidget(parent) {
    setObjectName(QStringLiteral("navigator"));
}

void Navigator::addRoute(const QString &name, RouteBuilder builder) {
    m_routes.insert(name, std::move(builder));
}

void Navigator::push(QWidget *screen) {
    setCurrentIndex(addWidget(screen));
    emit stackChanged();
}

bool Navigator::pushNamed(const QString &name) {
    const auto it = m_routes.constFind(name);
    if (it == m_routes.constEnd())
        return false;
    push((*it)());
    return true;
}

void Navigator::pop() {
    if (count() <= 1)
        return;
    QWidget *screen = widget(count() - 1);
    removeWidget(screen);
    setCurrentIndex(count() - 1);
    discard(screen);
    emit stackChanged();
}

void Navigator::replaceAll(QWidget *screen) {
    while (count() > 0) {
        QWidget *old = widget(0);
        removeWidget(old);
        discard(old);
    }
    push(screen);
}

QWidget *Navigator::top() const {
    return count() > 0 ? widget(count() - 1) : nullptr;
}

Navigator *Navigator::of(const QWidget *widget) {
    for (QWidget *w = const_cast<QWidget *>(widget); w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(w))
            return navigator;
    }
    return nullptr;
}

void Navigator::discard(QWidget *screen) {
    // The screen may be the sender of the click that removes it, so it is deleted later; its
    // timers stop now so that no tick runs between its removal and its deletion.
    const auto timers = screen->findChildren<QTimer *>();
    for (QTimer *timer : timers)
        timer->stop();
    screen->hide();
    screen->setParent(nullptr);
    screen->deleteLater();
}
