#pragma once

class QHBoxLayout;
class QLabel;
class QString;
class QToolButton;
class QWidget;

// The bar across the top of a pushed screen: the back control "Regresar", which closes the
// screen, and the screen's title. More can go on its row after the title.
struct AppBar {
    QWidget *bar = nullptr;
    QHBoxLayout *row = nullptr;
    QToolButton *back = nullptr;
    QLabel *title = nullptr;
};

// `backDescription` tells assistive technology where the back control leads.
AppBar makeAppBar(QWidget *screen, const QString &title, const QString &backDescription);
