#pragma once

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QPointer>

// The focus and show events that widgets receive while it lives, in order: what makes Qt tell
// assistive technology that the focus moved or that something appeared.
class WidgetEvents final : public QObject {
public:
    struct Event {
        QPointer<QObject> receiver;
        QEvent::Type type;
    };

    WidgetEvents() { qApp->installEventFilter(this); }
    ~WidgetEvents() override { qApp->removeEventFilter(this); }

    void clear() { m_events.clear(); }
    const QList<Event> &all() const { return m_events; }

    // The events of `type`, received by `receiver` when one is given.
    QList<Event> of(QEvent::Type type, const QObject *receiver = nullptr) const {
        QList<Event> found;
        for (const Event &event : m_events) {
            if (event.type == type && (!receiver || event.receiver == receiver))
                found.append(event);
        }
        return found;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if ((event->type() == QEvent::FocusIn || event->type() == QEvent::Show) &&
            watched->isWidgetType())
            m_events.append({watched, event->type()});
        return false;
    }

private:
    QList<Event> m_events;
};
