// Socket server on loopback, port 8123. The stop flag lives for the whole process, so every
// scenario runs in a fresh child process (death-test machinery) and reports what went wrong on
// standard error.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "own_loopback.h"
#include "tarnwick/tarnwick.h"

namespace {

// Before main, while the process has one thread; each death-test child, a new run of this program,
// takes a loopback of its own in turn.
const bool kOwnLoopback = enterOwnLoopback();

constexpr std::uint16_t kPort = 8123;
// Far more than the socket buffers of a connection nobody reads: sending it all proves that the
// server is reading this client.
constexpr std::size_t kBulkBytes = 8u << 20;

sockaddr_in Address(std::uint32_t host) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(kPort);
    return address;
}

bool PortFree() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    const sockaddr_in address = Address(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return free;
}

// True once a socket listens on the port (read from the kernel's table, without connecting).
bool Listening() {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        if (line.find(":1FBB ") != std::string::npos && line.find(" 0A ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Waiting is only a guard against a hang; it never decides a verdict on its own.
template <class Condition> bool WaitFor(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int Connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 16384;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    timeval guard = {60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof(guard));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    const sockaddr_in address = Address(INADDR_LOOPBACK);
    const bool connected = WaitFor(
        [&] { return ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0; });
    if (!connected) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendBulk(int fd) {
    const std::vector<char> chunk(65536, 'x');
    std::size_t sent = 0;
    while (sent < kBulkBytes) {
        const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), kBulkBytes - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool NothingToRead(int fd) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Blocks until the server has closed this connection.
bool ClosedByServer(int fd) {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE))) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            return false; // the server never sends
        }
    }
}

TarnServer &Server() {
    return *Singleton<TarnServer>::instance();
}

using Scenario = std::string (*)();

void RunInChild(Scenario scenario) {
    const std::string failure = scenario();
    if (!failure.empty()) {
        std::fprintf(stderr, "scenario failed: %s\n", failure.c_str());
        std::exit(1);
    }
    std::exit(0);
}

#define SCENARIO_CHECK(condition)                                                                            \
    if (!(condition)) return std::string(#condition)

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (!kOwnLoopback && !PortFree()) {
            GTEST_SKIP() << "TCP port 8123 is held by another program";
        }
    }
};

std::string ServesClientsOneAfterAnother() {
    Server().Run();
    const int first = Connect();
    SCENARIO_CHECK(first >= 0);
    SCENARIO_CHECK(SendBulk(first));
    SCENARIO_CHECK(NothingToRead(first));
    ::close(first); // the worker must notice and take the next client
    const int second = Connect();
    SCENARIO_CHECK(second >= 0);
    SCENARIO_CHECK(SendBulk(second));
    SCENARIO_CHECK(NothingToRead(second));
    Server().Stop(); // while the worker waits in receive
    SCENARIO_CHECK(ClosedByServer(second));
    ::close(second);
    SCENARIO_CHECK(PortFree());
    return std::string();
}

TEST_F(ServerTest, ServesClientsOneAfterAnotherAndStopsDuringReceive) {
    EXPECT_EXIT(RunInChild(ServesClientsOneAfterAnother), ::testing::ExitedWithCode(0), "");
}

std::string StopsWhileWaitingForAClient() {
    Server().Run();
    SCENARIO_CHECK(WaitFor(Listening));
    Server().Stop();
    SCENARIO_CHECK(PortFree());
    Server().Stop(); // nothing left to stop
    return std::string();
}

TEST_F(ServerTest, StopWhileWaitingForAClientReturns) {
    EXPECT_EXIT(RunInChild(StopsWhileWaitingForAClient), ::testing::ExitedWithCode(0), "");
}

