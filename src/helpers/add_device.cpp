/*
 * Builds the serial number form inside a modal dialog and runs the requests that follow a press of
 * its button. accept() copies what they need into a shared Linking, lookUpAndRegister asks for the
 * device, and its answer handler either stops there or goes on to registerDevice. The handlers
 * hold the Linking and not the form, so the data lives as long as a handler does. Both handlers
 * check the opener before anything else.
 */
#include "helpers/add_device.h"

#include "app/accessibility.h"
#include "app/modal_dialog.h"
#include "base/console.h"
#include "base/protocol/answers.h"
#include "base/protocol/json_text.h"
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
    // These two become null when their widget is destroyed, so each use after an answer has to
    // test them first.
    QPointer<ModalDialog> dialog;
    QPointer<QLineEdit> field;
    // Taken from the dialog at the press, because the dialog may no longer exist when an answer
    // needs to know about its opener.
    WidgetPresence opener;
    QString token;
    QString userName;
    QString userDeviceData;
    QString name;
};

// Sends the second request. A failure goes to the console only and leaves the dialog open,
// whatever closeWhenDone says.
void registerDevice(const std::shared_ptr<const Linking> &linking, const QString &deviceId,
                    const QString &owner, const QString &type, bool closeWhenDone) {
    ApiRest().registerDevice(
        linking->token, deviceId, owner, linking->userDeviceData, linking->name, type, nullptr,
        [linking, closeWhenDone](const ObjectResult &result) {
            if (!linking->opener.isPresent())
                return;
            if (!result.isOk()) {
                Console::reportUnhandled(result.error().description);
                return;
            }
            Console::writeLine(jsonToText(result.value()));
            // The user may have closed the dialog while the request ran: the pointer covers a
            // destroyed one, isDismissed() one that is dismissed but still exists.
            if (closeWhenDone && linking->dialog && !linking->dialog->isDismissed())
                linking->dialog->dismiss();
        });
}

// A serial number that the service does not give a device for is refused: the console has its
// lines already, and assistive technology hears it on the field, if the dialog is still open.
void refuseSerialNumber(const Linking &linking, const QString &serialNumber) {
    if (linking.field && linking.dialog && !linking.dialog->isDismissed())
        Accessibility::refuseInput(
            linking.field, QStringLiteral("Número de serie no reconocido: ") + serialNumber);
}

void lookUpAndRegister(const std::shared_ptr<const Linking> &linking, const QString &serialNumber) {
    ApiRest().getDeviceInformation(
        linking->token, serialNumber, linking->userName, nullptr,
        [linking, serialNumber](const ObjectResult &result) {
            if (!linking->opener.isPresent())
                return;
            if (!result.isOk()) {
                Console::reportUnhandled(result.error().description);
                return;
            }
            // A result can be ok and still hold no object. That means no device for this number,
            // not a failed request, and it has to be ruled out before the dereference below.
            if (!result.value()) {
                refuseSerialNumber(*linking, serialNumber);
                return;
            }
            const Json &device = *result.value();
            const Answers::DeviceInformation information = Answers::deviceInformation(device);
            // Written before the usability check, so the console shows the owner text even for a
            // device that is then refused.
            Console::writeLine(information.ownerText);
            if (information.unowned) {
                Console::writeLine(jsonToText(device));
                Console::writeLine(QStringLiteral("No hay propietario vinculado"));
            }
            // Has to stay ahead of the registerDevice calls, which dereference deviceId, type and,
            // for a device with an owner, the owner.
            if (!information.isUsable()) {
                Console::reportUnhandled(
                    QStringLiteral("la información del dispositivo no sirve para registrarlo: ") +
                    jsonToText(device));
                refuseSerialNumber(*linking, serialNumber);
                return;
            }
            // The last argument only tells the second answer's handler whether to close the
            // dialog; nothing is closed at this point.
            if (information.unowned)
                registerDevice(linking, *information.deviceId, linking->userName, *information.type,
                               false);
            else
                registerDevice(linking, *information.deviceId, *information.owner,
                               *information.type, true);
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
    // The buddy link relates the label to the field for assistive technology; the accessible name
    // below does not depend on the placeholder, which disappears once text is typed.
    label->setBuddy(m_field);
    layout->addWidget(label);
    m_field->setObjectName(QStringLiteral("serialNumberField"));
    m_field->setPlaceholderText(QStringLiteral("Número de serie"));
    m_field->setAccessibleName(QStringLiteral("Número de serie"));
    layout->addWidget(m_field);

    // Created without a parent; addLayout below hands it to the column, which then owns it.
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
    // Calling an empty std::function throws, hence the test. The callback runs before the request
    // is sent, so it receives the number whatever the service answers, and it must leave the
    // dialog alive because m_handle is dereferenced next.
    if (m_callback)
        m_callback(serialNumber);
    // Each press gets its own Linking, const and shared, so the handlers of one press cannot alter
    // or mix with those of another.
    lookUpAndRegister(std::make_shared<const Linking>(
                          Linking{m_handle, m_field, WidgetPresence(m_handle->opener()), m_token,
                                  m_userName, m_userDeviceData, m_name}),
                      serialNumber);
}
