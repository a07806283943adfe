#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of worker threads for the service's CPU-heavy steps (password hashing, report
// drawing), so that the event loop keeps answering everything else meanwhile. The queue is
// bounded: when every worker is busy and the queue is full, a job is refused at once instead of
// waiting without bound.
class WorkerPool final : public QObject {
    Q_DISABLE_COPY_MOVE(WorkerPool)

public:
    // What a job hands back; it runs on the pool's own thread (the event loop's).
    using Done = std::function<void()>;
    // Runs on a worker thread. Must not touch anything that belongs to the event loop's thread
    // (the store, sockets); what needs them goes into the Done it returns.
    using Job = std::function<Done()>;

    static constexpr int kDefaultQueue = 16;
    // One worker per core but one, which is left to the event loop; at least one.
    static int defaultThreads();

    explicit WorkerPool(int threads = defaultThreads(), int queueLimit = kDefaultQueue,
                        QObject *parent = nullptr);
    // Waits for the jobs under way; queued jobs and undelivered results are dropped.
    ~WorkerPool() override;

    // False, and nothing runs, when the pool is full.
    bool trySubmit(Job job);

    int threads() const { return static_cast<int>(m_threads.size()); }
    int queueLimit() const { return m_queueLimit; }

private:
    void work();

    const int m_queueLimit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    int m_idle = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
