// The atlas work pool: workers that take the indices of one run at a time.
#include "atlas/pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmora::atlas::internal {
namespace {

// Waits of up to some tens of microseconds for another thread of the pool, before sleeping.
constexpr int kSpins = 2000;

void pause() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

WorkPool::WorkPool(unsigned threads) {
    if (threads == 0) threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    // A thread the system will not give leaves the pool smaller (the calling thread works too).
    try {
        for (unsigned t = 1; t < threads; ++t)
            workers_.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    for (auto &t : workers_)
        t.join();
}

// An exception must not leave a worker thread (that would end the process): the first one is kept
// for run() and the indices of the run not yet taken are skipped.
void WorkPool::runOne(const Job &job, std::size_t i, uint32_t run) {
    try {
        job(i);
    } catch (...) {
        const std::size_t count = slots_[run & 1].count.load(std::memory_order_relaxed);
        uint64_t state = state_.load(std::memory_order_acquire);
        while (uint32_t(state >> 32) == run && (state & kMaxCount) < count) {
            const uint64_t last = (uint64_t(run) << 32) | count;
            if (state_.compare_exchange_weak(state, last, std::memory_order_acq_rel)) {
                pending_.fetch_sub(count - (state & kMaxCount), std::memory_order_acq_rel);
                break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
    }
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The caller may be about to sleep: it looks at pending_ under the mutex.
        { std::lock_guard<std::mutex> lock(mutex_); }
        done_.notify_all();
    }
}

void WorkPool::drain(uint32_t run) {
    // The slot holds this run's job while one of its indices is untaken: the next run fills the other
    // slot, and the one after only when every index of this run has ended.
    const Slot &slot = slots_[run & 1];
    const Job *job = slot.job.load(std::memory_order_acquire);
    const std::size_t count = slot.count.load(std::memory_order_acquire);
    uint64_t state = state_.load(std::memory_order_acquire);
    while (uint32_t(state >> 32) == run && (state & kMaxCount) < count) {
        if (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel)) continue;
        runOne(*job, std::size_t(state & kMaxCount), run);
        state = state_.load(std::memory_order_acquire);
    }
}

void WorkPool::work() {
    uint32_t seen = 0;
    auto fresh = [&] {
        return stop_.load() || uint32_t(state_.load(std::memory_order_acquire) >> 32) != seen;
    };
    while (true) {
        for (int i = 0; i < kSpins && !fresh(); ++i)
            pause();
        if (!fresh()) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, fresh);
        }
        if (stop_.load()) return;
        seen = uint32_t(state_.load(std::memory_order_acquire) >> 32);
        drain(seen);
    }
}

void WorkPool::run(std::size_t count, const Job &job, bool callerFirst) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        for (std::size_t i = 0; i < count; ++i)
            job(i);
        return;
    }
    // A run holds at most kMaxCount indices; more are run in turn, in the same rising order.
    for (std::size_t base = 0; base < count; base += kMaxCount) {
        const std::size_t part = std::min(count - base, kMaxCount);
        if (base == 0 && part == count) {
            runChunk(count, job, callerFirst);
        } else {
            const Job shifted = [&](std::size_t i) { job(base + i); };
            runChunk(part, shifted, callerFirst && base == 0);
        }
    }
}

void WorkPool::runChunk(std::size_t count, const Job &job, bool callerFirst) {
    // 0 is the state before any run; past the last number the count goes on at 2, so that the runs
    // still take the slots in turn.
    if (++runs_ == 0) runs_ = 2;
    const uint32_t run = runs_;
    Slot &slot = slots_[run & 1];
    slot.job.store(&job, std::memory_order_release);
    slot.count.store(count, std::memory_order_release);
    pending_.store(count, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = nullptr;
        state_.store((uint64_t(run) << 32) | (callerFirst ? 1u : 0u), std::memory_order_release);
    }
    wake_.notify_all();
    if (callerFirst) runOne(job, 0, run);
    drain(run);
    for (int i = 0; i < kSpins && pending_.load(std::memory_order_acquire) != 0; ++i)
        pause();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_.load(std::memory_order_acquire) == 0; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

} // namespace velmora::atlas::internal
