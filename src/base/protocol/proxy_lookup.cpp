/*
 * Decides whether a connection to an address goes straight or through a proxy, and carries an
 * unusable setting along as a problem text instead of falling back to a direct connection. On
 * Windows the answer comes from the system's settings through one cache for the process. Elsewhere
 * the variables are read, the exemption list first, and the first proxy variable set is parsed.
 * The cache takes no lock, so calls that reach it must not overlap.
 */
#include "base/protocol/proxy_lookup.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxyFactory>
#include <QRegularExpression>

#include <utility>

QString ProxyChoice::name() const {
    QString host = proxy.hostName();
    // An IPv6 host has colons of its own, and the brackets keep the port apart: ::1 with port 3128
    // reads [::1]:3128.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString where = QStringLiteral("%1:%2").arg(host).arg(proxy.port());
    return source.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(where, source);
}

namespace ProxyLookup {
namespace {
// Host names compare without case and without the dot that may end a fully qualified one.
QString normalHost(QString host) {
    host = host.toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

bool entryExempts(const QString &host, const QHostAddress &address, QString entry) {
    if (!address.isNull()) {
        if (entry.contains(QLatin1Char('/'))) {
            // A malformed range parses to a null address and exempts nothing.
            const QPair<QHostAddress, int> range = QHostAddress::parseSubnet(entry);
            return !range.first.isNull() && address.isInSubnet(range);
        }
        const QHostAddress other(normalHost(entry));
        return !other.isNull() && other.isEqual(address, QHostAddress::TolerantConversion);
    }
    // "*.example.com" loses its star here and its dot in the next step, leaving "example.com".
    if (entry.startsWith(QLatin1String("*.")))
        entry.remove(0, 1);
    if (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    entry = normalHost(entry);
    // The dot put before the entry keeps "example.com" from matching "badexample.com". An entry of
    // dots alone ends up empty and must match nothing.
    return !entry.isEmpty() &&
           (host == entry || host.endsWith(QLatin1Char('.') + entry, Qt::CaseSensitive));
}

QByteArray firstSet(const Variable &variable, std::initializer_list<const char *> names,
                    QString &source) {
    // `source` is written only on a hit, so after a miss it still holds what the caller had in it.
    for (const char *name : names) {
        const QByteArray value = variable(name).trimmed();
        if (!value.isEmpty()) {
            source = QString::fromLatin1(name);
            return value;
        }
    }
    return {};
}
} // namespace

bool isExempt(const QString &host, const QByteArray &noProxy) {
    const QString list = QString::fromUtf8(noProxy).trimmed();
    if (list == QLatin1String("*"))
        return true;
    const QString name = normalHost(host);
    // A host name gives a null address, which is what selects the comparison by name.
    const QHostAddress address(name);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries = list.split(separators, Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (entry == QLatin1String("*") || entryExempts(name, address, entry))
            return true;
    }
    return false;
}

ProxyChoice parseProxyUrl(const QByteArray &value, const QString &source) {
    ProxyChoice choice;
    choice.source = source;
    QString text = QString::fromLocal8Bit(value.trimmed());
    // Without a scheme in front, QUrl would take the host in "proxy.lan:3128" for the scheme.
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("http://"));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // NoProxy does not mean a direct connection here: the problem text makes isDirect() false.
    const auto unusable = [&choice](const QString &why) {
        choice.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        choice.problem = why;
        return choice;
    };
    if (!url.isValid() || url.host().isEmpty())
        return unusable(
            QStringLiteral("%1 no nombra un proxy que el cliente entienda").arg(source));
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    bool namesGoThrough = true;
    if (scheme == QLatin1String("socks5")) {
        type = QNetworkProxy::Socks5Proxy;
        namesGoThrough = false; // curl's socks5:// resolves the name itself; socks5h:// does not
    } else if (scheme == QLatin1String("socks5h")) {
        type = QNetworkProxy::Socks5Proxy;
    } else if (scheme != QLatin1String("http")) {
        return unusable(
            QStringLiteral("%1 nombra un proxy %2://, que el cliente no sabe usar (sí http://, "
                           "socks5:// y socks5h://)")
                .arg(source, scheme));
    }
    // User and password are percent-decoded, so "p%40ss" gives "p@ss"; a literal "@" or ":" in
    // them has to be written encoded.
    choice.proxy =
        QNetworkProxy(type, url.host(), quint16(url.port(1080)), url.userName(QUrl::FullyDecoded),
                      url.password(QUrl::FullyDecoded));
    // Without this capability Qt resolves the name locally and hands the proxy an address.
    if (!namesGoThrough)
        choice.proxy.setCapabilities(choice.proxy.capabilities() &
                                     ~QNetworkProxy::HostNameLookupCapability);
    return choice;
}

ProxyChoice fromVariables(const QUrl &url, const Variable &variable) {
    QString source;
    const QByteArray noProxy = firstSet(variable, {"no_proxy", "NO_PROXY"}, source);
    // The direct choice keeps the name of the exemption variable as its source.
    if (!noProxy.isEmpty() && isExempt(url.host(), noProxy))
        return ProxyChoice{QNetworkProxy(QNetworkProxy::NoProxy), source, {}};
    // The https address's own variable first; HTTP_PROXY is never read (curl's rule, since a
    // web server's CGI sets it from a request's "Proxy:" header).
    const QByteArray value = firstSet(
        variable, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}, source);
    if (value.isEmpty())
        return {};
    return parseProxyUrl(value, source);
}

#ifdef Q_OS_WIN
namespace {
// WinHTTP's view of the Internet Options (a PAC script or WPAD included), through Qt. Qt
// sends loopback addresses direct whatever the settings say.
ProxyChoice systemChoice(const QUrl &url) {
    const QString source = QStringLiteral("the system's proxy settings");
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // The list is in order of preference and the first entry that suits https decides, so a direct
    // entry ahead of a proxy ends the search. Each entry is a copy, since its type may be changed
    // below.
    for (QNetworkProxy proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::HttpCachingProxy:
            // An entry Qt took for plain HTTP only; for an https address it is a CONNECT proxy.
            proxy.setType(QNetworkProxy::HttpProxy);
            [[fallthrough]];
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy:
            return ProxyChoice{proxy, source, {}};
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return {};
        case QNetworkProxy::FtpCachingProxy:
            break; // not for https
        }
    }
    return {};
}

ProxyCache &systemCache() {
    // The clock starts at its first reading and is monotonic, so setting the system time neither
    // prolongs nor shortens what is kept.
    static ProxyCache cache(systemChoice, [] {
        static QElapsedTimer clock;
        if (!clock.isValid())
            clock.start();
        return clock.elapsed();
    });
    return cache;
}
} // namespace
#endif

