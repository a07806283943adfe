#pragma once

// CPU time for the benchmarks, in seconds of user + system time: this process's, and another
// process's read from Linux's /proc (also from a Windows program under Wine, through its Z:
// drive; how wineserver's share of a Windows program's work is counted).

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace ProcessCpu {

inline double self() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const auto seconds = [](const FILETIME &t) {
        return double((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

// Fields 14 and 15 of /proc/PID/stat, in clock ticks of 1/100 s (Linux's USER_HZ); -1 when the
// file cannot be read.
inline double ofLinuxProcess(long pid) {
#ifdef _WIN32
    const std::string path = "Z:\\proc\\" + std::to_string(pid) + "\\stat";
#else
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
#endif
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const std::string stat(text, n);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After ") ": state is field 3; utime and stime are fields 14 and 15.
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + close + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / 100.0;
}

} // namespace ProcessCpu
