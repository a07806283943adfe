#include "helpers/api_rest.h"

#include "base/log_secrets.h"
#include "base/protocol/https_exchange.h"
#include "base/protocol/proxy_credentials.h"
#include "base/protocol/proxy_lookup.h"
#include "base/protocol/service_clock.h"
#include "base/protocol/service_status.h"
#include "base/settings.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

using ApiProtocol::ResultForm;

namespace {
const QByteArray kJsonContentType = QByteArrayLiteral("application/json; charset=UTF-8");
const QByteArray kTokenHeader = QByteArrayLiteral("x-access-token");

// Requests are only made and finished on the GUI thread.
int g_requestsInFlight = 0;
int g_transferTimeoutMs = ApiProtocol::kTransferTimeoutMs;
RequestLimits g_limits[] = {
    ApiProtocol::kAccountLimits, ApiProtocol::kDeviceLimits,   ApiProtocol::kDeviceListLimits,
    ApiProtocol::kReadingLimits, ApiProtocol::kReadingsLimits, ApiProtocol::kReportLimits,
};

// Owns every request's exchange until it ends. Quitting with requests still in flight deletes
// them first thing as the application object is destroyed, while the TLS backend (which goes
// with the application) still exists, and without running their callbacks.
QObject *exchangeOwner() {
    static QPointer<QObject> owner;
    if (!owner) {
        owner = new QObject;
        qAddPostRoutine([] { delete owner.data(); });
    }
    return owner;
}

// Adapts the generic JSON result to the operation's result form.
ApiRest::Judged toOptionalObject(ApiRest::Callback<ObjectResult> done) {
    return [done = std::move(done)](ApiResult<Json> result, const RawAnswer *answer) {
        if (!result.isOk())
            return done(result.error());
        ObjectAnswer object;
        if (!result.value().is_null())
            object = ObjectAnswer(std::move(result).value());
        if (answer)
            object.status = answer->status;
        done(std::move(object));
    };
}

// A refused login or registration is no result that says why.
ApiRest::Judged toAccount(ApiRest::Callback<AccountResult> done) {
    return [done = std::move(done)](ApiResult<Json> result, const RawAnswer *answer) {
        if (!result.isOk())
            return done(result.error());
        if (!result.value().is_null())
            return done(AccountAnswer(std::move(result).value()));
        AccountAnswer refused;
        if (answer)
            refused.refusal = ApiProtocol::accountRefusal(*answer, ServiceClock::desktopNowMs());
        done(refused);
    };
}

ApiRest::Judged toList(ApiRest::Callback<ListResult> done) {
    return [done = std::move(done)](ApiResult<Json> result, const RawAnswer *answer) {
        if (!result.isOk()) {
            done(result.error());
            return;
        }
        Json list = std::move(result).value();
        ListAnswer elements;
        elements.reserve(list.size());
        for (Json &element : list)
            elements.push_back(std::move(element));
        if (answer)
            elements.status = answer->status;
        done(std::move(elements));
    };
}

Json object(std::initializer_list<std::pair<const char *, QString>> fields) {
    Json body = Json::object();
    for (const auto &[key, value] : fields)
        body[key] = value.toStdString();
    return body;
}

// The text under `key` of a JSON object, or empty.
QString secretAt(const Json &object, const char *key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string()
               ? QString::fromStdString(it->get_ref<const std::string &>())
               : QString();
}

// A proxy that refuses the credentials given for it is asked about again this many times for
// one request, no more.
constexpr int kMaxProxyQuestions = 3;

// One request, kept while it may have to be sent again: once the proxy that refused it for
// want of credentials has been given some. It never reached the service then, so sending it
// again sends nothing twice.
struct Outgoing {
    HttpsExchange::Request request;
    ProxyChoice proxy;
    QString path;
    QPointer<QObject> guard;
    bool guarded = false;
    ProxyCredentials::Ask ask = ProxyCredentials::Ask::UnlessDeclined;
    int questions = 0;
    std::function<void(const ApiResult<RawAnswer> &)> done;
    // The token and the proxy's password that the request carries stay out of every line
    // written until it and the handling of its answer have ended.
    std::vector<LogSecrets::Hold> secrets;
};

// The failures that a status or a proxy gives name the operation on the console.
ApiError withOperation(ApiError error, const QString &path) {
    error.operation = path;
    if (error.kind == ApiError::Kind::Status || error.kind == ApiError::Kind::Proxy)
        error.description = path + QStringLiteral(": ") + error.description;
    return error;
}

// The error as the caller gets it: which operation, and which proxy, named in the text where
// the proxy is what failed.
ApiError described(ApiError error, const Outgoing &outgoing, const QNetworkProxy &sent) {
    const bool credentialsSent = !sent.user().isEmpty() || !sent.password().isEmpty();
    // A setting that names no usable proxy is named by the variable that holds it.
    if (!outgoing.proxy.problem.isEmpty())
        error.proxy = outgoing.proxy.source;
    else if (!outgoing.proxy.isDirect())
        error.proxy = outgoing.proxy.name();
    if (error.kind == ApiError::Kind::Proxy) {
        if (!outgoing.proxy.problem.isEmpty())
            error.description = outgoing.proxy.problem;
        else if (error.status == 407)
            error.description =
                QStringLiteral("el proxy %1 necesita credenciales (407)%2")
                    .arg(error.proxy, credentialsSent
                                          ? QStringLiteral(" y rechazó las que se le dieron")
                                          : QStringLiteral(" y no se le dieron"));
        else
            error.description = QStringLiteral("no se pudo usar el proxy %1: %2")
                                    .arg(error.proxy, error.description);
    } else if (!error.proxy.isEmpty() && error.kind == ApiError::Kind::Unreachable) {
        error.description += QStringLiteral(" (a través del proxy %1)").arg(error.proxy);
    }
    return withOperation(std::move(error), outgoing.path);
}

// What every request's outcome tells of the service, whoever waits for it: whether it can be
// reached.
void observe(const ApiResult<RawAnswer> &result) {
    ServiceStatus &status = ServiceStatus::instance();
    if (result.isOk())
        status.reached();
    else
        status.failed(result.error());
}

void send(const std::shared_ptr<Outgoing> &outgoing) {
    HttpsExchange::Request request = outgoing->request;
    ProxyCredentials::apply(request.proxy);
    const QNetworkProxy sent = request.proxy;
    outgoing->secrets.emplace_back(sent.password());
    const auto finished = [outgoing](const ApiResult<RawAnswer> &result) {
        --g_requestsInFlight;
        observe(result);
        if (outgoing->guarded && !outgoing->guard)
            return; // whoever asked has gone
        outgoing->done(result);
    };
    auto *exchange = new HttpsExchange(
        std::move(request),
        [outgoing, sent, finished](const Transfer &transfer, RawAnswer answer) {
            ApiResult<RawAnswer> judged = ApiProtocol::judgeTransfer(transfer, std::move(answer));
            // Whoever asked may have gone; the service's clock is still worth knowing.
            if (judged.isOk()) {
                ServiceClock::observe(transfer.date, transfer.headArrivedMs);
                return finished(judged);
            }
            // A failure on the way to the service may come of settings that changed.
            if (const ApiError::Kind kind = judged.error().kind;
                kind == ApiError::Kind::Proxy || kind == ApiError::Kind::Unreachable ||
                (kind == ApiError::Kind::TimedOut && !transfer.answered))
                ProxyLookup::lookAgain(outgoing->request.url);
            const bool alive = !outgoing->guarded || outgoing->guard;
            if (transfer.failure != Transfer::Failure::ProxyAuth || !alive ||
                outgoing->questions >= kMaxProxyQuestions)
                return finished(described(judged.error(), *outgoing, sent));
            ++outgoing->questions;
            ProxyCredentials::obtain(
                sent, outgoing->proxy.name(), outgoing->ask,
                [outgoing, sent, finished, error = judged.error()](bool given) {
                    if (given && (!outgoing->guarded || outgoing->guard))
                        send(outgoing);
                    else
                        finished(described(error, *outgoing, sent));
                });
        },
        exchangeOwner());
    exchange->start();
}
} // namespace

