#include "screens/device_area.h"

#include "app/focus.h"
#include "app/retire.h"
#include "app/window_fit.h"
#include "app/window_view.h"
#include "widgets/flow_layout.h"
#include "widgets/plain_label.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>

DeviceArea::DeviceArea(ItemFactory factory, ItemSize itemSize, OnScreen onScreen, QWidget *parent)
    : QWidget(parent)
    , m_factory(std::move(factory))
    , m_itemSize(std::move(itemSize))
    , m_onScreen(std::move(onScreen))
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_emptyBox(
          makeTextBox(QStringLiteral("No hay dispositivos disponibles"), boxSize, m_content)) {
    setObjectName(QStringLiteral("deviceArea"));
    setFixedSize(areaSize);
    // Rows that do not fit the fixed area scroll into view instead of being cut off.
    m_scroll->setObjectName(QStringLiteral("deviceScroll"));
    m_scroll->setGeometry(rect());
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the cards, not to the area around them
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content->setObjectName(QStringLiteral("deviceAreaContent"));
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false); // setWidget turns it on; the panel shows through
    m_content->installEventFilter(this);
    m_emptyBox->setObjectName(QStringLiteral("emptyBox"));
    m_emptyBox->setGeometry(QRect(QPoint(0, 0), WindowFit::InterfaceScale::scaled(boxSize)));
    m_ordered = {m_emptyBox};
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &DeviceArea::realize);
}

void DeviceArea::resizeEvent(QResizeEvent *event) {
    // The area's fixed size follows the interface's scale; the view fills it.
    m_scroll->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void DeviceArea::setEntries(const QList<DeviceEntry> &entries) {
    if (entries == m_entries)
        return; // nothing to rebuild
    m_entries = entries;
    m_keys.clear();
    m_keys.reserve(entries.size());
    QHash<QString, int> occurrences;
    for (const DeviceEntry &entry : entries) {
        const QString base = entry.key();
        m_keys.append(base + u'#' + QString::number(occurrences[base]++));
    }
    m_placedWidth = -1;
    place();
}

void DeviceArea::place() {
    QList<QSize> sizes;
    sizes.reserve(m_entries.size());
    m_tallest = 0;
    // Items are drawn at the interface's scale, and placed at it.
    for (const DeviceEntry &entry : std::as_const(m_entries)) {
        sizes.append(WindowFit::InterfaceScale::scaled(m_itemSize(entry)));
        m_tallest = qMax(m_tallest, sizes.constLast().height());
    }
    m_placedWidth = m_content->width();
    const int spacing = WindowFit::InterfaceScale::scaled(kSpacing);
    FlowPlacement placement = placeInFlow(sizes, m_placedWidth, spacing, spacing);
    m_slots = std::move(placement.places);
    // The scroll area sizes the content to its view, and never below this height.
    m_content->setMinimumHeight(m_entries.isEmpty()
                                    ? WindowFit::InterfaceScale::scaled(boxSize).height()
                                    : placement.height);
    m_emptyBox->setVisible(m_entries.isEmpty());
    realize();
}

QRect DeviceArea::viewRect() const {
    const QWidget *view = m_scroll->viewport();
    return QRect(QPoint(0, m_scroll->verticalScrollBar()->value()), view->size());
}

std::pair<qsizetype, qsizetype> DeviceArea::entriesWithin(const QRect &area) const {
    // Tops never decrease along the list, and no item is taller than the tallest.
    const auto byTop = [](const QRect &slot, int top) { return slot.top() < top; };
    const auto first =
        std::lower_bound(m_slots.cbegin(), m_slots.cend(), area.top() - m_tallest, byTop);
    const auto last = std::lower_bound(first, m_slots.cend(), area.bottom() + 1, byTop);
    return {first - m_slots.cbegin(), last - m_slots.cbegin()};
}

void DeviceArea::realize() {
    // In reach: the view and a row either side of it.
    const int reach = m_tallest + WindowFit::InterfaceScale::scaled(kSpacing);
    const QRect kept = viewRect().adjusted(0, -reach, 0, reach);
    const auto [first, last] = entriesWithin(kept);
    // The item with the keyboard focus stays wherever it is, so that the focus is not lost.
    qsizetype focused = -1;
    if (QWidget *focus = QApplication::focusWidget()) {
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
            if (it.value()->isAncestorOf(focus)) {
                const qsizetype i = m_keys.indexOf(it.key());
                if (i >= 0 && (i < first || i >= last))
                    focused = i;
                break;
            }
        }
    }

    QHash<QString, QWidget *> items;
    QList<QWidget *> ordered;
    QList<qsizetype> indexes;
    const auto take = [&](qsizetype i) {
        const QRect &slot = m_slots.at(i);
        if (i != focused && !slot.intersects(kept))
            return;
        QWidget *item = m_items.take(m_keys.at(i));
        if (!item) {
            item = m_factory(m_entries.at(i));
            item->setParent(m_content);
        }
        item->setGeometry(slot);
        item->show();
        items.insert(m_keys.at(i), item);
        ordered.append(item);
        indexes.append(i);
    };
    if (focused >= 0 && focused < first)
        take(focused);
    for (qsizetype i = first; i < last; ++i)
        take(i);
    if (focused >= last)
        take(focused);

    // The new state is in place before the items out of reach go: retiring one that holds the
    // keyboard focus moves the focus on, which can scroll the area and so come back here.
    const QHash<QString, QWidget *> leaving = std::exchange(m_items, std::move(items));
    m_orderedIndexes = std::move(indexes);
    if (ordered.isEmpty())
        ordered.append(m_emptyBox);
    if (ordered != m_ordered) {
        m_ordered = std::move(ordered);
        chainTabOrder(m_ordered);
    }
    for (QWidget *gone : leaving) {
        m_seen.remove(gone);
        retireWidget(gone); // it may be the sender of what is running
    }
    updateOnScreen();
}

