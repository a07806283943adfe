#include "widgets/signin_components.h"

#include "widgets/form_style.h"

SigninFormsWidgets::SigninFormsWidgets(const QString &hint, bool hidden, InputKind kind,
                                       QWidget *parent)
    : QLineEdit(parent) {
    // Names and passwords are not dictionary words; an e-mail address takes its own keys.
    setInputMethodHints(kind == InputKind::Email ? Qt::ImhEmailCharactersOnly
                                                 : Qt::ImhNoPredictiveText);
    // Hidden mode adds Qt's own hints for sensitive text to the ones above.
    FormStyle::styleField(this, hint, hidden);
}

SigninBoton::SigninBoton(const QLineEdit *userName, const QLineEdit *password,
                         const QLineEdit *fullName, const QLineEdit *email, QWidget *parent)
    : QPushButton(parent)
    , m_userName(userName)
    , m_password(password)
    , m_fullName(fullName)
    , m_email(email) {
    setObjectName(QStringLiteral("signinButton"));
    FormStyle::styleMainButton(this, QStringLiteral("Registrarse"));
    connect(this, &QPushButton::clicked, this, [this] {
        emit signinRequested(SigninForm{m_userName->text(), m_password->text(), m_fullName->text(),
                                        m_birth, m_email->text()});
    });
}