std::string ReportsABusyPort() {
    // A listening socket holds the port even against address reuse (reuse only passes over
    // connections still closing from earlier scenarios).
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    const sockaddr_in address = Address(INADDR_ANY);
    SCENARIO_CHECK(::bind(holder, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0);
    SCENARIO_CHECK(::listen(holder, 1) == 0);
    Server().Run();
    Server().Stop(); // the worker has ended on its own; Stop only releases it
    ::close(holder);
    return std::string();
}

TEST_F(ServerTest, BusyPortIsReportedOnStandardError) {
    EXPECT_EXIT(RunInChild(ReportsABusyPort), ::testing::ExitedWithCode(0), "Bind Faild: 98\n");
}

std::string IgnoresRunWhileServing() {
    ::testing::internal::CaptureStderr();
    Server().Run();
    Server().Run(); // a second worker would find the port taken and say so
    const int client = Connect();
    SCENARIO_CHECK(client >= 0);
    SCENARIO_CHECK(SendBulk(client));
    Server().Stop();
    ::close(client);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    SCENARIO_CHECK(errors.empty());
    return std::string();
}

TEST_F(ServerTest, RunWhileAWorkerServesDoesNothing) {
    EXPECT_EXIT(RunInChild(IgnoresRunWhileServing), ::testing::ExitedWithCode(0), "");
}

std::string EndsAtOnceAfterStop() {
    Server().Stop();
    Server().Run();
    Server().Stop(); // returns once the new worker has ended by itself
    SCENARIO_CHECK(PortFree());
    return std::string();
}

TEST_F(ServerTest, RunAfterStopEndsItsWorkerAtOnce) {
    EXPECT_EXIT(RunInChild(EndsAtOnceAfterStop), ::testing::ExitedWithCode(0), "");
}

std::string StopFlagEndsOnNextData() {
    Server().Run();
    const int client = Connect();
    SCENARIO_CHECK(client >= 0);
    SCENARIO_CHECK(SendBulk(client));
    Server().SetStopFlag();
    SCENARIO_CHECK(::send(client, "x", 1, MSG_NOSIGNAL) == 1);
    SCENARIO_CHECK(ClosedByServer(client));
    ::close(client);
    Server().Stop();
    return std::string();
}

TEST_F(ServerTest, StopFlagEndsTheWorkerAtTheNextData) {
    EXPECT_EXIT(RunInChild(StopFlagEndsOnNextData), ::testing::ExitedWithCode(0), "");
}

// The number the next new descriptor would get: a limit there leaves none to open.
int LowestFreeDescriptor() {
    const int probe = ::dup(0);
    ::close(probe);
    return probe;
}

// The current system calls of the other threads: the worker, and a sanitizer's helper if any.
std::vector<int> OpenOtherThreadSyscalls() {
    std::vector<int> fds;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string tid = entry.path().filename().string();
        if (std::atoi(tid.c_str()) != ::getpid()) {
            fds.push_back(::open(("/proc/self/task/" + tid + "/syscall").c_str(), O_RDONLY | O_CLOEXEC));
        }
    }
    return fds;
}

// The worker pauses after a failed accept by polling its wake descriptor alone.
bool PausingAfterFailedAccept(const std::vector<int> &syscallFds) {
    for (const int fd : syscallFds) {
        char text[256];
        const ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
        if (n <= 0) {
            continue;
        }
        text[n] = '\0';
        long number = -1;
        unsigned long pollFds = 0;
        unsigned long count = 0;
        if (std::sscanf(text, "%ld %lx %lx", &number, &pollFds, &count) == 3 && number == SYS_poll &&
            count == 1) {
            return true;
        }
    }
    return false;
}

std::string StopsWhileAcceptFails() {
    Server().Run();
    SCENARIO_CHECK(WaitFor(Listening));
    const std::vector<int> threads = OpenOtherThreadSyscalls();
    SCENARIO_CHECK(!threads.empty());
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    rlimit previous = {};
    ::getrlimit(RLIMIT_NOFILE, &previous);
    rlimit tight = previous;
    tight.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor());
    SCENARIO_CHECK(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
    // A waiting client the worker cannot accept: no descriptor is left for it.
    const sockaddr_in address = Address(INADDR_LOOPBACK);
    const bool connected =
        ::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    const bool paused = connected && WaitFor([&threads] { return PausingAfterFailedAccept(threads); });
    ::setrlimit(RLIMIT_NOFILE, &previous);
    Server().Stop(); // wakes the worker from its pause (or from serving, had it got through)
    ::close(client);
    for (const int fd : threads) {
        ::close(fd);
    }
    SCENARIO_CHECK(connected);
    SCENARIO_CHECK(paused);
    SCENARIO_CHECK(PortFree());
    return std::string();
}

TEST_F(ServerTest, StopWhileAcceptKeepsFailingReturns) {
    EXPECT_EXIT(RunInChild(StopsWhileAcceptFails), ::testing::ExitedWithCode(0), "");
}

TEST(ServerObject, OneInstanceForAllThreadsAndNoCopies) {
    static_assert(!std::is_copy_constructible_v<TarnServer>);
    static_assert(!std::is_copy_assignable_v<TarnServer>);
    std::vector<std::thread> threads;
    std::vector<TarnServer *> seen(8, nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = Singleton<TarnServer>::instance(); });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<TarnServer *>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_NE(seen.front(), nullptr);
}

} // namespace
