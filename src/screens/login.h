#pragma once

#include <QWidget>

// The first screen: user name, password, "Acceder".
class LoginScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginScreen)

public:
    explicit LoginScreen(QWidget *parent = nullptr);
};
