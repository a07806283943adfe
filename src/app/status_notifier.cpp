#include "app/status_notifier.h"

#include "app/navigator.h"
#include "base/protocol/service_status.h"

#include <QWidget>

StatusNotifier::StatusNotifier(Navigator *navigator, QObject *parent)
    : QObject(parent) {
    setObjectName(QStringLiteral("statusNotifier"));
    connect(&ServiceStatus::instance(), &ServiceStatus::reachabilityChanged, this,
            &StatusNotifier::followConnection);
    if (navigator)
        connect(navigator, &Navigator::stackChanged, this, &StatusNotifier::screenChanged);
    if (!ServiceStatus::instance().isReachable())
        followConnection(false);
}

QString StatusNotifier::connectionLostText() {
    const std::optional<QDateTime> since = ServiceStatus::instance().unreachableSince();
    QString text = QStringLiteral("No se pudo conectar con el servicio");
    if (since)
        text += QStringLiteral(" · sin conexión desde las ") +
                since->toString(QStringLiteral("HH:mm:ss"));
    return text;
}

void StatusNotifier::followConnection(bool reachable) {
    if (reachable)
        clear(kConnection.toString());
    else
        post({connectionLostText(), Tone::Error, kConnection.toString()});
}

void StatusNotifier::post(const Message &message) {
    // What it replaces: its own topic's message, and whatever is not an error.
    m_messages.removeIf([&message](const Message &old) {
        return old.tone != Tone::Error || (!message.topic.isEmpty() && old.topic == message.topic);
    });
    m_messages.append(message);
    emit changed();
}

void StatusNotifier::clear(const QString &topic) {
    if (m_messages.removeIf([&topic](const Message &old) { return old.topic == topic; }) > 0)
        emit changed();
}

void StatusNotifier::dismiss() {
    if (m_messages.isEmpty())
        return;
    m_messages.removeLast();
    emit changed();
}

void StatusNotifier::screenChanged() {
    const auto others = [](const Message &old) { return old.topic != kConnection; };
    if (m_messages.removeIf(others) > 0)
        emit changed();
}

std::optional<StatusNotifier::Message> StatusNotifier::current() const {
    if (m_messages.isEmpty())
        return std::nullopt;
    return m_messages.last();
}

StatusNotifier *StatusNotifier::of(const QWidget *widget) {
    if (!widget)
        return nullptr;
    return widget->window()->findChild<StatusNotifier *>(QStringLiteral("statusNotifier"),
                                                         Qt::FindDirectChildrenOnly);
}

void StatusNotifier::tell(const QWidget *widget, const QString &text, Tone tone,
                          const QString &topic) {
    if (StatusNotifier *notifier = of(widget))
        notifier->post({text, tone, topic});
}
