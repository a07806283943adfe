// Writes events to an alert log as fast as it can, until it is killed: the tests kill it while
// it writes and then read what the log kept.
//
//     alert_log_writer FILE MAX_ENTRIES COMPACT_SLACK
//
// Each event's "held" is its number in the sequence: one more than the newest event already in
// the file. "wrote N" goes to standard output once event N is written.
#include "base/alerts/alert_log.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: alert_log_writer FILE MAX_ENTRIES COMPACT_SLACK\n");
        return 2;
    }
    AlertLog &log = AlertLog::instance();
    log.useFile(QString::fromLocal8Bit(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]));
    int next = log.entries().isEmpty() ? 1 : log.entries().constLast().heldSeconds + 1;
    for (;; ++next) {
        AlertLog::Entry entry;
        entry.kind = next % 2 ? AlertLog::Entry::Kind::Raised : AlertLog::Entry::Kind::Cleared;
        entry.loggedMs = 1'765'789'200'000 + next * 1000LL;
        entry.readingMs = entry.loggedMs - 500;
        entry.serial = QStringLiteral("W-%1").arg(next % 7);
        entry.level = 60 + next % 30;
        entry.limitDb = 65;
        entry.heldSeconds = next;
        log.append(entry);
        if (log.writeProblem()) {
            std::fprintf(stderr, "alert_log_writer: %s\n", qPrintable(*log.writeProblem()));
            return 1;
        }
        std::printf("wrote %d\n", next);
        std::fflush(stdout);
    }
}
