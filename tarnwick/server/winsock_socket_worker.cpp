// The listener's worker on Windows sockets 1.1: it waits on socket events and on an event Stop sets.
#include "server/socket_worker.h"

#include "korvane/usb/win32_message_box.h"

#include <winsock2.h>

#include <cstdio>
#include <cstring>

namespace tarn::server {

namespace {

constexpr int kReceiveSize = 256;

enum class Wait { Ready, Woken };

// Waits until `socketEvent` fires or Stop sets the wake event.
Wait WaitFor(WSAEVENT socketEvent, HANDLE wake) {
    // The wake event is index 0 and the socket event index 1. Any result other than index 1, a
    // failed wait included, counts as Woken.
    const WSAEVENT events[2] = {wake, socketEvent};
    const DWORD which = WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
    return which == WSA_WAIT_EVENT_0 + 1 ? Wait::Ready : Wait::Woken;
}

// Reads from the client until it goes away or the server stops.
void Serve(SOCKET connection, HANDLE wake) {
    WSAEVENT event = WSACreateEvent();
    // WSAEventSelect also switches the socket to non-blocking mode, which the drain loop below
    // depends on. If setup fails, the client is closed without being served.
    if (event == WSA_INVALID_EVENT || WSAEventSelect(connection, event, FD_READ | FD_CLOSE) != 0) {
        if (event != WSA_INVALID_EVENT) {
            WSACloseEvent(event);
        }
        return;
    }
    char buffer[kReceiveSize];
    bool open = true;
    while (open && !g_stopFlag.load()) {
        if (WaitFor(event, wake) == Wait::Woken) {
            break;
        }
        WSANETWORKEVENTS happened = {};
        // Enumerating resets the socket event, so the next wait blocks until new network activity.
        WSAEnumNetworkEvents(connection, event, &happened);
        // Drain what is there; FD_READ fires again for what arrives later.
        for (;;) {
            std::memset(buffer, 0, sizeof(buffer));
            const int received = ::recv(connection, buffer, sizeof(buffer), 0);
            if (received > 0) {
                continue;
            }
            // Zero bytes means the client closed, and any error other than WSAEWOULDBLOCK ends the
            // session. Only an empty non-blocking read keeps it open.
            open = received < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
            break;
        }
    }
    // The socket is detached from the event before the event is closed.
    WSAEventSelect(connection, nullptr, 0);
    WSACloseEvent(event);
}

int Listen(HANDLE wake) {
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        Report("Create Faild: %d", WSAGetLastError());
        return 1;
    }
    const BOOL reuse = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&reuse), sizeof(reuse));

    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(kPort);
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        Report("Bind Faild: %d", WSAGetLastError());
        ::closesocket(listener);
        return 1;
    }
    if (::listen(listener, kBacklog) != 0) {
        Report("Listen Faild: %d", WSAGetLastError());
        ::closesocket(listener);
        return 1;
    }
    WSAEVENT event = WSACreateEvent();
    // FD_ACCEPT readiness drives the loop and makes the listener non-blocking, so an accept that
    // finds no client returns at once.
    if (event == WSA_INVALID_EVENT || WSAEventSelect(listener, event, FD_ACCEPT) != 0) {
        Report("Listen Faild: %d", WSAGetLastError());
        if (event != WSA_INVALID_EVENT) {
            WSACloseEvent(event);
        }
        ::closesocket(listener);
        return 1;
    }
    while (!g_stopFlag.load()) {
        if (WaitFor(event, wake) == Wait::Woken) {
            break;
        }
        WSANETWORKEVENTS happened = {};
        WSAEnumNetworkEvents(listener, event, &happened);
        // A socket accepted here inherits the listener's event selection; Serve replaces it with
        // read and close events.
        const SOCKET connection = ::accept(listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET) {
            continue; // nothing waiting after all, or the client left again
        }
        // One client at a time; further connections wait in the backlog of kBacklog.
        Serve(connection, wake);
        ::closesocket(connection);
    }
    WSACloseEvent(event);
    ::closesocket(listener);
    return 0;
}

} // namespace

void Report(const char *format, int error) {
    // snprintf cuts the message to 255 characters.
    char text[256];
    std::snprintf(text, sizeof(text), format, error);
    korvane::win32::showMessage(text, "", 0);
}

// A manual-reset event, initially clear. Once Signal sets it, it stays set, so both Serve and the
// accept loop see Woken on every later wait.
WakeSignal::WakeSignal()
    : m_handle(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

WakeSignal::~WakeSignal() {
    if (m_handle != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

bool WakeSignal::Valid() const {
    return m_handle != 0;
}

int WakeSignal::LastError() {
    return static_cast<int>(GetLastError());
}

void WakeSignal::Signal() {
    SetEvent(reinterpret_cast<HANDLE>(m_handle));
}

int RunWorker(const WakeSignal &wake) {
    WSADATA data;
    // Winsock 1.1 is requested. A failed start returns 1 without a report.
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        return 1;
    }
    const int code = Listen(reinterpret_cast<HANDLE>(wake.Handle()));
    // Each successful WSAStartup is paired with one cleanup, whatever Listen returned.
    WSACleanup();
    return code;
}

} // namespace tarn::server
