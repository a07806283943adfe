#include "shared_tls_context.h"

#include "qt_runtime.h"

#ifdef VELMORA_SHARED_TLS_CONTEXT
#include <QtNetwork/private/qsslsocket_p.h>
#endif

SharedTlsContext::SharedTlsContext()
    : m_shared(isAvailable()) {}

SharedTlsContext::~SharedTlsContext() = default;

#ifdef VELMORA_SHARED_TLS_CONTEXT

bool SharedTlsContext::isAvailable() {
    // The private calls are bound to the layout of the Qt built against; any other Qt (or
    // VELMORA_ASSUME_OTHER_QT=1) gets the public path: a context per socket.
    return QtRuntime::isBuildVersion();
}

void SharedTlsContext::prepare(QSslSocket *socket) {
    if (m_shared && m_context)
        QSslSocketPrivate::checkSettingSslContext(socket, m_context);
}

void SharedTlsContext::adopt(QSslSocket *socket) {
    // A context that could not be made is not kept by its socket either: the next one tries.
    if (m_shared && !m_context)
        m_context = QSslSocketPrivate::sslContext(socket);
}

#else

bool SharedTlsContext::isAvailable() {
    return false;
}

void SharedTlsContext::prepare(QSslSocket *) {}

void SharedTlsContext::adopt(QSslSocket *) {}

#endif
