/*
 * Sends each alert to one of two outlets, a tray message or a banner inside the window, and
 * chooses afresh on every notify call. Either outlet is made when first needed and then reused:
 * the tray icon by the notifier itself, the banner through the function given at construction. A
 * click on the tray message and the banner's log button both end in AlertNotifier::logRequested,
 * so a listener needs just that one signal.
 */
#include "app/alert_notifier.h"

#include "app/accessibility.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace {
constexpr int kTrayMessageMs = 15'000;
}

AlertBanner::AlertBanner(QWidget *parent)
    : QFrame(parent)
    , m_text(new QLabel(this))
    , m_log(new QPushButton(QStringLiteral("Ver registro"), this))
    , m_close(new QPushButton(QStringLiteral("Cerrar aviso"), this))
    , m_alert(new AccessibleAlert(this)) {
    setObjectName(QStringLiteral("alertBanner"));
    setAccessibleName(QStringLiteral("Aviso"));
    m_text->setObjectName(QStringLiteral("alertBannerText"));
    // The message names meters by the user's names: shown as typed, never as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_log->setObjectName(QStringLiteral("alertBannerLog"));
    m_log->setAccessibleName(QStringLiteral("Ver registro de alertas"));
    m_close->setObjectName(QStringLiteral("alertBannerClose"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    row->addWidget(m_text, 1);
    row->addWidget(m_log);
    row->addWidget(m_close);
    connect(m_log, &QPushButton::clicked, this, &AlertBanner::logRequested);
    connect(m_close, &QPushButton::clicked, this, &QWidget::hide);
    // Being hidden explicitly, the banner does not appear along with its parent; it waits for
    // showMessage.
    hide();
}

void AlertBanner::showMessage(const QString &message, bool warning) {
    setStyleSheet(warning
                      ? QStringLiteral("#alertBanner { background: #fde2e1; color: #7a1411; }")
                      : QStringLiteral("#alertBanner { background: #e3f4e4; color: #1d5a22; }"));
    m_text->setText(message);
    m_text->setAccessibleName(message);
    show();
    // The alert is a child of the banner and cannot be visible while its parent is hidden, so
    // show() comes first.
    m_alert->announce(message);
}

QString AlertBanner::message() const {
    return m_text->text();
}

AlertNotifier::AlertNotifier(BannerMaker makeBanner, QObject *parent)
    : QObject(parent)
    , m_makeBanner(std::move(makeBanner)) {
    setObjectName(QStringLiteral("alertNotifier"));
}

QString AlertNotifier::trayHint() {
    return QStringLiteral("Haz clic para ver el registro de alertas.");
}

bool AlertNotifier::usesTray() const {
    // Allowing the tray does not force it: the system must also have one and support messages.
    return m_trayAllowed && QSystemTrayIcon::isSystemTrayAvailable() &&
           QSystemTrayIcon::supportsMessages();
}

void AlertNotifier::notify(const QString &title, const QString &message, bool warning) {
    if (usesTray()) {
        // The click is connected only when the icon is made, so later alerts add no second
        // connection and one click asks for the log once.
        if (!m_tray) {
            m_tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
            m_tray->setToolTip(QStringLiteral("Velmora Dashboard"));
            connect(m_tray, &QSystemTrayIcon::messageClicked, this, &AlertNotifier::logRequested);
            m_tray->show();
        }
        m_tray->showMessage(title, message + u'\n' + trayHint(),
                            warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                            kTrayMessageMs);
        return;
    }
    // The pointer turns null if the banner is destroyed, and the next alert then makes a new one.
    // The banner gets no title, only the message.
    if (!m_banner && m_makeBanner) {
        m_banner = m_makeBanner();
        if (m_banner)
            connect(m_banner, &AlertBanner::logRequested, this, &AlertNotifier::logRequested);
    }
    if (m_banner)
        m_banner->showMessage(message, warning);
}

AlertNotifier *AlertNotifier::of(const QWidget *widget) {
    if (!widget)
        return nullptr;
    // Only direct children are searched, so a notifier must have the window itself as its parent
    // to be found.
    return widget->window()->findChild<AlertNotifier *>(QStringLiteral("alertNotifier"),
                                                        Qt::FindDirectChildrenOnly);
}
