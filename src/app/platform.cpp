#include "app/platform.h"

#include <QDesktopServices>
#include <QFileDialog>

#include <utility>

namespace Platform {
namespace {
UrlOpener &currentOpener() {
    static UrlOpener opener;
    return opener;
}

SavePathAsker &currentAsker() {
    static SavePathAsker asker;
    return asker;
}
} // namespace

bool openUrl(const QUrl &url) {
    if (const UrlOpener &opener = currentOpener())
        return opener(url);
    return QDesktopServices::openUrl(url);
}

UrlOpener setUrlOpener(UrlOpener opener) {
    return std::exchange(currentOpener(), std::move(opener));
}

std::optional<QString> askSavePath(const SaveDialogOptions &options) {
    if (const SavePathAsker &asker = currentAsker())
        return asker(options);
    const QString path =
        QFileDialog::getSaveFileName(nullptr, options.title, options.proposedName, options.filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

SavePathAsker setSavePathAsker(SavePathAsker asker) {
    return std::exchange(currentAsker(), std::move(asker));
}

} // namespace Platform
