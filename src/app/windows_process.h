#pragma once

// What the Windows program does for itself before anything else at start-up.
namespace WindowsProcess {

// A program built for the desktop (not the console) gets no console: started from a terminal,
// its standard output would go nowhere. This attaches it to the console of the process that
// started it, if that has one, for the standard streams that lead nowhere; a stream that was
// handed a file or a pipe ("velmora.exe > out.txt") keeps it. What goes to the console is
// written as UTF-16, whatever its code page. Started from Explorer or a shortcut, nothing
// changes.
void attachParentConsole();

// Keeps a dump of the process, with the session's token and a password on its way in memory,
// from being written when the process crashes: the crash ends the process at once, before
// Windows Error Reporting sees it (and so before its report, with its dump, or a dump under
// its LocalDumps setting, is made), and a report that is still made (a failure that bypasses
// the filter, such as a fail-fast) is asked to leave the heap out. Returns whether both were
// set up.
bool keepOutOfCrashDumps();

} // namespace WindowsProcess
