#include "app/platform.h"

#include <QDesktopServices>

#include <utility>

namespace Platform {
namespace {
UrlOpener &currentOpener() {
    static UrlOpener opener;
    return opener;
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

} // namespace Platform
