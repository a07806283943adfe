#include "base/protocol/tls_buffers.h"

#include "base/qt_runtime.h"

#include <atomic>

#ifdef VELMORA_TLS_BUFFERS
#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QSet>
#include <QSslSocket>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <memory>
#include <utility>
#endif

namespace {
std::atomic<quint64> g_released{0};
} // namespace

namespace TlsBuffers {

#ifdef VELMORA_TLS_BUFFERS

namespace {
// Connections of this thread that have read a ticket since the event loop last ran. A
// connection is only ever used from its socket's thread, and is freed there too. The set is made
// on demand and gone once handled; a plain pointer, so that a connection freed late in the
// thread's end still finds it, null, after the set's owner has gone.
thread_local QSet<SSL *> *t_ticketed = nullptr;

struct TicketedOwner {
    ~TicketedOwner() { delete std::exchange(t_ticketed, nullptr); }
};
thread_local TicketedOwner t_ticketedOwner;

void releaseIdleBuffers() {
    const std::unique_ptr<QSet<SSL *>> connections(std::exchange(t_ticketed, nullptr));
    if (!connections)
        return;
    for (SSL *ssl : *connections) {
        // Keeps buffers that still hold data not yet read or written.
        if (SSL_free_buffers(ssl) == 1)
            g_released.fetch_add(1, std::memory_order_relaxed);
    }
}

// Called by OpenSSL for each protocol message, in the middle of its own work: it only takes
// note, and the buffers are given back after OpenSSL has returned. Only a TLS 1.3 ticket comes
// after the handshake; TLS 1.2 sends its ticket within it.
void onMessage(int writing, int, int contentType, const void *message, size_t length, SSL *ssl,
               void *) {
    if (writing || contentType != SSL3_RT_HANDSHAKE || length == 0 ||
        static_cast<const unsigned char *>(message)[0] != SSL3_MT_NEWSESSION_TICKET ||
        SSL_version(ssl) != TLS1_3_VERSION)
        return;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    if (!t_ticketed) {
        (void)&t_ticketedOwner; // made, to delete the set should the thread end first
        t_ticketed = new QSet<SSL *>;
        QMetaObject::invokeMethod(dispatcher, &releaseIdleBuffers, Qt::QueuedConnection);
    }
    t_ticketed->insert(ssl);
}

void onNew(void *connection, void *, CRYPTO_EX_DATA *, int, long, void *) {
    SSL_set_msg_callback(static_cast<SSL *>(connection), &onMessage);
}

void onFree(void *connection, void *, CRYPTO_EX_DATA *, int, long, void *) {
    if (t_ticketed)
        t_ticketed->remove(static_cast<SSL *>(connection));
}

// OpenSSL_version_num(): 0xMNN00PP0L.
bool freesBuffersSafely(unsigned long version) {
    const unsigned long major = version >> 28;
    const unsigned long minor = (version >> 20) & 0xff;
    const unsigned long patch = (version >> 4) & 0xff;
    if (major != 3)
        return major > 3;
    switch (minor) {
    case 0:
        return patch >= 14;
    case 1:
        return patch >= 6;
    case 2:
        return patch >= 2;
    case 3:
        return patch >= 1;
    default:
        return true;
    }
}

bool install() {
    // The hooks live in the OpenSSL this was linked with; they reach Qt's connections only
    // when Qt's backend loaded that same library, and free buffers under Qt's backend safely
    // only where that backend is the one this was built and tested with.
    const unsigned long linked = OpenSSL_version_num();
    if (!QtRuntime::isBuildVersion() || QSslSocket::activeBackend() != QLatin1String("openssl") ||
        static_cast<unsigned long>(QSslSocket::sslLibraryVersionNumber()) != linked ||
        !freesBuffersSafely(linked))
        return false;
    return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, &onNew, nullptr, &onFree) >= 0;
}
} // namespace

bool enable() {
    static const bool installed = install();
    return installed;
}

#else

bool enable() {
    return false;
}

#endif

quint64 released() {
    return g_released.load(std::memory_order_relaxed);
}

} // namespace TlsBuffers
