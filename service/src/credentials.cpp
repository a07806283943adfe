/*
 * Wraps libsodium for login secrets: slow salted hashes for passwords, random hex strings, and a
 * fast digest for tokens. The one shared setting is the hash cost, read whenever a new hash is
 * made. Checking a password takes its cost from the stored hash instead.
 */
#include "credentials.h"

#include <sodium.h>

#include <mutex>

namespace Credentials {

namespace {
// Read without a lock, so set it before other threads start hashing.
HashCost hashCost = HashCost::Interactive;
}

void setHashCost(HashCost cost) {
    hashCost = cost;
}

bool initialize() {
    // A repeated call returns 1, which still counts as success.
    return sodium_init() >= 0;
}

QByteArray hashPassword(const QString &password) {
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const bool minimal = hashCost == HashCost::Minimal;
    if (crypto_pwhash_str_alg(
            out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
            minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
            minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE,
            crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return {};
    }
    // Copies up to the terminating NUL, leaving out the buffer's padding.
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &hash, const QString &password) {
    // An empty hash, as a failed hashPassword returns, matches no password.
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size())) == 0;
}

void verifyAgainstNobody(const QString &password) {
    static QByteArray dummy;
    static std::once_flag once;
    // Hashed once, at the cost in force on the first call; a later setHashCost leaves it
    // unchanged.
    std::call_once(once, [] { dummy = hashPassword(QString::fromLatin1(randomHex(16))); });
    (void)verifyPassword(dummy, password);
}

QByteArray randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
    const QByteArray hex = raw.toHex();
    sodium_memzero(raw.data(), static_cast<size_t>(raw.size()));
    return hex;
}

QByteArray tokenDigest(const QByteArray &token) {
    QByteArray digest(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(digest.data()),
                       static_cast<size_t>(digest.size()),
                       reinterpret_cast<const unsigned char *>(token.constData()),
                       static_cast<unsigned long long>(token.size()), nullptr, 0);
    return digest.toHex();
}

} // namespace Credentials
