#pragma once

#include <QtGlobal>

// OpenSSL sets up its 16 KiB record write buffer again when a TLS 1.3 session ticket arrives
// after the handshake, and gives it back only once a later write completes. A request is
// written before the service's ticket comes, and then nothing more is written, so every
// connection waiting for its answer would hold that buffer for the whole wait. Qt gives no
// handle on its OpenSSL objects; OpenSSL's own hooks for per-connection data show each one as
// it is made and freed. Once a ticket has been read, the connection's idle buffers are given
// back from the event loop, after OpenSSL has returned; the next read or write sets them up
// again.
//
// It works only where the Qt loaded is the one built against (QtRuntime) and its TLS backend is
// the OpenSSL this was built against, in a version in which giving idle buffers back is safe
// (3.0.14, 3.1.6, 3.2.2, 3.3.1 and later); elsewhere, or when built without OpenSSL's headers
// (VELMORA_TLS_BUFFERS), the buffers stay as OpenSSL keeps them and nothing else changes.
namespace TlsBuffers {

// Hooks the TLS connections made from now on, once per process. Returns whether they are.
bool enable();

// How many times a connection's idle buffers were given back, for tests and benchmarks.
quint64 released();

} // namespace TlsBuffers
