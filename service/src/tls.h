#pragma once

#include <QSslConfiguration>
#include <QString>

#include <optional>

// The server side of TLS: the certificate chain (PEM, leaf first) and its unencrypted private
// key (PEM, RSA or EC). Empty with `error` when either cannot be read.
std::optional<QSslConfiguration> loadServerTls(const QString &certificateFile,
                                               const QString &keyFile, QString *error);
