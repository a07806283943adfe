/*
 * Builds the main screen after login and keeps its device list in step with the service. The
 * constructor lays out the widgets around an empty list; the first show queues the start-up, which
 * asks for the list and starts the repeating timer once that request has ended. An applied answer
 * replaces the shared list, and redraw passes it on to the count lines, the device area and the
 * alert watcher. Hiding the screen stops a running timer and showing it again restarts it, while
 * losing its parent ends the refreshing for good.
 */
#include "screens/dashboard.h"

#include "app/alert_notifier.h"
#include "app/assets.h"
#include "app/modal_dialog.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "base/alerts/alert_watcher.h"
#include "base/console.h"
#include "base/protocol/answers.h"
#include "base/settings.h"
#include "helpers/add_device.h"
#include "helpers/devices/sonometro.h"
#include "screens/alert_log_screen.h"
#include "screens/device_area.h"
#include "widgets/link_button.h"
#include "widgets/plain_label.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kSideColumnWidth = 200;
constexpr int kPanelMargin = 20;
constexpr int kPanelRadius = 18;
// Used for the border's width in the style sheet and for the extra room around the banner, so the
// two stay equal: a 200 x 50 image gets a 204 x 54 button.
constexpr int kFocusRing = 2;

// The size is in pixels, not points, so the text keeps its proportion to the fixed pixel widths of
// the layout.
QFont fontOf(const QString &family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

QLabel *sideLabel(const QString &text, QWidget *parent, const char *objectName) {
    QLabel *label = makePlainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setFont(fontOf(QStringLiteral("Quantico"), 15));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The right-hand panel: rounded corners, its background image scaled to cover it.
class BackgroundPanel final : public QWidget {
public:
    explicit BackgroundPanel(QWidget *parent)
        : QWidget(parent)
        , m_background(Assets::image(QStringLiteral("assets/background.jpg"))) {
        setObjectName(QStringLiteral("dashboardPanel"));
    }

protected:
    // The clip is set before anything is drawn, so the plain colour used when the image could not
    // be loaded gets the same rounded corners as the photo.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
        painter.setClipPath(outline);
        if (m_background.isNull()) {
            painter.fillRect(rect(), QColor(0xd8, 0xee, 0xec));
            return;
        }
        // Scaling the photo is the costly part of a repaint: done once per size.
        if (m_scaledFor != size()) {
            // Expanding keeps the proportions and lets one side overshoot: a 2400 x 1200 image on
            // an 800 x 600 panel becomes 1200 x 600, as halving is the smallest scale that leaves
            // no gap.
            m_scaled = m_background.scaled(size(), Qt::KeepAspectRatioByExpanding,
                                           Qt::SmoothTransformation);
            m_scaledFor = size();
        }
        // Centres the overshoot: with 1200 x 600 on 800 x 600 the picture starts at x = -200, and
        // the clip cuts 200 pixels from either side.
        painter.drawPixmap((width() - m_scaled.width()) / 2, (height() - m_scaled.height()) / 2,
                           m_scaled);
    }

private:
    QPixmap m_background;
    QPixmap m_scaled;
    // The size m_scaled was made for. It starts as an invalid size, which differs from that of a
    // widget being painted, so the first paint always does the scaling.
    QSize m_scaledFor;
};
} // namespace

