#pragma once

// What the tests of the local service set up alike. Header-only: only the tests that link the
// service's core include it.
#include "credentials.h"
#include "demo_seed.h"
#include "https_test_server.h"
#include "store.h"
#include "tls.h"

#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace ServiceFixture {

// An in-memory store holding the demo data, with password hashing at its cheapest.
inline bool openDemoStore(Store &store, const QString &demoPassword, QString *error) {
    Credentials::setHashCost(Credentials::HashCost::Minimal);
    return store.open(QStringLiteral(":memory:"), error) &&
           DemoSeed::seed(store, demoPassword, error);
}

// The service's TLS configuration with the test certificate, read by the service's own loader.
inline std::optional<QSslConfiguration> serverTls(QString *error) {
    const QString certs = HttpsTestServer::certificateDirectory();
    return loadServerTls(certs + QStringLiteral("/server.pem"),
                         certs + QStringLiteral("/server.key"), error);
}

} // namespace ServiceFixture
