// Real boards through libusb: devices filtered by a VID:PID list.
#include "korvane/usb/env.h"
#include "korvane/usb/usb.h"

#include <libusb.h>

#include <utility>
#include <vector>

namespace korvane::usb {

namespace {

// Used when KORVANE64_USB_IDS is unset or empty.
constexpr const char *kDefaultIds = "04b4:1004";
constexpr unsigned kControlTimeoutMs = 2000;

struct Id {
    std::uint16_t vendor, product;
};

// Entries are comma-separated VID:PID pairs in hex without a prefix; an entry without exactly one
// colon or with an unparsable half is skipped, and the default gives vendor 0x04B4, product
// 0x1004.
std::vector<Id> idsFromEnvironment() {
    std::vector<Id> ids;
    const auto text = env::text("KORVANE64_USB_IDS").value_or(kDefaultIds);
    for (const auto &entry : env::split(text, ',')) {
        const auto parts = env::split(entry, ':');
        if (parts.size() != 2) continue;
        const auto v = env::parseNumber("0x" + parts[0]);
        const auto p = env::parseNumber("0x" + parts[1]);
        if (v && p) ids.push_back({static_cast<std::uint16_t>(*v), static_cast<std::uint16_t>(*p)});
    }
    return ids;
}

/// One libusb context, shared by the bus and the devices it opened.
struct Context {
    libusb_context *ctx = nullptr;
    Context() { libusb_init(&ctx); }
    ~Context() {
        if (ctx) libusb_exit(ctx);
    }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
};

class LibusbEndpoint final : public Endpoint {
public:
    LibusbEndpoint(libusb_device_handle *h, std::uint8_t address) : m_handle(h), m_address(address) {}
    void setTimeout(unsigned milliseconds) override { m_timeout = milliseconds; }
    // Zero restores the 64 KiB default chunk size.
    void setTransferSize(std::size_t bytes) override { m_transferSize = bytes ? bytes : 0x10000; }
    bool bulkOut(const std::uint8_t *data, std::size_t length, std::size_t &moved) override {
        moved = 0;
        // Refuses IN endpoints (direction bit set in the address), leaving moved at 0.
        if (m_address & LIBUSB_ENDPOINT_IN) return false;
        while (moved < length) {
            // Large buffers go out in chunks of at most m_transferSize; with the default, 0x18000
            // bytes are sent as 0x10000 and then 0x8000.
            const std::size_t chunk = std::min(length - moved, m_transferSize);
            int transferred = 0;
            const int rc =
                libusb_bulk_transfer(m_handle, m_address, const_cast<unsigned char *>(data + moved),
                                     static_cast<int>(chunk), &transferred, m_timeout);
            moved += static_cast<std::size_t>(transferred);
            // moved also counts the bytes of a failed or short chunk, and a short chunk ends the
            // loop as a failure.
            if (rc != 0 || static_cast<std::size_t>(transferred) != chunk) return false;
        }
        return true;
    }

private:
    libusb_device_handle *m_handle;
    std::uint8_t m_address;
    unsigned m_timeout = 2000;
    std::size_t m_transferSize = 0x10000;
};

class LibusbControl final : public ControlEndpoint {
public:
    explicit LibusbControl(libusb_device_handle *h) : m_handle(h) {}
    bool vendorRequest(Direction dir, std::uint8_t request, std::uint8_t *data, std::size_t length) override {
        // Vendor type with the device as recipient, and the IN bit only for board-to-host
        // requests.
        const auto type = static_cast<std::uint8_t>(
            unsigned{LIBUSB_REQUEST_TYPE_VENDOR} | unsigned{LIBUSB_RECIPIENT_DEVICE} |
            (dir == Direction::In ? unsigned{LIBUSB_ENDPOINT_IN} : 0u));
        const int rc = libusb_control_transfer(m_handle, type, request, 0, 0, data,
                                               static_cast<std::uint16_t>(length), kControlTimeoutMs);
        // Succeeds only when the whole requested length was transferred; a short reply is a
        // failure.
        return rc >= 0 && static_cast<std::size_t>(rc) == length;
    }

private:
    libusb_device_handle *m_handle;
};

class LibusbDevice final : public Device {
public:
    LibusbDevice(std::shared_ptr<Context> context, libusb_device *dev) : m_context(std::move(context)) {
        // When open or claim fails, the handle stays null, isOpen reports false, and there is no
        // control or bulk endpoint.
        if (libusb_open(dev, &m_handle) != 0) {
            m_handle = nullptr;
            return;
        }
        if (libusb_claim_interface(m_handle, 0) != 0) {
            libusb_close(m_handle);
            m_handle = nullptr;
            return;
        }
        m_claimed = true;
        m_control = std::make_unique<LibusbControl>(m_handle);
        libusb_config_descriptor *config = nullptr;
        if (libusb_get_active_config_descriptor(dev, &config) == 0 && config) {
            // Bulk entries follow the descriptor order of interface 0, first alternate setting, so
            // entry 1 is its first endpoint; without a config descriptor the list stays empty.
            if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
                const auto &alt = config->interface[0].altsetting[0];
                for (int i = 0; i < alt.bNumEndpoints; ++i)
                    m_endpoints.push_back(
                        std::make_unique<LibusbEndpoint>(m_handle, alt.endpoint[i].bEndpointAddress));
            }
            libusb_free_config_descriptor(config);
        }
    }
    ~LibusbDevice() override {
        // Endpoints and control hold the raw handle, so they are destroyed before it is released
        // and closed.
        m_endpoints.clear();
        m_control.reset();
        if (m_handle) {
            if (m_claimed) libusb_release_interface(m_handle, 0);
            libusb_close(m_handle);
        }
    }
    LibusbDevice(const LibusbDevice &) = delete;
    LibusbDevice &operator=(const LibusbDevice &) = delete;

