#pragma once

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

} // namespace Platform
