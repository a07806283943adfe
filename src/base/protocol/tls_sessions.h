#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

// The client side of TLS for the service's connections. Every request opens a connection of its
// own, but a connection that offers the session ticket an earlier one to the same host and port
// received resumes that session: a short handshake, without the certificate chain and the
// server's signature. A ticket is kept only from a connection whose certificate was verified,
// is offered only to the host and port it came from, and is dropped when the trusted CAs change
// or its lifetime ends. Used on the GUI thread only.
namespace TlsSessions {

// The TLS configuration for a new connection to `url`: the process's trust and defaults, with
// the ticket last received from that host and port when there is one.
QSslConfiguration configurationFor(const QUrl &url);

// Keeps the ticket a connection to `url` holds now for later connections there, unless the
// trusted CAs have changed since `trust` (the trustGeneration() the connection started under).
void keepTicket(const QUrl &url, int trust, const QSslConfiguration &connection);

// The ticket that would be offered to `url` now; empty when none.
QByteArray ticketFor(const QUrl &url);

} // namespace TlsSessions
