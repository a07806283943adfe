#include "screens/login.h"

LoginScreen::LoginScreen(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("loginScreen"));
}
