#include "screens/devices_screens/limit_dialog.h"

#include "app/accessibility.h"
#include "app/modal_dialog.h"
#include "app/status_notifier.h"
#include "base/alerts/meter_limits.h"
#include "base/records/meter_names.h"
#include "widgets/plain_label.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {
// The range is set before the value because the box clamps a value to the range in force: with its
// default top of 99.99, a higher level would be cut on the way in. One decimal means that 65.04 is
// held as 65.0, and an arrow press moves by half a decibel, from 65.0 to 65.5.
QDoubleSpinBox *levelBox(QWidget *parent, const char *objectName, double value) {
    auto *level = new QDoubleSpinBox(parent);
    level->setObjectName(QString::fromLatin1(objectName));
    level->setRange(MeterLimit::kMinLimitDb, MeterLimit::kMaxLimitDb);
    level->setDecimals(1);
    level->setSingleStep(0.5);
    level->setSuffix(QStringLiteral(" dB"));
    level->setValue(value);
    return level;
}

QTimeEdit *startBox(QWidget *parent, const char *objectName, QTime value) {
    auto *start = new QTimeEdit(value, parent);
    start->setObjectName(QString::fromLatin1(objectName));
    start->setDisplayFormat(QStringLiteral("HH:mm"));
    return start;
}
} // namespace

