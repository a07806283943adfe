#include "helpers/api_rest.h"

#include "app/settings.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

using ApiProtocol::ResultForm;

namespace {
const QByteArray kJsonContentType = QByteArrayLiteral("application/json; charset=UTF-8");
const QByteArray kTokenHeader = QByteArrayLiteral("x-access-token");

// Requests are only made and finished on the GUI thread.
int g_requestsInFlight = 0;

// Owns every request's network manager until the request ends. Quitting with requests still
// in flight deletes them first thing as the application object is destroyed, which stops
// their network threads while the application and the TLS backend (which goes with the
// application) still exist. Left running, a thread would wake in the process's teardown.
QObject *managerOwner() {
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
                   qint64 maxAnswerBytes, QObject *receiver,
                   std::function<void(const ApiResult<RawAnswer> &)> done) {
    // A manager per call: each request gets a connection of its own, closed with the manager.
    auto *manager = new QNetworkAccessManager(managerOwner());
    QNetworkRequest request(AppSettings::current().serviceUrl(path));
    request.setTransferTimeout(ApiProtocol::kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply *reply = manager->post(request, body);
    ++g_requestsInFlight;
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge, maxAnswerBytes](qint64 received, qint64 total) {
                         if (received > maxAnswerBytes || total > maxAnswerBytes) {
                             *tooLarge = true;
                             reply->abort();
                         }
                     });

    const QPointer<QObject> guard(receiver);
    const bool guarded = receiver != nullptr;
    QObject::connect(reply, &QNetworkReply::finished, manager, [=, done = std::move(done)] {
        manager->deleteLater();
        --g_requestsInFlight;
        if (guarded && !guard)
            return; // whoever asked has gone
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*tooLarge) {
            done(ApiError{QStringLiteral("the answer is larger than %1 MiB")
                              .arg(maxAnswerBytes / (1024 * 1024))});
        } else if (!status.isValid()) {
            const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError;
            done(ApiError{timedOut ? QStringLiteral("no answer within %1 s")
                                         .arg(ApiProtocol::kTransferTimeoutMs / 1000)
                                   : reply->errorString()});
        } else {
            done(RawAnswer{status.toInt(), reply->rawHeader("Content-Type"), reply->readAll()});
        }
    });
}

int ApiRest::requestsInFlight() {
    return g_requestsInFlight;
}

void ApiRest::call(const QString &path, const QString *token, const Json &body, ResultForm form,
                   QObject *receiver, std::function<void(const ApiResult<Json> &)> done) {
    Headers headers;
    if (token)
        headers.append({kTokenHeader, token->toUtf8()});
    headers.append({QByteArrayLiteral("Content-Type"), kJsonContentType});
    post(path, headers, ApiProtocol::encodeBody(body), ApiProtocol::kMaxAnswerBytes, receiver,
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
         receiver, toOptionalObject(std::move(done)));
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
         ResultForm::Account, receiver, toOptionalObject(std::move(done)));
}

void ApiRest::getListDevices(const QString &token, const QString &userDeviceData, QObject *receiver,
                             Callback<ObjectResult> done) const {
    call(QStringLiteral("/list_devices"), &token, object({{"userDeviceData", userDeviceData}}),
         ResultForm::Object, receiver, toOptionalObject(std::move(done)));
}

void ApiRest::getDeviceInformation(const QString &token, const QString &serialNumber,
                                   const QString &userName, QObject *receiver,
                                   Callback<ObjectResult> done) const {
    call(QStringLiteral("/get_device"), &token,
         object({{"device_id", serialNumber}, {"user_name", userName}}), ResultForm::Object,
         receiver, toOptionalObject(std::move(done)));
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
         ResultForm::Object, receiver, toOptionalObject(std::move(done)));
}

void ApiRest::getDevicesLastLocation(const QString &token, const QString &deviceId,
                                     QObject *receiver, Callback<ObjectResult> done) const {
    call(QStringLiteral("/get_location"), &token, object({{"device_id", deviceId}}),
         ResultForm::Object, receiver, toOptionalObject(std::move(done)));
}

void ApiRest::getDeviceData(const QString &token, const QString &deviceId, int rango,
                            QObject *receiver, Callback<ListResult> done) const {
    Json body = object({{"device_id", deviceId}});
    body["rango"] = rango;
    call(QStringLiteral("/get_data"), &token, body, ResultForm::List, receiver,
         toList(std::move(done)));
}

void ApiRest::removeDevice(const QString &token, const QString &deviceId,
                           const QString &userDeviceData, QObject *receiver,
                           Callback<ListResult> done) const {
    call(QStringLiteral("/remove_devices"), &token,
         object({{"device_id", deviceId}, {"userDeviceData", userDeviceData}}), ResultForm::List,
         receiver, toList(std::move(done)));
}
