#include "helpers/add_device.h"

#include "app/accessibility.h"
#include "app/modal_dialog.h"
#include "app/status_notifier.h"
#include "base/console.h"
#include "base/protocol/answers.h"
#include "base/protocol/json_text.h"
#include "base/protocol/service_status.h"
#include "helpers/api_rest.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {
// What one press of "Aceptar" works with. Copied out of the dialog, so that its requests go on
// after the dialog has closed. They end with the screen that opened it, though: once that
// screen has gone (a log-out), its token is no one's to use, and nothing more is sent or
// written.
struct Linking {
    QPointer<ModalDialog> dialog;
    QPointer<QLineEdit> field;
    QPointer<QLabel> outcome;
    QPointer<StatusNotifier> status;
    // Taken from the dialog at the press, because the dialog may no longer exist when an answer
    // needs to know about its opener.
    WidgetPresence opener;
    QString token;
    QString userName;
    QString userDeviceData;
    QString name;
};

bool isOpen(const Linking &linking) {
    return linking.dialog && !linking.dialog->isDismissed();
}

// What became of a press, under the field of the dialog while it is open. A refusal is also
// heard on the field by assistive technology.
void showOutcome(const Linking &linking, const QString &text) {
    if (!isOpen(linking) || !linking.outcome)
        return;
    linking.outcome->setText(text);
    linking.outcome->show();
    linking.dialog->refit();
    if (linking.field)
        Accessibility::refuseInput(linking.field, text);
}

// Why the service would not give or link the device, by the status of its refusal.
QString refusalText(int status, const QString &serialNumber) {
    if (status == 404)
        return QStringLiteral("El dispositivo %1 no existe.").arg(serialNumber);
    if (status == 403)
        return QStringLiteral("El dispositivo %1 ya pertenece a otra cuenta.").arg(serialNumber);
    return QStringLiteral("El servicio rechazó el dispositivo %1 (%2).")
        .arg(serialNumber)
        .arg(status);
}

void registerDevice(const std::shared_ptr<const Linking> &linking, const QString &deviceId,
                    const QString &owner, const QString &type) {
    ApiRest().registerDevice(
        linking->token, deviceId, owner, linking->userDeviceData, linking->name, type, nullptr,
        [linking, deviceId, owner](const ObjectResult &result) {
            if (!linking->opener.isPresent())
                return;
            if (!result.isOk()) {
                ServiceStatus::reportUnhandled(result.error());
                showOutcome(*linking,
                            QStringLiteral("No se pudo vincular el dispositivo %1: %2")
                                .arg(deviceId, ServiceStatus::reasonForUser(result.error())));
                return;
            }
            Console::writeLine(jsonToText(result.value()));
            if (result.value().status != 200) {
                // Linked already: the service takes it for another account's.
                const bool ours = owner == linking->userName && result.value().status == 403;
                showOutcome(*linking, ours ? QStringLiteral("El dispositivo %1 ya está vinculado "
                                                            "a tu cuenta.")
                                                 .arg(deviceId)
                                           : refusalText(result.value().status, deviceId));
                return;
            }
            // Linked: the dialog goes, so that a second "Aceptar" cannot link it again, and the
            // window says so.
            if (isOpen(*linking))
                linking->dialog->dismiss();
            if (linking->status)
                linking->status->post(
                    {QStringLiteral("Dispositivo %1 vinculado a tu cuenta").arg(deviceId),
                     StatusNotifier::Tone::Success, QStringLiteral("device")});
        });
}

