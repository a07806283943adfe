#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

// The look shared by the account screens: the teal of their buttons, the white card that holds
// their fields and the "VELMORA" heading.
namespace FormStyle {

inline constexpr QColor kTeal{0x00, 0x96, 0x88};
// The ring around a teal control that has the keyboard focus.
inline constexpr QColor kFocusMark{0x00, 0x3d, 0x37};
inline constexpr int kColumnWidth = 400;

// The family the account screens use for headings, fields and main buttons.
QFont velmoraFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The "VELMORA" heading.
QLabel *makeHeading(QWidget *parent);

// A white card with rounded corners; its layout is set by the caller.
QWidget *makeCard(QWidget *parent);

// A text field with its hint in "Velmora", which also names it for assistive technology. A
// hidden field shows one "•" per character.
void styleField(QLineEdit *field, const QString &hint, bool hidden);

// A teal button with white text in "Velmora".
void styleMainButton(QPushButton *button, const QString &text);

// A flat button drawn as a text link in the given colour and font.
void styleLink(QPushButton *button, const QColor &color, const QFont &font);

// The column centred in a frameless scroll area, so it scrolls when the window is too small.
QScrollArea *makeCentredScroll(QWidget *column, QWidget *parent);

} // namespace FormStyle
