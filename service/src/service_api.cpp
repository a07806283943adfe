#include "service_api.h"

#include "credentials.h"
#include "day_report.h"
#include "meter_simulator.h"
#include "password_page.h"
#include "store.h"
#include "worker_pool.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

namespace {

const QByteArray kJsonType = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray kHtmlType = QByteArrayLiteral("text/html; charset=utf-8");
const QString kSonometro = QStringLiteral("Sonometro");
const QString kPasswordPath = QStringLiteral("/change_password_request");

// A request the service turns down; becomes the {"message": ...} answer.
struct Refusal {
    int status;
    QString message;
};

Json parseObject(const QByteArray &body) {
    Json value = Json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (value.is_discarded())
        throw Refusal{400, QStringLiteral("The body is not valid JSON")};
    if (!value.is_object())
        throw Refusal{400, QStringLiteral("The body must be a JSON object")};
    return value;
}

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

Json entryOf(const Device &device) {
    return Json{{"type", utf8(device.type)},
                {"owner", utf8(device.ownerName)},
                {"partnumber", utf8(device.serial)}};
}

QString locationOf(const Device &device) {
    return QStringLiteral("%1,%2").arg(device.latitude, 0, 'f', 6).arg(device.longitude, 0, 'f', 6);
}

// The device named by "device_id", which must belong to `account`.
Device ownDevice(Store &store, const Account &account, const QString &serial) {
    const std::optional<Device> device = store.device(serial);
    if (!device)
        throw Refusal{404, QStringLiteral("No device has that serial number")};
    if (device->ownerId != account.id)
        throw Refusal{403, QStringLiteral("That device belongs to another account")};
    return *device;
}

void checkDeviceKey(const Account &account, const Json &body) {
    if (text(body, "userDeviceData") != account.deviceKey)
        throw Refusal{403, QStringLiteral("That device list belongs to another account")};
}

void failOnStore(bool ok, const Store &store) {
    if (!ok) {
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

// Runs one step of a request, turning whatever it throws into an answer.
template<typename Step> auto guarded(Step &&step) -> decltype(step()) {
    try {
        return step();
    } catch (const Refusal &refusal) {
        return ServiceAnswer::error(refusal.status, refusal.message);
    } catch (const std::exception &e) {
        qWarning("request failed: %s", e.what());
        return ServiceAnswer::error(500, QStringLiteral("Internal error"));
    }
}

// Password attempts count per account and per client address.
QList<LoginThrottle::Key> attemptKeys(const QString &account, const QString &peer) {
    return {{QStringLiteral("account:") + account, LoginThrottle::kPerAccount},
            {QStringLiteral("address:") + peer, LoginThrottle::kPerAddress}};
}

// The account's key when it exists, so that its user name and e-mail count together.
QString accountKey(const std::optional<Account> &account, const QString &typed) {
    return account ? QString::number(account->id) : QStringLiteral("unknown:") + typed;
}

int codePoints(const QString &text) {
    return static_cast<int>(
        std::count_if(text.cbegin(), text.cend(), [](QChar c) { return !c.isLowSurrogate(); }));
}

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

ServiceAnswer ServiceAnswer::json(const Json &value, int status) {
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
    const std::weak_ptr<int> alive = m_alive;
    const bool queued = m_workers.trySubmit(
        [this, alive, work = std::move(deferred.work), done]() -> WorkerPool::Done {
            std::function<ServiceAnswer()> finish;
            try {
                finish = work();
            } catch (const std::exception &e) {
                qWarning("worker step failed: %s", e.what());
            }
            if (!finish)
                finish = [] { return ServiceAnswer::error(500, QStringLiteral("Internal error")); };
            return [this, alive, finish = std::move(finish), done] {
                if (!alive.expired())
                    done(guarded(finish));
            };
        });
    if (!queued)
        done(deferred.whenFull ? guarded(deferred.whenFull) : poolFull());
}

ServiceApi::Reply ServiceApi::route(const ServiceRequest &request) {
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
    Handler handler = nullptr;
    for (const auto &[path, h] : deviceRoutes) {
        if (path == request.path)
            handler = h;
    }
    const bool isAccountRoute =
        request.path == QLatin1String("/api/signin") || request.path == QLatin1String("/api/login");
    if (!handler && !isAccountRoute)
        throw Refusal{404, QStringLiteral("No such path")};
    if (request.method != "POST") {
        ServiceAnswer answer = ServiceAnswer::error(405, QStringLiteral("Method not allowed"));
        answer.headers.append(qMakePair(QByteArray("Allow"), QByteArray("POST")));
        return answer;
    }

    if (isAccountRoute) {
        const Json body = parseObject(request.body);
        return request.path == QLatin1String("/api/signin") ? signin(body) : login(body, request);
    }
    const Account account = authenticate(request);
    return (this->*handler)(account, parseObject(request.body));
}

Account ServiceApi::authenticate(const ServiceRequest &request) {
    if (!request.token || request.token->isEmpty())
        throw Refusal{401, QStringLiteral("Missing access token")};
    const std::optional<qint64> id =
        m_store.tokenAccount(Credentials::tokenDigest(*request.token), now().toMSecsSinceEpoch());
    std::optional<Account> account;
    if (id)
        account = m_store.account(*id);
    if (!account)
        throw Refusal{401, QStringLiteral("Invalid or expired access token")};
    return *account;
}

ServiceApi::Reply ServiceApi::signin(const Json &body) {
    Account account;
    account.userName = text(body, "username");
    const QString password = text(body, "password");
    account.name = text(body, "name");
    const QString birth = text(body, "birth");
    account.email = text(body, "email");
    checkRegistration(account.userName, password, account.name, birth, account.email);

    const auto refuseTaken = [this](Store::NewAccount outcome) {
        switch (outcome) {
        case Store::NewAccount::Created:
            return;
        case Store::NewAccount::UserNameTaken:
            throw Refusal{409, QStringLiteral("That user name is taken")};
        case Store::NewAccount::EmailTaken:
            throw Refusal{409, QStringLiteral("That e-mail address is taken")};
        case Store::NewAccount::Failed:
            failOnStore(false, m_store);
        }
    };
    // Known before any hashing; checked again when the account is stored.
    refuseTaken(m_store.available(account.userName, account.email));

    return Deferred{
        [this, account, birth, password, refuseTaken] {
            const QByteArray hash = Credentials::hashPassword(password);
            return std::function<ServiceAnswer()>(
                [this, account, birth, hash, refuseTaken]() mutable {
                    if (hash.isEmpty())
                        throw Refusal{500, QStringLiteral("The password could not be hashed")};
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
    QByteArray hash;
    const std::optional<Account> account = m_store.findAccount(user, &hash);

    const QList<LoginThrottle::Key> keys = attemptKeys(accountKey(account, user), request.peer);
    const qint64 started = now().toMSecsSinceEpoch();
    if (const int wait = m_throttle.begin(keys, started)) {
        return withRetryAfter(
            ServiceAnswer::error(429, QStringLiteral("Too many failed attempts; try again later")),
            wait);
    }

    return Deferred{
        [this, account, hash, password, keys, started] {
            // Unknown users cost about as much as known ones, so that timing tells nothing.
            bool right = false;
            if (account)
                right = Credentials::verifyPassword(hash, password);
            else
                Credentials::verifyAgainstNobody(password);
            return std::function<ServiceAnswer()>([this, account, right, keys, started] {
                if (!right)
                    throw Refusal{401, QStringLiteral("Wrong user or password")};
                m_throttle.takeBack(keys, started);
                m_throttle.forget(keys.constFirst().name);
                const QByteArray token = Credentials::randomHex(32);
                failOnStore(m_store.addToken(Credentials::tokenDigest(token), account->id,
                                             now().toMSecsSinceEpoch() + kTokenLifetimeMs),
                            m_store);
                return ServiceAnswer::json(Json{{"token", token.toStdString()},
                                                {"userDeviceData", utf8(account->deviceKey)},
                                                {"userName", utf8(account->userName)},
                                                {"name", utf8(account->name)},
                                                {"id", account->id}});
            });
        },
        [this, keys, started] {
            m_throttle.takeBack(keys, started);
            return poolFull();
        }};
}

Json ServiceApi::deviceList(const Account &account) {
    const std::optional<QList<Device>> devices = m_store.linkedDevices(account.id);
    failOnStore(devices.has_value(), m_store);
    Json list = Json::array();
    for (const Device &device : *devices)
        list.push_back(entryOf(device));
    return list;
}

ServiceApi::Reply ServiceApi::listDevices(const Account &account, const Json &body) {
    checkDeviceKey(account, body);
    return ServiceAnswer::json(Json{{"list", deviceList(account)}});
}

ServiceApi::Reply ServiceApi::getDevice(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    (void)text(body, "user_name"); // the token, not this text, says who asks
    const std::optional<Device> device = m_store.device(serial);
    if (!device)
        throw Refusal{404, QStringLiteral("No device has that serial number")};
    if (device->ownerId && *device->ownerId != account.id)
        throw Refusal{403, QStringLiteral("That device belongs to another account")};
    return ServiceAnswer::json(
        Json{{"device_id", utf8(device->serial)},
             {"type", utf8(device->type)},
             {"userOwner", device->ownerId ? Json(utf8(device->ownerName)) : Json(nullptr)}});
}

ServiceApi::Reply ServiceApi::addDevice(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    (void)text(body, "userOwner");
    (void)text(body, "name");
    checkDeviceKey(account, body);
    (void)text(body, "type");

    const std::optional<Device> device = m_store.device(serial);
    if (!device)
        throw Refusal{404, QStringLiteral("No device has that serial number")};

    // Only a device that nobody owns becomes the caller's, in one conditional update: of two
    // racing links, the second finds it owned.
    failOnStore(m_store.begin(), m_store);
    bool claimed = false;
    const bool ok = m_store.claim(serial, account.id, &claimed) &&
                    (!claimed || m_store.link(account.id, serial)) && m_store.commit();
    if (!ok || !claimed)
        m_store.rollback();
    failOnStore(ok, m_store);
    if (!claimed)
        throw Refusal{403, QStringLiteral("That device belongs to another account")};
    return ServiceAnswer::json(Json{{"message", "Device linked"},
                                    {"device_id", utf8(device->serial)},
                                    {"type", utf8(device->type)},
                                    {"userOwner", utf8(account.userName)}});
}

ServiceApi::Reply ServiceApi::removeDevice(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    checkDeviceKey(account, body);
    const std::optional<Device> device = m_store.device(serial);
    if (!device)
        throw Refusal{404, QStringLiteral("No device has that serial number")};
    if (device->ownerId && *device->ownerId != account.id)
        throw Refusal{403, QStringLiteral("That device belongs to another account")};
    // The device is let go: it has no owner afterwards, and any account can link it again.
    bool removed = false;
    failOnStore(m_store.release(account.id, serial, &removed), m_store);
    if (!removed)
        throw Refusal{404, QStringLiteral("That device is not linked to this account")};
    return ServiceAnswer::json(deviceList(account));
}

ServiceApi::Reply ServiceApi::getLocation(const Account &account, const Json &body) {
    const Device device = ownDevice(m_store, account, text(body, "device_id"));
    return ServiceAnswer::json(Json{{"location", utf8(locationOf(device))}});
}

ServiceApi::Reply ServiceApi::getData(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    const Json &rango = field(body, "rango");
    if (!rango.is_number_integer())
        throw Refusal{400, QStringLiteral("\"rango\" must be an integer")};
    const auto count = rango.get<std::int64_t>();
    if (count < 1 || count > kMaxReadings)
        throw Refusal{400, QStringLiteral("\"rango\" must be between 1 and %1").arg(kMaxReadings)};
    const Device device = ownDevice(m_store, account, serial);
    if (device.type != kSonometro)
        throw Refusal{404, QStringLiteral("That device takes no readings")};

    const std::string location = utf8(locationOf(device));
    // A silent meter answers with what it read before it fell silent.
    const qint64 newest = m_silences.lastReading(device.serial, now().toSecsSinceEpoch());
    Json readings = Json::array();
    for (qint64 t = newest; t > newest - count; --t) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(t);
        const double level =
            MeterSimulator::level(device.serial, t, local.time().msecsSinceStartOfDay() / 1000);
        readings.push_back(
            Json{{"data", QString::number(level, 'f', 1).toStdString()},
                 {"id", t},
                 {"location", location},
                 {"time", local.toString(QStringLiteral("d/M/yyyy H:m:s")).toStdString()}});
    }
    return ServiceAnswer::json(readings);
}

ServiceApi::Reply ServiceApi::getReport(const Account &account, const Json &body) {
    const QString serial = text(body, "device_id");
    const QString fecha = text(body, "fecha");
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}$"));
    const QDateTime moment =
        QDateTime::fromString(fecha, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!form.match(fecha).hasMatch() || !moment.isValid())
        throw Refusal{400, QStringLiteral("\"fecha\" must read yyyy-MM-dd HH:mm:ss.zzz")};
    const Device device = ownDevice(m_store, account, serial);
    if (device.type != kSonometro)
        throw Refusal{404, QStringLiteral("That device takes no readings")};

    const QDateTime current = now();
    const QDate day = moment.date();
    if (day > current.date())
        throw Refusal{404, QStringLiteral("There is no data for that day yet")};
    // Drawing a day takes a while: it goes to the worker pool, with only values in hand.
    const qint64 upTo = current.toSecsSinceEpoch() + 1;
    return Deferred{
        [serial = device.serial, day, upTo, silences = m_silences] {
            // The seconds in which the meter was silent are left out, as it took no reading.
            const DayLevels levels = DayLevels::compute(serial, day, upTo, silences);
            if (levels.measured() == 0) {
                return std::function<ServiceAnswer()>([]() -> ServiceAnswer {
                    throw Refusal{404, QStringLiteral("There is no data for that day yet")};
                });
            }
            ServiceAnswer answer{200,
                                 QByteArrayLiteral("application/pdf"),
                                 renderDayReport(levels, LevelStatistics::of(levels.levels)),
                                 {}};
            answer.headers.append(qMakePair(QByteArray("Content-Disposition"),
                                            QByteArray("attachment; filename=\"reporte.pdf\"")));
            return std::function<ServiceAnswer()>([answer = std::move(answer)] { return answer; });
        },
        {}};
}

ServiceApi::Reply ServiceApi::passwordForm(const ServiceRequest &request) {
    const auto html = [](int status, const QByteArray &page) {
        return ServiceAnswer{status, kHtmlType, page, {}};
    };
    if (request.method == "GET")
        return html(200, PasswordPage::form(kPasswordPath));

    // A form post: application/x-www-form-urlencoded, where '+' stands for a space.
    QByteArray encoded = request.body;
    encoded.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(encoded));
    const auto value = [&query](const QString &key) {
        return query.queryItemValue(key, QUrl::FullyDecoded);
    };
    const QString user = value(QStringLiteral("user"));
    const QString current = value(QStringLiteral("current_password"));
    const QString replacement = value(QStringLiteral("new_password"));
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

    QByteArray hash;
    const std::optional<Account> account = m_store.findAccount(user, &hash);
    const QList<LoginThrottle::Key> keys = attemptKeys(accountKey(account, user), request.peer);
    const qint64 started = now().toMSecsSinceEpoch();
    if (const int wait = m_throttle.begin(keys, started)) {
        return withRetryAfter(
            html(429, PasswordPage::outcome(QStringLiteral("Demasiados intentos fallidos. "
                                                           "Vuelva a intentarlo en %1 s.")
                                                .arg(wait),
                                            kPasswordPath)),
            wait);
    }

    return Deferred{
        [this, account, hash, current, replacement, keys, started, html] {
            // Unknown users and wrong passwords get the same words, status and (about the
            // same) time.
            bool right = false;
            if (account)
                right = Credentials::verifyPassword(hash, current);
            else
                Credentials::verifyAgainstNobody(current);
            const QByteArray newHash =
                right ? Credentials::hashPassword(replacement) : QByteArray();
            return std::function<ServiceAnswer()>([this, account, right, newHash, keys, started,
                                                   html] {
                if (!right) {
                    return html(400, PasswordPage::outcome(
                                         QStringLiteral("No se pudo cambiar la contraseña: revise "
                                                        "el usuario y la contraseña actual."),
                                         kPasswordPath));
                }
                m_throttle.takeBack(keys, started);
                m_throttle.forget(keys.constFirst().name);
                if (newHash.isEmpty())
                    throw Refusal{500, QStringLiteral("The password could not be hashed")};
                // A new password ends every session that the old one opened.
                failOnStore(m_store.setPasswordHash(account->id, newHash) &&
                                m_store.removeTokensOf(account->id),
                            m_store);
                return html(200, PasswordPage::outcome(QStringLiteral("La contraseña se ha "
                                                                      "cambiado."),
                                                       kPasswordPath));
            });
        },
        [this, keys, started] {
            m_throttle.takeBack(keys, started);
            return poolFull();
        }};
}
