// TCP listener on port 8123: one client at a time, received data dropped, nothing sent.
#include "tarnwick/tarn_server.h"

#include "korvane/board/thread_start.h"
#include "misc/no_throw.h"
#include "server/socket_worker.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

namespace tarn::server {

std::atomic<bool> g_stopFlag{false};

} // namespace tarn::server

using tarn::server::g_stopFlag;
using tarn::server::Report;

// The running worker: its thread, the signal Stop uses to wake it, and whether it still runs.
struct TarnServer::Worker {
    std::thread thread;
    tarn::server::WakeSignal wake;
    std::atomic<bool> running{true};
    int exitCode = 0;
};

template <class T> std::atomic<T *> Singleton<T>::_instance{nullptr};

template <class T> std::mutex Singleton<T>::_mutex;

template <class T> T *Singleton<T>::instance() {
    T *existing = _instance.load(std::memory_order_acquire);
    if (existing != nullptr) {
        return existing;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    existing = _instance.load(std::memory_order_relaxed);
    if (existing == nullptr) {
        existing = new T();
        _instance.store(existing, std::memory_order_release);
        // A static's destructor is tied to this library: it runs when the library is unloaded,
        // whatever runtime sits between the host and the C library's atexit.
        static const struct Reaper {
            ~Reaper() { Singleton<T>::destroy(); }
        } reaper;
    }
    return existing;
}

template <class T> void Singleton<T>::destroy() {
    T *existing = _instance.exchange(nullptr);
    delete existing;
}

template class Singleton<TarnServer>;

TarnServer::TarnServer() : m_pThread(nullptr) {}

TarnServer::~TarnServer() {
    if (m_pThread != nullptr) {
        Stop();
    }
}

// A worker that cannot be made (no memory, no thread) is reported like a socket that cannot be.
void TarnServer::Run() {
    tarnwick::guarded([this] {
        if (m_pThread != nullptr) {
            if (m_pThread->running.load()) {
                return;
            }
            // The previous worker ended on its own (a socket error): release it first.
            m_pThread->thread.join();
            delete m_pThread;
            m_pThread = nullptr;
        }
        Worker *worker = new (std::nothrow) Worker;
        if (worker == nullptr) {
            Report("Create Faild: %d", ENOMEM);
            return;
        }
        if (!worker->wake.Valid()) {
            Report("Create Faild: %d", tarn::server::WakeSignal::LastError());
            delete worker;
            return;
        }
        try {
            worker->thread = korvane::board::startThread([worker] {
                worker->exitCode =
                    tarnwick::guarded(1, [worker] { return tarn::server::RunWorker(worker->wake); });
                worker->running.store(false);
            });
        } catch (const std::system_error &error) {
            Report("Create Faild: %d", error.code().value());
            delete worker;
            return;
        } catch (const std::bad_alloc &) {
            Report("Create Faild: %d", ENOMEM);
            delete worker;
            return;
        }
        m_pThread = worker;
    });
}

void TarnServer::SetStopFlag() {
    g_stopFlag.store(true);
}

void TarnServer::Stop() {
    g_stopFlag.store(true);
    if (m_pThread == nullptr) {
        return;
    }
    m_pThread->wake.Signal();
    m_pThread->thread.join();
    delete m_pThread;
    m_pThread = nullptr;
}
