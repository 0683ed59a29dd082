// Reader of the scanner Z-data file: little-endian header, then the Z table of each scanner type.
#include "korvane/correction/scanner_z_file.h"
#include "korvane/correction/regular_file.h"
#include "korvane/usb/bytes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace korvane::correction {

namespace {

class LittleEndianReader {
public:
    explicit LittleEndianReader(const std::string &bytes) : m_bytes(bytes) {}

    bool int32(std::int32_t &v) {
        if (left() < 4) return false;
        v = static_cast<std::int32_t>(korvane::bytes::getLe32(at()));
        m_at += 4;
        return true;
    }

    bool float64(double &v) {
        if (left() < 8) return false;
        v = std::bit_cast<double>(korvane::bytes::getLe64(at()));
        m_at += 8;
        return true;
    }

    std::size_t left() const { return m_bytes.size() - m_at; }
    void skip(std::size_t n) { m_at += std::min(n, left()); }

private:
    const std::uint8_t *at() const { return reinterpret_cast<const std::uint8_t *>(m_bytes.data()) + m_at; }
    const std::string &m_bytes;
    std::size_t m_at = 0;
};

/// An entry whose Z scale is a number: finite, and neither the squared field size nor Z times the
/// widest galvo range overflows.
bool usableEntry(const tagZData &e) {
    return std::isfinite(e.fieldSize * e.fieldSize) && std::isfinite(e.z * 1048040.0);
}

} // namespace

std::optional<ScannerZTable> readScannerZFile(const char *path, int scannerType) {
    const auto bytes = readRegularFile(path, kScannerZFileLimit);
    if (!bytes) return std::nullopt;

    ScannerZTable result;
    LittleEndianReader r(*bytes);
    std::int32_t unused = 0;
    if (!r.int32(unused) || !r.float64(result.headerBase)) return result;
    while (r.left() > 0) {
        std::int32_t type = 0, count = 0;
        if (!r.int32(type) || !r.int32(count) || count < 0) break;
        const auto whole = std::min<std::size_t>(static_cast<std::size_t>(count), r.left() / 16);
        if (type == scannerType) {
            result.found = true;
            result.entries.clear();
            for (std::size_t i = 0; i < whole; ++i) {
                tagZData e;
                r.float64(e.fieldSize);
                r.float64(e.z);
                // Such an entry would spoil every later Z word: the whole file is refused.
                if (!usableEntry(e)) return std::nullopt;
                result.entries.push_back(e);
            }
        } else {
            r.skip(whole * 16);
        }
        if (whole < static_cast<std::size_t>(count)) break;
    }
    return result;
}

} // namespace korvane::correction
