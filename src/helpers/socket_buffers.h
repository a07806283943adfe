#pragma once

class QIODevice;
class QSslSocket;

// Qt gives every socket a 32 KiB write buffer and a 16 KiB read buffer, and a TLS socket has
// a TCP socket of its own inside with the same again: about 96 KiB held for the life of a
// connection that carries a few hundred bytes each way. With a slow service hundreds of such
// connections wait for their answers at once. Qt's public API cannot size these buffers; this
// uses Qt's private API where its headers were there at build time
// (VELMORA_SMALL_SOCKET_BUFFERS), and does nothing otherwise.
//
// Only the size of a new block changes: a larger write or read still takes one block as large
// as it needs, and that block is given back once it is emptied.
namespace SocketBuffers {

// The size of a new buffer block: about what a request or a TLS handshake message takes.
inline constexpr int kBlockBytes = 512;

// Whether this build sizes the buffers at all.
bool isAvailable();

// For a socket that connectToHostEncrypted() has opened: sizes the buffers of the TLS socket
// and of the TCP socket inside it.
void shrink(QSslSocket *socket);

// The size of a new block of `device`'s read and write buffers, or 0 where that is unknown.
int readBlockBytes(QIODevice *device);
int writeBlockBytes(QIODevice *device);

} // namespace SocketBuffers
