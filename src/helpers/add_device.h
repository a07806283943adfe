#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class ModalDialog;
class QLabel;
class QLineEdit;
class QPushButton;

// The content of the dialog that links a device to the account by its serial number. A new one,
// with an empty field, is made each time the dialog opens.
//
// "Aceptar" asks the service about the typed serial number and registers the device, naming as
// owner the user (a device without owner) or the owner it already has. A device linked closes
// the dialog and is told in the window's status line; anything else is shown under the field.
// The requests are not tied to the dialog: closing it does not stop them.
class AddDeviceDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddDeviceDialog)

public:
    using SerialNumberCallback = std::function<void(const QString &serialNumber)>;

    // Fills `handle` (the opened dialog, through which the content closes it) and returns the
    // content. `callback` receives each serial number that "Aceptar" sends.
    static AddDeviceDialog *addDeviceDialog(ModalDialog *handle, SerialNumberCallback callback,
                                            const QString &token, const QString &userName,
                                            const QString &userDeviceData, const QString &name);

    QLineEdit *serialNumberField() const { return m_field; }
    QLabel *outcomeLabel() const { return m_outcome; }
    QPushButton *acceptButton() const { return m_accept; }

private:
    AddDeviceDialog(ModalDialog *handle, SerialNumberCallback callback, const QString &token,
                    const QString &userName, const QString &userDeviceData, const QString &name);

    void accept();

    const QPointer<ModalDialog> m_handle;
    const SerialNumberCallback m_callback;
    const QString m_token;
    const QString m_userName;
    const QString m_userDeviceData;
    const QString m_name;
    QLineEdit *m_field;
    QLabel *m_outcome;
    QPushButton *m_accept;
};
