#pragma once

#include "clock.h"
#include "login_throttle.h"
#include "meter_silence.h"
#include "store.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <variant>

class Store;
class WorkerPool;

using Json = nlohmann::ordered_json;

// One request as the HTTP layer hands it over.
struct ServiceRequest {
    QByteArray method;               // upper case: "GET", "POST", ...
    QString path;                    // without query
    std::optional<QByteArray> token; // the "x-access-token" header, when sent
    QByteArray contentType;
    QByteArray body;
    QString peer; // the client's address, for throttling password guesses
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
// Knows nothing of sockets. Runs on the event loop's thread, which alone touches the store;
// password hashing and report drawing go to the worker pool, and their answers follow once the
// pool is done.
class ServiceApi final {
    Q_DISABLE_COPY_MOVE(ServiceApi)

public:
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
    // How long a token opens the account after its login, unless set otherwise.
    static constexpr qint64 kTokenLifetimeMs = 12LL * 60 * 60 * 1000;
    static constexpr qint64 kMaxTokenLifetimeMs = 366LL * 24 * 60 * 60 * 1000;
    static constexpr int kMaxReadings = 5000;

    // What a new account may hold, in characters (code points) unless said otherwise.
    static constexpr int kMaxUserName = 64;
    static constexpr int kMaxEmail = 254;
    static constexpr int kMaxName = 128;
    static constexpr int kMaxPasswordBytes = 1024; // UTF-8
    static constexpr int kMaxBirth = 32;

    // `workers` must outlive this object.
    ServiceApi(Store &store, WorkerPool &workers, Clock clock = systemClock());
    ~ServiceApi();

    void setClock(Clock clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock(); }
    // Meters that stop reporting for a while (--silent-meter): their readings and day reports.
    void setSilences(MeterSilences silences) { m_silences = std::move(silences); }
    const MeterSilences &silences() const { return m_silences; }
    // For tokens issued from now on (--token-lifetime).
    void setTokenLifetimeMs(qint64 ms) { m_tokenLifetimeMs = ms; }
    qint64 tokenLifetimeMs() const { return m_tokenLifetimeMs; }

    using AnswerSink = std::function<void(ServiceAnswer answer)>;
    // Calls `done` exactly once with the answer: before returning, or later from the event loop
    // when the request needed the worker pool. Never throws: every failure becomes an answer.
    // A request that needs the pool when it is full is answered 503 at once.
    void handle(const ServiceRequest &request, AnswerSink done);

    // Work for the worker pool: `work` runs on a worker and returns the step that finishes the
    // answer back on the event loop (where it may use the store, and may throw a refusal).
    // `whenFull` answers instead when the pool has no room.
    struct Deferred {
        std::function<std::function<ServiceAnswer()>()> work;
        std::function<ServiceAnswer()> whenFull;
    };
    using Reply = std::variant<ServiceAnswer, Deferred>;

private:
    Reply route(const ServiceRequest &request);
    Account authenticate(const ServiceRequest &request);

    Reply signin(const Json &body);
    Reply login(const Json &body, const ServiceRequest &request);
    Reply listDevices(const Account &account, const Json &body);
    Reply getDevice(const Account &account, const Json &body);
    Reply addDevice(const Account &account, const Json &body);
    Reply removeDevice(const Account &account, const Json &body);
    Reply getLocation(const Account &account, const Json &body);
    Reply getData(const Account &account, const Json &body);
    Reply getReport(const Account &account, const Json &body);
    Reply passwordForm(const ServiceRequest &request);

    Json deviceList(const Account &account);

    // One password attempt for `user` from `peer`, throttled per account and per client
    // address: refused with `throttled(seconds)` before any hashing when too many have failed;
    // otherwise verified on the worker pool (against nobody when there is no such account) and
    // counted as failed unless right. `whenRight` runs on the worker too, once the password is
    // right (the new password's hash); `answer` makes the answer back on the event loop.
    struct PasswordAttempt {
        std::optional<Account> account;
        bool right = false;
        QByteArray worked; // what `whenRight` gave
    };
    using Throttled = std::function<ServiceAnswer(int waitSeconds)>;
    using WhenRight = std::function<QByteArray()>;
    using Answer = std::function<ServiceAnswer(const PasswordAttempt &)>;
    Reply attemptPassword(const QString &user, const QString &password, const QString &peer,
                          Throttled throttled, WhenRight whenRight, Answer answer);

    Store &m_store;
    WorkerPool &m_workers;
    Clock m_clock;
    MeterSilences m_silences;
    qint64 m_tokenLifetimeMs = kTokenLifetimeMs;
    LoginThrottle m_throttle;
    // Answers that the pool hands back after this object has gone are dropped.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
