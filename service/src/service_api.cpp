/*
 * Carries a request from its path to exactly one answer. handle() runs route() under guarded(),
 * which turns exceptions into error answers. An immediate answer goes straight to the sink;
 * deferred work goes to the pool, and the step it returns runs back on the event loop, guarded
 * again. Password checks share attemptPassword(), which counts an attempt before verifying it and
 * takes it back when the password is right or the pool is full.
 */
#include "service_api.h"

#include "credentials.h"
#include "service_routes.h"
#include "store.h"
#include "worker_pool.h"

#include <exception>

// The dispatch of every route, and what the areas share. The routes themselves are grouped by
// area: service_accounts.cpp, service_devices.cpp, service_readings.cpp.
using namespace Routes;

namespace Routes {

Json parseObject(const QByteArray &body) {
    // The final false turns parse exceptions off, so malformed text gives a discarded value. That
    // is tested first to get its own message; a body such as [1] is valid JSON and fails the
    // second test instead.
    Json value = Json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (value.is_discarded())
        throw Refusal{400, QStringLiteral("The body is not valid JSON")};
    if (!value.is_object())
        throw Refusal{400, QStringLiteral("The body must be a JSON object")};
    return value;
}

// Returns a reference into `body`, which must outlive it. A null value counts as present: {"name":
// null} passes here and is refused by text() as not being a string.
const Json &field(const Json &body, const char *key) {
    const auto it = body.find(key);
    if (it == body.end())
        throw Refusal{400, QStringLiteral("Missing \"%1\"").arg(QLatin1String(key))};
    return *it;
}

QString text(const Json &body, const char *key) {
    const Json &value = field(body, key);
    if (!value.is_string())
        throw Refusal{400, QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key))};
    return QString::fromStdString(value.get<std::string>());
}

std::string utf8(const QString &text) {
    return text.toStdString();
}

QString locationOf(const Device &device) {
    // Fixed notation with six decimals and a point whatever the locale: 40.4 and -3.7 give
    // "40.400000,-3.700000".
    return QStringLiteral("%1,%2").arg(device.latitude, 0, 'f', 6).arg(device.longitude, 0, 'f', 6);
}

// An unknown serial gives 404 and another account's device 403; callers get a device only when it
// belongs to `account`.
Device ownDevice(Store &store, const Account &account, const QString &serial) {
    const std::optional<Device> device = store.device(serial);
    if (!device)
        throw Refusal{404, QStringLiteral("No device has that serial number")};
    if (device->ownerId != account.id)
        throw Refusal{403, QStringLiteral("That device belongs to another account")};
    return *device;
}

void failOnStore(bool ok, const Store &store) {
    if (!ok) {
        // The store's own error text goes to the log; the client sees just the general sentence
        // below.
        qWarning("store: %s", qPrintable(store.lastError()));
        throw Refusal{500, QStringLiteral("The service could not store the change")};
    }
}

ServiceAnswer withRetryAfter(ServiceAnswer answer, int seconds) {
    answer.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(seconds)));
    return answer;
}

ServiceAnswer poolFull() {
    return withRetryAfter(
        ServiceAnswer::error(503, QStringLiteral("The service is busy; try again shortly")), 1);
}

} // namespace Routes

namespace {
// Runs one step of a request, turning whatever it throws into an answer.
template<typename Step> auto guarded(Step &&step) -> decltype(step()) {
    // The return type is the step's own: Reply for route(), ServiceAnswer for a finishing step. An
    // error answer converts to either.
    try {
        return step();
    } catch (const Refusal &refusal) {
        return ServiceAnswer::error(refusal.status, refusal.message);
    } catch (const std::exception &e) {
        // The text of an unexpected exception stays in the log, whereas a refusal's message is
        // written for the client.
        qWarning("request failed: %s", e.what());
        return ServiceAnswer::error(500, QStringLiteral("Internal error"));
    }
}

// Password attempts count per account and per client address.
QList<LoginThrottle::Key> attemptKeys(const QString &account, const QString &peer) {
    // The prefixes keep an account and an address with the same text apart. The account's key must
    // stay first, because attemptPassword() clears keys.constFirst() after a success.
    return {{QStringLiteral("account:") + account, LoginThrottle::kPerAccount},
            {QStringLiteral("address:") + peer, LoginThrottle::kPerAddress}};
}

// The account's key when it exists, so that its user name and e-mail count together.
QString accountKey(const std::optional<Account> &account, const QString &typed) {
    // The prefix keeps a typed name such as "42", when no account matches it, apart from the
    // account whose id is 42.
    return account ? QString::number(account->id) : QStringLiteral("unknown:") + typed;
}
} // namespace

