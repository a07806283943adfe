#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Seams to the desktop: the real implementations by default, replaceable in tests.
namespace Platform {

// Opens an address in the system's web browser; returns whether that worked.
bool openUrl(const QUrl &url);

using UrlOpener = std::function<bool(const QUrl &)>;
// Replaces the browser opener; an empty function restores QDesktopServices. Returns the previous
// one.
UrlOpener setUrlOpener(UrlOpener opener);

// The native save-file dialog, not tied to any window: asks for confirmation before an existing
// file is replaced and adds no extension to what the user types. Returns the chosen path, or
// nothing when the user cancelled. The application keeps running while it is open.
struct SaveDialogOptions {
    QString title;
    QString proposedName;
    QString filter;
};
std::optional<QString> askSavePath(const SaveDialogOptions &options);

using SavePathAsker = std::function<std::optional<QString>(const SaveDialogOptions &)>;
// Replaces the save dialog; an empty function restores the native one. Returns the previous one.
SavePathAsker setSavePathAsker(SavePathAsker asker);

} // namespace Platform
