#include "base/protocol/proxy_lookup.h"

#include <QHash>
#include <QTest>

// The proxy variables as curl reads them, without a network: which variable wins, what
// no_proxy lets go direct, and how a proxy's address is read.
class TestProxyLookup : public QObject {
    Q_OBJECT

private slots:
    void precedence_data();
    void precedence();
    void noProxy_data();
    void noProxy();
    void proxyAddress_data();
    void proxyAddress();
    void cacheKeepsEachAddressAWhile();
};

namespace {
using Variables = QHash<QByteArray, QByteArray>;

ProxyChoice lookUp(const QString &url, const Variables &variables) {
    return ProxyLookup::fromVariables(
        QUrl(url), [&variables](const char *name) { return variables.value(QByteArray(name)); });
}
} // namespace

Q_DECLARE_METATYPE(Variables)

void TestProxyLookup::precedence_data() {
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("proxy");  // host:port; empty: direct
    QTest::addColumn<QString>("source"); // the variable that named it

    const QByteArray a = "http://a.example:1", b = "http://b.example:2", c = "http://c.example:3",
                     d = "http://d.example:4", e = "http://e.example:5";
    QTest::newRow("none: direct") << Variables{} << QString() << QString();
    QTest::newRow("https_proxy alone") << Variables{{"https_proxy", a}} << "a.example:1"
                                       << "https_proxy";
    QTest::newRow("HTTPS_PROXY alone") << Variables{{"HTTPS_PROXY", a}} << "a.example:1"
                                       << "HTTPS_PROXY";
    QTest::newRow("all_proxy alone") << Variables{{"all_proxy", a}} << "a.example:1"
                                     << "all_proxy";
    QTest::newRow("ALL_PROXY alone") << Variables{{"ALL_PROXY", a}} << "a.example:1"
                                     << "ALL_PROXY";
    QTest::newRow("http_proxy alone, as Qt took it")
        << Variables{{"http_proxy", a}} << "a.example:1"
        << "http_proxy";
    QTest::newRow("HTTP_PROXY is never read")
        << Variables{{"HTTP_PROXY", a}} << QString() << QString();
    const Variables all{{"https_proxy", a},
                        {"HTTPS_PROXY", b},
                        {"all_proxy", c},
                        {"ALL_PROXY", d},
                        {"http_proxy", e}};
    QTest::newRow("lower-case https first") << all << "a.example:1"
                                            << "https_proxy";
    Variables rest = all;
    rest.remove("https_proxy");
    QTest::newRow("then upper-case") << rest << "b.example:2"
                                     << "HTTPS_PROXY";
    rest.remove("HTTPS_PROXY");
    QTest::newRow("then all_proxy") << rest << "c.example:3"
                                    << "all_proxy";
    rest.remove("all_proxy");
    QTest::newRow("then ALL_PROXY") << rest << "d.example:4"
                                    << "ALL_PROXY";
    QTest::newRow("an empty variable is unset")
        << Variables{{"https_proxy", ""}, {"ALL_PROXY", d}} << "d.example:4"
        << "ALL_PROXY";
    QTest::newRow("no_proxy lets the host go direct")
        << Variables{{"https_proxy", a}, {"no_proxy", "service.example"}} << QString()
        << "no_proxy";
    QTest::newRow("NO_PROXY when no_proxy is unset")
        << Variables{{"https_proxy", a}, {"NO_PROXY", "service.example"}} << QString()
        << "NO_PROXY";
    QTest::newRow("no_proxy is read before NO_PROXY") << Variables{{"https_proxy", a},
                                                                   {"no_proxy", "other.example"},
                                                                   {"NO_PROXY", "service.example"}}
                                                      << "a.example:1"
                                                      << "https_proxy";
}

