#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class Navigator;

// What the window's status line says: the screens post what the user must know (what failed,
// what succeeded, the connection, the session), and the line shows the newest message.
//
// A newer message takes the place of the one shown. An error stays until what it says no
// longer holds (its topic is cleared, as the connection's is once a request succeeds) or the
// user dismisses it; a shown error that a newer message covers comes back once that one goes.
// A success or a notice is gone once another message replaces it. A change of screen takes
// away everything but the connection's state, which holds whatever the screen.
class StatusNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusNotifier)

public:
    enum class Tone { Notice, Success, Error };
    struct Message {
        QString text;
        Tone tone = Tone::Notice;
        QString topic; // messages of one topic replace each other; empty: a topic of its own
    };

    // The topic of the service's connection state.
    static constexpr QStringView kConnection = u"connection";

    // Follows the connection state that ServiceStatus keeps, and `navigator`'s changes of
    // screen.
    explicit StatusNotifier(Navigator *navigator, QObject *parent = nullptr);

    void post(const Message &message);
    // Takes away the message of `topic`, if there is one.
    void clear(const QString &topic);
    // The user puts the shown message away.
    void dismiss();

    std::optional<Message> current() const;

    // The notifier of the window that holds `widget`, or nullptr (a screen shown alone).
    static StatusNotifier *of(const QWidget *widget);
    // Posts through the notifier of `widget`'s window, where there is one.
    static void tell(const QWidget *widget, const QString &text, Tone tone,
                     const QString &topic = {});

    // What the line says while the service cannot be reached.
    static QString connectionLostText();

signals:
    void changed();

private:
    void followConnection(bool reachable);
    void screenChanged();

    // Oldest first; the last is shown.
    QList<Message> m_messages;
};
