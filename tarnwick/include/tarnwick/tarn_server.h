#ifndef TARNWICK_TARN_SERVER_H
#define TARNWICK_TARN_SERVER_H

/* The TCP listener of libTarnwick (C++). */

#include <atomic>
#include <mutex>

#include "tarnwick/export.h"

/// Process-wide object of type T, created on first use and deleted when the library unloads.
template <class T> class TARNWICK_API Singleton {
public:
    static T *instance();

protected:
    Singleton() = default;
    Singleton(const Singleton &) = default;
    Singleton &operator=(const Singleton &) = default;
    virtual ~Singleton() = default;
    static void destroy();

private:
    static std::atomic<T *> _instance;
    static std::mutex _mutex;
};

/// TCP listener on port 8123 (all addresses): one client at a time, data read and dropped,
/// nothing sent. Socket failures are reported on standard error ("Bind Faild: 98").
class TARNWICK_API TarnServer : public Singleton<TarnServer> {
    friend class Singleton<TarnServer>;

public:
    TarnServer(const TarnServer &) = delete;
    TarnServer &operator=(const TarnServer &) = delete;

    /// Starts the worker; does nothing while a worker is still serving.
    void Run();
    /// Sets the stop flag only: a worker waiting for a client or for data ends on its next event.
    /// The flag is never cleared, so a later Run ends its worker at once.
    void SetStopFlag();
    /// Sets the stop flag, wakes the worker and waits until it has ended.
    void Stop();

    struct Worker;

private:
    TarnServer();
    ~TarnServer() override;

    Worker *m_pThread;
};

extern template class Singleton<TarnServer>;

#endif
