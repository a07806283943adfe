#pragma once

#include <QHash>
#include <QStackedWidget>

#include <functional>

// The one navigation stack of the window: screens are pushed on top, popped, or all replaced.
// The top screen is the one shown; the others stay alive (and keep refreshing) beneath it.
class Navigator final : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Navigator)

public:
    using RouteBuilder = std::function<QWidget *()>;

    explicit Navigator(QWidget *parent = nullptr);

    void addRoute(const QString &name, RouteBuilder builder);

    void push(QWidget *screen);
    // Builds the named route anew and pushes it; false for an unknown name.
    bool pushNamed(const QString &name);
    // Removes the top screen; the last screen is never popped.
    void pop();
    // Removes every screen and leaves `screen` alone on the stack.
    void replaceAll(QWidget *screen);

    QWidget *top() const;
    int depth() const { return count(); }

    // The navigator that holds `widget` (or one of its ancestors), or nullptr.
    static Navigator *of(const QWidget *widget);

signals:
    void stackChanged();

private:
    void discard(QWidget *screen);
    enum class Arrival { New, Returning };
    // Gives the keyboard focus to the top screen: back to the control it last had when it
    // returns, else to its first text field or, without one, its first control.
    void focusTop(Arrival arrival);

    QHash<QString, RouteBuilder> m_routes;
};
