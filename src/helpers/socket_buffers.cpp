/*
 * Sets the size of the blocks a socket's buffers are made of, by reaching into the private data Qt
 * keeps behind each device. The same four functions are built in one of two forms: the real one
 * when VELMORA_SMALL_SOCKET_BUFFERS is defined, or stubs that answer false and 0, so callers need
 * no conditional code of their own.
 */
#include "helpers/socket_buffers.h"

#include <QSslSocket>
#include <QTcpSocket>

#ifdef VELMORA_SMALL_SOCKET_BUFFERS
#include <QtCore/private/qiodevice_p.h>
#endif

namespace SocketBuffers {

#ifdef VELMORA_SMALL_SOCKET_BUFFERS

namespace {
QIODevicePrivate *privateOf(QIODevice *device) {
    return static_cast<QIODevicePrivate *>(QObjectPrivate::get(device));
}

void shrinkDevice(QIODevice *device) {
    QIODevicePrivate *d = privateOf(device);
    // Channels opened later take these; the ones already open are set below.
    d->readBufferChunkSize = kBlockBytes;
    // A device with a write chunk size of 0 keeps no write buffers; the 0 is left alone so that
    // this does not start buffering.
    if (d->writeBufferChunkSize > 0)
        d->writeBufferChunkSize = kBlockBytes;
    for (QRingBuffer &buffer : d->readBuffers)
        buffer.setChunkSize(kBlockBytes);
    for (QRingBuffer &buffer : d->writeBuffers)
        buffer.setChunkSize(kBlockBytes);
}
} // namespace

bool isAvailable() {
    return true;
}

void shrink(QSslSocket *socket) {
    shrinkDevice(socket);
    // The TCP socket is the TLS socket's own child, made when it connects.
    for (QTcpSocket *plain : socket->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
        shrinkDevice(plain);
}

int readBlockBytes(QIODevice *device) {
    const QIODevicePrivate *d = privateOf(device);
    // Only the first channel is looked at; the list is empty while no read channel is open, and
    // front() must not be called then.
    return d->readBuffers.isEmpty() ? 0 : d->readBuffers.front().chunkSize();
}

int writeBlockBytes(QIODevice *device) {
    const QIODevicePrivate *d = privateOf(device);
    return d->writeBuffers.isEmpty() ? 0 : d->writeBuffers.front().chunkSize();
}

#else

bool isAvailable() {
    return false;
}

void shrink(QSslSocket *) {}

int readBlockBytes(QIODevice *) {
    return 0;
}

int writeBlockBytes(QIODevice *) {
    return 0;
}

#endif

} // namespace SocketBuffers
