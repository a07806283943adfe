#pragma once

#include <QLineEdit>
#include <QPushButton>

// A text field of the login screen. The field is its own text holder: whoever needs the text
// reads it at that moment. A hidden field shows one "•" per character.
class LoginFormsWidgets final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginFormsWidgets)

public:
    LoginFormsWidgets(const QString &hint, bool hidden, QWidget *parent = nullptr);
};

// "Acceder": reads the user name and the password only when it is pressed and hands them on.
class LoginBoton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginBoton)

public:
    LoginBoton(const QLineEdit *userName, const QLineEdit *password, QWidget *parent = nullptr);

signals:
    void loginRequested(const QString &userName, const QString &password);

private:
    const QLineEdit *m_userName;
    const QLineEdit *m_password;
};
