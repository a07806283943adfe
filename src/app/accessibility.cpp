#include "app/accessibility.h"

#include "app/modal_dialog.h"
#include "widgets/link_button.h"
#include "widgets/selectable_text.h"

#include <QAccessibleWidget>
#include <QCalendarWidget>
#include <QLineEdit>

namespace {
// Marks a field whose refusal description is dropped once its text changes.
const char *const kRefusalWatched = "velmoraRefusalWatched";

// Qt falls back on the tooltip (and, for a field, the hint) for a description. Where that only
// repeats the name, there is no description.
QString descriptionOf(const QAccessibleWidget &accessible, const QString &own) {
    return own == accessible.text(QAccessible::Name) ? QString() : own;
}

class DialogAccessible final : public QAccessibleWidget {
public:
    explicit DialogAccessible(ModalDialog *dialog)
        : QAccessibleWidget(dialog, QAccessible::Dialog) {}

    QAccessible::Role role() const override {
        return dialog()->isAlert() ? QAccessible::AlertMessage : QAccessible::Dialog;
    }

    QString text(QAccessible::Text which) const override {
        const QString own = QAccessibleWidget::text(which);
        if (which == QAccessible::Name && own.isEmpty())
            return dialog()->title();
        if (which == QAccessible::Description)
            return descriptionOf(*this, own);
        return own;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = true;
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (canClose())
            names.prepend(Accessibility::kCloseAction.toString());
        return names;
    }

    QString localizedActionName(const QString &action) const override {
        if (action == Accessibility::kCloseAction)
            return QStringLiteral("Cerrar");
        return QAccessibleWidget::localizedActionName(action);
    }

    QString localizedActionDescription(const QString &action) const override {
        if (action == Accessibility::kCloseAction)
            return QStringLiteral("Cierra el diálogo sin hacer nada más");
        return QAccessibleWidget::localizedActionDescription(action);
    }

