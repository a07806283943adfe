#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <QHash>

#include <functional>

// Where a connection to the service goes first: straight to it, or through a proxy.
struct ProxyChoice {
    QNetworkProxy proxy{QNetworkProxy::NoProxy}; // set on the socket as it is
    // What named the proxy ("https_proxy", "the system's proxy settings"), for the messages.
    QString source;
    // Set when the setting names a proxy the client cannot use ("socks4://..."): the request
    // then fails with this, rather than going round the proxy.
    QString problem;

    bool isDirect() const { return problem.isEmpty() && proxy.type() == QNetworkProxy::NoProxy; }
    // "127.0.0.1:3128 (https_proxy)": the proxy without its credentials, and what named it.
    QString name() const;
};

// One lookup per connection, for the service's https address.
namespace ProxyLookup {

// Reads one environment variable; empty when unset.
using Variable = std::function<QByteArray(const char *name)>;

// The proxy for `url` from the proxy variables, in curl's order of precedence: https_proxy,
// HTTPS_PROXY, all_proxy, ALL_PROXY, and last http_proxy, which curl leaves out for an https
// address but Qt (and so this client) always honoured. no_proxy, or NO_PROXY when that is unset,
// lets hosts go direct. An empty variable counts as unset.
ProxyChoice fromVariables(const QUrl &url, const Variable &variable);

// Whether a no_proxy list lets `host` go direct. "*" lets every host; otherwise each entry
// (separated by commas or blanks, in any case) lets that host name and every name under it (a
// leading "." or "*." changes nothing), or, for an IP address host, that address or a range of
// them ("10.0.0.0/8", "::1").
bool isExempt(const QString &host, const QByteArray &noProxy);

// A proxy as the variables write it: [scheme://][user[:password]@]host[:port]. "http" (the
// default scheme) gives an HTTP proxy that the connection tunnels through with CONNECT;
// "socks5" a SOCKS5 proxy given the service's address, "socks5h" one given its name. Without a
// port, 1080, as curl takes. Other schemes, and anything without a host, are a problem.
ProxyChoice parseProxyUrl(const QByteArray &value, const QString &source);

// The platform's lookup: the variables above, or on Windows the system's proxy settings
// (Internet Options and WinHTTP, a PAC script included) through Qt, kept a while (ProxyCache).
ProxyChoice forUrl(const QUrl &url);
// A connection to `url` failed on its way (the proxy, the network): the next request looks its
// proxy up again, whatever is kept.
void lookAgain(const QUrl &url);

} // namespace ProxyLookup

// Keeps the lookup's answer for each scheme, host and port for kKeptMs, where the lookup is
// costly: under Wine a PAC script is run again for every call, about 9 ms, as long as the
// request itself (bench/README.md). A change of the settings then counts within kKeptMs, or at
// once after a failure on the way (drop).
class ProxyCache final {
public:
    using LookUp = std::function<ProxyChoice(const QUrl &url)>;
    using Clock = std::function<qint64()>; // milliseconds, never going back

    static constexpr qint64 kKeptMs = 30'000;

    ProxyCache(LookUp lookUp, Clock clock);

    ProxyChoice choiceFor(const QUrl &url);
    void drop(const QUrl &url);

private:
    struct Kept {
        ProxyChoice choice;
        qint64 atMs = 0;
    };
    static QString keyOf(const QUrl &url);

    LookUp m_lookUp;
    Clock m_clock;
    QHash<QString, Kept> m_kept;
};
