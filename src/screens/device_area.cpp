#include "screens/device_area.h"

#include "app/flow_layout.h"
#include "app/focus.h"
#include "widgets/plain_label.h"

#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QTimer>

DeviceArea::DeviceArea(ItemFactory factory, QWidget *parent)
    : QWidget(parent)
    , m_factory(std::move(factory))
    , m_content(new QWidget)
    , m_flow(new FlowLayout(m_content))
    , m_emptyBox(
          makeTextBox(QStringLiteral("No hay dispositivos disponibles"), boxSize, m_content)) {
    setObjectName(QStringLiteral("deviceArea"));
    setFixedSize(areaSize);
    // Rows that do not fit the fixed area scroll into view instead of being cut off.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("deviceScroll"));
    scroll->setGeometry(rect());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the cards, not to the area around them
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    m_content->setObjectName(QStringLiteral("deviceAreaContent"));
    scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false); // setWidget turns it on; the panel shows through
    m_emptyBox->setObjectName(QStringLiteral("emptyBox"));
    m_flow->addWidget(m_emptyBox);
}

void DeviceArea::setEntries(const QList<DeviceEntry> &entries) {
    // The same device listed twice gets two items: the key counts occurrences.
    QHash<QString, int> occurrences;
    QList<QWidget *> ordered;
    QHash<QString, QWidget *> kept;
    for (const DeviceEntry &entry : entries) {
        const QString base = entry.key();
        const QString key = base + u'#' + QString::number(occurrences[base]++);
        QWidget *item = m_items.take(key);
        if (!item) {
            item = m_factory(entry);
            item->setParent(m_content);
        }
        kept.insert(key, item);
        ordered.append(item);
    }

    for (QWidget *gone : std::as_const(m_items)) {
        // Stop its polling now; the widget may be the sender of what is running. Taken out of
        // the window at once, so that what it opened (its removal dialog) closes with it.
        const auto timers = gone->findChildren<QTimer *>();
        for (QTimer *timer : timers)
            timer->stop();
        gone->hide();
        gone->setParent(nullptr);
        gone->deleteLater();
    }
    m_items = std::move(kept);

    while (QLayoutItem *item = m_flow->takeAt(0))
        delete item;
    if (ordered.isEmpty())
        ordered.append(m_emptyBox);
    m_emptyBox->setVisible(entries.isEmpty());
    for (QWidget *item : std::as_const(ordered)) {
        m_flow->addWidget(item);
        item->show();
    }
    m_flow->activate();
    chainTabOrder(ordered);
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
    QList<QWidget *> result;
    for (int i = 0; i < m_flow->count(); ++i) {
        if (QWidget *widget = m_flow->itemAt(i)->widget())
            result.append(widget);
    }
    return result;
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
