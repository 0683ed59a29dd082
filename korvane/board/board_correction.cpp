// The board's own correction: switched by operation 25, read back by request `kCorrectionValues`
// and closed by two operation-26 packets, all under one hold of the device lock.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"
#include "korvane/usb/bytes.h"
#include "korvane/usb/requests.h"

using korvane::board::withControl;
using korvane::usb::Direction;
using C = CDax_USBControl;
namespace req = korvane::usb::req;

bool CDax_USBControl::EnableCorrect(int enable) {
    DeviceGuard guard(*this);
    if (!guard) return false;
    const auto e = static_cast<std::uint8_t>(enable); // only the low byte counts
    std::uint8_t packet[8] = {0, 25, e, e};
    return ControlTransfer(Direction::Out, req::kCommand, packet, sizeof packet);
}

int CDax_USBControl::GetCorrectionData(std::int16_t *x, std::int16_t *y, std::int16_t *z) {
    if (!x || !y || !z) return -1;
    DeviceGuard guard(*this);
    if (!guard) return -1;
    std::uint8_t buf[8] = {};
    const bool read = ControlTransfer(Direction::In, req::kCorrectionValues, buf, 6);
    // Written also after a failed read: the host gets whatever arrived (zeros when nothing did).
    *x = static_cast<std::int16_t>(korvane::bytes::getBe16(buf));
    *y = static_cast<std::int16_t>(korvane::bytes::getBe16(buf + 2));
    *z = static_cast<std::int16_t>(korvane::bytes::getBe16(buf + 4));
    if (!read) return -1;
    // The packet reuses the reply buffer: bytes 4 and 5 still hold the last value read.
    buf[0] = 0;
    buf[1] = 26;
    buf[2] = buf[3] = 1;
    buf[6] = buf[7] = 0;
    if (!ControlTransfer(Direction::Out, req::kCommand, buf, sizeof buf)) return -2;
    buf[2] = buf[3] = 0;
    return ControlTransfer(Direction::Out, req::kCommand, buf, sizeof buf) ? 1 : -3;
}

extern "C" {

KORVANE_API bool EnableCorrect(int enable) {
    return withControl(false, [&](C &c) { return c.EnableCorrect(enable); });
}

KORVANE_API int GetCorrectionData(int16_t *x, int16_t *y, int16_t *z) {
    return withControl(-1, [&](C &c) { return c.GetCorrectionData(x, y, z); });
}

} // extern "C"

namespace korvane::board {

void addBoardCorrectionExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(617, EnableCorrect),
                                KORVANE_EXPORT_ROW(618, GetCorrectionData),
                            });
}

} // namespace korvane::board
