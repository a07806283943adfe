#pragma once

#include <QMarginsF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWindow;

// Seams to the desktop: the real implementations by default, replaceable in tests.
namespace Platform {

// Opens an address in the system's web browser; returns whether that worked.
bool openUrl(const QUrl &url);

using UrlOpener = std::function<bool(const QUrl &)>;
// Replaces the browser opener; an empty function restores QDesktopServices. Returns the previous
// one.
UrlOpener setUrlOpener(UrlOpener opener);

// The native save-file dialog, not tied to any window: asks for confirmation before an existing
// file is replaced and adds no extension to what the user types. It returns at once; `answered`
// runs later, on the GUI thread, with the chosen path, or nothing when the user cancelled. The
// application keeps running and taking input while it is open, and several can be open at once.
struct SaveDialogOptions {
    QString title;
    QString proposedName;
    QString filter;
};
using SavePathAnswer = std::function<void(const std::optional<QString> &path)>;
void askSavePath(const SaveDialogOptions &options, SavePathAnswer answered);

using SavePathAsker = std::function<void(const SaveDialogOptions &, SavePathAnswer)>;
// Replaces the save dialog; an empty function restores the native one. Returns the previous one.
SavePathAsker setSavePathAsker(SavePathAsker asker);

// The frame that the desktop will draw around `window`, a top-level window that has been created
// but not shown, in its logical pixels. Windows knows it from the window's style; an X11 window
// manager is asked for it (_NET_REQUEST_FRAME_EXTENTS) and given a second to answer. Empty
// where nobody can tell before the window is shown: no window manager, or one that does not
// answer.
QMarginsF windowFrame(QWindow &window);

} // namespace Platform
