#include "app/selectable_text.h"

#include <QMouseEvent>

#include <algorithm>

SelectableText::SelectableText(QWidget *parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void SelectableText::showText(const QString &text) {
    if (m_selecting)
        m_pending = text;
    else
        apply(text);
}

void SelectableText::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        m_selecting = true;
    QLabel::mousePressEvent(event);
}

void SelectableText::mouseReleaseEvent(QMouseEvent *event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    m_selecting = false;
    if (m_pending)
        apply(*std::exchange(m_pending, std::nullopt));
}

void SelectableText::apply(const QString &text) {
    const QString old = QLabel::text();
    if (text == old)
        return; // an unchanged text keeps its selection as it is
    const bool hadSelection = hasSelectedText();
    const qsizetype start = selectionStart();
    const qsizetype end = start + selectedText().size();
    setText(text);
    if (!hadSelection || start < 0)
        return;

    // Only the span between the common beginning and the common end changed: a position before
    // it stays, one after it moves with the change in length, one inside it goes to its edge.
    const qsizetype shorter = std::min(old.size(), text.size());
    qsizetype prefix = 0;
    while (prefix < shorter && old.at(prefix) == text.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           old.at(old.size() - 1 - suffix) == text.at(text.size() - 1 - suffix))
        ++suffix;
    const auto map = [&](qsizetype position, bool isEnd) {
        if (position <= prefix)
            return position;
        if (position >= old.size() - suffix)
            return position + (text.size() - old.size());
        return isEnd ? text.size() - suffix : prefix;
    };
    const qsizetype newStart = map(start, false);
    const qsizetype newEnd = map(end, true);
    if (newEnd > newStart)
        setSelection(int(newStart), int(newEnd - newStart));
}
