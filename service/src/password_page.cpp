/*
 * Builds the Spanish password-change page as one UTF-8 HTML document. The bare form and the page
 * with a message share one template, so a user who was refused can try again from the same page.
 */
#include "password_page.h"

namespace {
QByteArray page(const QString &message, const QString &action) {
    // An empty message drops the whole paragraph, not just its text.
    const QString note =
        message.isEmpty()
            ? QString()
            : QStringLiteral("<p class=\"note\">%1</p>\n").arg(PasswordPage::escapeHtml(message));
    // Both texts go in through one arg() call, which fills the markers in a single pass: a "%2"
    // inside the message stays as it is, where chained calls would replace it with the action.
    return QStringLiteral(
               "<!DOCTYPE html>\n"
               "<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<title>Cambiar contraseña</title>\n"
               "<style>body{font-family:sans-serif;max-width:26em;margin:3em auto;padding:0 1em}"
               "label{display:block;margin-top:1em}input{width:100%;padding:.4em;box-sizing:"
               "border-box}button{margin-top:1.5em;padding:.5em 1.5em;background:#0f8b8d;"
               "color:#fff;border:0;border-radius:4px}.note{padding:.6em;background:#eef}</style>\n"
               "</head>\n<body>\n<h1>Cambiar contraseña</h1>\n%1"
               "<form method=\"post\" action=\"%2\" autocomplete=\"off\">\n"
               "<label for=\"user\">Usuario o correo</label>\n"
               "<input id=\"user\" name=\"user\" required>\n"
               "<label for=\"current_password\">Contraseña actual</label>\n"
               "<input id=\"current_password\" name=\"current_password\" type=\"password\" "
               "required>\n"
               "<label for=\"new_password\">Nueva contraseña</label>\n"
               "<input id=\"new_password\" name=\"new_password\" type=\"password\" required>\n"
               "<button type=\"submit\">Cambiar</button>\n</form>\n</body>\n</html>\n")
        .arg(note, PasswordPage::escapeHtml(action))
        .toUtf8();
}
} // namespace

namespace PasswordPage {

QByteArray form(const QString &action) {
    return page(QString(), action);
}

QByteArray outcome(const QString &message, const QString &action) {
    return page(message, action);
}

QString escapeHtml(const QString &text) {
    QString out = text.toHtmlEscaped();
    // toHtmlEscaped() leaves the single quote alone. Replacing it afterwards matters: done first,
    // the "&" of "&#39;" would itself be escaped.
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

} // namespace PasswordPage
