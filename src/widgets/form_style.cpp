#include "widgets/form_style.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace FormStyle {

QFont velmoraFont(int pixelSize, QFont::Weight weight) {
    QFont font(QStringLiteral("Velmora"));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QLabel *makeHeading(QWidget *parent) {
    auto *heading = new QLabel(QStringLiteral("VELMORA"), parent);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(velmoraFont(44, QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("color: black;"));
    return heading;
}

QWidget *makeCard(QWidget *parent) {
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("formCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#formCard { background: white; border-radius: 16px;"
                                       " border: 1px solid #dddddd; }"));
    return card;
}

void styleField(QLineEdit *field, const QString &hint, bool hidden) {
    // QLineEdit reads its mask character when it is made and on a style change. A field made
    // inside a parent that has a style sheet applies its own sheet only once polished, and then
    // without a style change; polished first, it applies the sheet at once and reads the mask.
    field->ensurePolished();
    field->setPlaceholderText(hint);
    // The hint is the field's only label: it names the field for assistive technology too.
    field->setAccessibleName(hint);
    field->setFont(velmoraFont(16));
    field->setMinimumHeight(44);
    // The style sheet also sets the mask character: Qt's default is "●", the fields show "•".
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: #f5f5f5; color: black; border: 1px solid #cccccc;"
                       " border-radius: 8px; padding: 0 10px; lineedit-password-character: 8226; }"
                       "QLineEdit:focus { border: 2px solid %1; }")
            .arg(kTeal.name()));
    if (hidden)
        field->setEchoMode(QLineEdit::Password);
}

void styleMainButton(QPushButton *button, const QString &text) {
    button->setText(text);
    button->setFont(velmoraFont(18, QFont::Bold));
    button->setMinimumHeight(46);
    button->setCursor(Qt::PointingHandCursor);
    // The border is drawn in the button's own colour until the button has the keyboard focus.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: 3px solid %1;"
                       " border-radius: 8px; padding: 0 24px; }"
                       "QPushButton:pressed { background: %2; border-color: %2; }"
                       "QPushButton:focus { border-color: %3; }")
            .arg(kTeal.name(), kTeal.darker(125).name(), kFocusMark.name()));
}

void styleLink(QPushButton *button, const QColor &color, const QFont &font) {
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: 1px solid transparent;"
                       " border-radius: 3px; background: transparent; padding: 1px; }"
                       "QPushButton:focus { border: 1px dashed %1; }")
            .arg(color.name()));
}

QScrollArea *makeCentredScroll(QWidget *column, QWidget *parent) {
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->addStretch();
    contentLayout->addWidget(column, 0, Qt::AlignHCenter);
    contentLayout->addStretch();

    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields, not to the area around them
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

} // namespace FormStyle
