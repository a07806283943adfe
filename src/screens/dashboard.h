#pragma once

#include "base/protocol/answer_order.h"
#include "base/protocol/device_entry.h"
#include "base/protocol/poll_throttle.h"
#include "helpers/api_rest.h"
#include "velmora_version.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class AlertWatcher;
class DeviceArea;
class QPushButton;
class QTimer;
class QVBoxLayout;

// The screen a login opens: greets the user, counts the account's devices by type, shows one
// item per device and keeps the list fresh by asking the service every few seconds.
class DashBoardScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashBoardScreen)

public:
    static constexpr int refreshIntervalMs = 3000;
    static constexpr QStringView version = u"" VELMORA_VERSION;

    DashBoardScreen(const QString &token, const QString &userDeviceData, const QString &userName,
                    const QString &name, QWidget *parent = nullptr);

    QString token() const { return m_token; }
    QString userDeviceData() const { return m_userDeviceData; }
    QString userName() const { return m_userName; }
    QString name() const { return m_name; }

    const QList<DeviceEntry> &deviceMapList() const { return m_deviceMapList; }
    // Watches the limits of the account's meters, on screen or not.
    AlertWatcher *alertWatcher() const { return m_alertWatcher; }

    // One refresh of the device list, redrawing the screen when the answer changed it; `done`
    // runs when the refresh has ended, failed or not (and only while the screen lives).
    void updateDeviceMap(std::function<void()> done = {});
    // The distinct types of the list in order of first appearance.
    QStringList countDeviceTypes() const;
    int getDeviceCount(const QString &type) const;
    // Brings the device area in line with the list.
    void buildDeviceWidgets();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    // What an answer did to the list; Failed leaves everything as it was.
    enum class Outcome { Applied, Failed };

    void startUp();
    void startTimer();
    Outcome applyListAnswer(const ObjectResult &result);
    void redraw();
    void updateCountLines();
    void openAddDeviceDialog();
    // Shows the alert log above whatever screen is on top (once).
    void openAlertLog();
    void logout();
    // The widget shown for one entry.
    QWidget *makeDeviceItem(const DeviceEntry &entry) const;

    const QString m_token;
    const QString m_userDeviceData;
    const QString m_userName;
    const QString m_name;

    QList<DeviceEntry> m_deviceMapList;
    QPointer<QTimer> m_timer; // made by the start-up task, after the first refresh
    bool m_startPosted = false;
    bool m_hadParent = false;
    bool m_gone = false;   // taken off the navigation stack
    bool m_paused = false; // hidden, under another screen
    PollThrottle m_listThrottle{QStringLiteral("la lista de dispositivos")};

    AnswerOrder m_answers;

    QPushButton *m_addDeviceButton = nullptr;
    QPushButton *m_alertLogButton = nullptr;
    QVBoxLayout *m_countLines = nullptr;
    DeviceArea *m_deviceArea = nullptr;
    AlertWatcher *m_alertWatcher = nullptr;
};
