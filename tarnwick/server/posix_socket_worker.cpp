// The listener's worker on POSIX sockets: Stop wakes it through an eventfd.
#include "server/socket_worker.h"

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

namespace tarn::server {

namespace {

// Size of the scratch buffer each recv fills; its contents are never read.
constexpr std::size_t kReceiveSize = 256;
constexpr int kFirstBackoffMs = 10;
constexpr int kLongestBackoffMs = 1000;

enum class Wait { Ready, Woken, Timeout };

// Waits until `fd` is readable or Stop writes the wake descriptor.
Wait WaitReadable(int fd, int wakeFd, int timeoutMs) {
    // The wake descriptor comes first. With fd negative only it is polled, which turns the call
    // into a sleep that Stop can cut short.
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(fds, count, timeoutMs);
        // A signal interruption restarts the wait with the full timeout.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return Wait::Timeout;
        }
        // A poll failure is reported as Woken, so callers leave their loops instead of spinning.
        // Nothing reads the eventfd, so once Signal has written to it, every later wait also
        // returns Woken.
        if (ready < 0 || (fds[0].revents & POLLIN) != 0) {
            return Wait::Woken;
        }
        return Wait::Ready;
    }
}

// Reads from the client until it goes away or the server stops.
void Serve(int connection, int wakeFd) {
    unsigned char buffer[kReceiveSize];
    while (!g_stopFlag.load()) {
        if (WaitReadable(connection, wakeFd, -1) == Wait::Woken) {
            return;
        }
        std::memset(buffer, 0, sizeof(buffer));
        const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
        // The connection is non-blocking, so a wake-up with nothing left to read just loops back
        // to the wait.
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (received <= 0) {
            return; // peer closed or the connection failed
        }
    }
}

// These failures concern a single pending connection; the loop retries them at once without
// backing off.
bool IsTransientAcceptError(int error) {
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED ||
           error == EPROTO;
}

int RunWorker(int wakeFd) {
    // The listener is non-blocking, so an accept after a readiness report that finds no client
    // fails with EAGAIN and loops instead of blocking beyond Stop's reach.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (listener < 0) {
        Report("Create Faild: %d", errno);
        return 1;
    }
    // SO_REUSEADDR lets a restarted worker bind the port while old connections linger; its result
    // is not checked.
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
        // Accepted sockets are made non-blocking, which Serve's recv loop relies on, and
        // close-on-exec.
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (!IsTransientAcceptError(errno)) {
                // Out of descriptors or memory: wait a little (Stop still wakes us).
                if (WaitReadable(-1, wakeFd, backoffMs) == Wait::Woken) {
                    break;
                }
                // Doubling with a cap gives 10, 20, 40, 80, 160, 320, 640, then 1000 ms for every
                // later failure; a successful accept resets it to 10.
                backoffMs = backoffMs * 2 < kLongestBackoffMs ? backoffMs * 2 : kLongestBackoffMs;
            }
            continue;
        }
        backoffMs = kFirstBackoffMs;
        // One client at a time: the listener is not polled again until this client finishes.
        Serve(connection, wakeFd);
        ::close(connection);
    }
    ::close(listener);
    return 0;
}

} // namespace

void Report(const char *format, int error) {
    char text[256];
    std::snprintf(text, sizeof(text), format, error);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

WakeSignal::WakeSignal() : m_handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
    }
}

bool WakeSignal::Valid() const {
    return m_handle >= 0;
}

int WakeSignal::LastError() {
    return errno;
}

// Adds one to the eventfd counter; the write's result is ignored.
void WakeSignal::Signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(m_handle), &one, sizeof(one));
}

int RunWorker(const WakeSignal &wake) {
    return RunWorker(static_cast<int>(wake.Handle()));
}

} // namespace tarn::server
