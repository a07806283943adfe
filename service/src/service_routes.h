#pragma once

// What the service's routes share: refusals, the fields of a request's JSON body, answers that
// every area writes. For service_api*.cpp alone.
#include "service_api.h"
#include "store.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace Routes {

inline const QByteArray kJsonType = QByteArrayLiteral("application/json; charset=utf-8");
inline const QByteArray kHtmlType = QByteArrayLiteral("text/html; charset=utf-8");
inline const QString kSonometro = QStringLiteral("Sonometro");
inline const QString kPasswordPath = QStringLiteral("/change_password_request");

// A request the service turns down; becomes the {"message": ...} answer.
struct Refusal {
    int status;
    QString message;
};

Json parseObject(const QByteArray &body);
const Json &field(const Json &body, const char *key);
QString text(const Json &body, const char *key);
std::string utf8(const QString &text);
QString locationOf(const Device &device);
// The device named by "device_id", which must belong to `account`.
Device ownDevice(Store &store, const Account &account, const QString &serial);
void failOnStore(bool ok, const Store &store);
ServiceAnswer withRetryAfter(ServiceAnswer answer, int seconds);
ServiceAnswer poolFull();

} // namespace Routes
