#pragma once

#include "helpers/device_entry.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>

class FlowLayout;
class QLabel;

// The dashboard's fixed-size region of device items, laid out left to right and wrapping; rows
// beyond its height scroll vertically. An item's widget is kept for as long as its entry stays
// listed, so a card keeps its state (and its own polling) across refreshes; items of entries that
// went away are deleted.
class DeviceArea final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceArea)

public:
    using ItemFactory = std::function<QWidget *(const DeviceEntry &)>;

    static constexpr QSize areaSize{970, 400};
    static constexpr QSize boxSize{100, 100};

    explicit DeviceArea(ItemFactory factory, QWidget *parent = nullptr);

    // Shows one item per entry in list order, or the empty-list box when there are none.
    void setEntries(const QList<DeviceEntry> &entries);

    // The shown items in layout order (the empty-list box when the list is empty).
    QList<QWidget *> items() const;

    // A framed box with centred, wrapped text, shown literally.
    static QLabel *makeTextBox(const QString &text, QSize size, QWidget *parent = nullptr);

private:
    static void chainTabOrder(const QList<QWidget *> &items);

    ItemFactory m_factory;
    QWidget *m_content;
    FlowLayout *m_flow;
    QLabel *m_emptyBox;
    QHash<QString, QWidget *> m_items; // by entry key and occurrence
};
