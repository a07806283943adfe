#include "worker_pool.h"

#include <QThread>

#include <algorithm>
#include <exception>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

namespace {
// Workers yield to the event loop's thread when the cores are short, so that a burst of
// hashing or drawing slows those requests rather than every request.
void lowerThisThreadsPriority() {
#if defined(Q_OS_LINUX)
    // On Linux a thread is a task of its own with its own nice value.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#elif defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}
} // namespace

int WorkerPool::defaultThreads() {
    return std::max(1, QThread::idealThreadCount() - 1);
}

WorkerPool::WorkerPool(int threads, int queueLimit, QObject *parent)
    : QObject(parent)
    , m_queueLimit(std::max(0, queueLimit)) {
    const int count = std::max(1, threads);
    m_threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    // Results posted but not yet delivered go with this object's posted events.
}

bool WorkerPool::trySubmit(Job job) {
    {
        const std::lock_guard lock(m_mutex);
        const auto waiting = static_cast<int>(m_queue.size());
        if (m_stopping || waiting >= m_idle + m_queueLimit)
            return false;
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void WorkerPool::work() {
    lowerThisThreadsPriority();
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_stopping)
            return;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        Done done;
        try {
            done = job();
        } catch (const std::exception &e) {
            qWarning("worker job failed: %s", e.what());
        } catch (...) {
            qWarning("worker job failed");
        }
        // Posted to this object: delivered on its thread, or dropped with it.
        if (done)
            QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        lock.lock();
    }
}
