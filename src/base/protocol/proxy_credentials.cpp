#include "base/protocol/proxy_credentials.h"

#include <QHash>
#include <QList>
#include <QNetworkProxy>

#include <utility>

namespace ProxyCredentials {
namespace {
// What is known of one proxy. Only ever touched on the GUI thread.
struct Entry {
    std::optional<Given> given;
    QString lastUser;
    bool declined = false;
    quint64 asking = 0; // the question open for it, 0 when none
    QList<std::function<void(bool)>> waiting;
};

QHash<QString, Entry> &entries() {
    static QHash<QString, Entry> known;
    return known;
}

Asker &installedAsker() {
    static Asker asker;
    return asker;
}

QString keyOf(const QNetworkProxy &proxy) {
    return proxy.hostName().toLower() + QLatin1Char(':') + QString::number(proxy.port());
}

void answer(const QString &key, quint64 question, std::optional<Given> given) {
    const auto it = entries().find(key);
    if (it == entries().end() || it->asking != question)
        return; // answered already, or forgotten meanwhile
    it->asking = 0;
    it->declined = !given;
    if (given)
        it->lastUser = given->user;
    it->given = std::move(given);
    const bool got = it->given.has_value();
    // The waiting requests may ask again at once, which may change the table: take them first.
    const QList<std::function<void(bool)>> waiting = std::exchange(it->waiting, {});
    for (const std::function<void(bool)> &then : waiting)
        then(got);
}
} // namespace

void setAsker(Asker asker) {
    installedAsker() = std::move(asker);
}

void apply(QNetworkProxy &proxy) {
    const auto it = entries().constFind(keyOf(proxy));
    if (it == entries().constEnd() || !it->given)
        return;
    proxy.setUser(it->given->user);
    proxy.setPassword(it->given->password);
}

void obtain(const QNetworkProxy &sent, const QString &proxyName, Ask ask,
            std::function<void(bool)> then) {
    static quint64 questions = 0;
    const QString key = keyOf(sent);
    Entry &entry = entries()[key];
    // Another request's question was answered while this one was on its way.
    if (entry.given &&
        (entry.given->user != sent.user() || entry.given->password != sent.password()))
        return then(true);
    if (entry.asking) {
        entry.waiting.append(std::move(then));
        return;
    }
    if (!installedAsker() || (entry.declined && ask == Ask::UnlessDeclined))
        return then(false);

    const bool refused = !sent.user().isEmpty() || !sent.password().isEmpty();
    entry.given.reset(); // refused credentials are not sent again
    entry.asking = ++questions;
    entry.waiting.append(std::move(then));
    const Question question{proxyName, refused ? sent.user() : entry.lastUser, refused};
    const quint64 asked = entry.asking;
    installedAsker()(question, [key, asked](std::optional<Given> given) {
        answer(key, asked, std::move(given));
    });
}

void forget() {
    entries().clear();
}

} // namespace ProxyCredentials
