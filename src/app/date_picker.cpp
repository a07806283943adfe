/*
 * Builds a calendar with OK and Cancel buttons inside a ModalDialog and reports the picked day
 * through a callback. The OK button and the calendar's own activation share one handler, which
 * closes the dialog before it runs the callback, while Cancel goes straight to dismiss.
 */
#include "app/date_picker.h"

#include "app/modal_dialog.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

ModalDialog *DatePicker::open(QWidget *over, const Options &options,
                              std::function<void(QDate)> chosen) {
    auto *dialog = new ModalDialog(over);
    dialog->setObjectName(QStringLiteral("datePicker"));
    dialog->setAccessibleName(QStringLiteral("Seleccionar fecha"));

    auto *calendar = new QCalendarWidget(dialog->card());
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    calendar->setLocale(options.locale);
    calendar->setFirstDayOfWeek(options.locale.firstDayOfWeek());
    calendar->setDateRange(options.first, options.last);
    calendar->setSelectedDate(options.initial);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    calendar->setMinimumSize(360, 260);
    // Qt leaves the day grid and the month arrows without names.
    calendar->setAccessibleName(QStringLiteral("Calendario"));
    // The names looked up here are internal to Qt's calendar. If one is not found, that part just
    // keeps no accessible name and the picker still works.
    if (auto *days = calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_calendarview")))
        days->setAccessibleName(QStringLiteral("Días del mes"));
    if (auto *back = calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_prevmonth")))
        back->setAccessibleName(QStringLiteral("Mes anterior"));
    if (auto *next = calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_nextmonth")))
        next->setAccessibleName(QStringLiteral("Mes siguiente"));
    dialog->contentLayout()->addWidget(calendar);

    // Standard buttons take their texts from Qt's own (Spanish) translation.
    auto *buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog->card());
    buttons->setObjectName(QStringLiteral("datePickerButtons"));
    dialog->contentLayout()->addWidget(buttons);

    dialog->setDefaultButton(buttons->button(QDialogButtonBox::Ok));

    auto pick = [dialog, calendar, chosen = std::move(chosen)] {
        // A dismissed dialog lives on until its deferred deletion, so another signal could still
        // arrive here.
        if (dialog->isDismissed())
            return; // one pick per opening, whichever way it came
        const QDate day = calendar->selectedDate();
        // Dismissing first gives the window its input and focus back, so the callback may open
        // another dialog.
        dialog->dismiss();
        if (chosen)
            chosen(day);
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, pick);
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, pick);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &ModalDialog::dismiss);

    // Opened last, because open() sizes the card to its content and focuses the first control it
    // finds there.
    dialog->open();
    // The dialog deletes itself after it is dismissed, so a caller that keeps the pointer should
    // hold it in a QPointer.
    return dialog;
}
