#pragma once

#include "clock.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

class Store;
struct Account;

using Json = nlohmann::ordered_json;

// One request as the HTTP layer hands it over.
struct ServiceRequest {
    QByteArray method;               // upper case: "GET", "POST", ...
    QString path;                    // without query
    std::optional<QByteArray> token; // the "x-access-token" header, when sent
    QByteArray contentType;
    QByteArray body;
};

// One answer to write back.
struct ServiceAnswer {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // besides Content-Type and Content-Length

    static ServiceAnswer json(const Json &value, int status = 200);
    // The error object {"message": ...} that every refusal carries.
    static ServiceAnswer error(int status, const QString &message);
};

// The service's routes: accounts, tokens, devices, readings, reports and the password page.
// Knows nothing of sockets; the HTTP server feeds it requests one at a time.
class ServiceApi final {
    Q_DISABLE_COPY_MOVE(ServiceApi)

public:
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
    static constexpr qint64 kTokenLifetimeMs = 12LL * 60 * 60 * 1000;
    static constexpr int kMaxReadings = 5000;

    explicit ServiceApi(Store &store, Clock clock = systemClock());

    void setClock(Clock clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock(); }

    // Never throws: every failure becomes an answer.
    ServiceAnswer handle(const ServiceRequest &request);

private:
    ServiceAnswer route(const ServiceRequest &request);
    Account authenticate(const ServiceRequest &request);

    ServiceAnswer signin(const Json &body);
    ServiceAnswer login(const Json &body);
    ServiceAnswer listDevices(const Account &account, const Json &body);
    ServiceAnswer getDevice(const Account &account, const Json &body);
    ServiceAnswer addDevice(const Account &account, const Json &body);
    ServiceAnswer removeDevice(const Account &account, const Json &body);
    ServiceAnswer getLocation(const Account &account, const Json &body);
    ServiceAnswer getData(const Account &account, const Json &body);
    ServiceAnswer getReport(const Account &account, const Json &body);
    ServiceAnswer passwordForm(const ServiceRequest &request);

    Json deviceList(const Account &account);

    Store &m_store;
    Clock m_clock;
};
