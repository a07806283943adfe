#pragma once

#include <QtGlobal>

#include <memory>

class QSslContext;
class QSslSocket;

// One TLS context for every server socket of the service. OpenSSL encrypts the session tickets
// it issues with keys of the context, so a client can only resume its session on a connection
// that uses the same context; Qt 6.4 makes a new context for each server socket and has no
// public way to share one. This uses the private call with which Qt's own HTTP client shares a
// context among its sockets, where Qt's private headers were there at build time
// (VELMORA_SHARED_TLS_CONTEXT), and only when the Qt loaded at run time is the very version built
// against; otherwise (or with VELMORA_ASSUME_OTHER_QT=1 in the environment) every handshake stays
// a full one.
//
// Used from the thread that runs the handshakes, one at a time.
class SharedTlsContext final {
    Q_DISABLE_COPY_MOVE(SharedTlsContext)

public:
    SharedTlsContext();
    ~SharedTlsContext();

    // Whether contexts made from now on share one: built with the private headers and running
    // on the Qt built against.
    static bool isAvailable();

    // Around socket->startServerEncryption(): before it, hands the socket the shared context
    // when there is one; after it, keeps the first context a socket made.
    void prepare(QSslSocket *socket);
    void adopt(QSslSocket *socket);

private:
    const bool m_shared; // isAvailable() when made
    std::shared_ptr<QSslContext> m_context;
};
