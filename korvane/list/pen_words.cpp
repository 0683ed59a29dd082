// Positioned words without marking: pen change, pulse width and the end of the job.
#include "korvane/board/dax_usb_control.h"

#include <algorithm>

int CDax_USBControl::ChangePensCommand(int pen, bool is3D) {
    pen &= 0xFF;
    m_dMarkStep = m_dPenMarkStep[pen];
    m_dJumpStep = m_dPenJumpStep[pen];
    m_nCurrentPen = pen;
    Charge(0.5, 0.5, 0.5);
    if (!WriteCommand(0, 0, 0)) return -1;
    const double dynamicBefore = m_dDynamicAxisTime;
    ListFillPoint(m_ptCurrent);
    if (!ListCorrect(1, is3D, 1, 0)) return 0;
    if (!WriteEntry(0x80000000u + (static_cast<std::uint32_t>(pen) << 20), 0, is3D)) return 0;
    // The board takes 3.4 ms to switch pens; the first selection of a job happens before it starts.
    if (!m_bFirstPenChange) {
        m_dListTime += 3400.5;
        if (m_nDynamicAxisMode) m_dDynamicAxisTime = dynamicBefore + 3400.5;
    }
    if (m_nAdjustEnergyMode) m_dAdjustEnergyElapsed += 3400.5;
    m_bFirstPenChange = 0;
    return WriteCommand(0, 0, 0) ? 1 : -1;
}

int CDax_USBControl::SetPulseWidth(int pen, int a, int b) {
    const double dynamicBefore = m_dDynamicAxisTime;
    ListFillPoint(m_ptCurrent);
    if (!ListCorrect(1, false, 1, 0)) return -1;
    std::uint32_t word;
    const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
    if (m_nLaserType == 3) {
        word = 0xA8000000u + ((ua & 0x7) << 24) + ((ub & 0xFF) << 16);
    } else if (m_nLaserType == 2) {
        if (a == 6)
            word = 0xA6000000u + ((ub & 0xFF) << 8);
        else if (a == 5)
            word = 0xA5000000u + ((ub & 0xFF) << 8);
        else {
            // Power step of the pen in its 8-bit field (100 % would carry into the opcode).
            const std::uint32_t w = m_PenParam[std::clamp(pen, 0, 255)].value[16];
            const std::uint32_t q = std::min<std::uint32_t>(w >= 0xC000 ? (w - 0xC000) >> 4 : 0, 0xFF);
            word = 0xA0000000u + ((ua & 0xF) << 24) + (q << 16) + (ub & 0xFFFF);
        }
    } else {
        return -1; // no pulse-width word exists for this laser type
    }
    if (!WriteEntry(word, 0, false, false)) return -1;
    const double t = m_nLaserType == 2 && (a == 1 || a == 3) ? 400 : 0.5;
    m_dListTime += t;
    if (m_nDynamicAxisMode) m_dDynamicAxisTime = dynamicBefore + t;
    return 1;
}

int CDax_USBControl::EndCommand(bool is3D) {
    ListFillPoint(m_ptCurrent);
    if (!ListCorrect(1, is3D, 1, 0)) return -1;
    return WriteEntry(0xF0000000u, 0, is3D) ? 1 : -1;
}
