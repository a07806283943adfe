#pragma once

#include "base/protocol/api_protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSet>

#include <optional>

// How the client's requests find the service: reachable or not, and since when; and which
// access tokens the service no longer takes. ApiRest tells it of every answer and failure; the
// window shows what it says, and the console gets one line when an outage begins, one when it
// ends and one when a session ends, instead of one per failed request.
class ServiceStatus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceStatus)

public:
    static ServiceStatus &instance();

    bool isReachable() const { return !m_unreachableSince.has_value(); }
    // When the first request of the current outage failed; nothing while reachable.
    std::optional<QDateTime> unreachableSince() const { return m_unreachableSince; }

    // Whether a failure means the service cannot be reached: refused, reset, no such host, or
    // no connection within the time limit. An answer of any status means it can.
    static bool isConnectionFailure(const ApiError &error);

    // An answer came (any status).
    void reached();
    // A request failed; only a connection failure changes anything.
    void failed(const ApiError &error);

    // The service refused `token` (401) to `operation`: it is dead, for every request that
    // still carries it.
    void endSession(const QByteArray &token, const QString &operation);
    bool hasEnded(const QByteArray &token) const;
    // The failure a request with an ended token gets, sent or not.
    static ApiError sessionEndedError(const QString &operation);

    // A failure in words for the window: the service out of reach, the session ended, a
    // refusing status or proxy (ApiProtocol::windowSentence), else the description.
    static QString reasonForUser(const ApiError &error);

    // For a failure that nobody awaits: "Unhandled error: " and its description on the
    // console, unless it is an outage or an ended session, which have their own line.
    static void reportUnhandled(const ApiError &error);

    // Back to reachable with no ended token (tests).
    void reset();

signals:
    void reachabilityChanged(bool reachable);
    // The first 401 to a token; the token's holder is logged out.
    void sessionEnded();

private:
    ServiceStatus() = default;

    std::optional<QDateTime> m_unreachableSince;
    // SHA-256 digests: the set keeps no usable token.
    QSet<QByteArray> m_endedTokens;
};