ServiceAnswer ServiceAnswer::json(const Json &value, int status) {
    // Invalid UTF-8 is written as the replacement character; with the default handler dump() would
    // throw. The -1 gives compact output on one line.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return ServiceAnswer{status, kJsonType, QByteArray::fromStdString(text), {}};
}

ServiceAnswer ServiceAnswer::error(int status, const QString &message) {
    return json(Json{{"message", utf8(message)}}, status);
}

ServiceApi::ServiceApi(Store &store, WorkerPool &workers, Clock clock)
    : m_store(store)
    , m_workers(workers)
    , m_clock(std::move(clock)) {
    Credentials::initialize();
}

ServiceApi::~ServiceApi() = default;

void ServiceApi::handle(const ServiceRequest &request, AnswerSink done) {
    Reply reply = guarded([&]() -> Reply { return route(request); });
    if (auto *answer = std::get_if<ServiceAnswer>(&reply)) {
        done(std::move(*answer));
        return;
    }
    Deferred deferred = std::move(std::get<Deferred>(reply));
    // The queued task may outlive this object. m_alive dies with it, so the completion can tell
    // from the weak pointer before using `this`.
    const std::weak_ptr<int> alive = m_alive;
    // `done` is copied into the task, not moved, because it is needed again below when the pool
    // refuses. For the same reason only `work` is moved out of `deferred`.
    const bool queued = m_workers.trySubmit(
        [this, alive, work = std::move(deferred.work), done]() -> WorkerPool::Done {
            std::function<ServiceAnswer()> finish;
            try {
                finish = work();
            } catch (const std::exception &e) {
                qWarning("worker step failed: %s", e.what());
            }
            // An exception on the worker leaves `finish` empty. Calling an empty function would
            // throw, so a 500 answer takes its place.
            if (!finish)
                finish = [] { return ServiceAnswer::error(500, QStringLiteral("Internal error")); };
            return [this, alive, finish = std::move(finish), done] {
                if (!alive.expired())
                    done(guarded(finish));
            };
        });
    // whenFull lets a route undo what it did before queueing, as attemptPassword() does with its
    // counted attempt.
    if (!queued)
        done(deferred.whenFull ? guarded(deferred.whenFull) : poolFull());
}

