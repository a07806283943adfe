#pragma once

#include <QPushButton>

// A button that reads and acts as a link: it opens a page or leads to another screen. Assistive
// technology is told it is a link.
class LinkButton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkButton)

public:
    explicit LinkButton(const QString &text, QWidget *parent = nullptr);
};