void lookUpAndRegister(const std::shared_ptr<const Linking> &linking, const QString &serialNumber) {
    ApiRest().getDeviceInformation(
        linking->token, serialNumber, linking->userName, nullptr,
        [linking, serialNumber](const ObjectResult &result) {
            if (!linking->opener.isPresent())
                return;
            if (!result.isOk()) {
                ServiceStatus::reportUnhandled(result.error());
                showOutcome(*linking,
                            QStringLiteral("No se pudo consultar el dispositivo %1: %2")
                                .arg(serialNumber, ServiceStatus::reasonForUser(result.error())));
                return;
            }
            if (!result.value()) {
                showOutcome(*linking, refusalText(result.value().status, serialNumber));
                return;
            }
            const Json &device = *result.value();
            const Answers::DeviceInformation information = Answers::deviceInformation(device);
            Console::writeLine(information.ownerText);
            if (information.unowned) {
                Console::writeLine(jsonToText(device));
                Console::writeLine(QStringLiteral("No hay propietario vinculado"));
            }
            if (!information.isUsable()) {
                Console::reportUnhandled(
                    QStringLiteral("la información del dispositivo no sirve para registrarlo: ") +
                    jsonToText(device));
                showOutcome(*linking,
                            result.value().status != 200
                                ? refusalText(result.value().status, serialNumber)
                                : QStringLiteral("El servicio no dio datos con los que vincular "
                                                 "el dispositivo %1.")
                                      .arg(serialNumber));
                return;
            }
            registerDevice(linking, *information.deviceId,
                           information.unowned ? linking->userName : *information.owner,
                           *information.type);
        });
}
} // namespace

// The content is created as a child of the handle's card, so the widget tree owns it and the
// caller must not delete the returned pointer.
AddDeviceDialog *AddDeviceDialog::addDeviceDialog(ModalDialog *handle,
                                                  SerialNumberCallback callback,
                                                  const QString &token, const QString &userName,
                                                  const QString &userDeviceData,
                                                  const QString &name) {
    auto *content =
        new AddDeviceDialog(handle, std::move(callback), token, userName, userDeviceData, name);
    handle->setTitle(QStringLiteral("Agregar dispositivo"));
    handle->contentLayout()->addWidget(content);
    return content;
}

AddDeviceDialog::AddDeviceDialog(ModalDialog *handle, SerialNumberCallback callback,
                                 const QString &token, const QString &userName,
                                 const QString &userDeviceData, const QString &name)
    : QWidget(handle->card())
    , m_handle(handle)
    , m_callback(std::move(callback))
    , m_token(token)
    , m_userName(userName)
    , m_userDeviceData(userDeviceData)
    , m_name(name)
    , m_field(new QLineEdit(this))
    , m_outcome(new QLabel(this))
    , m_accept(new QPushButton(QStringLiteral("Aceptar"), this)) {
    setObjectName(QStringLiteral("addDeviceDialog"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *text = new QLabel(QStringLiteral("Coloca el número de serie del dispositivo"), this);
    text->setObjectName(QStringLiteral("dialogText"));
    layout->addWidget(text);
    auto *label = new QLabel(QStringLiteral("Número de serie"), this);
    label->setObjectName(QStringLiteral("serialNumberLabel"));
    label->setBuddy(m_field);
    layout->addWidget(label);
    m_field->setObjectName(QStringLiteral("serialNumberField"));
    m_field->setPlaceholderText(QStringLiteral("Número de serie"));
    m_field->setAccessibleName(QStringLiteral("Número de serie"));
    layout->addWidget(m_field);
    // The outcome of the last press, when it did not link the device.
    m_outcome->setObjectName(QStringLiteral("addDeviceOutcome"));
    m_outcome->setTextFormat(Qt::PlainText);
    m_outcome->setWordWrap(true);
    m_outcome->setStyleSheet(QStringLiteral("color: #b3261e;"));
    m_outcome->hide();
    layout->addWidget(m_outcome);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_accept->setObjectName(QStringLiteral("acceptButton"));
    buttons->addWidget(m_accept);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(m_accept, &QPushButton::clicked, this, &AddDeviceDialog::accept);
    handle->setDefaultButton(m_accept);
}

void AddDeviceDialog::accept() {
    // The text exactly as typed; an empty one is sent too.
    const QString serialNumber = m_field->text();
    if (m_callback)
        m_callback(serialNumber);
    lookUpAndRegister(std::make_shared<const Linking>(
                          Linking{m_handle, m_field, m_outcome, StatusNotifier::of(m_handle),
                                  WidgetPresence(m_handle->opener()), m_token, m_userName,
                                  m_userDeviceData, m_name}),
                      serialNumber);
}
