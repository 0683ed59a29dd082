// USB access layer of Korvane64: one bus of boards, devices with endpoint lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvane::usb {

/// Vendor-request direction on the control endpoint.
enum class Direction { Out, In };

/// Bulk endpoint of a device's endpoint list.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual void setTimeout(unsigned milliseconds) = 0;
    virtual void setTransferSize(std::size_t bytes) = 0;
    /// Synchronous bulk OUT; `moved` receives the bytes that reached the device.
    virtual bool bulkOut(const std::uint8_t *data, std::size_t length, std::size_t &moved) = 0;
};

/// Control endpoint: vendor requests with value 0 and index 0, device as target.
class ControlEndpoint {
public:
    virtual ~ControlEndpoint() = default;
    virtual bool vendorRequest(Direction dir, std::uint8_t request, std::uint8_t *data,
                               std::size_t length) = 0;
};

/// One opened board. Entry 0 of the endpoint list is the control endpoint, then the interface's endpoints.
class Device {
public:
    virtual ~Device() = default;
    virtual bool isOpen() const = 0;
    /// Endpoint at `entry` of the list (entry >= 1), or null when the device has none there.
    virtual Endpoint *endpoint(int entry) = 0;
    virtual ControlEndpoint *control() = 0;
};

/// The boards on the device interface.
class Bus {
public:
    virtual ~Bus() = default;
    virtual int count() = 0;
    /// Opens board `index`; null when the index is out of range or the device cannot be reached at all.
    virtual std::unique_ptr<Device> open(int index) = 0;
};

/// Entry `entry` (counted from 1) of a device's list of owned endpoints, or null.
template <typename List> Endpoint *endpointAt(const List &list, int entry) {
    if (entry < 1 || static_cast<std::size_t>(entry) > list.size()) return nullptr;
    return list[static_cast<std::size_t>(entry) - 1].get();
}

/// The bus chosen by the environment (KORVANE64_USB: "virtual" or "libusb"), wrapped by the
/// capture when KORVANE64_CAPTURE names a file.
std::unique_ptr<Bus> makeBus();
/// makeBus's choice, with `real` making the platform's bus of real boards.
std::unique_ptr<Bus> makeBusFromEnvironment(std::unique_ptr<Bus> (*real)());

/// Backends.
std::unique_ptr<Bus> makeLibusbBus();
std::unique_ptr<Bus> makeWinusbBus();
std::unique_ptr<Bus> makeVirtualBus();
std::unique_ptr<Bus> wrapWithCapture(std::unique_ptr<Bus> inner, const char *path);

} // namespace korvane::usb
