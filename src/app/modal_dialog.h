#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QVBoxLayout;

// Whether a widget is still where it was when this was made: in the same window, neither taken
// out of it (as a screen leaving the navigation stack or a card leaving the dashboard is) nor
// destroyed. A value that outlives the widget, for work that must stop once it has gone.
class WidgetPresence final {
public:
    explicit WidgetPresence(const QWidget *widget);

    bool isPresent() const;

private:
    QPointer<const QWidget> m_widget;
    QPointer<const QWidget> m_window;
};

// A modal dialog drawn inside the application window: a dimmed barrier over the whole window
// and a card in its middle.
//
// While it is open it holds the input: everything else in the window is disabled, so no click,
// key, shortcut or assistive-technology action reaches the screens beneath; Tab and Shift+Tab
// cycle among the card's controls; Enter presses the focused button or else the default button;
// Escape and a click on the barrier outside the card close it.
//
// It belongs to the widget that opened it (a screen or a card): when that widget leaves the
// window or is destroyed, the dialog closes.
class ModalDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModalDialog)

public:
    // Covers the window that holds `opener`.
    explicit ModalDialog(QWidget *opener);
    ~ModalDialog() override;

    void setTitle(const QString &title);
    QString title() const;
    QFrame *card() const { return m_card; }
    // Where the dialog's content goes, below the title.
    QVBoxLayout *contentLayout() const { return m_content; }
    // The button that Enter presses when the focus is not on a button.
    void setDefaultButton(QAbstractButton *button) { m_defaultButton = button; }

    // The widget that opened the dialog, while it lives.
    QWidget *opener() const { return m_opener; }

    // The control that takes the focus back when the dialog closes (the button that opened
    // it), if it can take it then; otherwise the focus goes back where it was when the dialog
    // opened.
    void setReturnFocus(QWidget *control) { m_returnFocus = control; }

    // A dialog that tells of a refusal: assistive technology hears it as an alert, with its
    // description as its message.
    void setAlert(bool alert) { m_alert = alert; }
    bool isAlert() const { return m_alert; }

    // Shows the dialog above everything else in the window and gives the focus to its first
    // control.
    void open();
    // Fits the card to its content again, centred (after some of it was shown or hidden).
    void refit();
    // Closes the dialog (once) and deletes it later; safe to call from its own buttons.
    void dismiss();
    bool isDismissed() const { return m_dismissed; }

    // The row of buttons at the foot of a dialog, right-aligned. Its buttons, added with
    // addButton(text, QDialogButtonBox::ActionRole), stand and take the focus in the order they
    // are added, on every platform.
    static QDialogButtonBox *makeButtonRow(QWidget *parent);

    // A dialog with a title, a text and one button that closes it; an alert whose description
    // is the text.
    static ModalDialog *showMessage(QWidget *over, const QString &title, const QString &text,
                                    const QString &buttonText);

signals:
    void dismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void centreCard();
    // Gives the focus to the first control of the window outside this dialog.
    void focusFirstBeneath();
    void watchOpener();
    void checkOpener();
    // Disables every other child of `window` while a dialog is open there, and enables again
    // what it disabled once none is.
    static void holdInput(QWidget *window);

    QPointer<QWidget> m_opener;
    QPointer<QWidget> m_window;
    WidgetPresence m_openerPresence;
    QList<QPointer<QWidget>> m_watched;
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_returnFocus;
    QPointer<QAbstractButton> m_defaultButton;
    QFrame *m_card;
    QLabel *m_title;
    QVBoxLayout *m_content;
    bool m_open = false;
    bool m_alert = false;
    bool m_dismissed = false;
};
