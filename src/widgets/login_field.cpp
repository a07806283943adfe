/*
 * FormStyle gives the field and the button their look; a click sends the two texts on in
 * loginRequested().
 */
#include "widgets/login_field.h"

#include "widgets/form_style.h"

LoginFormsWidgets::LoginFormsWidgets(const QString &hint, bool hidden, QWidget *parent)
    : QLineEdit(parent) {
    FormStyle::styleField(this, hint, hidden);
}

LoginBoton::LoginBoton(const QLineEdit *userName, const QLineEdit *password, QWidget *parent)
    : QPushButton(parent)
    , m_userName(userName)
    , m_password(password) {
    setObjectName(QStringLiteral("loginButton"));
    FormStyle::styleMainButton(this, QStringLiteral("Acceder"));
    // The button does not own the fields it points to: both must be alive at every click.
    connect(this, &QPushButton::clicked, this,
            [this] { emit loginRequested(m_userName->text(), m_password->text()); });
}
