#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <memory>
#include <optional>

// A TCP relay on 127.0.0.1 in front of a TLS server that reads the two hellos of every
// connection as they pass: whether the client offered a session ticket (a TLS 1.3
// pre_shared_key in its ClientHello) and whether the server took it and resumed the session
// (pre_shared_key in its ServerHello) instead of sending its certificate. Both hellos travel in
// the clear. Everything else is passed on untouched, in both directions.
class TlsRelay final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsRelay)

public:
    struct Connection {
        bool clientHello = false; // a ClientHello was read
        bool offeredTicket = false;
        bool serverHello = false; // a ServerHello was read
        bool resumed = false;
    };

    explicit TlsRelay(quint16 targetPort, QObject *parent = nullptr);
    ~TlsRelay() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // Connections accepted from now on go to this port.
    void setTargetPort(quint16 port) { m_target = port; }

    QList<Connection> connections() const;
    void clear() { m_seen.clear(); }

    // The extensions of one TLS handshake message, when `record` starts with a whole record
    // holding a ClientHello (type 1) or ServerHello (type 2); nullopt while it is incomplete.
    // Exposed for the relay's own checks.
    static std::optional<QList<quint16>> helloExtensions(const QByteArray &record, int type);

private:
    void onConnection();

    QTcpServer m_server;
    quint16 m_target;
    QList<std::shared_ptr<Connection>> m_seen;
};
