#include "base/log_secrets.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <utility>

namespace LogSecrets {
namespace {
struct Registry {
    QMutex mutex;
    QHash<QString, int> held; // secret → how many holds
};

Registry &registry() {
    static Registry instance;
    return instance;
}

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

void hideSecret(QString &line, const QString &secret) {
    const bool standsApartOnly = secret.size() < kShortSecret;
    qsizetype from = 0;
    while ((from = line.indexOf(secret, from)) >= 0) {
        const qsizetype end = from + secret.size();
        const bool apart = (from == 0 || !isWordCharacter(line.at(from - 1))) &&
                           (end == line.size() || !isWordCharacter(line.at(end)));
        if (standsApartOnly && !apart) {
            from = end;
            continue;
        }
        line.replace(from, secret.size(), kHidden.toString());
        from += kHidden.size();
    }
}

// A key named for a secret, as JSON writes it or as the console prints an object ("key: value"),
// and its value: quoted, or up to the next separator.
const QRegularExpression &secretKeyValue() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((\b(?:x-access-token|access_token|token|password|passwd|contraseña|)"
                       R"(secret)\b"?\s*[:=]\s*)(?!\[oculto\])("(?:[^"\\]|\\.)*"|[^\s,;}\]"]+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}
} // namespace

Hold::Hold(const QString &secret)
    : m_secret(secret) {
    if (m_secret.isEmpty())
        return;
    Registry &r = registry();
    const QMutexLocker lock(&r.mutex);
    ++r.held[m_secret];
}

Hold::~Hold() {
    release();
}

Hold::Hold(Hold &&other) noexcept
    : m_secret(std::exchange(other.m_secret, QString())) {}

Hold &Hold::operator=(Hold &&other) noexcept {
    if (this != &other) {
        release();
        m_secret = std::exchange(other.m_secret, QString());
    }
    return *this;
}

void Hold::release() {
    if (m_secret.isEmpty())
        return;
    Registry &r = registry();
    const QMutexLocker lock(&r.mutex);
    if (const auto it = r.held.find(m_secret); it != r.held.end() && --*it <= 0)
        r.held.erase(it);
    m_secret.clear();
}

QString scrubbed(QString line) {
    {
        Registry &r = registry();
        const QMutexLocker lock(&r.mutex);
        // The longest first: a secret that holds a shorter one is hidden whole.
        QStringList secrets = r.held.keys();
        std::sort(secrets.begin(), secrets.end(),
                  [](const QString &a, const QString &b) { return a.size() > b.size(); });
        for (const QString &secret : std::as_const(secrets))
            hideSecret(line, secret);
    }
    const QRegularExpression &pattern = secretKeyValue();
    QString result;
    qsizetype last = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(line);
    if (!matches.hasNext())
        return line;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const bool quoted = match.capturedView(2).startsWith(u'"');
        result += QStringView(line).mid(last, match.capturedStart(2) - last);
        result += quoted ? u'"' + kHidden.toString() + u'"' : kHidden.toString();
        last = match.capturedEnd(2);
    }
    result += QStringView(line).mid(last);
    return result;
}

int heldCount() {
    Registry &r = registry();
    const QMutexLocker lock(&r.mutex);
    return int(r.held.size());
}

} // namespace LogSecrets