// The order matters: the watcher is made first because redraw and the meter cards use it, and
// redraw comes last because it needs the count layout and the device area. No request goes out
// from here; with the list still empty, redraw shows no counts and gives the watcher no meters.
DashBoardScreen::DashBoardScreen(const QString &token, const QString &userDeviceData,
                                 const QString &userName, const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_token(token)
    , m_userDeviceData(userDeviceData)
    , m_userName(userName)
    , m_name(name)
    , m_hadParent(parent != nullptr) {
    setObjectName(QStringLiteral("dashboardScreen"));

    // The limits are watched for as long as the account is open, under the meter screen too.
    m_alertWatcher = new AlertWatcher(m_token, this);
    // The notifier is looked up for every event and may be absent, in which case nothing is
    // announced from here. The last argument tells a raised alert from the other kinds.
    connect(m_alertWatcher, &AlertWatcher::alerted, this, [this](const AlertMonitor::Event &event) {
        if (AlertNotifier *notifier = AlertNotifier::of(this))
            notifier->notify(event.title(), event.message(),
                             event.kind == AlertMonitor::Event::Kind::Raised);
    });

    // Left column: greeting, counts by type, the banner and the version.
    auto *side = new QWidget(this);
    side->setObjectName(QStringLiteral("sideColumn"));
    side->setFixedWidth(kSideColumnWidth);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(10);
    sideLayout->addWidget(sideLabel(QStringLiteral("Bienvenido"), side, "welcomeLabel"));
    sideLayout->addWidget(sideLabel(m_userName, side, "userNameLabel"));
    sideLayout->addWidget(sideLabel(QStringLiteral("Dispositivos"), side, "devicesLabel"));
    m_countLines = new QVBoxLayout;
    m_countLines->setSpacing(4);
    sideLayout->addLayout(m_countLines);

    // The button has no text, only an image, so the accessible name set below is what a screen
    // reader can announce; the tooltip reuses it.
    auto *banner = new LinkButton(QString(), side);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setAccessibleName(QStringLiteral("Sitio web de Velmora"));
    banner->setToolTip(banner->accessibleName());
    banner->setAccessibleDescription(QStringLiteral("Abre el sitio web en el navegador"));
    const QPixmap bannerImage = Assets::image(QStringLiteral("assets/Baner.png"));
    banner->setIcon(QIcon(bannerImage));
    // The image is fitted into a 200 x 200 square with its proportions kept, so 800 x 200 becomes
    // 200 x 50. Without an image the button still takes 200 x 100, which keeps the link reachable.
    const QSize bannerSize =
        bannerImage.isNull()
            ? QSize(kSideColumnWidth, kSideColumnWidth / 2)
            : bannerImage.size().scaled(kSideColumnWidth, kSideColumnWidth, Qt::KeepAspectRatio);
    banner->setIconSize(bannerSize);
    // Room for the ring that marks the keyboard focus.
    banner->setFixedSize(bannerSize + QSize(2 * kFocusRing, 2 * kFocusRing));
    banner->setFlat(true);
    banner->setCursor(Qt::PointingHandCursor);
    banner->setStyleSheet(
        QStringLiteral("QPushButton { border: %1px solid transparent; border-radius: 4px;"
                       " padding: 0; }"
                       "QPushButton:focus { border-color: #009688; }")
            .arg(kFocusRing));
    // The address is read at the click, not when the screen is built, so the settings in force at
    // that moment count.
    connect(banner, &QPushButton::clicked, this,
            [] { Platform::openUrl(AppSettings::current().webSite); });
    sideLayout->addWidget(banner, 0, Qt::AlignHCenter);

    auto *versionLabel = new QLabel(QStringLiteral("Version: ") + version.toString(), side);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    versionLabel->setAlignment(Qt::AlignCenter);
    sideLayout->addWidget(versionLabel);

    // Right panel: header, divider, "Todos", the heading and the device area.
    auto *panel = new BackgroundPanel(this);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    panelLayout->setSpacing(10);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("DASHBOARD"), panel);
    title->setObjectName(QStringLiteral("dashboardTitle"));
    title->setFont(fontOf(QStringLiteral("Space"), 20));
    header->addWidget(title);
    header->addStretch();
    auto *addDevice = new QPushButton(QStringLiteral("Agregar dispositivo +"), panel);
    m_addDeviceButton = addDevice;
    addDevice->setObjectName(QStringLiteral("addDeviceButton"));
    connect(addDevice, &QPushButton::clicked, this, &DashBoardScreen::openAddDeviceDialog);
    header->addWidget(addDevice);
    // Every alert the client saw, kept across sessions.
    m_alertLogButton = new QPushButton(QStringLiteral("Registro de alertas"), panel);
    m_alertLogButton->setObjectName(QStringLiteral("alertLogButton"));
    connect(m_alertLogButton, &QPushButton::clicked, this, &DashBoardScreen::openAlertLog);
    header->addWidget(m_alertLogButton);
    auto *logoutButton = new QPushButton(QStringLiteral("Logout"), panel);
    logoutButton->setObjectName(QStringLiteral("logoutButton"));
    connect(logoutButton, &QPushButton::clicked, this, &DashBoardScreen::logout);
    header->addWidget(logoutButton);
    panelLayout->addLayout(header);

    auto *divider = new QFrame(panel);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(31, 59, 57, 90);"));
    panelLayout->addWidget(divider);

    auto *filterRow = new QHBoxLayout;
    filterRow->addStretch();
    // Shows every device; it is the only filter there is, so pressing it changes nothing.
    auto *todos = new QPushButton(QStringLiteral("Todos"), panel);
    todos->setObjectName(QStringLiteral("todosButton"));
    filterRow->addWidget(todos);
    panelLayout->addLayout(filterRow);

    auto *heading = new QLabel(QStringLiteral("TODOS"), panel);
    heading->setObjectName(QStringLiteral("todosHeading"));
    heading->setFont(fontOf(QStringLiteral("Space"), 30));
    panelLayout->addWidget(heading);

    // The three functions give the area a widget for an entry, the size that entry needs, and a
    // way to tell an item whether it is seen. Boxes for unknown types are not meter cards, so the
    // cast yields null and they are passed over.
    m_deviceArea = new DeviceArea(
        [this](const DeviceEntry &entry) { return makeDeviceItem(entry); },
        [](const DeviceEntry &entry) {
            return entry.isSonometro() ? SonometroWidget::kSize : DeviceArea::boxSize;
        },
        [](QWidget *item, bool seen) {
            // Only the meters that can be seen poll.
            if (auto *card = qobject_cast<SonometroWidget *>(item))
                card->setPolling(seen);
        },
        panel);
    panelLayout->addWidget(m_deviceArea);

    // Reading order: the left column, then the panel's header and filter; the device area
    // chains its items after them.
    setTabOrder(banner, addDevice);
    setTabOrder(addDevice, m_alertLogButton);
    setTabOrder(m_alertLogButton, logoutButton);
    setTabOrder(logoutButton, todos);

    // The two blocks spread evenly across the screen, both centred.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(side, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(panel, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    redraw();
}

void DashBoardScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only a timer that hideEvent stopped is resumed. Before the first refresh has ended there is
    // no timer, and the start-up takes care of the first request.
    if (m_paused && m_timer && !m_gone) {
        // Back in view: the list is asked for at once, then every period again.
        m_paused = false;
        updateDeviceMap();
        m_timer->start();
    }
    if (m_startPosted)
        return;
    // Set before the connection and the queued call, so that later shows, such as coming back from
    // the meter screen, neither connect the notifier twice nor start up again.
    m_startPosted = true;
    // An alert's banner or notification leads to the log while the account is open.
    if (AlertNotifier *notifier = AlertNotifier::of(this))
        connect(notifier, &AlertNotifier::logRequested, this, &DashBoardScreen::openAlertLog);
    // After the first drawing, not during it.
    QMetaObject::invokeMethod(this, &DashBoardScreen::startUp, Qt::QueuedConnection);
}

// Parent changes are caught here because QWidget has no handler of its own for them. The event is
// still passed on to the base class.
bool DashBoardScreen::event(QEvent *event) {
    if (event->type() == QEvent::ParentChange) {
        // Leaving the window (the navigator lets go of its screens this way) ends the screen's
        // work, even before its deletion comes round.
        if (parentWidget()) {
            // Remembers that the screen has been inside something. A screen built without a parent
            // is therefore not taken for a removed one before it has been placed.
            m_hadParent = true;
        } else if (m_hadParent) {
            // Never reset: from here on answers are ignored, the timer is not started or resumed,
            // and the alert log no longer opens. The timer may not exist yet if the removal comes
            // before the first refresh has ended.
            m_gone = true;
            if (m_timer)
                m_timer->stop();
        }
    }
    return QWidget::event(event);
}