ProxyChoice forUrl(const QUrl &url) {
#ifdef Q_OS_WIN
    return systemCache().choiceFor(url);
#else
    // Read anew each time: it costs about a microsecond.
    return fromVariables(url, [](const char *name) { return qgetenv(name); });
#endif
}

void lookAgain(const QUrl &url) {
#ifdef Q_OS_WIN
    systemCache().drop(url);
#else
    // Nothing is kept here, as forUrl reads the variables on every call.
    Q_UNUSED(url);
#endif
}

} // namespace ProxyLookup

ProxyCache::ProxyCache(LookUp lookUp, Clock clock)
    : m_lookUp(std::move(lookUp))
    , m_clock(std::move(clock)) {}

// The path is left out, so one answer serves every path of a host. An address without a port gets
// -1, which keeps it apart from the same address with 443 written out.
QString ProxyCache::keyOf(const QUrl &url) {
    return url.scheme() + QLatin1Char(' ') + url.host().toLower() + QLatin1Char(' ') +
           QString::number(url.port(-1));
}

ProxyChoice ProxyCache::choiceFor(const QUrl &url) {
    const QString key = keyOf(url);
    // Taken before the lookup, so the time a slow lookup needs counts towards the age of its
    // answer.
    const qint64 now = m_clock();
    // An answer kept at 1000 ms serves until 30999 and is looked up again from 31000. A hit does
    // not renew the age, so a steady stream of requests still notices changed settings.
    if (const auto it = m_kept.constFind(key); it != m_kept.constEnd() && now - it->atMs < kKeptMs)
        return it->choice;
    ProxyChoice choice = m_lookUp(url);
    m_kept.insert(key, Kept{choice, now});
    return choice;
}

void ProxyCache::drop(const QUrl &url) {
    m_kept.remove(keyOf(url));
}
