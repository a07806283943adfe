#include "helpers/api_rest.h"

#include "base/protocol/https_exchange.h"
#include "base/protocol/service_clock.h"
#include "base/settings.h"

#include <QCoreApplication>
#include <QPointer>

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
ApiRest::Callback<ApiResult<Json>> toOptionalObject(ApiRest::Callback<ObjectResult> done) {
    return [done = std::move(done)](const ApiResult<Json> &result) {
        if (!result.isOk())
            done(result.error());
        else if (result.value().is_null())
            done(std::optional<Json>());
        else
            done(std::optional<Json>(result.value()));
    };
}

ApiRest::Callback<ApiResult<Json>> toList(ApiRest::Callback<ListResult> done) {
    return [done = std::move(done)](const ApiResult<Json> &result) {
        if (!result.isOk()) {
            done(result.error());
            return;
        }
        std::vector<Json> elements;
        elements.reserve(result.value().size());
        for (const Json &element : result.value())
            elements.push_back(element);
        done(std::move(elements));
    };
}

Json object(std::initializer_list<std::pair<const char *, QString>> fields) {
    Json body = Json::object();
    for (const auto &[key, value] : fields)
        body[key] = value.toStdString();
    return body;
}
} // namespace

void ApiRest::post(const QString &path, const Headers &headers, const QByteArray &body,
                   RequestLimits limits, QObject *receiver,
                   std::function<void(const ApiResult<RawAnswer> &)> done,
                   HttpsExchange::BodyRoute route) {
    HttpsExchange::Request request;
    request.url = AppSettings::current().serviceUrl(path);
    // Answers as they are: a compressed answer would hide whether all of it came.
    request.headers = {{QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")}};
    request.headers.append(headers);
    request.body = body;
    request.maxAnswerBytes = limits.maxAnswerBytes;
    request.timeoutMs = g_transferTimeoutMs;
    request.deadlineMs = limits.deadlineMs;
    request.route = std::move(route);

    const QPointer<QObject> guard(receiver);
    const bool guarded = receiver != nullptr;
    auto *exchange = new HttpsExchange(
        std::move(request),
        [guard, guarded, done = std::move(done)](const Transfer &transfer, RawAnswer answer) {
            --g_requestsInFlight;
            ApiResult<RawAnswer> judged = ApiProtocol::judgeTransfer(transfer, std::move(answer));
            // Whoever asked may have gone; the service's clock is still worth knowing.
            if (judged.isOk())
                ServiceClock::observe(transfer.date, transfer.headArrivedMs);
            if (guarded && !guard)
                return; // whoever asked has gone
            done(judged);
        },
        exchangeOwner());
    ++g_requestsInFlight;
    exchange->start();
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
                   RequestKind kind, QObject *receiver,
                   std::function<void(const ApiResult<Json> &)> done) {
    Headers headers;
    if (token)
        headers.append({kTokenHeader, token->toUtf8()});
    headers.append({QByteArrayLiteral("Content-Type"), kJsonContentType});
    post(path, headers, ApiProtocol::encodeBody(body), limits(kind), receiver,
         [form, done = std::move(done)](const ApiResult<RawAnswer> &answer) {
             if (!answer.isOk())
                 done(answer.error());
             else
                 done(ApiProtocol::interpretAnswer(form, answer.value()));
         });
}

void ApiRest::sendLoginInformation(const QString &user, const QString &password, QObject *receiver,
                                   Callback<AccountResult> done) const {
    call(QStringLiteral("/api/login"), nullptr,
         object({{"username_or_email", user}, {"password", password}}), ResultForm::Account,
         RequestKind::Account, receiver, toOptionalObject(std::move(done)));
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
         ResultForm::Account, RequestKind::Account, receiver, toOptionalObject(std::move(done)));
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
