#pragma once

#include <QList>
#include <QRect>
#include <QSize>

// Where items of the given sizes go, laid out left to right in list order and wrapping onto a
// new row when the next item would pass the right edge of `width`; rows are as tall as their
// tallest item. Computed without any widget, so that a list of thousands is placed in
// microseconds and only the items in view need to exist.
struct FlowPlacement {
    QList<QRect> places; // one per size, in list order; tops never decrease
    int height = 0;      // of all the rows
};

FlowPlacement placeInFlow(const QList<QSize> &sizes, int width, int horizontalSpacing,
                          int verticalSpacing);
