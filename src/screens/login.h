#pragma once

#include "helpers/api_rest.h"

#include <QWidget>

class LoginFormsWidgets;

// The first screen: user name, password, "Acceder", the password-change page and the way to
// registration. An accepted login opens the dashboard above it.
class LoginScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginScreen)

public:
    explicit LoginScreen(QWidget *parent = nullptr);

    // Fills in the user name (a login screen that follows an ended session).
    void setUserName(const QString &userName);

private:
    void _login(const QString &userName, const QString &password);
    void _onLoginAnswer(const AccountResult &result);
    void _onLoginRefused(const AccountRefusal &refusal);
    void _openPasswordChange();
    void _openSignin();
    bool _isOnStack() const;

    LoginFormsWidgets *m_userName;
    LoginFormsWidgets *m_password;
};
