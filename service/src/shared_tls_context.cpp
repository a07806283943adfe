#include "shared_tls_context.h"

#ifdef VELMORA_SHARED_TLS_CONTEXT
#include <QtNetwork/private/qsslsocket_p.h>
#endif

SharedTlsContext::SharedTlsContext() = default;
SharedTlsContext::~SharedTlsContext() = default;

#ifdef VELMORA_SHARED_TLS_CONTEXT

bool SharedTlsContext::isAvailable() {
    return true;
}

void SharedTlsContext::prepare(QSslSocket *socket) {
    if (m_context)
        QSslSocketPrivate::checkSettingSslContext(socket, m_context);
}

void SharedTlsContext::adopt(QSslSocket *socket) {
    // A context that could not be made is not kept by its socket either: the next one tries.
    if (!m_context)
        m_context = QSslSocketPrivate::sslContext(socket);
}

#else

bool SharedTlsContext::isAvailable() {
    return false;
}

void SharedTlsContext::prepare(QSslSocket *) {}

void SharedTlsContext::adopt(QSslSocket *) {}

#endif
