// proxy_lookup: what the proxy lookup that every request makes costs, beside what the socket's
// own lookup cost before (Qt's factory for a raw TCP connection, which Debian's Qt answers
// through libproxy, and Windows' through WinHTTP).
//
//   proxy_lookup [--service URL] [--calls N] [--rounds R]
//
// Prints the first call of each (the one that reads the settings) and the median, minimum and
// maximum of R rounds of N calls, per call. Set the proxy variables (Linux) or the Internet
// Options (Windows) to measure with a proxy configured.

#include "base/protocol/proxy_lookup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkProxyFactory>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
double microseconds(const QElapsedTimer &clock, int calls) {
    return double(clock.nsecsElapsed()) / 1e3 / calls;
}

void measure(const char *what, int calls, int rounds, const std::function<QString()> &lookUp) {
    QElapsedTimer clock;
    clock.start();
    const QString first = lookUp();
    const double firstUs = microseconds(clock, 1);
    QList<double> perCall;
    for (int round = 0; round < rounds; ++round) {
        clock.restart();
        for (int i = 0; i < calls; ++i)
            (void)lookUp();
        perCall << microseconds(clock, calls);
    }
    std::sort(perCall.begin(), perCall.end());
    std::printf("%-34s first %9.1f us   per call: median %7.2f us (min %7.2f, max %7.2f)   -> %s\n",
                what, firstUs, perCall.at(perCall.size() / 2), perCall.constFirst(),
                perCall.constLast(), qPrintable(first));
}
} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption serviceOption("service", "the service's address", "url",
                                           "https://localhost:8443");
    const QCommandLineOption callsOption("calls", "calls per round", "n", "2000");
    const QCommandLineOption roundsOption("rounds", "rounds", "n", "9");
    parser.addOptions({serviceOption, callsOption, roundsOption});
    parser.process(app);
    const QUrl url(parser.value(serviceOption));
    const int calls = std::max(1, parser.value(callsOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    measure("ProxyLookup::forUrl (each request)", calls, rounds, [&url] {
        const ProxyChoice choice = ProxyLookup::forUrl(url);
        return choice.isDirect() ? QStringLiteral("direct")
                                 : (choice.problem.isEmpty() ? choice.name() : choice.problem);
    });
    // What QAbstractSocket asked for each connection when it was given no proxy of its own.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const QNetworkProxyQuery socketQuery(url.host(), url.port(443), QString(),
                                         QNetworkProxyQuery::TcpSocket);
    measure("Qt's lookup for a TCP socket (before)", calls, rounds, [&socketQuery] {
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(socketQuery);
        const QNetworkProxy &proxy = proxies.constFirst();
        return proxy.type() == QNetworkProxy::NoProxy
                   ? QStringLiteral("direct")
                   : QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port());
    });
    return 0;
}
