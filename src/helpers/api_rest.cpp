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
int g_transferTimeoutMs = ApiProtocol::kTransferTimeoutMs;

// Qt turns a status of 400 or more into an error of its own once the whole answer has come.
// Judging statuses is the protocol's business: these are not transport failures.
bool isStatusError(QNetworkReply::NetworkError error, int status) {
    if (status < 400)
        return false;
    switch (error) {
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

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

// What a finished reply holds, with how its transfer ended added to `transfer` for the judgement.
RawAnswer readFinished(QNetworkReply *reply, Transfer &transfer) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    RawAnswer answer;
    transfer.answered = status.isValid();
    if (transfer.answered) {
        // An aborted reply (timeout, size cap) is closed and keeps nothing to read.
        answer = RawAnswer{status.toInt(), reply->rawHeader("Content-Type"),
                           reply->isOpen() ? reply->readAll() : QByteArray()};
        transfer.status = answer.status;
        transfer.contentLength = reply->rawHeader("Content-Length");
        transfer.transferEncoding = reply->rawHeader("Transfer-Encoding");
        transfer.bodyBytes = qMax(transfer.bodyBytes, qint64(answer.body.size()));
    }
    if (transfer.failure != Transfer::Failure::None)
        return answer;
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError) {
        transfer.failure = Transfer::Failure::TimedOut; // nothing else aborts a request
    } else if (error != QNetworkReply::NoError &&
               !(transfer.answered && isStatusError(error, transfer.status))) {
        transfer.failure = Transfer::Failure::Broken;
        transfer.failureText = reply->errorString();
    }
    return answer;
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
    request.setTransferTimeout(g_transferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Left to itself Qt asks for compressed answers, and then drops the Content-Length of a
    // compressed one, which lets a body cut short pass for a whole one.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply *reply = manager->post(request, body);
    ++g_requestsInFlight;
    auto transfer = std::make_shared<Transfer>();
    transfer->timeoutMs = g_transferTimeoutMs;
    transfer->maxBytes = maxAnswerBytes;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, transfer, maxAnswerBytes](qint64 received, qint64 total) {
                         transfer->bodyBytes = received;
                         if (received > maxAnswerBytes || total > maxAnswerBytes) {
                             transfer->failure = Transfer::Failure::TooLarge;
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
        RawAnswer answer = readFinished(reply, *transfer);
        done(ApiProtocol::judgeTransfer(*transfer, std::move(answer)));
    });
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
