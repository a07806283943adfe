#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// Puts the process's local time in a zone whose clock changes with summer time, Europe/Madrid
// (2:00 to 3:00 on the last Sunday of March, back from 3:00 to 2:00 on the last Sunday of
// October), whatever the machine's.
inline void useMadridTime() {
#ifdef Q_OS_WIN
    // Windows' C runtime reads TZ in a format of its own, with the United States' summer rules;
    // without it, the system's zone holds (under Wine, the zone of the TZ that Wine started
    // with, which CTest sets to Europe/Madrid there).
    qunsetenv("TZ");
    _tzset();
#else
    qputenv("TZ", "Europe/Madrid");
    tzset();
#endif
}
