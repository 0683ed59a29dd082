// Laser: mode byte and standby pulse, signals and enables, guide light, the second laser family and
// the serial interface of the source.
#include "korvane/board/dax_usb_control.h"
#include "korvane/board/saturate.h"
#include "korvane/usb/bytes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

std::uint8_t modeByte(const std::int32_t f[6]) {
    return static_cast<std::uint8_t>(f[0] | (f[1] << 1) | (f[2] << 2) | (f[3] << 4) | (f[4] << 6) |
                                     (f[5] << 7));
}

/// Types 0 and 3 run their standby at fixed values, whatever the caller passes.
bool forcedStandby(int type) {
    return type == 0 || type == 3;
}

/// Standby period in 48 MHz counts of a frequency in kHz.
float standbyPeriod(float frequency) {
    return 48000.0f / frequency;
}

/// A standby frequency the pulse generator can divide by, and a pulse it can make: both finite and above 0,
/// and a period of at least one count (a shorter one would reach the board as 0, no frequency at all).
bool usableStandby(int type, float frequency, float duty) {
    return forcedStandby(type) || (std::isfinite(frequency) && frequency > 0.0f &&
                                   standbyPeriod(frequency) >= 1.0f && std::isfinite(duty) && duty > 0.0f);
}

} // namespace

int CDax_USBControl::SetLaserMode(int type, int standbyEnable, float frequency, float duty) {
    if (!usableStandby(type, frequency, duty)) return -1;
    m_nLaserType = type;
    static constexpr std::int32_t fields[5][6] = {
        {0, 0, 1, 1, 0, 0}, {1, 0, 0, 2, 1, 0}, {0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 0}, {0, 0, 2, 1, 0, 0},
    };
    if (type >= 0 && type <= 4) {
        std::copy(fields[type], fields[type] + 6, m_nLaserModeBits);
        if (type == 2) m_nLaserModeBits[3] = m_bIPG_DibMode ? 1 : 0;
    }
    const std::uint8_t mode = modeByte(m_nLaserModeBits);
    if (!SendOperation(16, {mode, mode})) return -1;
    return SendStandby(type, standbyEnable, frequency, duty) ? 1 : -1;
}

bool CDax_USBControl::SendStandby(int type, int standbyEnable, float frequency, float duty) {
    if (forcedStandby(type)) {
        standbyEnable = 0;
        frequency = 20.0f;
        duty = 10.0f;
    }
    const auto period = korvane::truncSat<std::uint32_t>(standbyPeriod(frequency));
    // A duty above 100 % would give a pulse longer than its period: it is held at the period.
    const auto width = std::min(korvane::truncSat<std::uint32_t>(10.0f * duty * 48.0f / frequency), period);
    std::uint8_t w[4], p[4];
    korvane::bytes::putLe32(w, width);
    korvane::bytes::putLe32(p, period);
    const auto e = static_cast<std::uint8_t>(standbyEnable);
    return SendOperation(17, {w[0], w[1], w[2], w[3]}) && SendOperation(18, {p[0], p[1], p[2], p[3]}) &&
           SendOperation(19, {1, 1}) && SendOperation(19, {0, 0}) && SendOperation(20, {e, e});
}

int CDax_USBControl::SetLaserModeEx(int type, int standbyEnable, float frequency, float duty, int field4,
                                    int field2) {
    if (!usableStandby(type, frequency, duty)) return -1;
    m_nLaserType = type;
    auto *f = m_nLaserModeBits;
    switch (type) {
    case 0:
    case 4:
        f[0] = 0, f[1] = 0, f[2] = field2, f[3] = 1, f[5] = 0;
        break;
    case 1:
        f[0] = 1, f[1] = 0, f[2] = 0, f[3] = 2, f[5] = 0;
        break;
    case 2:
        f[0] = 0, f[1] = 0, f[2] = 0, f[3] = m_bIPG_DibMode ? 1 : 0, f[5] = 0;
        break;
    case 3:
        f[0] = 0, f[1] = 1, f[2] = 0, f[3] = 1, f[5] = 0;
        break;
    default:
        break;
    }
    f[4] = field4;
    const std::uint8_t mode = modeByte(f);
    const std::uint8_t select = f[2] == 2 ? 64 : 0;
    if (!SendOperation(16, {mode, mode}) || !SendOperation(50, {select, select})) return -1;
    return SendStandby(type, standbyEnable, frequency, duty) ? 1 : -1;
}

