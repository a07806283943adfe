#include "base/protocol/service_status.h"

#include "base/console.h"

#include <QCryptographicHash>

namespace {
QByteArray digest(const QByteArray &token) {
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}
} // namespace

ServiceStatus &ServiceStatus::instance() {
    static ServiceStatus status;
    return status;
}

bool ServiceStatus::isConnectionFailure(const ApiError &error) {
    return error.kind == ApiError::Kind::Unreachable;
}

void ServiceStatus::reached() {
    if (!m_unreachableSince)
        return;
    const qint64 seconds = m_unreachableSince->secsTo(QDateTime::currentDateTime());
    m_unreachableSince.reset();
    Console::writeLine(
        QStringLiteral("Conexión con el servicio restablecida tras %1 s sin conexión.")
            .arg(seconds));
    emit reachabilityChanged(true);
}

void ServiceStatus::failed(const ApiError &error) {
    if (!isConnectionFailure(error) || m_unreachableSince)
        return;
    m_unreachableSince = QDateTime::currentDateTime();
    Console::writeLine(QStringLiteral("Sin conexión con el servicio: ") + error.description);
    emit reachabilityChanged(false);
}

void ServiceStatus::endSession(const QByteArray &token, const QString &operation) {
    if (token.isEmpty() || m_endedTokens.contains(digest(token)))
        return;
    m_endedTokens.insert(digest(token));
    Console::writeLine(
        QStringLiteral("La sesión ha expirado: el servicio ya no acepta el token (401 en %1).")
            .arg(operation));
    emit sessionEnded();
}

bool ServiceStatus::hasEnded(const QByteArray &token) const {
    return !token.isEmpty() && m_endedTokens.contains(digest(token));
}

ApiError ServiceStatus::sessionEndedError(const QString &operation) {
    ApiError error;
    error.kind = ApiError::Kind::SessionEnded;
    error.status = 401;
    error.operation = operation;
    error.description = operation + QStringLiteral(": la sesión ha expirado (401)");
    return error;
}

QString ServiceStatus::reasonForUser(const ApiError &error) {
    if (isConnectionFailure(error))
        return QStringLiteral("No se pudo conectar con el servicio.");
    if (error.kind == ApiError::Kind::SessionEnded)
        return QStringLiteral("La sesión ha expirado.");
    if (const QString sentence = ApiProtocol::windowSentence(error); !sentence.isEmpty())
        return sentence;
    return error.description;
}

void ServiceStatus::reportUnhandled(const ApiError &error) {
    if (isConnectionFailure(error) || error.kind == ApiError::Kind::SessionEnded)
        return;
    Console::reportUnhandled(error.description);
}

void ServiceStatus::reset() {
    m_endedTokens.clear();
    if (m_unreachableSince) {
        m_unreachableSince.reset();
        emit reachabilityChanged(true);
    }
}
