#pragma once

#include "base/desktop.h"

#include <QMarginsF>
#include <QUrl>

#include <functional>

class QObject;
class QWindow;

// Seams to the desktop: the real implementations by default, replaceable in tests.
namespace Platform {

// First thing at start-up: on Windows, the console of the terminal the client was started from,
// if any, for its lines (WindowsProcess::attachParentConsole). Elsewhere the terminal's own
// streams are already there.
void attachParentConsole();

// Also first thing: a crash or a core dump must not write the process's memory (the session's
// token, a password on its way) to disk. Linux: the process is no longer dumpable
// (prctl(PR_SET_DUMPABLE, 0)): no core file, and no other process of the same user may attach
// to it or read its memory. Windows: WindowsProcess::keepOutOfCrashDumps. With
// VELMORA_KEEP_DUMPABLE=1 in the environment the process stays as it is, for a debugger or a
// profiler that attaches to it.
enum class DumpExclusion { Excluded, KeptForTooling, Failed };
DumpExclusion keepOutOfCrashDumps();

// Opens an address in the system's web browser; returns whether that worked.
bool openUrl(const QUrl &url);

using UrlOpener = std::function<bool(const QUrl &)>;
// Replaces the browser opener; an empty function restores QDesktopServices. Returns the previous
// one.
UrlOpener setUrlOpener(UrlOpener opener);

// Installs the desktop's save dialog in the base (what Platform::askSavePath shows): the
// system's own on Windows, Qt's elsewhere. Done once at start-up.
void installDesktop();

// The frame that the desktop will draw around `window`, a top-level window that has been created
// but not shown, in its logical pixels. Windows knows it from the window's style; an X11 window
// manager is asked for it (_NET_REQUEST_FRAME_EXTENTS) and given a second to answer. Empty
// where nobody can tell before the window is shown: no window manager, or one that does not
// answer.
QMarginsF windowFrame(QWindow &window);

// Calls `obscured(true)` when the system says that none of `window` can be seen for other
// windows over it, and `obscured(false)` when some of it can again; the watch ends with
// `context`. X11 tells so (VisibilityNotify, which the window is made to ask for); elsewhere
// nothing is ever called.
void watchCover(QWindow &window, QObject *context, std::function<void(bool obscured)> obscured);

} // namespace Platform