void TestProxyLookup::precedence() {
    QFETCH(Variables, variables);
    QFETCH(QString, proxy);
    QFETCH(QString, source);

    const ProxyChoice choice =
        lookUp(QStringLiteral("https://service.example:8443/api"), variables);
    QVERIFY(choice.problem.isEmpty());
    QCOMPARE(choice.source, source);
    if (proxy.isEmpty()) {
        QVERIFY(choice.isDirect());
        return;
    }
    QCOMPARE(choice.proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(QStringLiteral("%1:%2").arg(choice.proxy.hostName()).arg(choice.proxy.port()), proxy);
}

void TestProxyLookup::noProxy_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("exempt");

    QTest::newRow("star") << "service.example" << QByteArray("*") << true;
    QTest::newRow("the host") << "service.example" << QByteArray("service.example") << true;
    QTest::newRow("any case") << "Service.Example" << QByteArray("SERVICE.example") << true;
    QTest::newRow("a name under it")
        << "api.service.example" << QByteArray("service.example") << true;
    QTest::newRow("a leading dot")
        << "api.service.example" << QByteArray(".service.example") << true;
    QTest::newRow("a leading dot, the name itself")
        << "service.example" << QByteArray(".service.example") << true;
    QTest::newRow("a leading star-dot")
        << "api.service.example" << QByteArray("*.service.example") << true;
    QTest::newRow("only at a dot") << "myservice.example" << QByteArray("service.example") << false;
    QTest::newRow("a longer name is not under a shorter host")
        << "example" << QByteArray("service.example") << false;
    QTest::newRow("in a list, with blanks")
        << "service.example" << QByteArray(" localhost , 10.0.0.0/8  service.example") << true;
    QTest::newRow("not in the list") << "service.example" << QByteArray("localhost,.corp") << false;
    QTest::newRow("a fully qualified name's dot")
        << "service.example." << QByteArray("service.example") << true;
    QTest::newRow("an address") << "127.0.0.1" << QByteArray("127.0.0.1") << true;
    QTest::newRow("an address in a range") << "10.1.2.3" << QByteArray("10.0.0.0/8") << true;
    QTest::newRow("an address outside the range")
        << "11.1.2.3" << QByteArray("10.0.0.0/8") << false;
    QTest::newRow("IPv6 loopback") << "::1" << QByteArray("::1") << true;
    QTest::newRow("IPv6 in brackets") << "[::1]" << QByteArray("::1") << true;
    QTest::newRow("a name entry does not match an address")
        << "127.0.0.1" << QByteArray("localhost") << false;
    QTest::newRow("an empty list") << "service.example" << QByteArray(" , ") << false;
}

void TestProxyLookup::noProxy() {
    QFETCH(QString, host);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, exempt);
    QCOMPARE(ProxyLookup::isExempt(host, noProxy), exempt);
}

void TestProxyLookup::proxyAddress_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("namesGoThrough");

    const int http = QNetworkProxy::HttpProxy;
    const int socks = QNetworkProxy::Socks5Proxy;
    QTest::newRow("scheme, host and port")
        << QByteArray("http://proxy.corp:3128") << true << http << "proxy.corp" << 3128 << ""
        << "" << true;
    QTest::newRow("no scheme is http")
        << QByteArray("proxy.corp:8080") << true << http << "proxy.corp" << 8080 << ""
        << "" << true;
    QTest::newRow("no port is 1080, as curl takes")
        << QByteArray("http://proxy.corp") << true << http << "proxy.corp" << 1080 << ""
        << "" << true;
    QTest::newRow("credentials, percent-encoded")
        << QByteArray("http://ana%40corp:p%3Ass%20w@127.0.0.1:3128/") << true << http << "127.0.0.1"
        << 3128 << "ana@corp"
        << "p:ss w" << true;
    QTest::newRow("scheme in capitals")
        << QByteArray("HTTP://proxy.corp:3128") << true << http << "proxy.corp" << 3128 << ""
        << "" << true;
    QTest::newRow("IPv6") << QByteArray("http://[::1]:3128") << true << http << "::1" << 3128 << ""
                          << "" << true;
    QTest::newRow("socks5 resolves the name here")
        << QByteArray("socks5://127.0.0.1:1080") << true << socks << "127.0.0.1" << 1080 << ""
        << "" << false;
    QTest::newRow("socks5h lets the proxy resolve it")
        << QByteArray("socks5h://127.0.0.1:1080") << true << socks << "127.0.0.1" << 1080 << ""
        << "" << true;
    QTest::newRow("socks4 is not spoken")
        << QByteArray("socks4://127.0.0.1:1080") << false << 0 << "" << 0 << ""
        << "" << false;
    QTest::newRow("TLS to the proxy is not spoken")
        << QByteArray("https://proxy.corp:443") << false << 0 << "" << 0 << ""
        << "" << false;
    QTest::newRow("no host") << QByteArray("http://:3128") << false << 0 << "" << 0 << ""
                             << "" << false;
    QTest::newRow("a port that is no number")
        << QByteArray("http://proxy.corp:80x") << false << 0 << "" << 0 << ""
        << "" << false;
}