ServiceApi::Reply ServiceApi::route(const ServiceRequest &request) {
    // A body of exactly 1,048,576 bytes still passes. The check precedes routing, so it holds for
    // unknown paths as well.
    if (request.body.size() > kMaxBodyBytes)
        throw Refusal{413, QStringLiteral("The body is larger than 1 MiB")};

    if (request.path == kPasswordPath) {
        if (request.method != "GET" && request.method != "POST") {
            ServiceAnswer answer = ServiceAnswer::error(405, QStringLiteral("Method not allowed"));
            answer.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, POST")));
            return answer;
        }
        return passwordForm(request);
    }

    using Handler = Reply (ServiceApi::*)(const Account &, const Json &);
    static const QList<QPair<QString, Handler>> deviceRoutes = {
        {QStringLiteral("/list_devices"), &ServiceApi::listDevices},
        {QStringLiteral("/get_device"), &ServiceApi::getDevice},
        {QStringLiteral("/add_device"), &ServiceApi::addDevice},
        {QStringLiteral("/remove_devices"), &ServiceApi::removeDevice},
        {QStringLiteral("/get_location"), &ServiceApi::getLocation},
        {QStringLiteral("/get_data"), &ServiceApi::getData},
        {QStringLiteral("/get_report_data"), &ServiceApi::getReport},
    };
    // Stays null when no device path matches, which the 404 test below relies on.
    Handler handler = nullptr;
    for (const auto &[path, h] : deviceRoutes) {
        if (path == request.path)
            handler = h;
    }
    const bool isAccountRoute =
        request.path == QLatin1String("/api/signin") || request.path == QLatin1String("/api/login");
    // The path is judged before the method: an unknown path gives 404 whatever the method, and a
    // known one with the wrong method gives 405.
    if (!handler && !isAccountRoute)
        throw Refusal{404, QStringLiteral("No such path")};
    if (request.method != "POST") {
        ServiceAnswer answer = ServiceAnswer::error(405, QStringLiteral("Method not allowed"));
        answer.headers.append(qMakePair(QByteArray("Allow"), QByteArray("POST")));
        return answer;
    }

    // Signing in and logging in happen before the client has a token, so authenticate() is
    // skipped.
    if (isAccountRoute) {
        const Json body = parseObject(request.body);
        return request.path == QLatin1String("/api/signin") ? signin(body) : login(body, request);
    }
    // Comes before parsing, so a caller without a valid token gets 401 even when the body is
    // malformed.
    const Account account = authenticate(request);
    return (this->*handler)(account, parseObject(request.body));
}

Account ServiceApi::authenticate(const ServiceRequest &request) {
    if (!request.token || request.token->isEmpty())
        throw Refusal{401, QStringLiteral("Missing access token")};
    const std::optional<qint64> id =
        m_store.tokenAccount(Credentials::tokenDigest(*request.token), now().toMSecsSinceEpoch());
    // Stays empty both when the token is not accepted and when its account cannot be loaded; the
    // client gets the same 401.
    std::optional<Account> account;
    if (id)
        account = m_store.account(*id);
    if (!account)
        throw Refusal{401, QStringLiteral("Invalid or expired access token")};
    return *account;
}

ServiceApi::Reply ServiceApi::attemptPassword(const QString &user, const QString &password,
                                              const QString &peer, Throttled throttled,
                                              WhenRight whenRight, Answer answer) {
    QByteArray hash;
    const std::optional<Account> account = m_store.findAccount(user, &hash);
    const QList<LoginThrottle::Key> keys = attemptKeys(accountKey(account, user), peer);
    const qint64 started = now().toMSecsSinceEpoch();
    // The attempt counts from this moment, not from the verdict, so guesses still waiting in the
    // pool are already included. A nonzero result is the wait in seconds, and nothing is hashed.
    if (const int wait = m_throttle.begin(keys, started))
        return withRetryAfter(throttled(wait), wait);

    // Everything is captured by value, since this call has returned by the time the worker runs.
    return Deferred{[this, account, hash, password, keys, started, whenRight = std::move(whenRight),
                     answer = std::move(answer)] {
                        // Unknown users and wrong passwords cost about as much as right ones, so
                        // that the time tells nothing.
                        PasswordAttempt attempt{account, false, {}};
                        if (account)
                            attempt.right = Credentials::verifyPassword(hash, password);
                        else
                            Credentials::verifyAgainstNobody(password);
                        // login() passes no whenRight, hence the test for an empty function.
                        if (attempt.right && whenRight)
                            attempt.worked = whenRight();
                        return std::function<ServiceAnswer()>(
                            [this, attempt, keys, started, answer] {
                                if (attempt.right) {
                                    // After a wrong password neither call is made and the attempt
                                    // stays counted. After a right one it is taken back under both
                                    // keys, but only the account's key is forgotten, so logging in
                                    // to one account does not wipe the failures counted against
                                    // the address.
                                    m_throttle.takeBack(keys, started);
                                    m_throttle.forget(keys.constFirst().name);
                                }
                                return answer(attempt);
                            });
                    },
                    [this, keys, started] {
                        // No password was checked, so a full pool must not cost the user an
                        // attempt.
                        m_throttle.takeBack(keys, started);
                        return poolFull();
                    }};
}
