// TCP listener on port 8123: one client at a time, received data dropped, nothing sent.
#include "tarnwick/tarn_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr std::uint16_t kPort = 8123;
constexpr int kBacklog = 10;
constexpr std::size_t kReceiveSize = 256;
constexpr int kFirstBackoffMs = 10;
constexpr int kLongestBackoffMs = 1000;

// Never cleared: once stopped, a later worker ends as soon as it listens.
std::atomic<bool> g_stopFlag{false};

// Reports a socket failure on standard error; never waits for anyone.
void Report(const char *format, int error)
{
    char text[256];
    std::snprintf(text, sizeof(text), format, error);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

enum class Wait { Ready, Woken, Timeout };

// Waits until `fd` is readable or Stop writes the wake descriptor.
Wait WaitReadable(int fd, int wakeFd, int timeoutMs)
{
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(fds, count, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return Wait::Timeout;
        }
        if (ready < 0 || (fds[0].revents & POLLIN) != 0) {
            return Wait::Woken;
        }
        return Wait::Ready;
    }
}

// Reads from the client until it goes away or the server stops.
void Serve(int connection, int wakeFd)
{
    unsigned char buffer[kReceiveSize];
    while (!g_stopFlag.load()) {
        if (WaitReadable(connection, wakeFd, -1) == Wait::Woken) {
            return;
        }
        std::memset(buffer, 0, sizeof(buffer));
        const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (received <= 0) {
            return;  // peer closed or the connection failed
        }
    }
}

bool IsTransientAcceptError(int error)
{
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED ||
           error == EPROTO;
}

int RunWorker(int wakeFd)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (listener < 0) {
        Report("Create Faild: %d", errno);
        return 1;
    }
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(kPort);
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        Report("Bind Faild: %d", errno);
        ::close(listener);
        return 1;
    }
    if (::listen(listener, kBacklog) != 0) {
        Report("Listen Faild: %d", errno);
        ::close(listener);
        return 1;
    }

    int backoffMs = kFirstBackoffMs;
    while (!g_stopFlag.load()) {
        if (WaitReadable(listener, wakeFd, -1) == Wait::Woken) {
            break;
        }
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (!IsTransientAcceptError(errno)) {
                // Out of descriptors or memory: wait a little (Stop still wakes us).
                if (WaitReadable(-1, wakeFd, backoffMs) == Wait::Woken) {
                    break;
                }
                backoffMs = backoffMs * 2 < kLongestBackoffMs ? backoffMs * 2 : kLongestBackoffMs;
            }
            continue;
        }
        backoffMs = kFirstBackoffMs;
        Serve(connection, wakeFd);
        ::close(connection);
    }
    ::close(listener);
    return 0;
}

}  // namespace

// The running worker: its thread, the descriptor Stop uses to wake it, and whether it still runs.
struct TarnServer::Worker {
    std::thread thread;
    int wakeFd = -1;
    std::atomic<bool> running{true};
    int exitCode = 0;
};

template <class T>
std::atomic<T *> Singleton<T>::_instance{nullptr};

template <class T>
std::mutex Singleton<T>::_mutex;

template <class T>
T *Singleton<T>::instance()
{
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

template <class T>
void Singleton<T>::destroy()
{
    T *existing = _instance.exchange(nullptr);
    delete existing;
}

template class Singleton<TarnServer>;

TarnServer::TarnServer() : m_pThread(nullptr) {}

TarnServer::~TarnServer()
{
    if (m_pThread != nullptr) {
        Stop();
    }
}

void TarnServer::Run()
{
    if (m_pThread != nullptr) {
        if (m_pThread->running.load()) {
            return;
        }
        // The previous worker ended on its own (a socket error): release it first.
        m_pThread->thread.join();
        ::close(m_pThread->wakeFd);
        delete m_pThread;
        m_pThread = nullptr;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        Report("Create Faild: %d", errno);
        return;
    }
    auto *worker = new Worker;
    worker->wakeFd = wakeFd;
    try {
        worker->thread = std::thread([worker] {
            worker->exitCode = RunWorker(worker->wakeFd);
            worker->running.store(false);
        });
    } catch (const std::system_error &error) {
        Report("Create Faild: %d", error.code().value());
        ::close(wakeFd);
        delete worker;
        return;
    }
    m_pThread = worker;
}

void TarnServer::SetStopFlag()
{
    g_stopFlag.store(true);
}

void TarnServer::Stop()
{
    g_stopFlag.store(true);
    if (m_pThread == nullptr) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_pThread->wakeFd, &one, sizeof(one));
    m_pThread->thread.join();
    ::close(m_pThread->wakeFd);
    delete m_pThread;
    m_pThread = nullptr;
}
