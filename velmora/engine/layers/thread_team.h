#pragma once
// The thread team of a layer run: helpers that sleep between jobs, shared loops and one open job.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora::engine {

/// Threads a team or a split loop is made of: the one set by setThreadCount, else OMP_NUM_THREADS
/// (the bench scripts choose it so), else the processors this process may run on; at least one.
int threadCount();
/// 0 goes back to the default.
void setThreadCount(int threads);

/// A team held up for the whole of lead(): the calling thread leads, the other threads help with
/// what it opens, a loop shared out by parallelFor or the open job, and sleep in between.
/// A helper that cannot be started is done without: the leader and the helpers that did start do
/// the work, with the same output (nothing depends on who does a piece). A run of many threads at
/// the edge of the address space would otherwise end the process where the thread library cannot
/// start one.
/// An exception must not leave a thread of the team (it would end the process): one thrown by a
/// loop body or the job is kept (fail), and run() throws the first one kept once the team is down.
class ThreadTeam {
public:
    static int threadCount() { return engine::threadCount(); }

    /// True on the calling thread while it leads a team (inside run).
    bool leading() const { return up_; }

    /// Runs lead() on the calling thread with threads - 1 helpers up; returns once the helpers
    /// have left, and throws then what lead(), a loop body or the job threw first.
    template <class Lead> void run(int threads, Lead &&lead);

    /// body(i) for every i in 0..count-1, shared among the team; returns when all are done, and
    /// throws on the calling thread when a body threw (the bodies not begun by then are skipped).
    /// Outside run, the calling thread does them all.
    template <class Body> void parallelFor(int count, Body &&body);

    /// Opens job for the helpers: each calls job(helper) (helper 1..threads-1) while it returns
    /// true, and sleeps until the next wake() once it returns false. job lives until closeJob.
    template <class Job> void openJob(Job &job);
    /// No helper takes the job any more once this returns.
    void closeJob() {
        jobOpen_.store(false);
        waitIdle();
    }

    /// Keeps the exception being handled, when it is the first; the team has failed.
    void fail() {
        std::lock_guard lock(failureMutex_);
        if (!failure_) failure_ = std::current_exception();
        failed_.store(true);
    }
    bool failed() const { return failed_.load(); }
    /// Throws the first exception kept, on the calling thread.
    void rethrowFailure() {
        std::lock_guard lock(failureMutex_);
        if (failure_) std::rethrow_exception(failure_);
    }

    /// Wakes the sleeping helpers: the open job has new work.
    void wake() {
        epoch_.fetch_add(1, std::memory_order_release);
        epoch_.notify_all();
    }

private:
    /// A helper: loops and the open job until the team is over.
    void help(int helper);
    /// Takes and does indices of the open loop until none is left; false when it took none.
    bool takeLoop() {
        bool took = false;
        for (int i = loopNext_.fetch_add(1); i < loopCount_; i = loopNext_.fetch_add(1)) {
            if (!failed_.load()) {
                try {
                    loopCall_(loopBody_, i);
                } catch (...) {
                    fail();
                }
            }
            took = true;
            if (loopLeft_.fetch_sub(1) == 1) loopLeft_.notify_all();
        }
        return took;
    }
    /// Waits until no helper is inside a loop or the job.
    void waitIdle() {
        for (int busy = busy_.load(); busy != 0; busy = busy_.load())
            busy_.wait(busy);
    }

    bool up_ = false; // the calling thread leads (inside run)
    // The loop parallelFor shares out: loopCall_(loopBody_, i) for i below loopCount_; loopNext_
    // is the next index to take, loopLeft_ counts the indices not done yet.
    void (*loopCall_)(void *, int) = nullptr;
    void *loopBody_ = nullptr;
    int loopCount_ = 0;
    std::atomic<int> loopNext_{0};
    std::atomic<int> loopLeft_{0};
    std::atomic<bool> loopOpen_{false}; // helpers may take indices of the loop
    // The open job: jobCall_(jobBody_, helper).
    bool (*jobCall_)(void *, int) = nullptr;
    void *jobBody_ = nullptr;
    std::atomic<bool> jobOpen_{false}; // helpers may work on the job
    std::atomic<int> busy_{0};         // helpers inside a loop or the job
    std::atomic<bool> teamOver_{false};
    std::atomic<std::uint32_t> epoch_{0}; // raised on every wake() and at the team's end
    std::mutex failureMutex_;
    std::exception_ptr failure_; // the first exception kept in this run
    std::atomic<bool> failed_{false};
};

