/*
 * Builds and opens the modal form for a meter's name and place. The two fields start from what
 * MeterNames holds for the serial number, and nothing is written until the save button reads them
 * back and stores both in one call. Cancelling only dismisses the dialog, so the stored values
 * need no restoring.
 */
#include "screens/devices_screens/name_dialog.h"

#include "app/modal_dialog.h"
#include "base/records/meter_names.h"
#include "widgets/plain_label.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ModalDialog *openNameDialog(QWidget *opener, const QString &serial) {
    const MeterName current = MeterNames::instance().of(serial);

    auto *dialog = new ModalDialog(opener);
    dialog->setObjectName(QStringLiteral("nameDialog"));
    dialog->setTitle(QStringLiteral("Nombre y lugar de ") + serial);
    dialog->setReturnFocus(opener);
    QWidget *card = dialog->card();

    // setMaxLength also cuts text already in the field, so a stored text over the limit would open
    // shortened and be saved that way.
    const auto field = [card](const char *objectName, const QString &text, int maxLength) {
        auto *edit = new QLineEdit(text, card);
        edit->setObjectName(QString::fromLatin1(objectName));
        edit->setMaxLength(maxLength);
        return edit;
    };
    QLineEdit *name = field("meterNameField", current.name, MeterNames::kMaxNameLength);
    // Placeholders show only while a field is empty and are not part of text(), so an untouched
    // empty field is saved as empty.
    name->setPlaceholderText(QStringLiteral("Obra Norte"));
    QLineEdit *place = field("meterPlaceField", current.place, MeterNames::kMaxPlaceLength);
    place->setPlaceholderText(QStringLiteral("Calle Mayor 3"));

    auto *form = new QFormLayout;
    const auto addRow = [form, card](const QString &text, QWidget *edit) {
        auto *label = new QLabel(text, card);
        label->setBuddy(edit);
        edit->setAccessibleName(text);
        form->addRow(label, edit);
    };
    addRow(QStringLiteral("Nombre"), name);
    addRow(QStringLiteral("Lugar"), place);
    dialog->contentLayout()->addLayout(form);
    auto *note = makePlainLabel(
        QStringLiteral(
            "Se guardan solo en este equipo; el servicio conoce el medidor por su número "
            "de serie."),
        card);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #555;"));
    dialog->contentLayout()->addWidget(note);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), card);
    cancel->setObjectName(QStringLiteral("nameCancel"));
    auto *save = new QPushButton(QStringLiteral("Guardar"), card);
    save->setObjectName(QStringLiteral("nameSave"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    dialog->contentLayout()->addLayout(buttons);
    dialog->setDefaultButton(save);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::dismiss);
    // The serial number is captured by copy because the parameter is a reference that may be gone
    // by the click. The dialog is the connection's context, so the lambda cannot run, and the
    // field pointers cannot be used, after the dialog is destroyed.
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, serial, name, place] {
        MeterNames::instance().set(serial, {name->text(), place->text()});
        dialog->dismiss();
    });
    dialog->open();
    return dialog;
}
