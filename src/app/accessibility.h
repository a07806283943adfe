#pragma once

#include <QAccessible>
#include <QWidget>

// What assistive technology is told about our own widgets beyond what Qt says of its own:
// - a ModalDialog is a modal dialog named by its title (an alert when it tells of a refusal),
//   with a close action that does what Escape does;
// - a LinkButton is a link;
// - a text field takes no text from assistive technology while it is disabled or hidden (as the
//   fields beneath an open dialog are), and its hint does not stand in for a description;
// - a SelectableText that shows a number tells it as its value;
// - a calendar is a grouping that holds its table of days;
// - a widget given a role with setRole has it (the window is a frame, a card a grouping, the
//   level chart a chart);
// - a description that only repeats the name (a tooltip's) is no description.
namespace Accessibility {

// The name of the action that closes a dialog, as Escape does.
inline constexpr QStringView kCloseAction = u"close";

// Installs the interfaces; once, at start-up.
void install();

// Gives `widget` the role `role` for assistive technology (a card is a grouping, a chart a
// chart). Called first thing, before anything asks for the widget's accessible interface.
void setRole(QWidget *widget, QAccessible::Role role);

// Tells assistive technology that the input of `field` was refused: `message` becomes the
// field's description, and an alert carrying it is raised. The description goes once the
// field's text changes.
void refuseInput(QWidget *field, const QString &message);

} // namespace Accessibility

// An alert for assistive technology: nothing on screen, a node of role alert whose name is the
// message, shown anew at every announcement so that screen readers speak it.
class AccessibleAlert final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccessibleAlert)

public:
    explicit AccessibleAlert(QWidget *parent);

    void announce(const QString &message);
};
