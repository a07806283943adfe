/*
 * Runs a real proxy as a child process and reads back what it logged. start() makes up to three
 * attempts, each of which picks a port, writes the configuration for it, launches the program and
 * polls until a connection succeeds. Configuration, password file and logs share one temporary
 * folder, through which the later log readers find what the proxy wrote. The port must be chosen
 * before config() or url() is called, as both build their text from it.
 */
#include "proxy_program.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace {
// Listening without a port number lets the system choose a free one. The probe closes on return,
// which releases the port for the proxy; 0 means that none was found.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

// Opening for writing empties an existing file, so a second attempt replaces the first one's
// configuration. A partial write counts as failure.
bool write(const QString &path, const QByteArray &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

ProxyProgram::ProxyProgram(Kind kind, Options options)
    : m_kind(kind)
    , m_options(std::move(options)) {
    // squid run as root takes another user, who must be able to write its logs here.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

// The process has to be gone before the members are destroyed, as m_dir then deletes the folder it
// writes to. Waiting after the kill also collects the child.
ProxyProgram::~ProxyProgram() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QString ProxyProgram::program(Kind kind) {
    // Given a list of folders, findExecutable looks there instead of in PATH, and the sbin folders
    // are often missing from an ordinary user's PATH.
    return kind == Kind::Tinyproxy
               ? QStandardPaths::findExecutable(QStringLiteral("tinyproxy"))
               : QStandardPaths::findExecutable(
                     QStringLiteral("squid"),
                     {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

QByteArray ProxyProgram::url() const {
    return "http://127.0.0.1:" + QByteArray::number(m_port);
}

QByteArray ProxyProgram::config() const {
    const QByteArray dir = m_dir.path().toLocal8Bit();
    const QByteArray port = QByteArray::number(m_port);
    if (m_kind == Kind::Tinyproxy) {
        // No log file is named, so tinyproxy logs to its standard output, which startOnce()
        // redirects to output.log. tunnels() depends on the request lines found there.
        QByteArray text = "Port " + port +
                          "\nListen 127.0.0.1\nTimeout 60\nLogLevel Connect\nMaxClients 200\n"
                          "Allow 127.0.0.1\n";
        if (!m_options.user.isEmpty())
            text += "BasicAuth " + m_options.user + ' ' + m_options.password + '\n';
        return text;
    }
    QByteArray text = "http_port 127.0.0.1:" + port + "\nhosts_file " + dir +
                      "/hosts\n"
                      // Names that its hosts file does not hold go nowhere but this machine.
                      "dns_nameservers 127.0.0.1\n"
                      "cache deny all\ncache_mem 8 MB\npid_filename " +
                      dir + "/squid.pid\naccess_log stdio:" + dir + "/access.log\ncache_log " +
                      dir + "/cache.log\ncoredump_dir " + dir +
                      "\nshutdown_lifetime 0 seconds\nacl local src 127.0.0.1/32\n";
    if (!m_options.user.isEmpty()) {
        text += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir +
                "/passwords\nauth_param basic realm velmora-test\n"
                "acl known proxy_auth REQUIRED\nhttp_access deny !known\n";
    }
    text += "http_access allow local\nhttp_access deny all\n";
    // Only root can switch to another user, so the line is left out otherwise.
    if (::geteuid() == 0)
        text += "cache_effective_user proxy\n";
    return text;
}

bool ProxyProgram::start() {
    const QString path = program(m_kind);
    if (path.isEmpty()) {
        m_why = QStringLiteral("not installed (scripts/deps.sh installs tinyproxy and squid)");
        return false;
    }
    // The port is free when asked for and taken a moment later: another program may take it in
    // between, and the proxy then fails to start. A few tries settle that.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce())
            return true;
    }
    // why() now tells the reason of the last attempt.
    return false;
}

bool ProxyProgram::startOnce() {
    m_port = freePort();
    const QString dir = m_dir.path();
    const QString configPath = dir + QStringLiteral("/proxy.conf");
    // The hosts file is written for either program, but only squid's configuration refers to it.
    if (!write(configPath, config()) ||
        !write(dir + QStringLiteral("/hosts"), m_options.hosts + '\n')) {
        m_why = QStringLiteral("cannot write its configuration in ") + dir;
        return false;
    }
    if (m_kind == Kind::Squid && !m_options.user.isEmpty()) {
        // basic_ncsa_auth takes DES crypt, which `openssl passwd` no longer makes: an htpasswd
        // line with the APR1 (MD5) form, which it also takes.
        QProcess passwd;
        passwd.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-apr1"),
                                                 QString::fromLatin1(m_options.password)});
        // A missing openssl also ends here, since waitForFinished() fails for a process that did
        // not start. The output already ends with a newline, so the line "user:hash" needs none
        // added.
        if (!passwd.waitForFinished(10000) ||
            !write(dir + QStringLiteral("/passwords"),
                   m_options.user + ':' + passwd.readAllStandardOutput())) {
            m_why = QStringLiteral("cannot make its password file");
            return false;
        }
    }
    m_process = std::make_unique<QProcess>();
    // Errors printed at startup land in output.log with the rest, where logText() picks them up
    // for why().
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(dir + QStringLiteral("/output.log"));
    // -d and -N keep the proxy in the foreground. As a daemon it would leave the process that
    // QProcess watches, and neither the state checks nor the kill would reach it.
    QStringList arguments;
    if (m_kind == Kind::Tinyproxy)
        arguments = {QStringLiteral("-d"), QStringLiteral("-c"), configPath};
    else
        arguments = {QStringLiteral("-N"), QStringLiteral("-f"), configPath};
    m_process->start(program(m_kind), arguments);
    if (!m_process->waitForStarted(10000)) {
        m_why = m_process->errorString();
        return false;
    }
    // Up once it takes a connection; each try waits for the network's answer, a bounded number
    // of them.
    for (int tries = 0; tries < 400 && m_process->state() == QProcess::Running; ++tries) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(1000))
            return true;
        // Serves as the pause between tries and notices an early exit, which ends the loop through
        // state(). A refused local connection fails at once, so 400 tries of 25 ms come to about
        // 10 seconds.
        m_process->waitForFinished(25);
    }
    // The tail is kept because the newest lines of a log come last, and logText() puts cache.log
    // at the end.
    m_why = QStringLiteral("did not start: ") + logText().right(2000);
    m_process->kill();
    m_process->waitForFinished(5000);
    return false;
}

QString ProxyProgram::logText() const {
    QString text;
    // A log that does not exist is skipped: tinyproxy's configuration, for one, names neither
    // access.log nor cache.log.
    for (const char *name : {"/output.log", "/access.log", "/cache.log"}) {
        QFile file(m_dir.path() + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(file.readAll());
    }
    return text;
}

QStringList ProxyProgram::tunnels() const {
    // tinyproxy: "Request (file descriptor 4): CONNECT 127.0.0.1:8443 HTTP/1.1"; squid's access
    // log: "... TCP_TUNNEL/200 2287 CONNECT other-host.example:8443 - HIER_DIRECT/...".
    static const QRegularExpression connect(QStringLiteral("CONNECT (\\S+)"));
    QFile file(m_dir.path() + (m_kind == Kind::Tinyproxy ? QStringLiteral("/output.log")
                                                         : QStringLiteral("/access.log")));
    QStringList found;
    if (!file.open(QIODevice::ReadOnly))
        return found;
    const QString text = QString::fromLocal8Bit(file.readAll());
    for (auto it = connect.globalMatch(text); it.hasNext();)
        found << it.next().captured(1);
    return found;
}
