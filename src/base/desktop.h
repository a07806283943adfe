#pragma once

#include <QString>

#include <functional>
#include <optional>

// What the base asks of the desktop without knowing it: where to save a file. The user
// interface installs the desktop's own dialog at start-up (Platform::installDesktop); a
// program built on the base alone has none, and every question is answered as cancelled.
namespace Platform {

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
// Replaces the save dialog; an empty function restores the desktop's. Returns the previous one.
SavePathAsker setSavePathAsker(SavePathAsker asker);

// The desktop's own dialog, what an empty replacement goes back to.
void setDesktopSavePathAsker(SavePathAsker asker);

} // namespace Platform
