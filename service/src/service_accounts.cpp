#include "service_api.h"

#include "credentials.h"
#include "password_page.h"
#include "service_routes.h"
#include "store.h"

#include <QUrlQuery>

#include <algorithm>

// Accounts: registration, login and the password-change page.
using namespace Routes;

namespace {
// Counts UTF-16 units except low surrogates, so a surrogate pair counts once: "a" followed by one
// emoji stored as a pair is three units but two characters.
int codePoints(const QString &text) {
    return static_cast<int>(
        std::count_if(text.cbegin(), text.cend(), [](QChar c) { return !c.isLowSurrogate(); }));
}

// Works on whole code points, because the halves of a surrogate pair judged separately would not
// count as printable.
bool allPrintable(const QString &text) {
    const QList<uint> points = text.toUcs4();
    return std::all_of(points.cbegin(), points.cend(), [](uint c) { return QChar::isPrint(c); });
}

void checkLength(const QString &text, int most, const char *what) {
    if (codePoints(text) > most) {
        throw Refusal{400, QStringLiteral("\"%1\" may hold at most %2 characters")
                               .arg(QLatin1String(what))
                               .arg(most)};
    }
}

// Measured in UTF-8 bytes rather than characters: 600 two-byte letters make 1200 bytes and are
// refused.
void checkPassword(const QString &password) {
    if (password.toUtf8().size() > ServiceApi::kMaxPasswordBytes) {
        throw Refusal{400, QStringLiteral("\"password\" may hold at most %1 bytes")
                               .arg(ServiceApi::kMaxPasswordBytes)};
    }
}

// What a new account may hold. A user name never contains "@", so that a text with "@" always
// names an e-mail address when logging in.
void checkRegistration(const QString &userName, const QString &password, const QString &name,
                       const QString &birth, const QString &email) {
    // Must come first, since front() and back() below need a non-empty user name. The password is
    // not trimmed, so one made of spaces is accepted.
    if (userName.trimmed().isEmpty() || password.isEmpty() || email.trimmed().isEmpty())
        throw Refusal{400, QStringLiteral("User name, password and e-mail must not be empty")};
    checkLength(userName, ServiceApi::kMaxUserName, "username");
    if (!allPrintable(userName) || userName.contains(QLatin1Char('@')) ||
        userName.front().isSpace() || userName.back().isSpace()) {
        throw Refusal{400, QStringLiteral("\"username\" must be printable, without \"@\" and "
                                          "without spaces at either end")};
    }
    checkLength(email, ServiceApi::kMaxEmail, "email");
    if (email.count(QLatin1Char('@')) != 1)
        throw Refusal{400, QStringLiteral("\"email\" must hold one \"@\"")};
    checkLength(name, ServiceApi::kMaxName, "name");
    checkPassword(password);
    checkLength(birth, ServiceApi::kMaxBirth, "birth");
}
} // namespace

ServiceApi::Reply ServiceApi::signin(const Json &body) {
    Account account;
    account.userName = text(body, "username");
    const QString password = text(body, "password");
    account.name = text(body, "name");
    const QString birth = text(body, "birth");
    account.email = text(body, "email");
    checkRegistration(account.userName, password, account.name, birth, account.email);

    // Used twice, on the early availability check and on the result of storing the account. It
    // returns only for Created; the other outcomes throw.
    const auto refuseTaken = [this](Store::NewAccount outcome) {
        switch (outcome) {
        case Store::NewAccount::Created:
            return;
        case Store::NewAccount::UserNameTaken:
            throw Refusal{409, QStringLiteral("That user name is taken")};
        case Store::NewAccount::EmailTaken:
            throw Refusal{409, QStringLiteral("That e-mail address is taken")};
        case Store::NewAccount::Failed:
            // Passing false makes failOnStore() log and throw without further conditions.
            failOnStore(false, m_store);
        }
    };
    // Known before any hashing; checked again when the account is stored.
    refuseTaken(m_store.available(account.userName, account.email));

    // The worker step uses copies of the input and leaves the store alone. Another registration
    // may take the name while this one is hashing, which is why the outcome is checked again in
    // the finishing step. The empty second member leaves a full pool to the default 503 answer.
    return Deferred{
        [this, account, birth, password, refuseTaken] {
            const QByteArray hash = Credentials::hashPassword(password);
            return std::function<ServiceAnswer()>(
                [this, account, birth, hash, refuseTaken]() mutable {
                    // Thrown here rather than on the worker because handle() runs this step under
                    // guarded(), which turns the refusal into its own answer.
                    if (hash.isEmpty())
                        throw Refusal{500, QStringLiteral("The password could not be hashed")};
                    // Written to this step's own copy of the account, which is why the lambda is
                    // mutable. login() later returns the key as "userDeviceData".
                    account.deviceKey = QString::fromLatin1(Credentials::randomHex(16));
                    qint64 id = 0;
                    refuseTaken(m_store.createAccount(account, birth, hash, &id));
                    return ServiceAnswer::json(Json{{"message", "Account created"},
                                                    {"id", id},
                                                    {"userName", utf8(account.userName)}});
                });
        },
        {}};
}

