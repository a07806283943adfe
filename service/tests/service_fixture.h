#pragma once

// What the tests of the local service set up alike: the test certificates (the same test CA as
// the client's tests), the demo store, the service's TLS set-up.
#include "base/settings.h"
#include "credentials.h"
#include "demo_seed.h"
#include "store.h"
#include "tls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace ServiceFixture {

inline QString certificateDirectory() {
    return QStringLiteral(VELMORA_TEST_CERT_DIR);
}

inline QSslCertificate caCertificate() {
    QFile file(certificateDirectory() + QStringLiteral("/ca.pem"));
    return QSslCertificate(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}

// The client's trust store takes the test CA, as --ca-cert does.
inline void trustTestCa() {
    trustExtraCaCertificates({caCertificate()});
}

// An in-memory store holding the demo data, with password hashing at its cheapest.
inline bool openDemoStore(Store &store, const QString &demoPassword, QString *error) {
    Credentials::setHashCost(Credentials::HashCost::Minimal);
    return store.open(QStringLiteral(":memory:"), error) &&
           DemoSeed::seed(store, demoPassword, error);
}

// The service's TLS configuration with the test certificate, read by the service's own loader.
inline std::optional<QSslConfiguration> serverTls(QString *error) {
    const QString certs = certificateDirectory();
    return loadServerTls(certs + QStringLiteral("/server.pem"),
                         certs + QStringLiteral("/server.key"), error);
}

} // namespace ServiceFixture
