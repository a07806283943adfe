#include "helpers/devices/sonometro.h"

#include "app/accessibility.h"
#include "app/modal_dialog.h"
#include "app/navigator.h"
#include "app/status_notifier.h"
#include "base/console.h"
#include "base/protocol/service_status.h"
#include "base/records/meter_names.h"
#include "base/records/reading.h"
#include "helpers/api_rest.h"
#include "screens/devices_screens/sonometro_info.h"
#include "widgets/freshness_label.h"
#include "widgets/plain_label.h"
#include "widgets/selectable_text.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Why the service did not remove a device, by the status of its refusal.
QString removalRefusal(int status) {
    if (status == 404)
        return QStringLiteral("no está vinculado a esta cuenta.");
    if (status == 403)
        return QStringLiteral("pertenece a otra cuenta.");
    return QStringLiteral("el servicio lo rechazó (%1).").arg(status);
}
} // namespace

auto SonometroWidget::DeviceData::fromJson(const Json &object) -> ApiResult<DeviceData> {
    const ApiResult<Reading::Fields> fields = Reading::checkFields(object);
    if (!fields.isOk())
        return fields.error();
    return DeviceData{fields.value().data};
}

auto SonometroWidget::DeviceData::listFromJson(const std::vector<Json> &elements)
    -> ApiResult<QList<DeviceData>> {
    return Reading::readAll<DeviceData>(elements, &DeviceData::fromJson);
}

