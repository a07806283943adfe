// Appends COUNT lines "TAG N" to a log file with a cap of MAX_BYTES, as fast as it can, then
// exits: the tests run two at once, as two clients would write.
//
//     log_file_writer FILE MAX_BYTES TAG COUNT
#include "base/log_file.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: log_file_writer FILE MAX_BYTES TAG COUNT\n");
        return 2;
    }
    LogFile log(QString::fromLocal8Bit(argv[1]), std::atoll(argv[2]));
    const QString tag = QString::fromLocal8Bit(argv[3]);
    const int count = std::atoi(argv[4]);
    int failures = 0;
    for (int n = 1; n <= count; ++n) {
        if (log.append(QStringLiteral("%1 %2 of the lines that two clients write at once")
                           .arg(tag)
                           .arg(n)))
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
