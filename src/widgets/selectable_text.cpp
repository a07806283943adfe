#include "widgets/selectable_text.h"

#include <QAccessible>
#include <QMouseEvent>

#include <algorithm>

namespace {
// Widths remembered for heightForWidth(): a layout asks for one or two.
constexpr qsizetype kKeptHeights = 4;

// Whether `after` takes the same room as `before` at every width, in text drawn with `metrics`:
// the same characters but for digits replaced by digits of the same advance, in words of the same
// advance, so that its lines break at the same places and are as wide.
bool laysOutAlike(const QString &before, const QString &after, const QFontMetrics &metrics) {
    if (before.size() != after.size())
        return false;
    qsizetype wordStart = 0;
    bool wordChanged = false;
    for (qsizetype i = 0; i <= before.size(); ++i) {
        if (i < before.size() && before.at(i) != after.at(i)) {
            const QChar was = before.at(i);
            const QChar is = after.at(i);
            if (!was.isDigit() || !is.isDigit() ||
                metrics.horizontalAdvance(was) != metrics.horizontalAdvance(is))
                return false;
            wordChanged = true;
            continue;
        }
        if (i < before.size() && !before.at(i).isSpace())
            continue;
        // A word with a digit changed keeps its place on its line only if it keeps its
        // advance: that also covers kerning between the digit and its neighbours.
        if (wordChanged && metrics.horizontalAdvance(before.mid(wordStart, i - wordStart)) !=
                               metrics.horizontalAdvance(after.mid(wordStart, i - wordStart)))
            return false;
        wordStart = i + 1;
        wordChanged = false;
    }
    return true;
}
} // namespace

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

void SelectableText::setAccessibleValue(std::optional<double> value) {
    if (value == m_value)
        return;
    m_value = value;
    // Text that cannot be reached (a card beneath another screen or a dialog) keeps quiet.
    if (!isVisible() || !isEnabled())
        return;
    QAccessibleValueChangeEvent changed(this, m_value ? QVariant(*m_value) : QVariant());
    QAccessible::updateAccessibility(&changed);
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

QSize SelectableText::sizeHint() const {
    Hints &kept = hints();
    if (!kept.size.isValid())
        kept.size = QLabel::sizeHint();
    return kept.size;
}

QSize SelectableText::minimumSizeHint() const {
    Hints &kept = hints();
    if (!kept.minimum.isValid())
        kept.minimum = QLabel::minimumSizeHint();
    return kept.minimum;
}

int SelectableText::heightForWidth(int width) const {
    Hints &kept = hints();
    const auto found = std::find_if(kept.heights.cbegin(), kept.heights.cend(),
                                    [width](const auto &entry) { return entry.first == width; });
    if (found != kept.heights.cend())
        return found->second;
    const int height = QLabel::heightForWidth(width);
    kept.heights.prepend({width, height});
    if (kept.heights.size() > kKeptHeights)
        kept.heights.removeLast();
    return height;
}

void SelectableText::changeEvent(QEvent *event) {
    // Font, style, screen: anything that may change how the text is drawn.
    m_hints.reset();
    QLabel::changeEvent(event);
}

SelectableText::Setup SelectableText::setup() const {
    return Setup{margin(),          indent(),     wordWrap(),   int(alignment()),
                 contentsMargins(), frameWidth(), maximumSize()};
}

SelectableText::Hints &SelectableText::hints() const {
    const QString current = text();
    const Setup now = setup();
    if (m_hints && m_hints->setup == now &&
        (m_hints->text == current || laysOutAlike(m_hints->text, current, fontMetrics()))) {
        m_hints->text = current;
        return *m_hints;
    }
    m_hints = Hints{current, now, {}, {}, {}};
    return *m_hints;
}
