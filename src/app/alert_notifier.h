#pragma once

#include <QFrame>
#include <QObject>
#include <QPointer>

#include <functional>

class AccessibleAlert;
class QLabel;
class QPushButton;
class QSystemTrayIcon;

// A line across the top of the window that tells of an alert where the desktop has no
// notification area: the message, a button to the alert log and a button that puts it away. A
// new message takes the place of the one shown.
class AlertBanner final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertBanner)

public:
    explicit AlertBanner(QWidget *parent = nullptr);

    // `warning` for an alert, otherwise an all-clear.
    void showMessage(const QString &message, bool warning);
    QString message() const;

signals:
    // "Ver registro" was pressed.
    void logRequested();

private:
    QLabel *m_text;
    QPushButton *m_log;
    QPushButton *m_close;
    AccessibleAlert *m_alert;
};

// Where the user hears of an alert: the desktop's own notification where the system has a
// notification area (QSystemTrayIcon), otherwise the window's banner. One per window. Both lead
// to the alert log: a click on the notification, or the banner's "Ver registro", asks for it
// (logRequested), and whoever can show it (the dashboard) does.
class AlertNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertNotifier)

public:
    // `makeBanner` puts a banner in the window the first time one is needed: most sessions
    // never need it.
    using BannerMaker = std::function<AlertBanner *()>;
    AlertNotifier(BannerMaker makeBanner, QObject *parent = nullptr);

    void notify(const QString &title, const QString &message, bool warning);

    // The notifier of the window that holds `widget`, or nullptr.
    static AlertNotifier *of(const QWidget *widget);

    // Whether the desktop's notifications are used; by default when the system has a tray.
    bool usesTray() const;
    void setTrayAllowed(bool allowed) { m_trayAllowed = allowed; }

    // What the notification says after the message, of the log.
    static QString trayHint();

signals:
    void logRequested();

private:
    BannerMaker m_makeBanner;
    QPointer<AlertBanner> m_banner;
    QSystemTrayIcon *m_tray = nullptr;
    bool m_trayAllowed = true;
};