SonometroWidget::SonometroWidget(const QString &partnumber, const QString &token,
                                 const QString &owner, const QString &userDeviceData,
                                 QWidget *parent, Start start)
    : QWidget(parent)
    , m_partnumber(partnumber)
    , m_token(token)
    , m_owner(owner)
    , m_userDeviceData(userDeviceData)
    , m_throttle(partnumber)
    , m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("sonometroWidget"));
    Accessibility::setRole(this, QAccessible::Grouping);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(kTileMargin, kTileMargin, kTileMargin, kTileMargin);
    auto *tile = new QFrame(this);
    tile->setObjectName(QStringLiteral("sonometroTile"));
    tile->setFixedSize(kTileSize);
    tile->setStyleSheet(QStringLiteral(
        "#sonometroTile { background: rgba(255, 255, 255, 225); border-radius: 10px; }"));
    outer->addWidget(tile);
    setFixedSize(kSize);

    // The user's name for the meter and its place: their own text, shown as typed, on one line
    // each; the serial number stays in the text below.
    m_name = makePlainLabel(QString(), tile);
    m_name->setObjectName(QStringLiteral("sonometroName"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_place = makePlainLabel(QString(), tile);
    m_place->setObjectName(QStringLiteral("sonometroPlace"));
    m_place->setAlignment(Qt::AlignCenter);
    m_place->setStyleSheet(QStringLiteral("color: #555;"));

    // Selectable, and the selection survives the refreshes, so the text can be copied.
    m_text = new SelectableText(tile);
    m_text->setObjectName(QStringLiteral("sonometroText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_freshness = new FreshnessLabel(tile);
    m_freshness->setWordWrap(true);

    m_moreButton = new QPushButton(QStringLiteral("Mas\nInformación"), tile);
    m_moreButton->setObjectName(QStringLiteral("sonometroMoreButton"));
    m_removeButton = new QPushButton(QStringLiteral("Eliminar"), tile);
    m_removeButton->setObjectName(QStringLiteral("sonometroRemoveButton"));
    m_removeButton->setStyleSheet(QStringLiteral("color: darkred;"));

    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(8, 8, 8, 8);
    column->addStretch();
    column->addWidget(m_name);
    column->addWidget(m_place);
    column->addWidget(m_text);
    column->addWidget(m_freshness);
    column->addWidget(m_moreButton, 0, Qt::AlignHCenter);
    column->addWidget(m_removeButton, 0, Qt::AlignHCenter);
    column->addStretch();

    showName();
    connect(&MeterNames::instance(), &MeterNames::changed, this, [this](const QString &serial) {
        if (serial == m_partnumber)
            showName();
    });

    connect(m_moreButton, &QPushButton::clicked, this, &SonometroWidget::openScreen);
    connect(m_removeButton, &QPushButton::clicked, this, &SonometroWidget::openRemovalDialog);
    connect(m_freshness, &FreshnessLabel::staleChanged, this, &SonometroWidget::showFreshness);

    redraw();

    m_timer->setObjectName(QStringLiteral("sonometroRefreshTimer"));
    m_timer->setInterval(kRefreshIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SonometroWidget::refresh);
    if (start == Start::Polling)
        setPolling(true);
}

void SonometroWidget::setPolling(bool on) {
    // The age of what a card that cannot be seen shows is looked at again when it can.
    m_freshness->setActive(on);
    if (on == m_timer->isActive())
        return;
    if (!on) {
        m_timer->stop();
        return;
    }
    // The first reading is asked for at once; the timer does not wait for its answer.
    refresh();
    m_timer->start();
}

bool SonometroWidget::isPolling() const {
    return m_timer->isActive();
}

bool SonometroWidget::isStale() const {
    return m_freshness->isStale();
}

void SonometroWidget::refresh() {
    // A tick does not wait for an earlier request, up to the throttle's cap; past it, skipped.
    PollThrottle::Slot slot = m_throttle.tryStart();
    if (!slot)
        return;
    const quint64 sequence = m_answers.next();
    // The slot goes with the callback, which lives as long as the request.
    ApiRest().getDeviceData(m_token, m_partnumber, 1, this,
                            [this, sequence, slot = std::move(slot)](const ListResult &answer) {
                                applyAnswer(sequence, answer);
                            });
}

void SonometroWidget::applyAnswer(quint64 sequence, const ListResult &answer) {
    if (!answer.isOk()) {
        ServiceStatus::reportUnhandled(answer.error());
        return;
    }
    ApiResult<QList<DeviceData>> list = DeviceData::listFromJson(answer.value());
    if (!list.isOk()) {
        Console::reportUnhandled(list.error().description);
        return;
    }
    // The card shows its first reading as a number: a first reading that is not one is a bad
    // answer, like one that breaks the reading's types.
    std::optional<double> level;
    std::optional<QDateTime> newest;
    if (!list.value().isEmpty()) {
        const ApiResult<double> parsed = Reading::parseLevel(list.value().first().data);
        if (!parsed.isOk()) {
            Console::reportUnhandled(parsed.error().description);
            return;
        }
        level = parsed.value();
        // Its time says how fresh the value is; a time that cannot be read leaves that unknown
        // (the card's form of a reading does not keep the time, so it is read here).
        const ApiResult<Reading::Fields> fields = Reading::checkFields(answer.value().front());
        const ApiResult<QDateTime> time = Reading::parseTime(fields.value().time);
        if (time.isOk())
            newest = time.value();
    }
    if (!m_answers.take(sequence))
        return;
    m_sonometroDataList = list.value();
    m_newestTime = newest;
    redraw();
    m_freshness->setNewest(newest);
    if (level && newest)
        emit readingShown(m_partnumber, newest->toMSecsSinceEpoch(), *level);
}

void SonometroWidget::redraw() {
    QString value = QStringLiteral("N/A");
    std::optional<double> level;
    if (!m_sonometroDataList.isEmpty()) {
        const ApiResult<double> parsed = Reading::parseLevel(m_sonometroDataList.first().data);
        if (parsed.isOk()) {
            level = parsed.value();
            value = Reading::formatLevel(*level);
        }
    }
    m_text->showText(QStringLiteral("Sonometro\nValor actual: ") + value +
                     QStringLiteral("\nDueño: ") + m_owner + QStringLiteral("\nID: ") +
                     m_partnumber);
    m_text->setAccessibleValue(level);
}

void SonometroWidget::showName() {
    const MeterName name = MeterNames::instance().of(m_partnumber);
    // The tile is narrow: a long text is cut with an ellipsis, and then its tooltip holds it whole.
    const int room = kTileSize.width() - 16;
    for (const auto &[label, text] :
         {std::pair{m_name, name.name}, std::pair{m_place, name.place}}) {
        const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, room);
        label->setText(shown);
        label->setToolTip(shown == text ? QString() : text);
        label->setVisible(!text.isEmpty());
    }
    nameForAssistiveTechnology();
}

void SonometroWidget::nameForAssistiveTechnology() {
    // Every card shows the same labels: the serial number (and the name, when the meter has
    // one) tells a card and its buttons apart from the next card's. The names are set when the
    // card is made and when the user renames the meter; a new level is a change of the level's
    // value, not a new name.
    const MeterName name = MeterNames::instance().of(m_partnumber);
    const QString meter = MeterNames::label(m_partnumber, name.name);
    const QString staleNote = isStale() ? QStringLiteral(" (sin datos recientes)") : QString();
    // Only what changed is told again.
    const auto rename = [](QWidget *widget, const QString &text) {
        if (widget->accessibleName() != text)
            widget->setAccessibleName(text);
    };
    rename(this, QStringLiteral("Sonometro ") + meter + staleNote);
    const QString description =
        QStringLiteral("Dueño: ") + m_owner +
        (name.place.isEmpty() ? QString() : QStringLiteral("; lugar: ") + name.place);
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
    rename(m_text, QStringLiteral("Valor actual ") + meter + staleNote);
    rename(m_moreButton, QStringLiteral("Mas Información ") + meter);
    rename(m_removeButton, QStringLiteral("Eliminar ") + meter);
    if (meter != m_namedAs) {
        m_freshness->setSubject(meter);
        m_namedAs = meter;
    }
}

void SonometroWidget::showFreshness(bool stale) {
    // The value is dimmed with its age beside it; assistive technology hears it in the names.
    m_text->setStyleSheet(stale ? QStringLiteral("color: #7a7a7a;") : QString());
    nameForAssistiveTechnology();
}

void SonometroWidget::openScreen() {
    if (Navigator *navigator = Navigator::of(this))
        navigator->push(new SonometroScreen(m_partnumber, m_token), m_moreButton);
}

void SonometroWidget::openRemovalDialog() {
    // A new dialog at every opening, so its field always starts empty.
    auto *dialog = new ModalDialog(this);
    dialog->setObjectName(QStringLiteral("removeDeviceDialog"));
    dialog->setTitle(QStringLiteral("Confirma para remover este dispositivo de tu Dashboard"));
    // The title does not say which device; its name does.
    dialog->setAccessibleName(QStringLiteral("Eliminar dispositivo ") +
                              MeterNames::instance().labelOf(m_partnumber));
    dialog->setAccessibleDescription(dialog->title());
    dialog->setReturnFocus(m_removeButton);

    auto *label = new QLabel(QStringLiteral("Escribe DELETE"), dialog->card());
    auto *field = new QLineEdit(dialog->card());
    field->setObjectName(QStringLiteral("removeDeviceField"));
    field->setAccessibleName(label->text());
    label->setBuddy(field);
    dialog->contentLayout()->addWidget(label);
    dialog->contentLayout()->addWidget(field);
    // A wrong word is said under the field until the text changes.
    QLabel *refusalLabel = makePlainLabel(QString(), dialog->card());
    refusalLabel->setObjectName(QStringLiteral("removeDeviceRefusal"));
    refusalLabel->setWordWrap(true);
    refusalLabel->setStyleSheet(QStringLiteral("color: #b3261e;"));
    refusalLabel->hide();
    dialog->contentLayout()->addWidget(refusalLabel);
    connect(field, &QLineEdit::textChanged, refusalLabel, [dialog, refusalLabel] {
        if (refusalLabel->isHidden())
            return;
        refusalLabel->hide();
        dialog->refit();
    });

    QDialogButtonBox *buttons = ModalDialog::makeButtonRow(dialog->card());
    QPushButton *cancel =
        buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::ActionRole);
    cancel->setObjectName(QStringLiteral("removeDeviceCancel"));
    QPushButton *confirm =
        buttons->addButton(QStringLiteral("Confirmar"), QDialogButtonBox::ActionRole);
    confirm->setObjectName(QStringLiteral("removeDeviceConfirm"));
    dialog->contentLayout()->addWidget(buttons);
    dialog->setDefaultButton(confirm);

    connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::dismiss);
    // The dialog lives on the window and closes when the card goes; it keeps copies of what it
    // sends.
    connect(confirm, &QPushButton::clicked, dialog,
            [dialog, field, refusalLabel, token = m_token, partnumber = m_partnumber,
             userDeviceData = m_userDeviceData] {
                if (field->text() != kConfirmationWord) {
                    const QString refusal =
                        QStringLiteral("Entrada incorrecta. Introduce DELETE para confirmar.");
                    Console::writeLine(refusal);
                    refusalLabel->setText(refusal);
                    refusalLabel->show();
                    dialog->refit();
                    Accessibility::refuseInput(field, refusal);
                    return;
                }
                const QPointer<StatusNotifier> status = StatusNotifier::of(dialog);
                dialog->dismiss();
                // Nobody waits for the removal; its failure is still reported when the card has
                // gone (as it does once the dashboard stops listing the device), so no receiver
                // here. The window's status line tells how it ended.
                ApiRest().removeDevice(
                    token, partnumber, userDeviceData, nullptr,
                    [status, partnumber](const ListResult &result) {
                        if (!result.isOk())
                            ServiceStatus::reportUnhandled(result.error());
                        if (!status)
                            return;
                        const bool removed = result.isOk() && result.value().status == 200;
                        const QString label = MeterNames::instance().labelOf(partnumber);
                        status->post(
                            removed
                                ? StatusNotifier::Message{QStringLiteral("Dispositivo %1 "
                                                                         "eliminado de tu "
                                                                         "dashboard")
                                                              .arg(label),
                                                          StatusNotifier::Tone::Success,
                                                          QStringLiteral("device")}
                                : StatusNotifier::Message{
                                      QStringLiteral("No se pudo eliminar el dispositivo "
                                                     "%1: %2")
                                          .arg(label,
                                               result.isOk()
                                                   ? removalRefusal(result.value().status)
                                                   : ServiceStatus::reasonForUser(result.error())),
                                      StatusNotifier::Tone::Error, QStringLiteral("device")});
                    });
            });
    dialog->open();
}