void ApiRest::post(const QString &path, const Headers &headers, const QByteArray &body,
                   RequestLimits limits, QObject *receiver,
                   std::function<void(const ApiResult<RawAnswer> &)> done,
                   HttpsExchange::BodyRoute route, ProxyCredentials::Ask ask) {
    auto outgoing = std::make_shared<Outgoing>();
    HttpsExchange::Request &request = outgoing->request;
    request.url = AppSettings::current().serviceUrl(path);
    // Answers as they are: a compressed answer would hide whether all of it came.
    request.headers = {{QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")}};
    request.headers.append(headers);
    request.body = body;
    request.maxAnswerBytes = limits.maxAnswerBytes;
    request.timeoutMs = g_transferTimeoutMs;
    request.deadlineMs = limits.deadlineMs;
    request.route = std::move(route);
    // Looked up for each connection (on Windows kept a while): the settings may change while
    // the client runs.
    outgoing->proxy = ProxyLookup::forUrl(request.url);
    request.proxy = outgoing->proxy.proxy;
    request.proxyProblem = outgoing->proxy.problem;
    outgoing->path = path;
    outgoing->guard = receiver;
    outgoing->guarded = receiver != nullptr;
    outgoing->ask = ask;
    outgoing->done = std::move(done);
    for (const auto &[name, value] : headers) {
        if (name.compare(kTokenHeader, Qt::CaseInsensitive) == 0)
            outgoing->secrets.emplace_back(QString::fromUtf8(value));
    }
    ++g_requestsInFlight;
    send(outgoing);
}

RequestLimits ApiRest::limits(RequestKind kind) {
    return g_limits[int(kind)];
}

void ApiRest::setLimits(RequestKind kind, RequestLimits limits) {
    g_limits[int(kind)] = limits;
}

int ApiRest::transferTimeoutMs() {
    return g_transferTimeoutMs;
}

void ApiRest::setTransferTimeoutMs(int ms) {
    g_transferTimeoutMs = ms;
}

int ApiRest::requestsInFlight() {
    return g_requestsInFlight;
}

void ApiRest::call(const QString &path, const QString *token, const Json &body, ResultForm form,
                   RequestKind kind, QObject *receiver, Judged done) {
    const QByteArray tokenBytes = token ? token->toUtf8() : QByteArray();
    // A token the service refused once is not sent again: whatever still polls with it fails
    // at once, on a later turn of the event loop as an answer would come.
    if (ServiceStatus::instance().hasEnded(tokenBytes)) {
        QTimer::singleShot(0, receiver ? receiver : exchangeOwner(),
                           [path, done = std::move(done)] {
                               done(ServiceStatus::sessionEndedError(path), nullptr);
                           });
        return;
    }
    Headers headers;
    if (token)
        headers.append({kTokenHeader, tokenBytes});
    headers.append({QByteArrayLiteral("Content-Type"), kJsonContentType});
    // A login or a registration is the user's own doing: it asks a proxy's credentials again
    // even after the user declined once.
    const ProxyCredentials::Ask ask = kind == RequestKind::Account
                                          ? ProxyCredentials::Ask::Always
                                          : ProxyCredentials::Ask::UnlessDeclined;
    // A password sent stays out of every line until the answer has been handled; so does a
    // token that the answer brings, while it is handled.
    auto password = std::make_shared<LogSecrets::Hold>(secretAt(body, "password"));
    post(
        path, headers, ApiProtocol::encodeBody(body), limits(kind), receiver,
        [form, path, password, tokenBytes,
         done = std::move(done)](const ApiResult<RawAnswer> &answer) {
            if (!answer.isOk())
                return done(answer.error(), nullptr);
            // A 401 to a device operation: the token is no longer valid, and the session ends.
            // The caller gets that failure instead of the service's error object.
            if (!tokenBytes.isEmpty() && answer.value().status == 401) {
                ServiceStatus::instance().endSession(tokenBytes, path);
                return done(ServiceStatus::sessionEndedError(path), &answer.value());
            }
            ApiResult<Json> result = ApiProtocol::interpretAnswer(form, answer.value());
            const LogSecrets::Hold token(result.isOk() ? secretAt(result.value(), "token")
                                                       : QString());
            if (result.isOk())
                return done(std::move(result), &answer.value());
            done(withOperation(result.error(), path), &answer.value());
        },
        {}, ask);
}

void ApiRest::sendLoginInformation(const QString &user, const QString &password, QObject *receiver,
                                   Callback<AccountResult> done) const {
    call(QStringLiteral("/api/login"), nullptr,
         object({{"username_or_email", user}, {"password", password}}), ResultForm::Account,
         RequestKind::Account, receiver, toAccount(std::move(done)));
}

void ApiRest::sendSigninInformation(const QString &userName, const QString &password,
                                    const QString &fullName, const QString &birth,
                                    const QString &email, QObject *receiver,
                                    Callback<AccountResult> done) const {
    call(QStringLiteral("/api/signin"), nullptr,
         object({{"username", userName},
                 {"password", password},
                 {"name", fullName},
                 {"birth", birth},
                 {"email", email}}),
         ResultForm::Account, RequestKind::Account, receiver, toAccount(std::move(done)));
}

void ApiRest::getListDevices(const QString &token, const QString &userDeviceData, QObject *receiver,
                             Callback<ObjectResult> done) const {
    call(QStringLiteral("/list_devices"), &token, object({{"userDeviceData", userDeviceData}}),
         ResultForm::Object, RequestKind::DeviceList, receiver, toOptionalObject(std::move(done)));
}

void ApiRest::getDeviceInformation(const QString &token, const QString &serialNumber,
                                   const QString &userName, QObject *receiver,
                                   Callback<ObjectResult> done) const {
    call(QStringLiteral("/get_device"), &token,
         object({{"device_id", serialNumber}, {"user_name", userName}}), ResultForm::Object,
         RequestKind::Device, receiver, toOptionalObject(std::move(done)));
}

void ApiRest::registerDevice(const QString &token, const QString &deviceId, const QString &owner,
                             const QString &userDeviceData, const QString &name,
                             const QString &type, QObject *receiver,
                             Callback<ObjectResult> done) const {
    call(QStringLiteral("/add_device"), &token,
         object({{"device_id", deviceId},
                 {"userOwner", owner},
                 {"name", name},
                 {"userDeviceData", userDeviceData},
                 {"type", type}}),
         ResultForm::Object, RequestKind::Device, receiver, toOptionalObject(std::move(done)));
}

void ApiRest::getDevicesLastLocation(const QString &token, const QString &deviceId,
                                     QObject *receiver, Callback<ObjectResult> done) const {
    call(QStringLiteral("/get_location"), &token, object({{"device_id", deviceId}}),
         ResultForm::Object, RequestKind::Device, receiver, toOptionalObject(std::move(done)));
}

void ApiRest::getDeviceData(const QString &token, const QString &deviceId, int rango,
                            QObject *receiver, Callback<ListResult> done) const {
    Json body = object({{"device_id", deviceId}});
    body["rango"] = rango;
    // A card asks for one reading, the meter screen for 1000.
    call(QStringLiteral("/get_data"), &token, body, ResultForm::List,
         rango <= 1 ? RequestKind::Reading : RequestKind::Readings, receiver,
         toList(std::move(done)));
}

void ApiRest::removeDevice(const QString &token, const QString &deviceId,
                           const QString &userDeviceData, QObject *receiver,
                           Callback<ListResult> done) const {
    call(QStringLiteral("/remove_devices"), &token,
         object({{"device_id", deviceId}, {"userDeviceData", userDeviceData}}), ResultForm::List,
         RequestKind::DeviceList, receiver, toList(std::move(done)));
}
