#include "app/navigator.h"

#include "app/focus.h"
#include "app/retire.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

Navigator::Navigator(QWidget *parent)
    : QStackedWidget(parent) {
    setObjectName(QStringLiteral("navigator"));
}

void Navigator::addRoute(const QString &name, RouteBuilder builder) {
    m_routes.insert(name, std::move(builder));
}

void Navigator::push(QWidget *screen, QWidget *returnFocus) {
    if (QWidget *covered = top()) {
        QWidget *focus = returnFocus;
        if (!focus) {
            QWidget *current = window()->focusWidget();
            focus = current && covered->isAncestorOf(current) ? current : nullptr;
        }
        m_returnFocus.insert(covered, focus);
    }
    setCurrentIndex(addWidget(screen));
    // Only the shown screen takes input: the hidden ones beneath offer nothing to press or
    // type into, to assistive technology either.
    if (QWidget *covered = count() > 1 ? widget(count() - 2) : nullptr)
        covered->setEnabled(false);
    focusTop(Arrival::New);
    emit stackChanged();
}

QWidget *Navigator::build(const QString &name) const {
    const auto it = m_routes.constFind(name);
    return it == m_routes.constEnd() ? nullptr : (*it)();
}

bool Navigator::pushNamed(const QString &name) {
    QWidget *screen = build(name);
    if (screen)
        push(screen);
    return screen;
}

bool Navigator::replaceAllNamed(const QString &name) {
    QWidget *screen = build(name);
    if (screen)
        replaceAll(screen);
    return screen;
}

void Navigator::pop() {
    if (count() <= 1)
        return;
    QWidget *screen = widget(count() - 1);
    removeWidget(screen);
    widget(count() - 1)->setEnabled(true);
    setCurrentIndex(count() - 1);
    discard(screen);
    focusTop(Arrival::Returning);
    emit stackChanged();
}

void Navigator::popToRoot() {
    if (count() <= 1)
        return;
    while (count() > 1) {
        QWidget *screen = widget(count() - 1);
        removeWidget(screen);
        discard(screen);
    }
    widget(0)->setEnabled(true);
    setCurrentIndex(0);
    focusTop(Arrival::Returning);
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

void Navigator::focusTop(Arrival arrival) {
    QWidget *screen = top();
    // While a dialog holds the input, the screens are disabled and take no focus.
    if (!screen || !isEnabled())
        return;
    // A screen shown again gets back the control that opened the screen above it, or the one
    // it had; a new one starts on its first text field, or else on its first control.
    QWidget *target = nullptr;
    if (arrival == Arrival::Returning) {
        target = m_returnFocus.take(screen);
        if (!target || !Focus::isTabStop(target, screen))
            target = screen->focusWidget();
    }
    if (!target || !Focus::isTabStop(target, screen)) {
        const QList<QWidget *> stops = Focus::tabStops(screen);
        const auto field = std::find_if(stops.cbegin(), stops.cend(), [](const QWidget *stop) {
            return qobject_cast<const QLineEdit *>(stop) != nullptr;
        });
        target = field != stops.cend() ? *field : stops.value(0);
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

void Navigator::keyPressEvent(QKeyEvent *event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Buttons outside a QDialog leave Enter alone, and it comes up here.
    if (enter && plain) {
        auto *button = qobject_cast<QAbstractButton *>(window()->focusWidget());
        if (button && isAncestorOf(button) && button->isEnabled() && button->isVisible()) {
            if (!event->isAutoRepeat())
                button->click();
            event->accept();
            return;
        }
    }
    QStackedWidget::keyPressEvent(event);
}

void Navigator::discard(QWidget *screen) {
    m_returnFocus.remove(screen);
    // The screen may be the sender of the click that removes it.
    retireWidget(screen);
}
