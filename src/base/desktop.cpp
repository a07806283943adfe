/*
 * Passes a save-path question to the replacement asker if one is set, else to the desktop's, else
 * answers it as cancelled.
 */
#include "base/desktop.h"

#include <utility>

namespace Platform {
namespace {
SavePathAsker &currentAsker() {
    static SavePathAsker asker;
    return asker;
}

SavePathAsker &desktopAsker() {
    static SavePathAsker asker;
    return asker;
}
} // namespace

// With no asker at all, `answered` runs before this function returns, so callers must be ready for
// an immediate answer.
void askSavePath(const SaveDialogOptions &options, SavePathAnswer answered) {
    if (const SavePathAsker &asker = currentAsker())
        asker(options, std::move(answered));
    else if (const SavePathAsker &desktop = desktopAsker())
        desktop(options, std::move(answered));
    else
        answered(std::nullopt);
}

SavePathAsker setSavePathAsker(SavePathAsker asker) {
    return std::exchange(currentAsker(), std::move(asker));
}

void setDesktopSavePathAsker(SavePathAsker asker) {
    desktopAsker() = std::move(asker);
}

} // namespace Platform
