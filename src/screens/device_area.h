#pragma once

#include "base/protocol/device_entry.h"

#include <QHash>
#include <QList>
#include <QRect>
#include <QSet>
#include <QWidget>

#include <functional>
#include <utility>

class QLabel;
class QScrollArea;

// The dashboard's fixed-size region of device items, laid out left to right and wrapping; rows
// beyond its height scroll vertically.
//
// Only the items near the view exist as widgets: those in view, and a row either side of it so
// that Tab can move on into the next row (which then scrolls into view). An account of ten
// thousand devices costs the widgets of a screenful, not ten thousand. Items are told whether
// they can be seen (in view, and the area shown): only those may poll the service. An item that
// stays listed and near the view keeps its widget, and so its state, across refreshes; an item
// whose entry went away, or that scrolled out of reach, is deleted.
class DeviceArea final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceArea)

public:
    using ItemFactory = std::function<QWidget *(const DeviceEntry &)>;
    using ItemSize = std::function<QSize(const DeviceEntry &)>;
    // Tells an item whether it can be seen now; called on every change, and on none else.
    using OnScreen = std::function<void(QWidget *, bool)>;

    static constexpr QSize areaSize{970, 400};
    static constexpr QSize boxSize{100, 100};
    static constexpr int kSpacing = 12;

    DeviceArea(ItemFactory factory, ItemSize itemSize, OnScreen onScreen,
               QWidget *parent = nullptr);

    // Shows one item per entry in list order, or the empty-list box when there are none. The
    // same list again changes nothing.
    void setEntries(const QList<DeviceEntry> &entries);
    qsizetype entryCount() const { return m_entries.size(); }

    // The items that exist, in list order (the empty-list box when the list is empty).
    QList<QWidget *> items() const;
    // Those of them that can be seen.
    QList<QWidget *> itemsOnScreen() const;
    // Scrolls the entry at `index` into view.
    void scrollToEntry(qsizetype index);

    // A framed box with centred, wrapped text, shown literally.
    static QLabel *makeTextBox(const QString &text, QSize size, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void realize();
    void updateOnScreen();
    QRect viewRect() const; // in the content's coordinates
    // The entries whose slots may meet `area`, as [first, last) of the list.
    std::pair<qsizetype, qsizetype> entriesWithin(const QRect &area) const;
    static void chainTabOrder(const QList<QWidget *> &items);

    ItemFactory m_factory;
    ItemSize m_itemSize;
    OnScreen m_onScreen;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QLabel *m_emptyBox;

    QList<DeviceEntry> m_entries;
    QStringList m_keys; // by entry key and occurrence: the same device listed twice is two items
    QList<QRect> m_slots;
    int m_tallest = 0;
    int m_placedWidth = -1;

    QHash<QString, QWidget *> m_items; // those that exist, by key
    QList<QWidget *> m_ordered;        // the same, in list order (or the empty-list box)
    QList<qsizetype> m_orderedIndexes; // their entries' places in the list
    QSet<QWidget *> m_seen;            // those told they can be seen
};
