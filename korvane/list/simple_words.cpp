// List words without a position: delays, the PA/MO delay, input waits and outputs, and their settings.
#include "korvane/board/dax_usb_control.h"
#include "korvane/list/list_math.h"

#include <cmath>

using korvane::list::truncSat64;

using korvane::list::kMaxDelayPerWord;

namespace {

constexpr std::uint32_t kDelayWord = 0x38000000;

} // namespace

// Delay words for `microseconds`, no time charged.
static bool writeDelayWords(CDax_USBControl &c, std::int64_t microseconds) {
    while (microseconds > 0) {
        const std::int64_t n = microseconds < kMaxDelayPerWord ? microseconds : kMaxDelayPerWord;
        if (!c.WriteCommand(kDelayWord + static_cast<std::uint32_t>(n), 0, 0)) return false;
        microseconds -= n;
    }
    return true;
}

int CDax_USBControl::DelayCommand(std::int64_t microseconds) {
    if (microseconds <= 0) return 1;
    if (!korvane::list::delayFits(static_cast<double>(microseconds))) return -1;
    if (!writeDelayWords(*this, microseconds)) return -1;
    // A delay is not list time of its own, but it moves the adjust-energy ramp on.
    if (m_nAdjustEnergyMode) m_dAdjustEnergyElapsed += static_cast<double>(microseconds);
    return 1;
}

bool CDax_USBControl::WritePaMoWord() {
    if (!m_bPaMoDelaySent) {
        const double t = m_nLaserType == 2 ? m_dDelayPA_MO * 1000 : 1.0;
        if (!korvane::list::delayFits(t)) return false;
        m_dListTime += t;
        if (!writeDelayWords(*this, truncSat64(t))) return false;
        m_bPaMoDelaySent = 1;
    }
    return WriteCommand(0, 0, 0);
}

int CDax_USBControl::InputCommand(std::uint8_t input) {
    return WriteCommand(0x50000000u + (std::uint32_t{input} << 20), 0, 0) ? 1 : -1;
}

int CDax_USBControl::OutputCommand(std::uint8_t a, int b, int c, int d) {
    // Each of a, b and c has a 4-bit field: wider values would change a neighbour or the opcode.
    const std::uint32_t t =
        b == 0 ? 100u : static_cast<std::uint32_t>(truncSat64(static_cast<float>(d) / 16.0f)) & 0xFFFFu;
    const std::uint32_t word = 0x60000000u + ((static_cast<std::uint32_t>(c) & 0xF) << 24) +
                               ((std::uint32_t{a} & 0xF) << 20) +
                               ((static_cast<std::uint32_t>(b) & 0xF) << 16) + t;
    return WriteCommand(word, 0, 0) ? 1 : -1;
}

bool CDax_USBControl::SetDelayPA_MO(float milliseconds) {
    // The delay goes out as delay words once per job: one no job can hold is refused here.
    if (!std::isfinite(milliseconds) || !korvane::list::delayFits(static_cast<double>(milliseconds) * 1000))
        return false;
    m_dDelayPA_MO = milliseconds > 0.001f ? static_cast<double>(milliseconds) : 0.001;
    return true;
}

bool CDax_USBControl::SetScannerIntervalsMode(int mode) {
    if (mode < 0) return false;
    m_nScannerIntervalsMode = mode;
    return true;
}
