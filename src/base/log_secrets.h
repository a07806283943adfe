#pragma once

#include <QString>

// Keeps secrets (access tokens, passwords) out of every console and log line. The code that
// holds a secret for a while (a request and the handling of its answer) says so with a Hold;
// any line written meanwhile shows "[oculto]" where the secret would be. Lines also lose the
// value that follows a key named for a secret ("token: …", "\"password\":\"…\""), whoever's
// secret it is.
namespace LogSecrets {

inline constexpr QStringView kHidden = u"[oculto]";

// While a Hold lives, its secret is hidden from every line. Holds of the same secret stack. An
// empty secret hides nothing.
class [[nodiscard]] Hold final {
public:
    Hold() = default;
    explicit Hold(const QString &secret);
    ~Hold();
    Hold(Hold &&other) noexcept;
    Hold &operator=(Hold &&other) noexcept;
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    void release();
    QString m_secret;
};

// The line without any secret held now, nor any value of a secret-named key. A secret of fewer
// than kShortSecret characters is hidden only where it stands apart (not inside a longer word),
// so that a short password cannot blank out letters of every line.
inline constexpr int kShortSecret = 8;
QString scrubbed(QString line);

// How many different secrets are held now (for tests).
int heldCount();

} // namespace LogSecrets
