#pragma once

#include <QHash>
#include <QList>
#include <QString>

// Counts password attempts per key (an account, a client address) over a sliding window. An
// attempt is counted when it starts, so that attempts still being hashed count too; a
// successful one is taken back. Once a key has `limit` attempts in the window, further attempts
// are refused until the oldest of them leaves it.
class LoginThrottle final {
    Q_DISABLE_COPY_MOVE(LoginThrottle)

public:
    struct Rule {
        int limit;
        qint64 windowMs;
    };
    static constexpr Rule kPerAccount{5, 60'000};
    // Several people may share an address; a guesser still gets no more than this a minute.
    static constexpr Rule kPerAddress{20, 60'000};

    LoginThrottle() = default;

    struct Key {
        QString name;
        Rule rule;
    };

    // 0: the attempt may go on and is counted under every key. Otherwise the seconds until it
    // may be tried again, and nothing is counted.
    int begin(const QList<Key> &keys, qint64 nowMs);
    // The attempt begun at `startedMs` under `keys` no longer counts (it was right, or it never
    // ran).
    void takeBack(const QList<Key> &keys, qint64 startedMs);
    // Forgets every attempt under `name` (an account that has just logged in).
    void forget(const QString &name) { m_attempts.remove(name); }

private:
    void prune(qint64 nowMs);

    QHash<QString, QList<qint64>> m_attempts;
    qint64 m_lastPruneMs = 0;
};
