// The virtual board behind the Bus/Device interface.
#include "korvane/usb/env.h"
#include "korvane/usb/virtual_board.h"

namespace korvane::usb {

namespace {

// Forwards bulk OUT transfers to the shared board with this endpoint's timeout, 2000 ms until
// setTimeout changes it.
class VirtualEndpoint final : public Endpoint {
public:
    VirtualEndpoint(std::shared_ptr<VirtualBoard> board, bool out) : m_board(std::move(board)), m_out(out) {}
    void setTimeout(unsigned milliseconds) override { m_timeout = milliseconds; }
    // The board takes any transfer size, so this setting is ignored.
    void setTransferSize(std::size_t) override {}
    // Only an OUT endpoint reaches the board; the IN endpoints fail every transfer with nothing
    // moved, without logging and without a throw.
    bool bulkOut(const std::uint8_t *data, std::size_t length, std::size_t &moved) override {
        moved = 0;
        return m_out && m_board->bulkOut(data, length, moved, m_timeout);
    }

private:
    std::shared_ptr<VirtualBoard> m_board;
    bool m_out;
    unsigned m_timeout = 2000;
};

class VirtualControl final : public ControlEndpoint {
public:
    explicit VirtualControl(std::shared_ptr<VirtualBoard> board) : m_board(std::move(board)) {}
    bool vendorRequest(Direction dir, std::uint8_t request, std::uint8_t *data, std::size_t length) override {
        return m_board->vendorRequest(dir, request, data, length);
    }

private:
    std::shared_ptr<VirtualBoard> m_board;
};

class VirtualDevice final : public Device {
public:
    // A board configured with openFails gives a device that is not open, so endpoint and control
    // return null; with noEndpoints the list stays empty.
    explicit VirtualDevice(std::shared_ptr<VirtualBoard> board)
        : m_open(!board->config().openFails), m_control(board) {
        if (!board->config().noEndpoints) {
            // Endpoint list: 1 bulk OUT, 2 interrupt IN (unused), 3 bulk IN.
            m_endpoints.push_back(std::make_unique<VirtualEndpoint>(board, true));
            m_endpoints.push_back(std::make_unique<VirtualEndpoint>(board, false));
            m_endpoints.push_back(std::make_unique<VirtualEndpoint>(board, false));
        }
    }
    bool isOpen() const override { return m_open; }
    Endpoint *endpoint(int entry) override { return m_open ? endpointAt(m_endpoints, entry) : nullptr; }
    ControlEndpoint *control() override { return m_open ? &m_control : nullptr; }

private:
    bool m_open;
    VirtualControl m_control;
    std::vector<std::unique_ptr<VirtualEndpoint>> m_endpoints;
};

class VirtualBus final : public Bus {
public:
    // count and open read the board list anew each time, so indices skip vanished boards and shift
    // when one vanishes, while a device already open keeps its board.
    int count() override { return static_cast<int>(present().size()); }
    std::unique_ptr<Device> open(int index) override {
        const auto boards = present();
        if (index < 0 || static_cast<std::size_t>(index) >= boards.size()) return nullptr;
        return std::make_unique<VirtualDevice>(boards[static_cast<std::size_t>(index)]);
    }

private:
    // A board that has vanished is no longer on the bus.
    static std::vector<std::shared_ptr<VirtualBoard>> present() {
        std::vector<std::shared_ptr<VirtualBoard>> out;
        for (auto &b : virtualBoards()) {
            if (!b->vanished()) out.push_back(b);
        }
        return out;
    }
};

} // namespace

std::unique_ptr<Bus> makeVirtualBus() {
    return std::make_unique<VirtualBus>();
}

std::unique_ptr<Bus> makeBusFromEnvironment(std::unique_ptr<Bus> (*real)()) {
    const auto kind = env::text("KORVANE64_USB").value_or("");
    // Anything but "virtual", including no setting, uses the real bus; when KORVANE64_CAPTURE is
    // set, either bus is wrapped for capture.
    auto bus = kind == "virtual" ? makeVirtualBus() : real();
    if (const auto path = env::text("KORVANE64_CAPTURE"))
        bus = wrapWithCapture(std::move(bus), path->c_str());
    return bus;
}

} // namespace korvane::usb
