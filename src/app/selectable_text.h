#pragma once

#include <QLabel>

#include <optional>

// A label whose text the user can select and copy while the program keeps replacing it. A new
// text never lands while the mouse button is held on the label (a selection being made): it
// waits for the release. A selection already made is carried over to the new text, on the same
// characters where they stayed the same.
class SelectableText final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectableText)

public:
    explicit SelectableText(QWidget *parent = nullptr);

    // Shows `text`, at once or, while a selection is being made, once it is done.
    void showText(const QString &text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void apply(const QString &text);

    bool m_selecting = false;
    std::optional<QString> m_pending;
};
