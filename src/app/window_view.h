#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

// Whether a top-level window shows anything at all: not while it is minimised, nor while the
// system says that none of it can be seen (unexposed, or on X11 wholly covered by other windows).
// What is drawn or polled only for the user's eyes waits while it does not; `changed` says when
// that turns. Where the system tells nothing (a covered window on Windows), the window counts as
// showing.
class WindowView final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowView)

public:
    // The view of `widget`'s top-level window, made at the first asking and owned by that window.
    static WindowView *of(QWidget *widget);

    bool showsAnything() const;

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowView(QWidget *top);
    void watchHandle();
    void update();
    void setObscured(bool obscured);

    QWidget *m_top;
    QPointer<QWindow> m_handle;
    bool m_wasExposed = false;
    bool m_unexposed = false; // the system took the window's exposure away
    bool m_obscured = false;  // X11: wholly covered
    bool m_shows = true;
};
