#pragma once

#include <QByteArray>
#include <QString>

// The browser page through which a user changes a password.
namespace PasswordPage {

// The form: user, current password, new password; posts back to `action`.
QByteArray form(const QString &action);
// A page carrying one message under the form's heading, escaped for HTML.
QByteArray outcome(const QString &message, const QString &action);

QString escapeHtml(const QString &text);

} // namespace PasswordPage
