#pragma once

#include <QDate>
#include <QLocale>

#include <functional>

class ModalDialog;
class QWidget;

// A modal calendar over the window: days from `first` to `last` (both included) can be picked,
// starting on `initial`. `chosen` runs with the picked day; a cancel (its button, a click
// outside, Escape) calls nothing. The calendar and its buttons speak the given locale.
class DatePicker final {
public:
    struct Options {
        QDate first;
        QDate last;
        QDate initial;
        QLocale locale = QLocale(QLocale::Spanish, QLocale::Mexico);
    };

    static ModalDialog *open(QWidget *over, const Options &options,
                             std::function<void(QDate)> chosen);
};
