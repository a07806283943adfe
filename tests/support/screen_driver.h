#pragma once

#include "app/modal_dialog.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Small helpers for widget tests that drive the screens as a user would.
namespace ScreenDriver {

// The dialogs open over `window` that have not been closed.
inline QList<ModalDialog *> openDialogs(const QWidget *window) {
    QList<ModalDialog *> open;
    const auto dialogs = window->findChildren<ModalDialog *>();
    for (ModalDialog *dialog : dialogs) {
        if (!dialog->isDismissed() && dialog->isVisible())
            open << dialog;
    }
    return open;
}

inline QString childText(const QWidget *parent, const char *objectName) {
    if (const auto *label = parent->findChild<QLabel *>(QLatin1String(objectName)))
        return label->text();
    if (const auto *button = parent->findChild<QPushButton *>(QLatin1String(objectName)))
        return button->text();
    return {};
}

// A key pressed as a person presses it: sent to the window, which hands it to the widget with
// the keyboard focus (or to whatever Qt routes it to), not to a widget the test picks.
inline void press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QVERIFY(window && window->windowHandle());
    QTest::keyClick(window->windowHandle(), key, modifiers);
}

// Typed as a person types, into whatever has the focus.
// (ASCII only.)
inline void typeKeys(QWidget *window, const QByteArray &text) {
    QVERIFY(window && window->windowHandle());
    for (const char c : text)
        QTest::keyClick(window->windowHandle(), c);
}

// The widget that keys sent to `window` go to.
inline QWidget *focused(const QWidget *window) {
    return window->focusWidget();
}

inline void click(QWidget *widget) {
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Replaces the text of a field by typing it.
inline void type(QLineEdit *field, const QString &text) {
    QVERIFY(field);
    field->clear();
    // keyClicks takes Latin-1 only; other characters go as key events carrying their text.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The date picker currently open over `window`, or nullptr.
inline ModalDialog *openPicker(const QWidget *window) {
    for (ModalDialog *dialog : openDialogs(window)) {
        if (dialog->objectName() == QLatin1String("datePicker"))
            return dialog;
    }
    return nullptr;
}

inline QCalendarWidget *pickerCalendar(const ModalDialog *picker) {
    return picker->findChild<QCalendarWidget *>(QStringLiteral("datePickerCalendar"));
}

inline QPushButton *pickerButton(const ModalDialog *picker,
                                 QDialogButtonBox::StandardButton which) {
    const auto *box = picker->findChild<QDialogButtonBox *>(QStringLiteral("datePickerButtons"));
    return box ? box->button(which) : nullptr;
}

} // namespace ScreenDriver