template <class Lead> void ThreadTeam::run(int threads, Lead &&lead) {
    teamOver_.store(false);
    {
        std::lock_guard lock(failureMutex_);
        failure_ = nullptr;
        failed_.store(false);
    }
    std::vector<std::thread> helpers;
    for (int helper = 1; helper < threads; ++helper) {
        try {
            helpers.emplace_back([this, helper] { help(helper); });
        } catch (const std::system_error &) {
            break; // no more threads to be had: the team works with those it has
        } catch (const std::bad_alloc &) {
            break;
        }
    }
    up_ = true;
    try {
        lead();
    } catch (...) {
        fail();
    }
    up_ = false;
    teamOver_.store(true, std::memory_order_release);
    wake();
    for (std::thread &helper : helpers)
        helper.join();
    rethrowFailure();
}

template <class Body> void ThreadTeam::parallelFor(int count, Body &&body) {
    if (!up_) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    if (count <= 0) return;
    using Fn = std::remove_reference_t<Body>;
    loopCall_ = [](void *fn, int i) { (*static_cast<Fn *>(fn))(i); };
    loopBody_ = const_cast<void *>(static_cast<const void *>(&body));
    loopCount_ = count;
    loopNext_.store(0);
    loopLeft_.store(count);
    loopOpen_.store(true); // publishes the loop to the helpers
    wake();
    takeLoop();
    for (int left = loopLeft_.load(); left != 0; left = loopLeft_.load())
        loopLeft_.wait(left);
    // The loop's state may change only once no helper looks at it.
    loopOpen_.store(false);
    waitIdle();
    if (failed()) rethrowFailure();
}

template <class Job> void ThreadTeam::openJob(Job &job) {
    jobCall_ = [](void *fn, int helper) { return static_cast<bool>((*static_cast<Job *>(fn))(helper)); };
    jobBody_ = static_cast<void *>(&job);
    jobOpen_.store(true); // publishes the job to the helpers
    wake();
}

inline void ThreadTeam::help(int helper) {
    for (;;) {
        const std::uint32_t seen = epoch_.load(std::memory_order_acquire);
        if (teamOver_.load(std::memory_order_acquire)) return;
        if (loopOpen_.load()) {
            busy_.fetch_add(1);
            const bool worked = loopOpen_.load() && takeLoop();
            if (busy_.fetch_sub(1) == 1) busy_.notify_all();
            if (worked) continue;
        }
        if (jobOpen_.load()) {
            busy_.fetch_add(1);
            // Seen open after counting in: the leader waits for this helper before it changes the job.
            bool worked = false;
            try {
                worked = jobOpen_.load() && jobCall_(jobBody_, helper);
            } catch (...) {
                fail(); // the job itself lets the leader know (see GrayLayerScan)
            }
            if (busy_.fetch_sub(1) == 1) busy_.notify_all();
            if (worked) continue;
        }
        epoch_.wait(seen, std::memory_order_acquire);
    }
}

/// body(begin, end) over 0..count cut into up to threadCount() ranges in order, each on a thread of
/// its own; the calling thread does the first, and those whose thread cannot be started. For work
/// whose result does not depend on how it is cut. Throws on the calling thread what a body threw
/// first, once all are done.
template <class Body> void splitAmongThreads(int count, Body &&body) {
    if (count <= 0) return;
    const int parts = std::min(count, threadCount());
    const auto bound = [count, parts](int part) {
        return static_cast<int>(static_cast<std::int64_t>(count) * part / parts);
    };
    if (parts == 1) {
        body(0, count);
        return;
    }
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto range = [&](int part) {
        try {
            body(bound(part), bound(part + 1));
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    int started = 1;
    for (; started < parts; ++started) {
        try {
            threads.emplace_back(range, started);
        } catch (const std::system_error &) {
            break;
        } catch (const std::bad_alloc &) {
            break;
        }
    }
    range(0);
    for (int part = started; part < parts; ++part)
        range(part);
    for (std::thread &thread : threads)
        thread.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace velmora::engine
