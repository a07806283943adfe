#include "tls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>

namespace {
// TLS 1.3 suites as the TLS library offers them; below that, only forward-secret key exchange
// (ECDHE) with authenticated encryption (GCM, ChaCha20-Poly1305): no RSA key exchange, no CBC.
QList<QSslCipher> strongCiphers() {
    QList<QSslCipher> kept;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        if (cipher.protocol() == QSsl::TlsV1_3) {
            kept.append(cipher);
            continue;
        }
        const QString name = cipher.name();
        const bool ecdhe = name.startsWith(QLatin1String("ECDHE-"));
        const bool aead = name.contains(QLatin1String("-GCM-")) ||
                          name.contains(QLatin1String("CHACHA20-POLY1305"));
        if (cipher.protocol() == QSsl::TlsV1_2 && ecdhe && aead)
            kept.append(cipher);
    }
    return kept;
}

std::optional<QByteArray> readAll(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}
} // namespace

std::optional<QSslConfiguration> loadServerTls(const QString &certificateFile,
                                               const QString &keyFile, QString *error) {
    QString ignored;
    if (!error)
        error = &ignored;
    const std::optional<QByteArray> chainPem = readAll(certificateFile, error);
    if (!chainPem)
        return std::nullopt;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*chainPem, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("%1 holds no PEM certificate").arg(certificateFile);
        return std::nullopt;
    }
    const std::optional<QByteArray> keyPem = readAll(keyFile, error);
    if (!keyPem)
        return std::nullopt;
    QSslKey key(*keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(*keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("%1 holds no unencrypted RSA or EC private key").arg(keyFile);
        return std::nullopt;
    }

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients present no certificate
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setCiphers(strongCiphers());
    // Clients resume through the tickets the server issues. Qt's own cache of one session is a
    // client's device: on a context that server sockets share it would only get in the way.
    config.setSslOption(QSsl::SslOptionDisableSessionSharing, true);
    return config;
}
