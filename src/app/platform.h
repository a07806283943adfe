#pragma once

#include "base/desktop.h"

#include <QUrl>

#include <functional>

// Seams to the desktop: the real implementations by default, replaceable in tests.
namespace Platform {

// Opens an address in the system's web browser; returns whether that worked.
bool openUrl(const QUrl &url);

using UrlOpener = std::function<bool(const QUrl &)>;
// Replaces the browser opener; an empty function restores QDesktopServices. Returns the previous
// one.
UrlOpener setUrlOpener(UrlOpener opener);

// Installs the desktop's save dialog in the base (what Platform::askSavePath shows): the
// system's own on Windows, Qt's elsewhere. Done once at start-up.
void installDesktop();

} // namespace Platform
