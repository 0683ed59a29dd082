// Capture: one text line per transfer appended to a file (format in korvane/README.md).
#include "korvane/usb/bytes.h"
#include "korvane/usb/env.h"
#include "korvane/usb/usb.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::usb {

namespace {

// Standard reflected CRC-32: polynomial 0xEDB88320, initial value and final XOR both all ones, one
// table lookup per byte.
std::uint32_t crc32(const std::uint8_t *data, std::size_t length) {
    // The table is built once, on the first call; a function-local static makes that
    // initialisation thread-safe.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendHex(std::string &out, const std::uint8_t *data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
}

// Written big-endian so the hex text reads most significant digit first, e.g. 0x0A0B0C0D becomes
// "0a0b0c0d".
void appendWord(std::string &out, std::uint32_t w) {
    std::uint8_t b[4];
    bytes::putBe32(b, w);
    appendHex(out, b, 4);
}

/// The capture file, shared by every device of the process.
class Sink {
public:
    // Opened in append mode so successive runs add to the same file; if the open fails, every line
    // is silently dropped.
    explicit Sink(const char *path) : m_file(std::fopen(path, "ab")) {}
    ~Sink() {
        if (m_file) std::fclose(m_file);
    }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    void line(const std::string &text) {
        // The lock keeps lines from devices used on different threads whole and unmixed.
        std::lock_guard lock(m_mutex);
        if (!m_file) return;
        std::fputs(text.c_str(), m_file);
        std::fputc('\n', m_file);
        // Flushing after each line keeps the file complete up to the last transfer even if the
        // process ends abruptly.
        std::fflush(m_file);
    }

private:
    std::mutex m_mutex;
    std::FILE *m_file;
};

class CaptureEndpoint final : public Endpoint {
public:
    CaptureEndpoint(Endpoint *inner, std::shared_ptr<Sink> sink, std::size_t maxWords)
        : m_inner(inner), m_sink(std::move(sink)), m_maxWords(maxWords) {}
    void setTimeout(unsigned milliseconds) override { m_inner->setTimeout(milliseconds); }
    void setTransferSize(std::size_t bytes) override { m_inner->setTransferSize(bytes); }
    // The transfer runs first and is logged afterwards, so the line records the real outcome and
    // byte count.
    bool bulkOut(const std::uint8_t *data, std::size_t length, std::size_t &moved) override {
        const bool ok = m_inner->bulkOut(data, length, moved);
        std::string s = "BULK OUT len=" + std::to_string(length) + " moved=" + std::to_string(moved) +
                        (ok ? " ok" : " fail") + " crc32=";
        // The checksum covers only the bytes that reached the device; with moved=10, words is 2,
        // and the two trailing bytes count in the CRC but are not listed.
        appendWord(s, crc32(data, moved));
        const std::size_t words = moved / 4;
        s += " words=" + std::to_string(words);
        std::size_t last = words;
        // Trailing all-zero words are trimmed before listing, so padding at the end of a buffer
        // does not fill the line.
        while (last > 0 && bytes::getStreamWord(data + 4 * (last - 1)) == 0)
            --last;
        for (std::size_t i = 0; i < last && i < m_maxWords; ++i) {
            s += ' ';
            // Words are decoded in the stream byte order, so the bytes 01 02 03 04 are listed as
            // 02010403.
            appendWord(s, bytes::getStreamWord(data + 4 * i));
        }
        // The ellipsis shows that nonzero words beyond the m_maxWords limit were left out.
        if (last > m_maxWords) s += " ...";
        m_sink->line(s);
        return ok;
    }

private:
    Endpoint *m_inner;
    std::shared_ptr<Sink> m_sink;
    std::size_t m_maxWords;
};

class CaptureControl final : public ControlEndpoint {
public:
    CaptureControl(ControlEndpoint *inner, std::shared_ptr<Sink> sink)
        : m_inner(inner), m_sink(std::move(sink)) {}
    bool vendorRequest(Direction dir, std::uint8_t request, std::uint8_t *data, std::size_t length) override {
        const bool ok = m_inner->vendorRequest(dir, request, data, length);
        std::string s = dir == Direction::Out ? "CTRL OUT 0x" : "CTRL IN 0x";
        appendHex(s, &request, 1);
        s += " len=" + std::to_string(length) + (ok ? " ok " : " fail ");
        // A failed IN request may not have filled the buffer, so its data is left out; OUT data is
        // always logged.
        if (dir == Direction::Out || ok) appendHex(s, data, length);
        m_sink->line(s);
        return ok;
    }

private:
    ControlEndpoint *m_inner;
    std::shared_ptr<Sink> m_sink;
};

class CaptureDevice final : public Device {
public:
    CaptureDevice(std::unique_ptr<Device> inner, const std::shared_ptr<Sink> &sink, std::size_t maxWords)
        : m_inner(std::move(inner)) {
        if (m_inner->control()) m_control = std::make_unique<CaptureControl>(m_inner->control(), sink);
        // Entries 1 to 8 are wrapped, and a null keeps its slot so entry numbers match the inner
        // device; entries above 8 cannot be reached through the capture.
        for (int entry = 1; entry <= 8; ++entry) {
            Endpoint *e = m_inner->endpoint(entry);
            m_endpoints.push_back(e ? std::make_unique<CaptureEndpoint>(e, sink, maxWords) : nullptr);
        }
    }
    bool isOpen() const override { return m_inner->isOpen(); }
    Endpoint *endpoint(int entry) override { return endpointAt(m_endpoints, entry); }
    ControlEndpoint *control() override { return m_control.get(); }

private:
    std::unique_ptr<Device> m_inner;
    std::unique_ptr<CaptureControl> m_control;
    std::vector<std::unique_ptr<CaptureEndpoint>> m_endpoints;
};

class CaptureBus final : public Bus {
public:
    CaptureBus(std::unique_ptr<Bus> inner, const char *path)
        : m_inner(std::move(inner)), m_sink(std::make_shared<Sink>(path)),
          m_maxWords(static_cast<std::size_t>(env::number("KORVANE64_CAPTURE_WORDS", 64))) {}
    int count() override { return m_inner->count(); }
    std::unique_ptr<Device> open(int index) override {
        auto dev = m_inner->open(index);
        if (!dev) return nullptr;
        return std::make_unique<CaptureDevice>(std::move(dev), m_sink, m_maxWords);
    }

private:
    std::unique_ptr<Bus> m_inner;
    std::shared_ptr<Sink> m_sink;
    std::size_t m_maxWords;
};

} // namespace

std::unique_ptr<Bus> wrapWithCapture(std::unique_ptr<Bus> inner, const char *path) {
    return std::make_unique<CaptureBus>(std::move(inner), path);
}

} // namespace korvane::usb
