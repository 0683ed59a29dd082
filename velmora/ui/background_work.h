#pragma once
// Work the window hands to another thread: file reads and picture preparation that would hold the
// event loop. The result comes back to the GUI thread through the event loop, and only for the
// latest piece of work that was neither cancelled nor replaced.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora {

/// Runs one piece of work at a time on its own thread; starting another drops the result of the
/// one before. Destroying it waits for every thread it started.
class BackgroundWork : public QObject {
public:
    using QObject::QObject;
    ~BackgroundWork() override { wait(); }

    /// Runs `work` on a new thread, then `done` with its result on this object's thread. `work`
    /// gets a flag that turns true once its result is no longer wanted.
    template <typename Result>
    void start(std::function<Result(const std::atomic<bool> &stop)> work,
               std::function<void(Result &)> done) {
        cancel();
        prune();
        auto job = std::make_shared<Job>();
        current = job;
        auto body = [this, job, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work(job->stop));
            // Read on this object's thread only after the job is joined or its event delivered.
            job->deliver = [result, done] { done(*result); };
            // Queued to this object: dropped with it if it is gone before the event loop delivers.
            QMetaObject::invokeMethod(
                this, [this, job] { handOver(job); }, Qt::QueuedConnection);
            job->finished.store(true);
        };
        // No thread to be had (a process at its limits): the work runs here, its result handed
        // over as usual, rather than never.
        try {
            job->thread = std::thread(body);
        } catch (const std::system_error &) {
            body();
        }
        jobs.push_back(job);
    }

    /// Waits for the latest work and hands over its result now, instead of from the event loop.
    void settle() {
        if (!current) return;
        const std::shared_ptr<Job> job = current;
        if (job->thread.joinable()) job->thread.join();
        handOver(job);
    }

    /// True while the latest work has not delivered its result (and was not cancelled).
    bool busy() const { return current != nullptr; }
    /// Drops the result of the running work; the thread ends on its own.
    void cancel() {
        if (current) current->stop.store(true);
        current.reset();
    }
    /// Waits for every thread started here; a result not cancelled is still delivered afterwards.
    void wait() {
        for (const auto &job : jobs)
            if (job->thread.joinable()) job->thread.join();
        jobs.clear();
    }

private:
    struct Job {
        std::thread thread;
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        std::function<void()> deliver;
    };
    void handOver(const std::shared_ptr<Job> &job) {
        if (job->stop.load() || current != job) return;
        current.reset();
        job->deliver();
    }
    // Joins the threads that have ended.
    void prune() {
        std::vector<std::shared_ptr<Job>> running;
        for (auto &job : jobs) {
            if (!job->finished.load())
                running.push_back(job);
            else if (job->thread.joinable())
                job->thread.join();
        }
        jobs.swap(running);
    }
    std::vector<std::shared_ptr<Job>> jobs;
    std::shared_ptr<Job> current;
};

} // namespace velmora
