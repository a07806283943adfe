#pragma once

#include <QTimer>
#include <QWidget>

// Takes a widget out of the window for good: its timers stop now, so that no tick runs between
// its removal and its deletion; it is hidden and unparented at once, so that what it opened on
// the window (a dialog) closes with it; and it is deleted later, since it may be the sender of
// what is running.
inline void retireWidget(QWidget *widget) {
    const auto timers = widget->findChildren<QTimer *>();
    for (QTimer *timer : timers)
        timer->stop();
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}
