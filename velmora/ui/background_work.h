#pragma once
// Work the window hands to another thread: file reads and picture preparation that would hold the
// event loop. The result comes back to the GUI thread through the event loop, and only for the
// latest piece of work that was neither cancelled nor replaced.

#include <QCoreApplication>
#include <QDebug>
#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {

/// Runs `step`; what it throws is returned as its failure text instead of going further (out of
/// a thread body or into the event loop, either of which ends the program). Empty on success.
/// The texts are made in the handler, with the memory that failed perhaps still short: a text that
/// cannot be made gives way to a literal, which needs none.
template <typename Step> QString failureOf(Step &&step) {
    try {
        step();
        return {};
    } catch (const std::bad_alloc &) {
        try {
            return QCoreApplication::translate("BackgroundWork", "Memory allocation failed");
        } catch (...) {
            return QStringLiteral("Memory allocation failed");
        }
    } catch (const std::exception &e) {
        try {
            const QString text = QString::fromLocal8Bit(e.what());
            if (!text.isEmpty()) return text;
        } catch (...) {
        }
        return QStringLiteral("unexpected failure");
    } catch (...) {
        return QStringLiteral("unexpected failure");
    }
}

/// Runs one piece of work at a time on its own thread; starting another drops the result of the
/// one before. Destroying it waits for every thread it started.
class BackgroundWork : public QObject {
public:
    using QObject::QObject;
    ~BackgroundWork() override { wait(); }

    /// Runs `work` on a new thread, then `done` with its result on this object's thread. `work`
    /// gets a flag that turns true once its result is no longer wanted. When `work` or `done`
    /// throws, `failed` gets the failure text instead (see failureOf).
    template <typename Result>
    void start(std::function<Result(const std::atomic<bool> &stop)> work, std::function<void(Result &)> done,
               std::function<void(const QString &failure)> failed) {
        cancel();
        prune();
        auto job = std::make_shared<TypedJob<Result>>();
        job->done = std::move(done);
        job->failed = std::move(failed);
        jobs.push_back(job);
        current = job;
        auto body = [this, job, work = std::move(work)] {
            job->failure = failureOf([&] { job->result.emplace(work(job->stop)); });
            // Read on this object's thread only after the job is joined or its event delivered.
            // Queued to this object: dropped with it if it is gone before the event loop delivers.
            // The work's memory is back by now; should even this event not be had, the job stays
            // busy rather than end the program.
            const QString lost = failureOf([&] {
                QMetaObject::invokeMethod(
                    this, [this, job] { handOver(job); }, Qt::QueuedConnection);
            });
            if (!lost.isEmpty()) qWarning() << "Background result not handed over:" << lost;
            job->finished.store(true);
        };
        // No thread to be had (a process at its limits): the work runs here, its result handed
        // over as usual, rather than never.
        try {
            job->thread = std::thread(body);
        } catch (const std::system_error &) {
            body();
        }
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
        virtual ~Job() = default;
        virtual void deliver() = 0;
        std::thread thread;
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
    };
    template <typename Result> struct TypedJob : Job {
        std::optional<Result> result;
        QString failure;
        std::function<void(Result &)> done;
        std::function<void(const QString &)> failed;
        void deliver() override {
            if (failure.isEmpty()) failure = failureOf([this] { done(*result); });
            if (failure.isEmpty()) return;
            result.reset(); // what the work had made goes before the failure is shown
            const QString lost = failureOf([this] { failed(failure); });
            if (!lost.isEmpty()) qWarning() << "Background failure not shown:" << failure << lost;
        }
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
