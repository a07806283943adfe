#pragma once

#include <QWidget>

// The screen a login opens. For now it greets the user; the device list comes next.
class DashBoardScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashBoardScreen)

public:
    DashBoardScreen(const QString &token, const QString &userDeviceData, const QString &userName,
                    const QString &name, QWidget *parent = nullptr);

    QString token() const { return m_token; }
    QString userDeviceData() const { return m_userDeviceData; }
    QString userName() const { return m_userName; }
    QString name() const { return m_name; }

private:
    const QString m_token;
    const QString m_userDeviceData;
    const QString m_userName;
    const QString m_name;
};