    bool isOpen() const override { return m_handle != nullptr; }
    Endpoint *endpoint(int entry) override { return endpointAt(m_endpoints, entry); }
    ControlEndpoint *control() override { return m_control.get(); }

private:
    // Keeps the libusb context alive while this device exists, even after the bus that opened it
    // is gone.
    std::shared_ptr<Context> m_context;
    libusb_device_handle *m_handle = nullptr;
    bool m_claimed = false;
    std::unique_ptr<LibusbControl> m_control;
    std::vector<std::unique_ptr<LibusbEndpoint>> m_endpoints;
};

class LibusbBus final : public Bus {
public:
    LibusbBus() : m_context(std::make_shared<Context>()), m_ids(idsFromEnvironment()) {}

    int count() override {
        int n = 0;
        // The callback returns false to keep enumerating, so every board matching m_ids is
        // counted.
        forEachBoard([&](libusb_device *) {
            ++n;
            return false;
        });
        return n;
    }

    std::unique_ptr<Device> open(int index) override {
        std::unique_ptr<Device> out;
        int i = 0;
        forEachBoard([&](libusb_device *dev) {
            // index counts only matching boards, in the order of a fresh enumeration on each call,
            // so it agrees with count() only while the set of boards stays the same.
            if (i++ != index) return false;
            out = std::make_unique<LibusbDevice>(m_context, dev);
            return true;
        });
        return out;
    }

private:
    template <typename F> void forEachBoard(F &&f) {
        if (!m_context->ctx) return;
        libusb_device **list = nullptr;
        const auto n = libusb_get_device_list(m_context->ctx, &list);
        // A negative count from libusb_get_device_list signals an error and skips the loop.
        for (ssize_t k = 0; k < n && list; ++k) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(list[k], &desc) != 0) continue;
            bool match = false;
            for (const auto &id : m_ids)
                match = match || (id.vendor == desc.idVendor && id.product == desc.idProduct);
            if (match && f(list[k])) break;
        }
        // Unreferencing the listed devices leaves an opened one usable, since libusb_open holds
        // its own reference.
        if (list) libusb_free_device_list(list, 1);
    }

    std::shared_ptr<Context> m_context;
    std::vector<Id> m_ids;
};

} // namespace

std::unique_ptr<Bus> makeLibusbBus() {
    return std::make_unique<LibusbBus>();
}

std::unique_ptr<Bus> makeBus() {
    // libusb supplies the real-board bus for the environment-based choice.
    return makeBusFromEnvironment(makeLibusbBus);
}

} // namespace korvane::usb
