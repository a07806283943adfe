#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A real HTTP proxy from Debian, run by a test as a child process on a free port of 127.0.0.1,
// with a configuration of its own in a temporary folder: tinyproxy (CONNECT to any port, Basic
// authentication) or squid (which also resolves names from a hosts file of its own, so that a
// name unknown to this machine is known through the proxy). Linux only.
class ProxyProgram final {
public:
    enum class Kind { Tinyproxy, Squid };
    struct Options {
        QByteArray user; // set: the proxy asks for Basic credentials, these
        QByteArray password;
        QByteArray hosts; // squid: lines of "address name", as in /etc/hosts
    };

    explicit ProxyProgram(Kind kind, Options options = {});
    ~ProxyProgram();
    ProxyProgram(const ProxyProgram &) = delete;
    ProxyProgram &operator=(const ProxyProgram &) = delete;

    // Starts it and waits until it accepts connections. False (with why()) when it does not.
    bool start();
    quint16 port() const { return m_port; }
    QByteArray url() const; // "http://127.0.0.1:PORT"
    QString why() const { return m_why; }

    // The tunnels it opened (or was asked for) so far, as "host:port", from its own log.
    QStringList tunnels() const;

    // The program's path, or empty when it is not installed.
    static QString program(Kind kind);

private:
    bool startOnce();
    QByteArray config() const;
    QString logText() const;

    Kind m_kind;
    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_why;
};
