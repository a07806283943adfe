#include "screens/signin.h"

SigninScreen::SigninScreen(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("signinScreen"));
}
