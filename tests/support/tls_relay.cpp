/*
 * Pairs each accepted loopback connection with a second socket to the target port and copies bytes
 * both ways, driven entirely by socket signals, so a running event loop is needed. Until a
 * direction's hello has been parsed, its bytes also collect in a buffer that helloExtensions()
 * parses again from the start at every arrival. The findings go into a Connection shared by the
 * socket handlers and m_seen, from which connections() takes copies.
 */
#include "tls_relay.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace {
constexpr quint16 kPreSharedKey = 41; // TLS 1.3 extension
constexpr char kHandshakeRecord = 22;

// Reads big-endian integers from a byte array, failing softly past its end.
class Reader {
public:
    explicit Reader(const QByteArray &bytes)
        : m_bytes(bytes) {}
    bool ok() const { return m_ok; }
    // Takes up to 4 bytes: 0x00 0x29 gives 41. The quint8 cast keeps a byte of 0x80 or more from
    // being sign-extended over the higher ones.
    quint32 number(int size) {
        quint32 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | quint8(byte());
        return value;
    }
    // Moves even past the end; from there reads yield 0 and ok() stays false for good.
    void skip(qsizetype count) {
        if (m_at + count > m_bytes.size())
            m_ok = false;
        m_at += count;
    }
    qsizetype at() const { return m_at; }

private:
    char byte() {
        if (m_at >= m_bytes.size()) {
            m_ok = false;
            return 0;
        }
        return m_bytes.at(m_at++);
    }
    // Not a copy: the array must outlive the reader.
    const QByteArray &m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};
} // namespace

// nullopt asks for more bytes; an empty list means another kind of record or message, a malformed
// hello, or one with no extensions.
std::optional<QList<quint16>> TlsRelay::helloExtensions(const QByteArray &record, int type) {
    if (record.size() < 5)
        return std::nullopt;
    Reader reader(record);
    if (char(reader.number(1)) != kHandshakeRecord)
        return QList<quint16>();
    reader.skip(2); // record version
    const qsizetype length = reader.number(2);
    // The length leaves out the 5 header bytes: a length of 512 needs 517 bytes here.
    if (record.size() < 5 + length)
        return std::nullopt;
    if (int(reader.number(1)) != type)
        return QList<quint16>();
    reader.skip(3 + 2 + 32);       // message length, legacy version, random
    reader.skip(reader.number(1)); // session id
    if (type == 1) {
        reader.skip(reader.number(2)); // cipher suites
        reader.skip(reader.number(1)); // compression methods
    } else {
        reader.skip(2 + 1); // the chosen suite and compression
    }
    QList<quint16> extensions;
    const qsizetype extensionBytes = reader.number(2);
    const qsizetype end = reader.at() + extensionBytes;
    // A failed read does not advance, so without ok() an overstated length would loop forever.
    while (reader.ok() && reader.at() < end) {
        extensions.append(quint16(reader.number(2)));
        reader.skip(reader.number(2));
    }
    return reader.ok() ? extensions : QList<quint16>();
}

TlsRelay::TlsRelay(quint16 targetPort, QObject *parent)
    : QObject(parent)
    , m_target(targetPort) {
    connect(&m_server, &QTcpServer::newConnection, this, &TlsRelay::onConnection);
}

TlsRelay::~TlsRelay() = default;

bool TlsRelay::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QList<TlsRelay::Connection> TlsRelay::connections() const {
    QList<Connection> seen;
    for (const auto &connection : m_seen)
        seen.append(*connection);
    return seen;
}

void TlsRelay::onConnection() {
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto *upstream = new QTcpSocket(client);
        auto seen = std::make_shared<Connection>();
        // Shared, so that handlers of a live connection can still write to it after clear().
        m_seen.append(seen);
        auto fromClient = std::make_shared<QByteArray>();
        auto fromServer = std::make_shared<QByteArray>();

        // Each direction is watched until its hello has been read, and passed on as it comes.
        auto pass = [seen](QTcpSocket *from, QTcpSocket *to, QByteArray *head, bool client) {
            const QByteArray bytes = from->readAll();
            bool &read = client ? seen->clientHello : seen->serverHello;
            if (!read) {
                head->append(bytes);
                if (const auto extensions = helloExtensions(*head, client ? 1 : 2)) {
                    read = true;
                    (client ? seen->offeredTicket : seen->resumed) =
                        extensions->contains(kPreSharedKey);
                    head->clear();
                }
            }
            to->write(bytes);
        };
        // Bytes that arrive before upstream is connected stay in the client's buffer; the
        // connected handler below forwards them.
        connect(client, &QTcpSocket::readyRead, upstream, [=] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                pass(client, upstream, fromClient.get(), true);
        });
        connect(upstream, &QTcpSocket::connected, client,
                [=] { pass(client, upstream, fromClient.get(), true); });
        connect(upstream, &QTcpSocket::readyRead, client,
                [=] { pass(upstream, client, fromServer.get(), false); });
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        // A refused connection never emits disconnected, so the client is let go here.
        connect(upstream, &QTcpSocket::errorOccurred, client,
                [client] { client->disconnectFromHost(); });
        // Deletes upstream too, as its child.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }
}