ServiceApi::Reply ServiceApi::login(const Json &body, const ServiceRequest &request) {
    const QString user = text(body, "username_or_email");
    const QString password = text(body, "password");
    return attemptPassword(
        user, password, request.peer,
        [](int) {
            return ServiceAnswer::error(
                429, QStringLiteral("Too many failed attempts; try again later"));
        },
        {},
        [this](const PasswordAttempt &attempt) {
            if (!attempt.right)
                throw Refusal{401, QStringLiteral("Wrong user or password")};
            const Account &account = *attempt.account;
            const QByteArray token = Credentials::randomHex(32);
            failOnStore(m_store.addToken(Credentials::tokenDigest(token), account.id,
                                         now().toMSecsSinceEpoch() + m_tokenLifetimeMs),
                        m_store);
            return ServiceAnswer::json(Json{{"token", token.toStdString()},
                                            {"userDeviceData", utf8(account.deviceKey)},
                                            {"userName", utf8(account.userName)},
                                            {"name", utf8(account.name)},
                                            {"id", account.id}});
        });
}

ServiceApi::Reply ServiceApi::passwordForm(const ServiceRequest &request) {
    const auto html = [](int status, const QByteArray &page) {
        return ServiceAnswer{status, kHtmlType, page, {}};
    };
    // route() lets through GET and POST alone, so whatever passes this test is a form post.
    if (request.method == "GET")
        return html(200, PasswordPage::form(kPasswordPath));

    // A form post: application/x-www-form-urlencoded, where '+' stands for a space.
    QByteArray encoded = request.body;
    // Must happen before percent-decoding: a typed plus arrives as %2B and has to survive.
    // "a%2Bb+c" becomes "a%2Bb c" here and "a+b c" once decoded.
    encoded.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(encoded));
    const auto value = [&query](const QString &key) {
        return query.queryItemValue(key, QUrl::FullyDecoded);
    };
    const QString user = value(QStringLiteral("user"));
    const QString current = value(QStringLiteral("current_password"));
    const QString replacement = value(QStringLiteral("new_password"));
    // A field missing from the post reads as empty and ends up here too. This check and the next
    // come before attemptPassword(), so a badly filled form does not count as a failed attempt.
    if (user.isEmpty() || current.isEmpty() || replacement.isEmpty()) {
        return html(400, PasswordPage::outcome(QStringLiteral("Escriba el usuario, la contraseña "
                                                              "actual y la nueva."),
                                               kPasswordPath));
    }
    if (replacement.toUtf8().size() > kMaxPasswordBytes) {
        return html(400, PasswordPage::outcome(
                             QStringLiteral("La nueva contraseña puede tener como mucho %1 bytes.")
                                 .arg(kMaxPasswordBytes),
                             kPasswordPath));
    }

    // The new password is hashed on the worker, and only after the current one has proved right.
    return attemptPassword(
        user, current, request.peer,
        [html](int wait) {
            return html(429, PasswordPage::outcome(QStringLiteral("Demasiados intentos fallidos. "
                                                                  "Vuelva a intentarlo en %1 s.")
                                                       .arg(wait),
                                                   kPasswordPath));
        },
        [replacement] { return Credentials::hashPassword(replacement); },
        [this, html](const PasswordAttempt &attempt) {
            // Unknown users and wrong passwords get the same words and status.
            if (!attempt.right) {
                return html(400, PasswordPage::outcome(
                                     QStringLiteral("No se pudo cambiar la contraseña: revise "
                                                    "el usuario y la contraseña actual."),
                                     kPasswordPath));
            }
            // Nothing has been stored yet, so if hashing failed the old password still holds.
            const QByteArray &newHash = attempt.worked;
            if (newHash.isEmpty())
                throw Refusal{500, QStringLiteral("The password could not be hashed")};
            // A new password ends every session that the old one opened.
            failOnStore(m_store.setPasswordHash(attempt.account->id, newHash) &&
                            m_store.removeTokensOf(attempt.account->id),
                        m_store);
            // Reached only when both store calls succeeded; the && above leaves the tokens alone
            // if the new hash was not stored.
            return html(200, PasswordPage::outcome(QStringLiteral("La contraseña se ha cambiado."),
                                                   kPasswordPath));
        });
}
