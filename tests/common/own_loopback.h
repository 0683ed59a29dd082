// A test that listens on the listener's fixed port moves into a network namespace of its own, with a
// loopback of its own, so that it meets neither another program nor another test run on this machine.
// Where the process may not make one (no privilege), it stays on the machine's loopback.
#ifndef TESTS_COMMON_OWN_LOOPBACK_H
#define TESTS_COMMON_OWN_LOOPBACK_H

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// True when the process now has a loopback of its own. Call it while the process has one thread.
inline bool enterOwnLoopback() {
    const int machine = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (machine < 0) return false;
    bool up = false;
    if (::unshare(CLONE_NEWNET) == 0) {
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
             (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0) ::close(fd);
        if (!up) ::setns(machine, CLONE_NEWNET); // a namespace without loopback is no use
    }
    ::close(machine);
    return up;
}

#endif
