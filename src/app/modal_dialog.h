#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QVBoxLayout;

// A modal dialog drawn inside the application window: a dimmed barrier over the whole window
// and a card in its middle. The barrier takes every click meant for the screens beneath; a
// click on it, outside the card, closes the dialog, and so does Escape.
class ModalDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModalDialog)

public:
    // Covers the window that holds `over`.
    explicit ModalDialog(QWidget *over);
    ~ModalDialog() override;

    void setTitle(const QString &title);
    QFrame *card() const { return m_card; }
    // Where the dialog's content goes, below the title.
    QVBoxLayout *contentLayout() const { return m_content; }

    // Shows the dialog above everything else in the window.
    void open();
    // Closes the dialog (once) and deletes it later; safe to call from its own buttons.
    void dismiss();
    bool isDismissed() const { return m_dismissed; }

    // A dialog with a title, a text and one button that closes it.
    static ModalDialog *showMessage(QWidget *over, const QString &title, const QString &text,
                                    const QString &buttonText);

signals:
    void dismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QFrame *m_card;
    QLabel *m_title;
    QVBoxLayout *m_content;
    bool m_dismissed = false;
};
