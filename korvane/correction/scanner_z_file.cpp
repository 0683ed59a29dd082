// Reader of the scanner Z-data file: little-endian header, then the Z table of each scanner type.
#include "korvane/correction/scanner_z_file.h"
#include "korvane/usb/bytes.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace korvane::correction {

namespace {

class LittleEndianReader {
public:
    explicit LittleEndianReader(std::ifstream &in) : m_in(in) {}

    bool int32(std::int32_t &v) {
        std::uint8_t b[4];
        if (!bytes(b, 4)) return false;
        v = static_cast<std::int32_t>(korvane::bytes::getLe32(b));
        return true;
    }

    bool float64(double &v) {
        std::uint8_t b[8];
        if (!bytes(b, 8)) return false;
        v = std::bit_cast<double>(korvane::bytes::getLe64(b));
        return true;
    }

private:
    bool bytes(std::uint8_t *out, std::streamsize n) {
        m_in.read(reinterpret_cast<char *>(out), n);
        return m_in.gcount() == n;
    }
    std::ifstream &m_in;
};

} // namespace

std::optional<ScannerZTable> readScannerZFile(const char *path, int scannerType) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::int64_t length = in.tellg();
    in.seekg(0, std::ios::beg);

    ScannerZTable result;
    LittleEndianReader r(in);
    std::int32_t unused = 0;
    if (!r.int32(unused) || !r.float64(result.headerBase)) return result;
    while (in && static_cast<std::int64_t>(in.tellg()) < length) {
        std::int32_t type = 0, count = 0;
        if (!r.int32(type) || !r.int32(count) || count < 0) break;
        const std::int64_t left = length - static_cast<std::int64_t>(in.tellg());
        const std::int64_t whole = std::min<std::int64_t>(count, left / 16);
        if (type == scannerType) {
            result.found = true;
            result.entries.clear();
            for (std::int64_t i = 0; i < whole; ++i) {
                tagZData e;
                if (!r.float64(e.fieldSize) || !r.float64(e.z)) return result;
                result.entries.push_back(e);
            }
        } else {
            in.seekg(whole * 16, std::ios::cur);
        }
        if (whole < count) break;
    }
    return result;
}

} // namespace korvane::correction
