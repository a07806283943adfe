/*
 * Fixes the label's format as plain before any text arrives.
 */
#include "widgets/plain_label.h"

#include <QLabel>

QLabel *makePlainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}
