#pragma once

#include <QWidget>

// The registration screen.
class SigninScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SigninScreen)

public:
    explicit SigninScreen(QWidget *parent = nullptr);
};