void TestProxyLookup::proxyAddress() {
    QFETCH(QByteArray, value);
    QFETCH(bool, usable);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, namesGoThrough);

    const ProxyChoice choice =
        lookUp(QStringLiteral("https://service.example"), Variables{{"https_proxy", value}});
    QCOMPARE(choice.source, QStringLiteral("https_proxy"));
    if (!usable) {
        // A proxy that cannot be used is a failure, never a way round it.
        QVERIFY(!choice.problem.isEmpty());
        QVERIFY(!choice.isDirect());
        QVERIFY2(choice.problem.startsWith(QStringLiteral("https_proxy ")),
                 qPrintable(choice.problem));
        return;
    }
    QVERIFY2(choice.problem.isEmpty(), qPrintable(choice.problem));
    QCOMPARE(int(choice.proxy.type()), type);
    QCOMPARE(choice.proxy.hostName(), host);
    QCOMPARE(int(choice.proxy.port()), port);
    QCOMPARE(choice.proxy.user(), user);
    QCOMPARE(choice.proxy.password(), password);
    QCOMPARE(bool(choice.proxy.capabilities() & QNetworkProxy::HostNameLookupCapability),
             namesGoThrough);
    // The name says where, never with what credentials.
    QVERIFY(!choice.name().contains(QStringLiteral("p:ss")));
}

// Where the lookup is costly (a PAC script under Wine), its answer is kept per scheme, host and
// port for a while, and looked up again after that, or at once after a failure on the way.
void TestProxyLookup::cacheKeepsEachAddressAWhile() {
    qint64 now = 1000;
    QStringList asked;
    QString proxyHost = QStringLiteral("a.example");
    ProxyCache cache(
        [&](const QUrl &url) {
            asked << url.authority();
            return ProxyChoice{QNetworkProxy(QNetworkProxy::HttpProxy, proxyHost, 3128), {}, {}};
        },
        [&now] { return now; });
    const QUrl service(QStringLiteral("https://service.example:8443/api/login"));
    const auto hostFor = [&cache](const QUrl &url) {
        return cache.choiceFor(url).proxy.hostName();
    };

    QCOMPARE(hostFor(service), QStringLiteral("a.example"));
    proxyHost = QStringLiteral("b.example"); // the settings change
    now += ProxyCache::kKeptMs - 1;
    QCOMPARE(hostFor(QUrl(QStringLiteral("https://service.example:8443/get_data"))),
             QStringLiteral("a.example")); // another path, the same connection's address
    QCOMPARE(asked.size(), 1);
    QCOMPARE(hostFor(QUrl(QStringLiteral("https://service.example:9443/"))),
             QStringLiteral("b.example")); // another port is another address
    QCOMPARE(hostFor(QUrl(QStringLiteral("https://other.example:8443/"))),
             QStringLiteral("b.example"));
    now += 1;
    QCOMPARE(hostFor(service), QStringLiteral("b.example")); // kept no longer
    QCOMPARE(asked.size(), 4);

    proxyHost = QStringLiteral("c.example");
    cache.drop(service);
    QCOMPARE(hostFor(service), QStringLiteral("c.example"));
    QCOMPARE(hostFor(service), QStringLiteral("c.example"));
    QCOMPARE(asked.size(), 5);
}

QTEST_GUILESS_MAIN(TestProxyLookup)
#include "tst_proxy_lookup.moc"
