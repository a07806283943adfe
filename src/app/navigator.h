#pragma once

#include <QHash>
#include <QPointer>
#include <QStackedWidget>

#include <functional>

// The one navigation stack of the window: screens are pushed on top, popped, or all replaced.
// The top screen is the one shown; the others stay alive (and keep refreshing) beneath it,
// disabled, so that nothing reaches them until they are on top again.
class Navigator final : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Navigator)

public:
    using RouteBuilder = std::function<QWidget *()>;

    explicit Navigator(QWidget *parent = nullptr);

    void addRoute(const QString &name, RouteBuilder builder);

    // Shows `screen` above the current one. When the screen closes again, the focus goes back
    // to `returnFocus` (the control that opened it) or else to where it was in the screen
    // beneath.
    void push(QWidget *screen, QWidget *returnFocus = nullptr);
    // Builds the named route anew and pushes it; false for an unknown name.
    bool pushNamed(const QString &name);
    // Removes the top screen; the last screen is never popped.
    void pop();
    // Removes every screen above the first one.
    void popToRoot();
    // Removes every screen and leaves `screen` alone on the stack.
    void replaceAll(QWidget *screen);
    // Builds the named route anew and leaves it alone on the stack; false for an unknown name.
    bool replaceAllNamed(const QString &name);

    QWidget *top() const;
    int depth() const { return count(); }

    // The navigator that holds `widget` (or one of its ancestors), or nullptr.
    static Navigator *of(const QWidget *widget);

signals:
    void stackChanged();

protected:
    // Enter presses the focused button, as Space does.
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The named route built anew, or nullptr for an unknown name.
    QWidget *build(const QString &name) const;
    void discard(QWidget *screen);
    enum class Arrival { New, Returning };
    // Gives the keyboard focus to the top screen: back to the control it last had when it
    // returns, else to its first text field or, without one, its first control.
    void focusTop(Arrival arrival);

    QHash<QString, RouteBuilder> m_routes;
    // For each screen beneath the top one, the control that takes the focus when it is shown
    // again.
    QHash<const QWidget *, QPointer<QWidget>> m_returnFocus;
};
