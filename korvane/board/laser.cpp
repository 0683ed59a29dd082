// Laser mode and standby pulse, and the galvo-error setting (both sent by the full open).
#include "korvane/board/dax_usb_control.h"
#include "korvane/usb/bytes.h"

namespace {

std::uint8_t modeByte(const std::int32_t f[6])
{
    return static_cast<std::uint8_t>(f[0] | (f[1] << 1) | (f[2] << 2) | (f[3] << 4) | (f[4] << 6) | (f[5] << 7));
}

} // namespace

int CDax_USBControl::SetLaserMode(int type, int standbyEnable, float frequency, float duty)
{
    m_nLaserType = type;
    static constexpr std::int32_t fields[5][6] = {
        {0, 0, 1, 1, 0, 0}, {1, 0, 0, 2, 1, 0}, {0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 0}, {0, 0, 2, 1, 0, 0},
    };
    if (type >= 0 && type <= 4) {
        std::copy(fields[type], fields[type] + 6, m_nLaserModeBits);
        if (type == 2)
            m_nLaserModeBits[3] = m_bIPG_DibMode ? 1 : 0;
    }
    const std::uint8_t mode = modeByte(m_nLaserModeBits);
    if (!SendOperation(16, {mode, mode}))
        return -1;
    if (type == 0 || type == 3) {
        standbyEnable = 0;
        frequency = 20.0f;
        duty = 10.0f;
    }
    const auto width = static_cast<std::uint32_t>(10.0f * duty * 48.0f / frequency);
    const auto period = static_cast<std::uint32_t>(48000.0f / frequency);
    std::uint8_t w[4], p[4];
    korvane::bytes::putLe32(w, width);
    korvane::bytes::putLe32(p, period);
    const auto e = static_cast<std::uint8_t>(standbyEnable);
    const bool ok = SendOperation(17, {w[0], w[1], w[2], w[3]}) && SendOperation(18, {p[0], p[1], p[2], p[3]}) &&
                    SendOperation(19, {1, 1}) && SendOperation(19, {0, 0}) && SendOperation(20, {e, e});
    return ok ? 1 : -1;
}

void CDax_USBControl::DisableLaserGalvoErr(std::uint8_t setting)
{
    m_bGalvoErrSetting = setting;
    const auto b = static_cast<std::uint8_t>(setting << 2);
    SendOperation(36, {b, b});
}
