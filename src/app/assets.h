#pragma once

#include <QPixmap>
#include <QString>

namespace Assets {

// Registers the bundled fonts and maps the families the screens ask for ("Velmora", "Quantico",
// "Space") to them. Returns the families that could not be loaded (empty when all are there).
QStringList loadFonts();

// An image asset by its name, e.g. "assets/Baner.png".
QPixmap image(const QString &name);

} // namespace Assets
