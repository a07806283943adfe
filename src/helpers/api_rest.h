#pragma once

#include "base/protocol/api_protocol.h"
#include "base/protocol/https_exchange.h"
#include "base/protocol/proxy_credentials.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QDateTime;
class QObject;

// The object of an accepted login or registration, or no result; when the service refused,
// `refusal` says how.
struct AccountAnswer : std::optional<Json> {
    using std::optional<Json>::optional;
    AccountRefusal refusal{};
};
using AccountResult = ApiResult<AccountAnswer>;
// A JSON object, or no result, and the status it came with (the service's error object comes
// with the status of its refusal).
struct ObjectAnswer : std::optional<Json> {
    using std::optional<Json>::optional;
    int status = 200;
};
using ObjectResult = ApiResult<ObjectAnswer>;
// The elements of a JSON array (a refusal's error object alone), and the status they came with.
struct ListAnswer : std::vector<Json> {
    using std::vector<Json>::vector;
    int status = 200;
};
using ListResult = ApiResult<ListAnswer>;

// How a report download ended, for the window: saved (where), cancelled in the save dialog,
// not fetched (the request failed), or fetched and not saved; `reason` in words for the user.
struct ReportOutcome {
    enum class Kind { Saved, Cancelled, NotFetched, NotSaved };
    Kind kind = Kind::NotFetched;
    QString path{};
    QString reason{};
};

// The only code that talks to the web service. Holds nothing: make one wherever needed.
//
// Every operation sends one HTTPS POST on a connection of its own and completes, on the GUI
// thread, with its result or an ApiError. The callback runs only while `receiver` lives (pass
// nullptr when nothing can go away before the answer); a result for a receiver that has gone
// is dropped.
class ApiRest final {
public:
    template<typename R> using Callback = std::function<void(const R &)>;
    // The judged result of an operation, and the answer it was judged from when one came.
    using Judged = std::function<void(ApiResult<Json>, const RawAnswer *)>;

    void sendLoginInformation(const QString &user, const QString &password, QObject *receiver,
                              Callback<AccountResult> done) const;
    void sendSigninInformation(const QString &userName, const QString &password,
                               const QString &fullName, const QString &birth, const QString &email,
                               QObject *receiver, Callback<AccountResult> done) const;
    void getListDevices(const QString &token, const QString &userDeviceData, QObject *receiver,
                        Callback<ObjectResult> done) const;
    void getDeviceInformation(const QString &token, const QString &serialNumber,
                              const QString &userName, QObject *receiver,
                              Callback<ObjectResult> done) const;
    void registerDevice(const QString &token, const QString &deviceId, const QString &owner,
                        const QString &userDeviceData, const QString &name, const QString &type,
                        QObject *receiver, Callback<ObjectResult> done) const;
    void getDevicesLastLocation(const QString &token, const QString &deviceId, QObject *receiver,
                                Callback<ObjectResult> done) const;
    void getDeviceData(const QString &token, const QString &deviceId, int rango, QObject *receiver,
                       Callback<ListResult> done) const;
    void removeDevice(const QString &token, const QString &deviceId, const QString &userDeviceData,
                      QObject *receiver, Callback<ListResult> done) const;
    // Fetches the report of one day for a device and saves it where the user says in the save
    // dialog. Does all its own reporting on the console and never fails towards its caller;
    // `finished`, when given, runs once everything has ended, with how it ended.
    void generarReporteApi(const QDateTime &day, const QString &deviceId, const QString &token,
                           std::function<void(const ReportOutcome &)> finished = {}) const;

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // The kinds of request, each with limits of its own (see ApiProtocol's k...Limits):
    // login and registration; device lookup, registration and last location; the device list
    // and the removal (which answers with the list); one reading (a card's); more readings (the
    // meter screen's 1000); the report.
    enum class RequestKind { Account, Device, DeviceList, Reading, Readings, Report };
    static RequestLimits limits(RequestKind kind);
    // Tests shorten them.
    static void setLimits(RequestKind kind, RequestLimits limits);

    // Sends one POST to a service path with these headers and body (and a request for an
    // uncompressed answer), on a connection of its own, with the transfer timeout, the
    // deadline and the answer-size cap applied. Completes with the answer only once all of it
    // has arrived (see ApiProtocol::judgeTransfer). With a `route`, the body may go elsewhere
    // than into the answer as it arrives (HttpsExchange::BodyRoute).
    //
    // The connection goes through the proxy that ProxyLookup names for the address. A proxy
    // that wants credentials gets them from ProxyCredentials (the user is asked, as `ask`
    // says), and the request is sent again with them; an error names the operation (`path`)
    // and the proxy.
    static void post(const QString &path, const Headers &headers, const QByteArray &body,
                     RequestLimits limits, QObject *receiver,
                     std::function<void(const ApiResult<RawAnswer> &)> done,
                     HttpsExchange::BodyRoute route = {},
                     ProxyCredentials::Ask ask = ProxyCredentials::Ask::UnlessDeclined);

    // The inactivity limit of every request: ApiProtocol::kTransferTimeoutMs unless a test
    // shortens it.
    static int transferTimeoutMs();
    static void setTransferTimeoutMs(int ms);

    // Requests sent and not finished yet, over the whole process (for diagnostics: every
    // request ends, answered, failed or timed out, so this always comes back to zero).
    static int requestsInFlight();

private:
    static void call(const QString &path, const QString *token, const Json &body,
                     ApiProtocol::ResultForm form, RequestKind kind, QObject *receiver,
                     Judged done);
};
