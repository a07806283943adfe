#pragma once

#include <QLineEdit>
#include <QPushButton>

// What a registration form sends, in the order the service takes it.
struct SigninForm {
    QString userName;
    QString password;
    QString fullName;
    QString birth;
    QString email;
};

// A text field of the registration screen. The field is its own text holder. `kind` tells the
// input method what text to expect; a hidden field shows one "•" per character.
class SigninFormsWidgets final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SigninFormsWidgets)

public:
    enum class InputKind { PersonName, Email };

    SigninFormsWidgets(const QString &hint, bool hidden, InputKind kind, QWidget *parent = nullptr);
};

// "Registrarse": reads the four fields when it is pressed and sends them with the birth text
// that the screen shows. The password confirmation is not part of it.
class SigninBoton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SigninBoton)

public:
    SigninBoton(const QLineEdit *userName, const QLineEdit *password, const QLineEdit *fullName,
                const QLineEdit *email, QWidget *parent = nullptr);

    void setBirth(const QString &birth) { m_birth = birth; }
    QString birth() const { return m_birth; }

signals:
    void signinRequested(const SigninForm &form);

private:
    const QLineEdit *m_userName;
    const QLineEdit *m_password;
    const QLineEdit *m_fullName;
    const QLineEdit *m_email;
    QString m_birth;
};
