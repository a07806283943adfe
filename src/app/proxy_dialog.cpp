/*
 * Turns a proxy's request for credentials into a dialog over the main window and passes the
 * outcome back through a callback. install registers a handler with ProxyCredentials; when a
 * question arrives, the handler calls ask, which builds the form and returns without waiting for
 * the user. The reply is held in a shared slot that the accept and dismissal handlers both empty
 * through one function, so whichever runs first decides the answer.
 */
#include "app/proxy_dialog.h"

#include "app/modal_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace ProxyDialog {
namespace {
// Adds the caption and then the field to the dialog's content, so the order of calls is the order
// on screen. The label doubles as the field's accessible name.
QLineEdit *addField(ModalDialog *dialog, const QString &label, const char *objectName) {
    auto *caption = new QLabel(label, dialog->card());
    auto *field = new QLineEdit(dialog->card());
    field->setObjectName(QLatin1String(objectName));
    field->setAccessibleName(label);
    caption->setBuddy(field);
    dialog->contentLayout()->addWidget(caption);
    dialog->contentLayout()->addWidget(field);
    return field;
}
} // namespace

void install(QWidget *root) {
    // The handler can outlive the window; a QPointer turns null when the widget is destroyed,
    // where a plain pointer would dangle.
    const QPointer<QWidget> window(root);
    ProxyCredentials::setAsker(
        [window](const ProxyCredentials::Question &question, ProxyCredentials::Reply reply) {
            // With no window left to ask over, the question is still answered, as declined, so
            // that the requester is not left waiting.
            if (!window)
                return reply(std::nullopt);
            ask(window, question, std::move(reply));
        });
}

void ask(QWidget *over, const ProxyCredentials::Question &question, ProxyCredentials::Reply reply) {
    auto *dialog = new ModalDialog(over);
    dialog->setObjectName(QStringLiteral("proxyDialog"));
    dialog->setTitle(QStringLiteral("Credenciales del proxy"));
    const QString text =
        question.refused
            ? QStringLiteral("El proxy %1 rechazó el usuario y la contraseña. Escríbalos de nuevo.")
                  .arg(question.proxy)
            : QStringLiteral("El proxy %1 pide un usuario y una contraseña.").arg(question.proxy);
    dialog->setAccessibleDescription(text);
    auto *label = new QLabel(text, dialog->card());
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    // The text includes the proxy's name, which comes from outside; as plain text, any markup in
    // it is shown literally.
    label->setTextFormat(Qt::PlainText);
    dialog->contentLayout()->addWidget(label);

    QLineEdit *user = addField(dialog, QStringLiteral("Usuario"), "proxyUserField");
    // Filled in from the question, so a user name that is already known need not be typed again.
    user->setText(question.user);
    QLineEdit *password = addField(dialog, QStringLiteral("Contraseña"), "proxyPasswordField");
    password->setEchoMode(QLineEdit::Password);
    auto *note = new QLabel(QStringLiteral("Se usan solo mientras el cliente siga abierto; no se "
                                           "guardan."),
                            dialog->card());
    note->setObjectName(QStringLiteral("proxyNote"));
    note->setWordWrap(true);
    dialog->contentLayout()->addWidget(note);

    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), dialog->card());
    cancel->setObjectName(QStringLiteral("proxyCancelButton"));
    auto *accept = new QPushButton(QStringLiteral("Aceptar"), dialog->card());
    accept->setObjectName(QStringLiteral("proxyAcceptButton"));
    row->addWidget(cancel);
    row->addWidget(accept);
    dialog->contentLayout()->addLayout(row);
    dialog->setDefaultButton(accept);

    // Answered once: by "Aceptar", or as declined however else the dialog closes.
    auto pending = std::make_shared<ProxyCredentials::Reply>(std::move(reply));
    // The slot is emptied before the reply runs, so a later or nested call finds an empty function
    // and does nothing. For example, "Aceptar" sends the credentials, and a dismissal that follows
    // calls this with nullopt to no effect.
    const auto answer = [pending](std::optional<ProxyCredentials::Given> given) {
        if (ProxyCredentials::Reply reply = std::exchange(*pending, {}))
            reply(std::move(given));
    };
    // The answer goes out before dismiss(): in the other order the dismissal handler could take
    // the slot first and decline what the user had just accepted. The password field is cleared
    // only after its text has been copied into the answer.
    QObject::connect(accept, &QPushButton::clicked, dialog, [dialog, user, password, answer] {
        answer(ProxyCredentials::Given{user->text(), password->text()});
        password->clear();
        dialog->dismiss();
    });
    // Cancelling only closes the dialog; the nullopt answer comes from the dismissed handler
    // below, shared with the other ways of closing.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::dismiss);
    QObject::connect(dialog, &ModalDialog::dismissed, dialog, [answer] { answer(std::nullopt); });
    // Opened only once the handlers are connected, so that no dismissal goes unanswered. The focus
    // is moved to the password afterwards, and without a known user it stays where opening left
    // it.
    dialog->open();
    // The name is usually known: the password is what is missing.
    if (!question.user.isEmpty())
        password->setFocus(Qt::OtherFocusReason);
}

} // namespace ProxyDialog
