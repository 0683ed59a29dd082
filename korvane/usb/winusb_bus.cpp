// Real boards on Windows through WinUSB: boards found with SetupAPI by their VID:PID, vendor requests
// on the default pipe, bulk pipes with overlapped transfers and the pipe time-out.
#include "korvane/usb/env.h"
#include "korvane/usb/usb.h"

#include <windows.h>

#include <initguid.h>

#include <setupapi.h>
#include <usbiodef.h>
#include <winusb.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace korvane::usb {

namespace {

// Used when KORVANE64_USB_IDS is unset, in the same vid:pid hex form.
constexpr const char *kDefaultIds = "04b4:1004";
// The control time-out is set once per device; the pipe time-out is set per endpoint until
// setTimeout changes it.
constexpr ULONG kControlTimeoutMs = 2000;
constexpr ULONG kPipeTimeoutMs = 2000;

/// "vid_04b4&pid_1004" for each entry of KORVANE64_USB_IDS (same list as the libusb backend).
std::vector<std::wstring> idPatterns() {
    std::vector<std::wstring> out;
    const auto text = env::text("KORVANE64_USB_IDS").value_or(kDefaultIds);
    for (const auto &entry : env::split(text, ',')) {
        const auto parts = env::split(entry, ':');
        // Entries that are not two colon-separated parts are skipped silently, as are parts that
        // do not parse as hex.
        if (parts.size() != 2) continue;
        const auto v = env::parseNumber("0x" + parts[0]);
        const auto p = env::parseNumber("0x" + parts[1]);
        if (!v || !p) continue;
        wchar_t pattern[32];
        // %04x writes four lowercase digits of the value masked to 16 bits, so "4b4:1004" still
        // gives vid_04b4&pid_1004 and matches the lowercased path.
        swprintf(pattern, 32, L"vid_%04x&pid_%04x", static_cast<unsigned>(*v) & 0xFFFF,
                 static_cast<unsigned>(*p) & 0xFFFF);
        out.emplace_back(pattern);
    }
    return out;
}

// Matching ignores the case of the device path.
std::wstring lower(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return s;
}

/// Device paths of the present USB devices whose hardware id matches one of the patterns, in the
/// order SetupAPI lists them (the board index).
std::vector<std::wstring> boardPaths() {
    std::vector<std::wstring> paths;
    const auto patterns = idPatterns();
    // Only present devices are listed. If the set cannot be built, the list is empty, so count is
    // 0 and open returns null.
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, i, &iface);
         ++i) {
        DWORD size = 0;
        // This call only reports the needed size; it fails by design, so its result is not
        // checked.
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<std::uint8_t> buffer(size);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
        // cbSize must be the fixed header size, not the allocated size, or the API rejects the
        // buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr)) continue;
        // The path is kept in its own case for CreateFileW; only the lowered copy is matched.
        const std::wstring path = detail->DevicePath;
        const std::wstring key = lower(path);
        for (const auto &pattern : patterns)
            if (key.find(pattern) != std::wstring::npos) {
                paths.push_back(path);
                // One match is enough, so a path matching two patterns is listed once.
                break;
            }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

/// A manual-reset event per transfer in flight; one transfer at a time per endpoint.
class Overlapped {
public:
    // The event is manual-reset and starts unsignaled. If creation fails, valid() is false and
    // bulkOut refuses.
    Overlapped() { m_ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (m_ov.hEvent) CloseHandle(m_ov.hEvent);
    }
    Overlapped(const Overlapped &) = delete;
    Overlapped &operator=(const Overlapped &) = delete;
    bool valid() const { return m_ov.hEvent != nullptr; }
    // Clears the structure for a new transfer but keeps its event, and resets the event so a wait
    // cannot see an earlier completion.
    OVERLAPPED *get() {
        HANDLE event = m_ov.hEvent;
        m_ov = OVERLAPPED{};
        m_ov.hEvent = event;
        ResetEvent(event);
        return &m_ov;
    }

private:
    OVERLAPPED m_ov{};
};

class WinusbEndpoint final : public Endpoint {
public:
    WinusbEndpoint(WINUSB_INTERFACE_HANDLE h, UCHAR pipe) : m_handle(h), m_pipe(pipe) {
        setTimeout(kPipeTimeoutMs);
    }

    void setTimeout(unsigned milliseconds) override {
        ULONG value = milliseconds;
        // The policy result is not checked; m_timeout still follows the request and sizes the wait
        // in bulkOut.
        WinUsb_SetPipePolicy(m_handle, m_pipe, PIPE_TRANSFER_TIMEOUT, sizeof value, &value);
        m_timeout = milliseconds;
    }
    // Passing 0 restores the default of 64 KiB pieces.
    void setTransferSize(std::size_t bytes) override { m_transferSize = bytes ? bytes : 0x10000; }

    /// Each piece goes as one overlapped WritePipe: begun, waited for within the pipe's time-out,
    /// finished; a piece the board did not take in time is aborted and fails the call.
    bool bulkOut(const std::uint8_t *data, std::size_t length, std::size_t &moved) override {
        moved = 0;
        // An IN pipe id has its direction bit set, so writing to it fails at once with nothing
        // moved.
        if (USB_ENDPOINT_DIRECTION_IN(m_pipe) || !m_event.valid()) return false;
        do {
            // 150 000 bytes with 64 KiB pieces go as 65 536, 65 536 and 18 928. A zero length
            // makes one zero-length write.
            const auto chunk = static_cast<ULONG>(std::min(length - moved, m_transferSize));
            OVERLAPPED *ov = m_event.get();
            ULONG done = 0;
            // ERROR_IO_PENDING means the transfer is in flight, not failed.
            if (!WinUsb_WritePipe(m_handle, m_pipe, const_cast<UCHAR *>(data + moved), chunk, nullptr, ov) &&
                GetLastError() != ERROR_IO_PENDING)
                return false;
            // The pipe's own time-out ends the transfer; the wait only guards against a driver that never
            // does.
            if (WaitForSingleObject(ov->hEvent, m_timeout ? m_timeout + 1000 : INFINITE) != WAIT_OBJECT_0) {
                WinUsb_AbortPipe(m_handle, m_pipe);
                // Waiting for the aborted transfer keeps the OVERLAPPED and the data in use until
                // the driver lets go, and counts any bytes that went.
                WinUsb_GetOverlappedResult(m_handle, ov, &done, TRUE);
                moved += done;
                return false;
            }
            const BOOL ok = WinUsb_GetOverlappedResult(m_handle, ov, &done, TRUE);
            moved += done;
            // A short piece fails the call; moved still reports what went.
            if (!ok || done != chunk) return false;
        } while (moved < length);
        return true;
    }

private:
    WINUSB_INTERFACE_HANDLE m_handle;
    UCHAR m_pipe;
    unsigned m_timeout = kPipeTimeoutMs;
    std::size_t m_transferSize = 0x10000;
    Overlapped m_event;
};

class WinusbControl final : public ControlEndpoint {
public:
    explicit WinusbControl(WINUSB_INTERFACE_HANDLE h) : m_handle(h) {
        ULONG value = kControlTimeoutMs;
        WinUsb_SetPipePolicy(m_handle, 0, PIPE_TRANSFER_TIMEOUT, sizeof value, &value);
    }
    bool vendorRequest(Direction dir, std::uint8_t request, std::uint8_t *data, std::size_t length) override {
        WINUSB_SETUP_PACKET setup{};
        // Vendor request to the device: 0x40 out, 0xC0 in.
        setup.RequestType = static_cast<UCHAR>(dir == Direction::In ? 0xC0 : 0x40);
        setup.Request = request;
        setup.Value = 0;
        setup.Index = 0;
        setup.Length = static_cast<USHORT>(length);
        ULONG moved = 0;
        const BOOL ok =
            WinUsb_ControlTransfer(m_handle, setup, data, static_cast<ULONG>(length), &moved, nullptr);
        // Success needs every requested byte, so a short IN reply fails.
        return ok && moved == length;
    }

private:
    WINUSB_INTERFACE_HANDLE m_handle;
};

class WinusbDevice final : public Device {
public:
    explicit WinusbDevice(const std::wstring &path) {
        // Opened for overlapped I/O, which the endpoints' WritePipe calls with an OVERLAPPED need.
        m_file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        // On any failure the device keeps no interface handle, so isOpen is false; the destructor
        // closes whatever was opened.
        if (m_file == INVALID_HANDLE_VALUE) return;
        if (!WinUsb_Initialize(m_file, &m_handle)) {
            m_handle = nullptr;
            return;
        }
        m_control = std::make_unique<WinusbControl>(m_handle);
        USB_INTERFACE_DESCRIPTOR iface{};
        // If the settings query fails, the device is open with a control endpoint but no bulk
        // endpoints.
        if (!WinUsb_QueryInterfaceSettings(m_handle, 0, &iface)) return;
        // Endpoints in descriptor order, as the libusb backend lists them.
        for (UCHAR i = 0; i < iface.bNumEndpoints; ++i) {
            WINUSB_PIPE_INFORMATION pipe{};
            // A pipe that fails its query is skipped, which moves later endpoints down one entry.
            if (WinUsb_QueryPipe(m_handle, 0, i, &pipe))
                m_endpoints.push_back(std::make_unique<WinusbEndpoint>(m_handle, pipe.PipeId));
        }
    }
    ~WinusbDevice() override {
        // Endpoints and control go before WinUsb_Free, because they hold the handle it releases.
        m_endpoints.clear();
        m_control.reset();
        if (m_handle) WinUsb_Free(m_handle);
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    }
    WinusbDevice(const WinusbDevice &) = delete;
    WinusbDevice &operator=(const WinusbDevice &) = delete;

    bool isOpen() const override { return m_handle != nullptr; }
    Endpoint *endpoint(int entry) override { return endpointAt(m_endpoints, entry); }
    ControlEndpoint *control() override { return m_control.get(); }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE m_handle = nullptr;
    std::unique_ptr<WinusbControl> m_control;
    std::vector<std::unique_ptr<WinusbEndpoint>> m_endpoints;
};

class WinusbBus final : public Bus {
public:
    // Enumerates again on every call and caps the count at 255.
    int count() override { return static_cast<int>(std::min<std::size_t>(boardPaths().size(), 255)); }

    std::unique_ptr<Device> open(int index) override {
        // Indices follow the enumeration at the time of this call, so a board plugged in between
        // count and open can shift them.
        const auto paths = boardPaths();
        if (index < 0 || static_cast<std::size_t>(index) >= paths.size()) return nullptr;
        // A device comes back even when opening fails; callers must check isOpen.
        return std::make_unique<WinusbDevice>(paths[static_cast<std::size_t>(index)]);
    }
};

} // namespace

std::unique_ptr<Bus> makeWinusbBus() {
    return std::make_unique<WinusbBus>();
}

std::unique_ptr<Bus> makeBus() {
    return makeBusFromEnvironment(makeWinusbBus);
}

} // namespace korvane::usb
