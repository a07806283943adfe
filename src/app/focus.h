#pragma once

#include <QList>
#include <QWidget>

// The keyboard's Tab stops, judged as Qt's own Tab handling judges them.
namespace Focus {

// Whether Tab can land on `widget` inside `root`: it takes Tab focus, passes it to no proxy, and
// is shown and enabled.
inline bool isTabStop(const QWidget *widget, const QWidget *root) {
    return root->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) &&
           !widget->focusProxy() && widget->isVisibleTo(root) && widget->isEnabled();
}

// The Tab stops inside `root`, in focus-chain order.
inline QList<QWidget *> tabStops(QWidget *root) {
    QList<QWidget *> stops;
    for (QWidget *widget = root->nextInFocusChain(); widget && widget != root;
         widget = widget->nextInFocusChain()) {
        if (isTabStop(widget, root))
            stops.append(widget);
    }
    return stops;
}

} // namespace Focus