void DashBoardScreen::startUp() {
    // The call was queued, so the screen may have been taken away between its first show and this
    // moment.
    if (m_gone)
        return;
    // The timer starts when the first refresh ends, even if it failed or was refused, so one bad
    // answer does not leave the list without further attempts. The flag is tested again because
    // the screen may have gone while the request was under way.
    updateDeviceMap([this] {
        if (!m_gone)
            startTimer();
    });
}

void DashBoardScreen::startTimer() {
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("_timer"));
    m_timer->setInterval(refreshIntervalMs);
    connect(m_timer, &QTimer::timeout, this, [this] { updateDeviceMap(); });
    m_timer->start();
}

void DashBoardScreen::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Under the meter screen nothing of the dashboard can be seen: its list waits as well.
    if (m_timer && m_timer->isActive()) {
        // The flag is set only when a running timer was stopped, which lets showEvent tell a pause
        // from a timer that was never started.
        m_timer->stop();
        m_paused = true;
    }
}

// Used by the start-up, the timer and the return to view. When the throttle gives no slot the
// refresh is skipped and `done` runs at once, before this method returns; otherwise it runs with
// the answer.
void DashBoardScreen::updateDeviceMap(std::function<void()> done) {
    PollThrottle::Slot slot = m_listThrottle.tryStart();
    if (!slot) {
        if (done)
            done();
        return;
    }
    // The number is taken after the slot, so a skipped refresh uses none. The callback holds its
    // own copy of the slot, which therefore lasts at least until the answer has been handled.
    const quint64 serial = m_answers.next();
    ApiRest().getListDevices(m_token, m_userDeviceData, this,
                             [this, serial, done, slot](const ObjectResult &result) {
                                 // A slow answer never puts back a list that a newer answer
                                 // replaced; an answer for a screen that has gone reports nothing.
                                 if (!m_gone && m_answers.isCurrent(serial) &&
                                     applyListAnswer(result) == Outcome::Applied) {
                                     // Reached only for an answer that was applied. A failed one
                                     // is not recorded and causes no redraw, so the screen keeps
                                     // showing the last good list.
                                     m_answers.applied(serial);
                                     redraw();
                                 }
                                 if (done)
                                     done();
                             });
}

// Changes the list but draws nothing; the caller redraws when the outcome is Applied. A failed
// request and an answer of the form NotAList both leave the list untouched.
DashBoardScreen::Outcome DashBoardScreen::applyListAnswer(const ObjectResult &result) {
    if (!result.isOk())
        return Outcome::Failed;
    Answers::DeviceList list = Answers::deviceList(result.value());
    switch (list.form) {
    case Answers::DeviceList::Form::NoList:
        Console::writeLine(QStringLiteral("La lista no es del tipo esperado"));
        // The answer counts as applied although the list is kept, so the redraw that follows works
        // with the same entries as before.
        return Outcome::Applied;
    case Answers::DeviceList::Form::NotAList:
        return Outcome::Failed;
    case Answers::DeviceList::Form::Entries:
        break;
    }
    // An answer whose entries were all skipped does not stop here: it goes on below, where each
    // skipped one is written to the console, and also ends with an empty list.
    if (list.entries.isEmpty() && list.skipped.isEmpty()) {
        // The account has no devices (any more): show none rather than a stale list.
        Console::writeLine(QStringLiteral("La lista está vacía"));
        m_deviceMapList.clear();
        return Outcome::Applied;
    }
    for (const QString &skipped : std::as_const(list.skipped))
        Console::writeLine(QStringLiteral("Entrada de dispositivo no válida, omitida: ") + skipped);
    m_deviceMapList = std::move(list.entries);
    return Outcome::Applied;
}

// Order of first appearance keeps the count lines from changing places between refreshes while the
// service keeps its order: entries of types A, B, A give A, B.
QStringList DashBoardScreen::countDeviceTypes() const {
    QStringList types;
    for (const DeviceEntry &entry : m_deviceMapList) {
        if (!types.contains(entry.type))
            types.append(entry.type);
    }
    return types;
}

// The comparison is exact, including upper and lower case, and a type not in the list gives 0.
int DashBoardScreen::getDeviceCount(const QString &type) const {
    return int(std::count_if(m_deviceMapList.cbegin(), m_deviceMapList.cend(),
                             [&type](const DeviceEntry &entry) { return entry.type == type; }));
}