ModalDialog *openLimitDialog(QWidget *opener, const QString &serial) {
    const MeterLimit current = MeterLimits::instance().of(serial);
    const DayPeriods periods = MeterLimits::instance().periods();

    auto *dialog = new ModalDialog(opener);
    dialog->setObjectName(QStringLiteral("limitDialog"));
    dialog->setTitle(QStringLiteral("Límite de ruido de ") +
                     MeterNames::instance().displayLabelOf(serial));
    dialog->setAccessibleName(QStringLiteral("Límite de ruido de ") +
                              MeterNames::instance().labelOf(serial));
    dialog->setReturnFocus(opener);
    QWidget *card = dialog->card();

    auto *level = levelBox(card, "limitLevel", current.limitDb);
    auto *byPeriod = new QCheckBox(QStringLiteral("Límites distintos por horario"), card);
    byPeriod->setObjectName(QStringLiteral("limitByPeriod"));
    byPeriod->setChecked(current.byPeriod);
    auto *evening =
        levelBox(card, "limitEvening", current.byPeriod ? current.eveningLimitDb : current.limitDb);
    auto *night =
        levelBox(card, "limitNight", current.byPeriod ? current.nightLimitDb : current.limitDb);
    auto *dayStarts = startBox(card, "periodDay", periods.dayStarts);
    auto *eveningStarts = startBox(card, "periodEvening", periods.eveningStarts);
    auto *nightStarts = startBox(card, "periodNight", periods.nightStarts);

    auto *hold = new QSpinBox(card);
    hold->setObjectName(QStringLiteral("limitHold"));
    hold->setRange(MeterLimit::kMinHoldSeconds, MeterLimit::kMaxHoldSeconds);
    hold->setSuffix(QStringLiteral(" s"));
    hold->setValue(current.holdSeconds);

    auto *alerts = new QCheckBox(QStringLiteral("Avisar cuando supere el límite"), card);
    alerts->setObjectName(QStringLiteral("limitAlerts"));
    alerts->setChecked(current.alertsOn);

    auto *form = new QFormLayout;
    const auto addRow = [form, card](const QString &text, QWidget *field) {
        auto *label = new QLabel(text, card);
        label->setBuddy(field);
        field->setAccessibleName(text);
        form->addRow(label, field);
        return label;
    };
    QLabel *levelLabel = addRow(QStringLiteral("Límite"), level);
    form->addRow(byPeriod);
    addRow(QStringLiteral("Límite de tarde"), evening);
    addRow(QStringLiteral("Límite de noche"), night);
    addRow(QStringLiteral("Día desde"), dayStarts);
    addRow(QStringLiteral("Tarde desde"), eveningStarts);
    addRow(QStringLiteral("Noche desde"), nightStarts);
    auto *periodsNote = makePlainLabel(
        QStringLiteral("Los horarios son los mismos para todos los medidores."), card);
    periodsNote->setObjectName(QStringLiteral("periodsNote"));
    periodsNote->setStyleSheet(QStringLiteral("color: #555;"));
    form->addRow(periodsNote);
    addRow(QStringLiteral("Tiempo sobre el límite"), hold);
    form->addRow(alerts);
    dialog->contentLayout()->addLayout(form);
    auto *note = new QLabel(QStringLiteral("Un aviso cuando el nivel pasa del límite ese tiempo; "
                                           "otro cuando lleva un minuto por debajo."),
                            card);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #555;"));
    dialog->contentLayout()->addWidget(note);
    auto *problem = makePlainLabel(QString(), card);
    problem->setObjectName(QStringLiteral("limitProblem"));
    problem->setStyleSheet(QStringLiteral("color: #7a1411;"));
    problem->setWordWrap(true);
    problem->hide();
    dialog->contentLayout()->addWidget(problem);

    // The one-limit form shows only the one level, as it always has.
    const auto showPeriods = [=](bool shown) {
        levelLabel->setText(shown ? QStringLiteral("Límite de día") : QStringLiteral("Límite"));
        level->setAccessibleName(levelLabel->text());
        for (QWidget *field :
             {static_cast<QWidget *>(evening), static_cast<QWidget *>(night),
              static_cast<QWidget *>(dayStarts), static_cast<QWidget *>(eveningStarts),
              static_cast<QWidget *>(nightStarts)})
            form->setRowVisible(field, shown);
        form->setRowVisible(periodsNote, shown);
        if (!shown)
            problem->hide();
    };
    showPeriods(current.byPeriod);
    QObject::connect(byPeriod, &QCheckBox::toggled, dialog, [dialog, showPeriods](bool shown) {
        showPeriods(shown);
        dialog->refit();
    });

    QDialogButtonBox *buttons = ModalDialog::makeButtonRow(dialog->card());
    QPushButton *cancel =
        buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::ActionRole);
    cancel->setObjectName(QStringLiteral("limitCancel"));
    QPushButton *save = buttons->addButton(QStringLiteral("Guardar"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("limitSave"));
    dialog->contentLayout()->addWidget(buttons);
    dialog->setDefaultButton(save);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::dismiss);
    QObject::connect(save, &QPushButton::clicked, dialog, [=] {
        // A value typed but not yet taken by the box (no Enter, no focus change) counts too.
        for (QAbstractSpinBox *box :
             {static_cast<QAbstractSpinBox *>(level), static_cast<QAbstractSpinBox *>(evening),
              static_cast<QAbstractSpinBox *>(night), static_cast<QAbstractSpinBox *>(hold),
              static_cast<QAbstractSpinBox *>(dayStarts),
              static_cast<QAbstractSpinBox *>(eveningStarts),
              static_cast<QAbstractSpinBox *>(nightStarts)})
            box->interpretText();
        MeterLimit limit{level->value(), hold->value(), alerts->isChecked()};
        bool stored = true;
        if (byPeriod->isChecked()) {
            const DayPeriods chosen{dayStarts->time(), eveningStarts->time(), nightStarts->time()};
            if (!chosen.isValid()) {
                const QString refusal =
                    QStringLiteral("Dos periodos no pueden empezar a la misma hora.");
                problem->setText(refusal);
                problem->show();
                dialog->refit();
                Accessibility::refuseInput(nightStarts, refusal);
                return;
            }
            limit.byPeriod = true;
            limit.eveningLimitDb = evening->value();
            limit.nightLimitDb = night->value();
            stored = MeterLimits::instance().setPeriods(chosen);
        }
        stored = MeterLimits::instance().set(serial, limit) && stored;
        // The limit holds for this run in any case; the user learns that it will not last.
        if (!stored)
            StatusNotifier::tell(dialog,
                                 QStringLiteral("El límite de %1 no se pudo guardar: rige solo "
                                                "hasta que cierres el cliente.")
                                     .arg(MeterNames::instance().labelOf(serial)),
                                 StatusNotifier::Tone::Error, QStringLiteral("limit"));
        dialog->dismiss();
    });
    dialog->open();
    return dialog;
}
