// The atlas work pool: workers that take the indices of one run at a time.
#include "atlas/pool.h"

#include <algorithm>
#include <utility>

namespace velmora::atlas::internal {

WorkPool::WorkPool(unsigned threads) {
    if (threads == 0) threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    for (unsigned t = 1; t < threads; ++t)
        workers_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto &t : workers_)
        t.join();
}

// An exception must not leave a worker thread (that would end the process): the first one is kept
// for run() and the remaining indices are skipped.
void WorkPool::runOne(const std::function<void(std::size_t)> &job, std::size_t i, std::size_t count) {
    try {
        job(i);
    } catch (...) {
        next_.store(count);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
    }
}

void WorkPool::drain(const std::function<void(std::size_t)> &job, std::size_t count) {
    for (std::size_t i = next_.fetch_add(1); i < count; i = next_.fetch_add(1))
        runOne(job, i, count);
}

// Every worker takes part in every run once, so no worker can wander into the next run's indices.
void WorkPool::work() {
    uint64_t seen = 0;
    while (true) {
        const std::function<void(std::size_t)> *job = nullptr;
        std::size_t count = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            job = job_;
            count = count_;
        }
        drain(*job, count);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++finished_;
        }
        done_.notify_one();
    }
}

void WorkPool::run(std::size_t count, const std::function<void(std::size_t)> &job, bool callerFirst) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        for (std::size_t i = 0; i < count; ++i)
            job(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(callerFirst ? 1 : 0);
        finished_ = 0;
        error_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    if (callerFirst) runOne(job, 0, count);
    drain(job, count);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ == workers_.size(); });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

} // namespace velmora::atlas::internal
