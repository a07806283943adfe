#include "base/protocol/tls_sessions.h"

#include "base/settings.h"

#include <QDeadlineTimer>
#include <QHash>

#include <chrono>

namespace {
// A server that states no lifetime gets this one; none is kept longer than a day.
constexpr std::chrono::seconds kDefaultLifetime{3600};
constexpr int kLongestLifetimeS = 24 * 3600;
// Hosts and ports remembered at once; the client talks to one service, tests to a few.
constexpr qsizetype kMaxOrigins = 16;

struct Ticket {
    QByteArray session;
    QDeadlineTimer expires;
};

struct State {
    int trust = -1;
    QSslConfiguration base;
    QHash<QString, Ticket> tickets;
};

// The configuration is built once per set of trusted CAs, and the tickets earned under an
// earlier set go with it.
State &current() {
    static State state;
    if (state.trust != trustGeneration()) {
        state.trust = trustGeneration();
        state.base = QSslConfiguration::defaultConfiguration();
        // Qt hands a connection's session out only when told it may persist.
        state.base.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
        state.tickets.clear();
    }
    return state;
}

QString originOf(const QUrl &url) {
    return url.scheme().toLower() + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower() +
           QLatin1Char(':') + QString::number(url.port(443));
}

// The live ticket for `url`, or nullptr; an expired one is forgotten.
const Ticket *liveTicket(State &state, const QUrl &url) {
    const auto found = state.tickets.find(originOf(url));
    if (found == state.tickets.end())
        return nullptr;
    if (found->expires.hasExpired()) {
        state.tickets.erase(found);
        return nullptr;
    }
    return &found.value();
}
} // namespace

namespace TlsSessions {

QSslConfiguration configurationFor(const QUrl &url) {
    State &state = current();
    const Ticket *ticket = liveTicket(state, url);
    if (!ticket)
        return state.base;
    QSslConfiguration configuration = state.base;
    configuration.setSessionTicket(ticket->session);
    return configuration;
}

void keepTicket(const QUrl &url, int trust, const QSslConfiguration &connection) {
    const QByteArray session = connection.sessionTicket();
    State &state = current();
    if (session.isEmpty() || trust != state.trust)
        return;
    const QString origin = originOf(url);
    if (state.tickets.size() >= kMaxOrigins && !state.tickets.contains(origin))
        state.tickets.clear();
    const int hint = connection.sessionTicketLifeTimeHint();
    const std::chrono::seconds lifetime =
        hint > 0 ? std::chrono::seconds(qMin(hint, kLongestLifetimeS)) : kDefaultLifetime;
    state.tickets.insert(origin, Ticket{session, QDeadlineTimer(lifetime)});
}

QByteArray ticketFor(const QUrl &url) {
    const Ticket *ticket = liveTicket(current(), url);
    return ticket ? ticket->session : QByteArray();
}

} // namespace TlsSessions
