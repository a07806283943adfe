// Quitting while requests are still in flight: every request's connection must end with the
// application object, and no thread may be left running into the process's static teardown,
// where a late socket event meets a TLS backend that is already gone (a crash on quit).
//
// Its own main() rather than Qt Test: the check happens after the application object is
// destroyed. Linux only, as it counts the process's threads in /proc/self/task.

#include "base/settings.h"
#include "helpers/api_rest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {
constexpr int kRequests = 8;

int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// A listener the kernel completes TCP handshakes for and nobody ever reads from: each request
// connects and then waits for a TLS answer that never comes. It outlives the application.
int silentListener(quint16 *port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

int fail(const char *what) {
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}
} // namespace

int main(int argc, char *argv[]) {
    quint16 port = 0;
    const int listener = silentListener(&port);
    if (listener < 0)
        return fail("cannot listen on 127.0.0.1");

    const int threadsBefore = threadCount();
    int threadsWhileWaiting = 0;
    int callbacksRun = 0;
    {
        QCoreApplication app(argc, argv);
        AppSettings::current().serviceBase = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
        for (int i = 0; i < kRequests; ++i)
            ApiRest::post(QStringLiteral("/get_data"), {}, QByteArrayLiteral("{}"),
                          ApiRest::limits(ApiRest::RequestKind::Reading), nullptr,
                          [&callbacksRun](const ApiResult<RawAnswer> &) { ++callbacksRun; });

        // Let every request connect and send its TLS greeting.
        QDeadlineTimer settled(500);
        while (!settled.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        threadsWhileWaiting = threadCount();
        if (ApiRest::requestsInFlight() != kRequests)
            return fail("the requests should all still be waiting for an answer");
    }
    // A stopped thread can take a moment more to leave the task list after QThread::wait()
    // has returned; a thread left running never does.
    int threadsAfter = threadCount();
    for (QDeadlineTimer gone(2000); threadsAfter > threadsBefore && !gone.hasExpired();) {
        QThread::msleep(10);
        threadsAfter = threadCount();
    }
    ::close(listener);

    std::printf("threads: %d before, %d with %d requests waiting, %d after quitting\n",
                threadsBefore, threadsWhileWaiting, kRequests, threadsAfter);
    if (threadsAfter > threadsBefore)
        return fail("network threads are still running after the application has gone");
    if (callbacksRun != 0)
        return fail("a request's callback ran while the application was being destroyed");
    return 0;
}