void DashBoardScreen::buildDeviceWidgets() {
    m_deviceArea->setEntries(m_deviceMapList);
}

// Run by the constructor and after every applied answer, even one that brought the same list.
void DashBoardScreen::redraw() {
    updateCountLines();
    buildDeviceWidgets();
    QStringList meters;
    for (const DeviceEntry &entry : std::as_const(m_deviceMapList)) {
        if (entry.isSonometro())
            meters.append(entry.partnumber);
    }
    // The meters come from the list, not from the cards, so those scrolled out of view are watched
    // too. An empty list hands over no meters.
    m_alertWatcher->setMeters(meters);
}

// Entries of types A, B, A give the lines "A: 2" and "B: 1".
void DashBoardScreen::updateCountLines() {
    QStringList lines;
    const QStringList types = countDeviceTypes();
    for (const QString &type : types)
        lines << type + QStringLiteral(": ") + QString::number(getDeviceCount(type));

    // The labels themselves serve as the record of what was last shown. Equal text ends the method
    // here, so a refresh every 3 seconds does not rebuild unchanged labels.
    QStringList shown;
    for (int i = 0; i < m_countLines->count(); ++i) {
        if (const auto *label = qobject_cast<QLabel *>(m_countLines->itemAt(i)->widget()))
            shown << label->text();
    }
    if (shown == lines)
        return;

    // takeAt hands over the item and returns null once the layout is empty, which ends the loop. A
    // layout item does not own its widget, so both have to be deleted, the widget first because it
    // is reached through the item.
    while (QLayoutItem *item = m_countLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &text : std::as_const(lines)) {
        QLabel *line = makePlainLabel(text, m_countLines->parentWidget());
        line->setObjectName(QStringLiteral("countLine"));
        line->setAlignment(Qt::AlignCenter);
        m_countLines->addWidget(line);
        // A label made after its parent became visible starts out hidden, so it is shown
        // explicitly.
        line->show();
    }
}

QWidget *DashBoardScreen::makeDeviceItem(const DeviceEntry &entry) const {
    if (entry.isSonometro()) {
        // The card is made without a parent and in the Waiting state; its polling is switched by
        // the device area's callback according to whether it is seen.
        auto *card = new SonometroWidget(entry.partnumber, m_token, entry.owner, m_userDeviceData,
                                         nullptr, SonometroWidget::Start::Waiting);
        // What a card shows counts for the meter's limit: no extra request while it is seen.
        connect(card, &SonometroWidget::readingShown, m_alertWatcher,
                [watcher = m_alertWatcher](const QString &serial, qint64 timeMs, double level) {
                    watcher->takeReadings(serial, {{timeMs, level}});
                });
        return card;
    }
    return DeviceArea::makeTextBox(QStringLiteral("Tipo Desconocido: ") + entry.type,
                                   DeviceArea::boxSize);
}

void DashBoardScreen::openAddDeviceDialog() {
    auto *dialog = new ModalDialog(this);
    // Closing the dialog can then return the keyboard focus to the button that opened it.
    dialog->setReturnFocus(m_addDeviceButton);
    AddDeviceDialog::addDeviceDialog(
        dialog, [](const QString &serialNumber) { Console::writeLine(serialNumber); }, m_token,
        m_userName, m_userDeviceData, m_name);
    dialog->open();
}

void DashBoardScreen::openAlertLog() {
    Navigator *navigator = Navigator::of(this);
    // The log can be asked for from its button and from an alert, so a request made while it is
    // already on top is ignored instead of stacking a second one.
    if (!navigator || m_gone || qobject_cast<AlertLogScreen *>(navigator->top()))
        return;
    // From the dashboard the focus comes back to its button; from the banner, to where it was.
    navigator->push(new AlertLogScreen, navigator->top() == this ? m_alertLogButton : nullptr);
}

// Replaces all the screens on the stack with the login. Without a navigator around the screen
// nothing happens.
void DashBoardScreen::logout() {
    if (Navigator *navigator = Navigator::of(this))
        navigator->replaceAllNamed(QStringLiteral("login"));
}
