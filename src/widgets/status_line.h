#pragma once

#include "app/status_notifier.h"

#include <QFrame>
#include <QPointer>

class AccessibleAlert;
class QLabel;
class QPushButton;

// The strip along the foot of the window that shows what a StatusNotifier says: the newest
// message, coloured by its tone, with a button that puts it away. It never takes the focus by
// itself; Tab reaches its button. Assistive technology finds it as the window's status bar,
// whose text is the message, and hears an error as an alert.
class StatusLine final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusLine)

public:
    static constexpr int kHeight = 34;

    StatusLine(StatusNotifier *notifier, QWidget *parent = nullptr);

    QString message() const;

protected:
    // Enter on the button presses it, as Space does.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showCurrent();

    QPointer<StatusNotifier> m_notifier;
    QLabel *m_text;
    QPushButton *m_dismiss;
    AccessibleAlert *m_alert;
};