    void doAction(const QString &action) override {
        if (action == Accessibility::kCloseAction) {
            if (canClose())
                dialog()->dismiss();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    ModalDialog *dialog() const { return static_cast<ModalDialog *>(widget()); }
    // A dialog beneath another one holds no input and closes only once it is on top again.
    bool canClose() const {
        return !dialog()->isDismissed() && dialog()->isVisible() && dialog()->isEnabled();
    }
};

class LinkAccessible final : public QAccessibleWidget {
public:
    explicit LinkAccessible(LinkButton *link)
        : QAccessibleWidget(link, QAccessible::Link) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text which) const override {
        const QString own = QAccessibleWidget::text(which);
        if (which == QAccessible::Name && own.isEmpty())
            return link()->text();
        if (which == QAccessible::Description)
            return descriptionOf(*this, own);
        return own;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (canPress())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override {
        if (action == pressAction()) {
            if (canPress())
                link()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    LinkButton *link() const { return static_cast<LinkButton *>(widget()); }
    bool canPress() const { return link()->isEnabled() && link()->isVisible(); }
};

// A text field as Qt describes one, but one that assistive technology cannot write into while
// nobody could type into it: disabled (beneath an open dialog), hidden (on a screen beneath the
// shown one) or read-only. A hidden-echo field gives out its length, never its text.
class LineEditAccessible final : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit *field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Value) {
            if (field()->echoMode() == QLineEdit::Normal)
                return field()->text();
            if (field()->echoMode() == QLineEdit::NoEcho)
                return QString();
            return field()->displayText();
        }
        const QString own = QAccessibleWidget::text(which);
        if (which == QAccessible::Description)
            return descriptionOf(*this, own);
        return own;
    }

    void setText(QAccessible::Text which, const QString &text) override {
        if (which != QAccessible::Value) {
            QAccessibleWidget::setText(which, text);
            return;
        }
        if (writable())
            field()->setText(text);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (field()->isReadOnly())
            state.readOnly = true;
        else
            state.editable = true;
        if (field()->echoMode() != QLineEdit::Normal)
            state.passwordEdit = true;
        state.selectableText = true;
        return state;
    }

    QStringList actionNames() const override {
        return reachable() ? QAccessibleWidget::actionNames() : QStringList();
    }

    void doAction(const QString &action) override {
        if (reachable())
            QAccessibleWidget::doAction(action);
    }

    // Text
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !field()->hasSelectedText())
            return;
        *startOffset = field()->selectionStart();
        *endOffset = field()->selectionEnd();
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0 && reachable())
            field()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0 && reachable())
            field()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override {
        if (reachable())
            field()->setCursorPosition(position);
    }
    QString text(int startOffset, int endOffset) const override {
        if (startOffset > endOffset || field()->echoMode() != QLineEdit::Normal)
            return QString();
        return field()->text().mid(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                             int *endOffset) const override {
        if (hidesText(startOffset, endOffset))
            return QString();
        return QAccessibleTextInterface::textBeforeOffset(atCursor(offset), boundary, startOffset,
                                                          endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                            int *endOffset) const override {
        if (hidesText(startOffset, endOffset))
            return QString();
        return QAccessibleTextInterface::textAfterOffset(atCursor(offset), boundary, startOffset,
                                                         endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                         int *endOffset) const override {
        if (hidesText(startOffset, endOffset))
            return QString();
        return QAccessibleTextInterface::textAtOffset(atCursor(offset), boundary, startOffset,
                                                      endOffset);
    }
    int characterCount() const override { return int(field()->text().size()); }
    QRect characterRect(int offset) const override {
        // Where the character is drawn, measured from the start of the text; a text scrolled
        // sideways in a narrow field is not accounted for.
        const QString shown = field()->displayText();
        if (offset < 0 || offset >= shown.size())
            return QRect();
        const QFontMetrics metrics(field()->font());
        const QRect contents = field()->contentsRect().marginsRemoved(field()->textMargins());
        const int x = contents.left() + metrics.horizontalAdvance(shown.left(offset));
        const int y = contents.top() + (contents.height() - metrics.height()) / 2;
        const QRect rect(x, y, metrics.horizontalAdvance(shown.at(offset)), metrics.height());
        return rect.translated(field()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint &point) const override {
        return field()->cursorPositionAt(field()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        if (!reachable())
            return;
        field()->setCursorPosition(endIndex);
        field()->setCursorPosition(startIndex);
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = offset;
        return QString();
    }

    // Editable text
    void deleteText(int startOffset, int endOffset) override {
        replaceText(startOffset, endOffset, QString());
    }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override {
        if (!writable())
            return;
        const QString old = field()->text();
        const int start = qBound(0, startOffset, int(old.size()));
        const int end = qBound(start, endOffset, int(old.size()));
        field()->setText(QString(old).replace(start, end - start, text));
    }

private:
    QLineEdit *field() const { return static_cast<QLineEdit *>(widget()); }
    // What a person could reach: shown and enabled.
    bool reachable() const { return field()->isVisible() && field()->isEnabled(); }
    bool writable() const { return reachable() && !field()->isReadOnly(); }
    int atCursor(int offset) const { return offset == -2 ? cursorPosition() : offset; }
    bool hidesText(int *startOffset, int *endOffset) const {
        if (field()->echoMode() == QLineEdit::Normal)
            return false;
        *startOffset = *endOffset = -1;
        return true;
    }
};

// Selectable text as Qt describes a label, and, when it shows a number, that number as its
// value.
class SelectableTextAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SelectableTextAccessible(SelectableText *text)
        : QAccessibleWidget(text, QAccessible::StaticText) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        // Qt's AT-SPI bridge offers actions on any value (increase, decrease, which do nothing
        // here): text that cannot be reached (beneath a dialog) tells no value.
        if (type == QAccessible::ValueInterface && label()->accessibleValue() &&
            label()->isEnabled())
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text which) const override {
        QString own = QAccessibleWidget::text(which);
        if (which == QAccessible::Name && own.isEmpty())
            own = label()->text();
        if (which == QAccessible::Value && label()->accessibleValue())
            own = QString::number(*label()->accessibleValue(), 'f', 2);
        if (which == QAccessible::Description)
            return descriptionOf(*this, own);
        return own;
    }

    QVariant currentValue() const override {
        const std::optional<double> value = label()->accessibleValue();
        return value ? QVariant(*value) : QVariant();
    }
    void setCurrentValue(const QVariant &) override {} // shown, not set
    QVariant maximumValue() const override { return QVariant(); }
    QVariant minimumValue() const override { return QVariant(); }
    QVariant minimumStepSize() const override { return QVariant(); }

private:
    SelectableText *label() const { return static_cast<SelectableText *>(widget()); }
};

// A widget whose role its owner chose (a card, a chart).
class RoleAccessible final : public QAccessibleWidget {
public:
    RoleAccessible(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // A widget that passes its focus on (a calendar to its day grid) is not the one focused.
        if (widget()->focusProxy())
            state.focused = false;
        return state;
    }

    QString text(QAccessible::Text which) const override {
        const QString own = QAccessibleWidget::text(which);
        if (which == QAccessible::Description)
            return descriptionOf(*this, own);
        return own;
    }
};

const char *const kRoleProperty = "velmoraAccessibleRole";

QAccessibleInterface *factory(const QString &, QObject *object) {
    if (auto *dialog = qobject_cast<ModalDialog *>(object))
        return new DialogAccessible(dialog);
    if (auto *link = qobject_cast<LinkButton *>(object))
        return new LinkAccessible(link);
    if (auto *field = qobject_cast<QLineEdit *>(object))
        return new LineEditAccessible(field);
    if (auto *text = qobject_cast<SelectableText *>(object))
        return new SelectableTextAccessible(text);
    if (auto *alert = qobject_cast<AccessibleAlert *>(object))
        return new RoleAccessible(alert, QAccessible::AlertMessage);
    // Qt makes the calendar a table, focused whenever its day grid (a table too) is: it only
    // holds the grid and the month bar.
    if (auto *calendar = qobject_cast<QCalendarWidget *>(object))
        return new RoleAccessible(calendar, QAccessible::Grouping);
    if (auto *widget = qobject_cast<QWidget *>(object)) {
        const QVariant role = widget->property(kRoleProperty);
        if (role.isValid())
            return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
    }
    return nullptr;
}
} // namespace

namespace Accessibility {

void install() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Qt asks the factory installed last first, for each class from the most derived up: this
    // one comes before Qt's own (installed with the application) for its QLineEdit and
    // QCalendarWidget too. The tests of text beneath a dialog and of the calendar's role show it.
    QAccessible::installFactory(factory);
}

void setRole(QWidget *widget, QAccessible::Role role) {
    widget->setProperty(kRoleProperty, int(role));
}

void refuseInput(QWidget *field, const QString &message) {
    field->setAccessibleDescription(message);
    if (auto *edit = qobject_cast<QLineEdit *>(field);
        edit && !edit->property(kRefusalWatched).toBool()) {
        edit->setProperty(kRefusalWatched, true);
        QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] {
            if (!edit->accessibleDescription().isEmpty())
                edit->setAccessibleDescription(QString());
        });
    }
    QWidget *around = field->parentWidget() ? field->parentWidget() : field;
    auto *alert = around->findChild<AccessibleAlert *>(QString(), Qt::FindDirectChildrenOnly);
    if (!alert)
        alert = new AccessibleAlert(around);
    alert->announce(message);
}

} // namespace Accessibility

AccessibleAlert::AccessibleAlert(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("accessibleAlert"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Draws nothing; it takes a pixel so that it counts as shown.
    setGeometry(0, 0, 1, 1);
    hide();
}

void AccessibleAlert::announce(const QString &message) {
    setAccessibleName(message);
    // Shown anew, so that the alert is heard again when the same refusal comes twice.
    hide();
    show();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
