#include "screens/devices_screens/limit_dialog.h"

#include "app/modal_dialog.h"
#include "base/alerts/meter_limits.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

ModalDialog *openLimitDialog(QWidget *opener, const QString &serial) {
    const MeterLimit current = MeterLimits::instance().of(serial);

    auto *dialog = new ModalDialog(opener);
    dialog->setObjectName(QStringLiteral("limitDialog"));
    dialog->setTitle(QStringLiteral("Límite de ruido de ") + serial);
    dialog->setReturnFocus(opener);

    auto *level = new QDoubleSpinBox(dialog->card());
    level->setObjectName(QStringLiteral("limitLevel"));
    level->setRange(MeterLimit::kMinLimitDb, MeterLimit::kMaxLimitDb);
    level->setDecimals(1);
    level->setSingleStep(0.5);
    level->setSuffix(QStringLiteral(" dB"));
    level->setValue(current.limitDb);

    auto *hold = new QSpinBox(dialog->card());
    hold->setObjectName(QStringLiteral("limitHold"));
    hold->setRange(MeterLimit::kMinHoldSeconds, MeterLimit::kMaxHoldSeconds);
    hold->setSuffix(QStringLiteral(" s"));
    hold->setValue(current.holdSeconds);

    auto *alerts = new QCheckBox(QStringLiteral("Avisar cuando supere el límite"), dialog->card());
    alerts->setObjectName(QStringLiteral("limitAlerts"));
    alerts->setChecked(current.alertsOn);

    auto *form = new QFormLayout;
    const auto addRow = [form, dialog](const QString &text, QWidget *field) {
        auto *label = new QLabel(text, dialog->card());
        label->setBuddy(field);
        field->setAccessibleName(text);
        form->addRow(label, field);
    };
    addRow(QStringLiteral("Límite"), level);
    addRow(QStringLiteral("Tiempo sobre el límite"), hold);
    form->addRow(alerts);
    dialog->contentLayout()->addLayout(form);
    auto *note = new QLabel(QStringLiteral("Un aviso cuando el nivel pasa del límite ese tiempo; "
                                           "otro cuando lleva un minuto por debajo."),
                            dialog->card());
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #555;"));
    dialog->contentLayout()->addWidget(note);

    QDialogButtonBox *buttons = ModalDialog::makeButtonRow(dialog->card());
    QPushButton *cancel =
        buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::ActionRole);
    cancel->setObjectName(QStringLiteral("limitCancel"));
    QPushButton *save = buttons->addButton(QStringLiteral("Guardar"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("limitSave"));
    dialog->contentLayout()->addWidget(buttons);
    dialog->setDefaultButton(save);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::dismiss);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, serial, level, hold, alerts] {
        // A value typed but not yet taken by the box (no Enter, no focus change) counts too.
        level->interpretText();
        hold->interpretText();
        MeterLimits::instance().set(serial, {level->value(), hold->value(), alerts->isChecked()});
        dialog->dismiss();
    });
    dialog->open();
    return dialog;
}