void DeviceArea::updateOnScreen() {
    const QRect view = viewRect();
    // Nothing is seen of a minimised or wholly covered window either.
    const bool shown = isVisible() && WindowView::of(this)->showsAnything();
    for (qsizetype n = 0; n < m_orderedIndexes.size(); ++n) {
        QWidget *item = m_ordered.at(n);
        const bool seen = shown && m_slots.at(m_orderedIndexes.at(n)).intersects(view);
        if (seen == m_seen.contains(item))
            continue;
        if (seen)
            m_seen.insert(item);
        else
            m_seen.remove(item);
        if (m_onScreen)
            m_onScreen(item, seen);
    }
}

void DeviceArea::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    connect(WindowView::of(this), &WindowView::changed, this, &DeviceArea::updateOnScreen,
            Qt::UniqueConnection);
    updateOnScreen();
}

void DeviceArea::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    updateOnScreen();
}

bool DeviceArea::eventFilter(QObject *watched, QEvent *event) {
    // The scroll bar takes its width from the content when it appears: the rows wrap again.
    if (watched == m_content && event->type() == QEvent::Resize &&
        m_content->width() != m_placedWidth)
        place();
    return QWidget::eventFilter(watched, event);
}

void DeviceArea::chainTabOrder(const QList<QWidget *> &items) {
    // Tab goes through the items in the order they are shown, whenever each was made.
    QWidget *previous = nullptr;
    for (QWidget *item : items) {
        const auto children = item->findChildren<QWidget *>();
        for (QWidget *stop : children) {
            if (!Focus::isTabStop(stop, item))
                continue;
            if (previous)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

QList<QWidget *> DeviceArea::items() const {
    return m_ordered;
}

QList<QWidget *> DeviceArea::itemsOnScreen() const {
    QList<QWidget *> result;
    for (QWidget *item : m_ordered) {
        if (m_seen.contains(item))
            result.append(item);
    }
    return result;
}

void DeviceArea::scrollToEntry(qsizetype index) {
    if (index < 0 || index >= m_slots.size())
        return;
    const QRect &slot = m_slots.at(index);
    m_scroll->ensureVisible(slot.center().x(), slot.center().y(), slot.width() / 2,
                            slot.height() / 2);
}

QLabel *DeviceArea::makeTextBox(const QString &text, QSize size, QWidget *parent) {
    QLabel *box = makePlainLabel(text, parent);
    box->setProperty("deviceBox", true);
    box->setFixedSize(size);
    box->setAlignment(Qt::AlignCenter);
    box->setWordWrap(true);
    box->setMargin(6);
    box->setStyleSheet(QStringLiteral("QLabel { background: rgba(255, 255, 255, 215);"
                                      " border: 1px solid #7fb9b3; border-radius: 8px;"
                                      " color: #1f3b39; }"));
    return box;
}
