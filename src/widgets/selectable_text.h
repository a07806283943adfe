#pragma once

#include <QLabel>

#include <optional>
#include <utility>

// A label whose text the user can select and copy while the program keeps replacing it. A new
// text never lands while the mouse button is held on the label (a selection being made): it
// waits for the release. A selection already made is carried over to the new text, on the same
// characters where they stayed the same.
//
// A new text that only changes digits, each to one as wide, keeps the size hints of the old one:
// QLabel lays its selectable text out again for every hint the layout asks for, and a card that
// shows a new level every second would otherwise pay for that every second.
class SelectableText final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectableText)

public:
    explicit SelectableText(QWidget *parent = nullptr);

    // Shows `text`, at once or, while a selection is being made, once it is done.
    void showText(const QString &text);

    // The number the text shows, for assistive technology: a change is told as a change of
    // value (while the text is shown), never as a new name. None by default.
    void setAccessibleValue(std::optional<double> value);
    std::optional<double> accessibleValue() const { return m_value; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void apply(const QString &text);

    // What the hints depend on besides the text and the font (a font change drops the hints).
    struct Setup {
        int margin = 0;
        int indent = 0;
        bool wordWrap = false;
        int alignment = 0;
        QMargins contents;
        int frameWidth = 0;
        QSize maximum;
        friend bool operator==(const Setup &, const Setup &) = default;
    };
    struct Hints {
        QString text;
        Setup setup;
        QSize size;                         // invalid until asked for
        QSize minimum;                      // invalid until asked for
        QList<std::pair<int, int>> heights; // width and height, the latest first
    };
    Setup setup() const;
    // The hints kept for the current text, made afresh when they no longer hold.
    Hints &hints() const;

    std::optional<double> m_value;
    bool m_selecting = false;
    std::optional<QString> m_pending;
    mutable std::optional<Hints> m_hints;
};
