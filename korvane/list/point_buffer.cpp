#include "korvane/board/dax_usb_control.h"

int CDax_USBControl::AllocatePointBuffer(int)
{
    const double base = m_nGalvoProtocol == 4 ? 1600000.0 : 100000.0;
    double wanted = base;
    if (m_nEdgeEnergyMode)
        wanted = base * (1 + 0.22 / m_dEdgeEnergyRatio);
    else if (m_nEnergyMode)
        wanted = base * (1 + m_dEnergyUpper / m_dHalfDiagonal * (10 / m_dEnergyRatio));
    const auto entries = static_cast<std::int32_t>(wanted);
    if (m_nPointBufferSize < entries) {
        m_pPointBuffer.reset();
        m_pPointBuffer.reset(new tagCorrectPoint[static_cast<std::size_t>(entries)]);
        m_nPointBufferSize = entries;
    }
    return m_nPointBufferSize;
}
