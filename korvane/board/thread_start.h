// Starting a library thread that throws or catches. In a host that loads the library at run time, the
// exception machinery's per-thread storage is made at its first use in each thread, with malloc, and a
// want of memory there ends the host: a new thread whose stack took the last of the address space
// would end it at its first throw, or at a first touch of the storage. A thread started here takes
// the storage first thing, from room its starter set aside before the stack was made.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace korvane::board {

/// Address space set aside for a new thread's first allocations: its malloc cache and the storage,
/// a page each where the thread cannot have an arena of its own. (Windows sets no address-space
/// limit on a process: nothing is set aside there.)
class ThreadRoom {
public:
    ThreadRoom() {
#ifndef _WIN32
        void *room = mmap(nullptr, kBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (room == MAP_FAILED) throw std::bad_alloc();
        m_room = room;
#endif
    }
    ThreadRoom(ThreadRoom &&other) noexcept : m_room(std::exchange(other.m_room, nullptr)) {}
    ThreadRoom &operator=(ThreadRoom &&) = delete;
    ~ThreadRoom() {
        release();
    }

    void release() noexcept {
#ifndef _WIN32
        if (m_room) munmap(m_room, kBytes);
#endif
        m_room = nullptr;
    }

private:
    static constexpr std::size_t kBytes = std::size_t{64} << 10;
    void *m_room = nullptr;
};

/// Runs `f` on a new thread, given back once that thread holds the exception machinery's storage.
/// Throws (std::system_error, std::bad_alloc) in the caller when the thread or its room cannot be had.
template <typename F> std::thread startThread(F f) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool ready = false;
    };
    auto gate = std::make_shared<Gate>();
    std::thread thread([gate, room = ThreadRoom(), f = std::move(f)]() mutable {
        room.release(); // the starter waits below: nothing takes this room before the storage does
        // (Read into a volatile: the call is pure and would otherwise be dropped.)
        [[maybe_unused]] volatile const int pending = std::uncaught_exceptions();
        {
            std::lock_guard lock(gate->mutex);
            gate->ready = true;
        }
        gate->cv.notify_all();
        f();
    });
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->ready; });
    return thread;
}

} // namespace korvane::board
