#include "screens/dashboard.h"

#include <QLabel>
#include <QVBoxLayout>

DashBoardScreen::DashBoardScreen(const QString &token, const QString &userDeviceData,
                                 const QString &userName, const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_token(token)
    , m_userDeviceData(userDeviceData)
    , m_userName(userName)
    , m_name(name)
{
    setObjectName(QStringLiteral("dashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Bienvenido"), this), 0, Qt::AlignCenter);
    auto *user = new QLabel(m_userName, this);
    user->setObjectName(QStringLiteral("userNameLabel"));
    layout->addWidget(user, 0, Qt::AlignCenter);
}
