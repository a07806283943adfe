/*
 * Registers the bundled fonts from Qt resources and bridges the family names the screens use to
 * those the font files report; images come from the same resource root. Both need the application
 * object to exist first.
 */
#include "app/assets.h"

#include <QFont>
#include <QFontDatabase>

namespace Assets {
namespace {
struct FontAsset {
    const char *family; // the name the screens use
    QStringList files;
};
} // namespace

QStringList loadFonts() {
    const FontAsset fonts[] = {
        {"Velmora",
         {QStringLiteral(":/fonts/LeagueSpartan-Medium.otf"),
          QStringLiteral(":/fonts/LeagueSpartan-Bold.otf")}},
        {"Quantico",
         {QStringLiteral(":/fonts/quantico-latin-400-normal.ttf"),
          QStringLiteral(":/fonts/quantico-latin-700-normal.ttf")}},
        {"Space",
         {QStringLiteral(":/fonts/space-grotesk-latin-400-normal.ttf"),
          QStringLiteral(":/fonts/space-grotesk-latin-700-normal.ttf")}},
    };

    QStringList missing;
    for (const FontAsset &font : fonts) {
        QString loadedFamily;
        for (const QString &file : font.files) {
            const int id = QFontDatabase::addApplicationFont(file);
            // A file that fails to load gives an empty list and leaves the family as it was, so
            // one good file of the two is enough.
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                loadedFamily = families.constFirst();
        }
        const QString wanted = QString::fromLatin1(font.family);
        if (loadedFamily.isEmpty())
            missing << wanted;
        else if (loadedFamily != wanted)
            QFont::insertSubstitution(wanted, loadedFamily);
    }
    return missing;
}

QPixmap image(const QString &name) {
    // "assets/Baner.png" becomes ":/assets/Baner.png"; an unknown name gives a null pixmap.
    return QPixmap(QStringLiteral(":/") + name);
}

} // namespace Assets