bool CDax_USBControl::SetIPG_DibMode(int flag) {
    if (flag < 0) return false;
    m_bIPG_DibMode = flag != 0 ? 1 : 0;
    return true;
}

bool CDax_USBControl::SetFiberLaserEn(int enable) {
    return SendOperation(static_cast<std::uint8_t>(enable & 0xFF) ? 12 : 13, {});
}

bool CDax_USBControl::LaserSignalOn() {
    SetFiberLaserEn(1);
    return SendOperation(6, {});
}

bool CDax_USBControl::LaserSignalOff() {
    SetFiberLaserEn(0);
    return SendOperation(7, {}, 4);
}

int CDax_USBControl::LaserSignalOffset(int offset) {
    std::uint32_t enable = 1;
    if (offset <= 0) {
        enable = 0;
        offset = 1;
    } else if (offset >= 1024) {
        offset = 1023;
    }
    std::uint8_t v[4];
    korvane::bytes::putLe32(v, static_cast<std::uint32_t>(offset) + enable * 65536);
    return SendOperation(22, {v[0], v[1], v[2], v[3]}) ? 1 : -1;
}

void CDax_USBControl::DisableLaserGalvoErr(std::uint8_t setting) {
    m_bGalvoErrSetting = setting;
    const auto b = static_cast<std::uint8_t>(setting << 2);
    SendOperation(36, {b, b});
}

bool CDax_USBControl::OpenGuideLight() {
    const auto b = static_cast<std::uint8_t>((m_bGalvoErrSetting << 2) | 1);
    return SendOperation(36, {b, b});
}

bool CDax_USBControl::CloseGuideLight() {
    const auto b = static_cast<std::uint8_t>(m_bGalvoErrSetting << 2);
    return SendOperation(36, {b, b});
}

std::uint8_t CDax_USBControl::GetLaserGalvoErrSetting() const {
    return m_bGalvoErrSetting;
}

bool CDax_USBControl::SendPym2Flags() {
    const std::uint32_t word = (m_bPym2CloseLaser ? 0u : 0x0202u) + (m_bPym2Is2D ? 0x0404u : 0u);
    return SendOperation(37, {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)});
}

bool CDax_USBControl::Pym2CloseLaser(std::uint8_t flag) {
    m_bPym2CloseLaser = flag != 0;
    return SendPym2Flags();
}

bool CDax_USBControl::Pym2Is2D(std::uint8_t flag) {
    m_bPym2Is2D = flag != 0;
    return SendPym2Flags();
}

// The serial-interface exports report only a refused lock: the source does not acknowledge.
bool CDax_USBControl::SPI_SimmerCurrent(double percent) {
    // The source's field is full at 100 %: more, or less than none, would not fit it.
    if (!(percent >= 0 && percent <= 100)) return false;
    DeviceGuard guard(*this);
    if (!guard) return false;
    const auto v = static_cast<std::uint32_t>(korvane::truncSat<std::int32_t>(percent * 1023 / 100)) << 2;
    const auto lo = static_cast<std::uint8_t>(v), hi = static_cast<std::uint8_t>(v >> 8);
    SendOperationLocked(49, {lo, lo, hi, hi});
    return true;
}

bool CDax_USBControl::SPI_ModeSelect(int mode) {
    DeviceGuard guard(*this);
    if (!guard) return false;
    // The low byte of mode + 2, formed in unsigned arithmetic: the sum may leave the ints.
    const auto first = static_cast<std::uint8_t>(static_cast<unsigned>(mode) + 2u),
               second = static_cast<std::uint8_t>(mode);
    SendOperationLocked(50, {first, first});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SendOperationLocked(50, {second, second});
    return true;
}

bool CDax_USBControl::SPI_WaveForm(int wave) {
    DeviceGuard guard(*this);
    if (!guard) return false;
    const auto w = static_cast<std::uint8_t>(wave);
    SendOperationLocked(51, {w, w});
    return true;
}
