#pragma once

#include <QString>

class QLabel;
class QWidget;

// A label that shows its text literally. Texts from the service (a user name, a device type)
// may hold markup; as rich text a label would render it, load local image files and lay out
// tables, so whatever shows a value from an answer is made through here.
QLabel *makePlainLabel(const QString &text, QWidget *parent = nullptr);
