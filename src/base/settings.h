#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

// The addresses the client talks to. Defaults are fixed at build time; the command line may
// point the client at another service (development, demos, tests).
struct AppSettings {
    QUrl serviceBase; // https scheme and host (and port) of the web service
    QUrl webSite;     // the maker's public web site
    QUrl mapService;  // host of the map search page

    static AppSettings &current();
    static AppSettings builtIn();

    // The address of a service path, e.g. "/api/login".
    QUrl serviceUrl(const QString &path) const;
};

// Adds certificates to the CA list that every TLS connection of the process verifies against.
// Verification itself stays on.
void trustExtraCaCertificates(const QList<QSslCertificate> &certificates);
// Counts the changes of that CA list: a TLS session earned under one list is never resumed
// under another.
int trustGeneration();

// What the command line asks for: --help and --version are answered on standard output, without
// a window (and so without a display).
enum class CommandLineRequest { Run, Help, Version };
CommandLineRequest commandLineRequest(const QStringList &arguments);
// What --help says of the log file: where it is on this machine and on each platform.
QString logFileHelp();
// The text that answers Help or Version; needs a QCoreApplication for the program's name.
QString commandLineAnswer(CommandLineRequest request);

// Parses the client's command line into AppSettings::current() and the trust store.
// Returns an empty string on success, otherwise a message for the user.
QString applyCommandLine(const QStringList &arguments);
