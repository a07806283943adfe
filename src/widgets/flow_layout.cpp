/*
 * Places all items in one pass with a moving corner, adding a row's height to `y` only once that
 * row is full.
 */
#include "widgets/flow_layout.h"

FlowPlacement placeInFlow(const QList<QSize> &sizes, int width, int horizontalSpacing,
                          int verticalSpacing) {
    FlowPlacement placement;
    placement.places.reserve(sizes.size());
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (const QSize size : sizes) {
        // Testing `x > 0` keeps an item wider than `width` from leaving an empty row above it. At
        // width 100 and spacing 10, two items of 45 share a row, since 55 + 45 is not over 100.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + verticalSpacing;
            rowHeight = 0;
        }
        placement.places.append(QRect(QPoint(x, y), size));
        x += size.width() + horizontalSpacing;
        rowHeight = qMax(rowHeight, size.height());
    }
    placement.height = y + rowHeight;
    return placement;
}
