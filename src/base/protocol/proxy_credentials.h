#pragma once

#include <QString>

#include <functional>
#include <optional>

class QNetworkProxy;

// The credentials of the proxies that ask for them (407). The user is asked through whatever the
// user interface installs, once per proxy however many connections ask at the same time; what
// the user gives is kept in memory for the session, for that proxy only, and is never stored,
// written or shown.
namespace ProxyCredentials {

struct Question {
    QString proxy;        // "127.0.0.1:3128 (https_proxy)"
    QString user;         // the user name last tried with this proxy, to offer again
    bool refused = false; // the proxy refused the credentials it was given
};
struct Given {
    QString user;
    QString password;
};
// Called once with what the user gave, or with nothing when the user declined.
using Reply = std::function<void(std::optional<Given>)>;
using Asker = std::function<void(const Question &, Reply)>;

// The user interface installs its dialog at start-up; without one nobody is asked, and a
// request that needs credentials fails.
void setAsker(Asker asker);

// Puts the credentials given for this proxy during the session, if any, on `proxy`.
void apply(QNetworkProxy &proxy);

// Whether the user declined to give credentials for this proxy: its requests then fail
// without asking again, until a request made at the user's word (a login) asks.
enum class Ask { UnlessDeclined, Always };

// A request that went through `sent` (with the credentials it carried) met the proxy's demand
// for credentials. `then(true)` once credentials other than those are there (try again);
// `then(false)` when none will come: no asker, declined, or the user said no.
void obtain(const QNetworkProxy &sent, const QString &proxyName, Ask ask,
            std::function<void(bool)> then);

// Forgets everything given and declined (tests, and the start of a session).
void forget();

} // namespace ProxyCredentials
