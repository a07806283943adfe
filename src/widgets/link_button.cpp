/*
 * The constructor only hands text and parent on to QPushButton.
 */
#include "widgets/link_button.h"

LinkButton::LinkButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent) {}
