// The board-control object's construction, device lock and plain settings (galvo protocol, Z base...).
#include "korvane/board/dax_usb_control.h"
#include "korvane/board/saturate.h"

#include <algorithm>

CDax_USBControl::CDax_USBControl() {
    std::fill(std::begin(m_dPenMarkStep), std::end(m_dPenMarkStep), 0.02);
    std::fill(std::begin(m_dPenJumpStep), std::end(m_dPenJumpStep), 0.2);
    AllocatePointBuffer(100000);
}

// The close has already released the device, the stream buffer, the events and the thread.
CDax_USBControl::~CDax_USBControl() {
    ClearPolygonOptimize();
}

bool CDax_USBControl::LockDevice() {
    m_csDevice.lock();
    m_bDeviceLocked = true;
    if (!m_pDevice || !m_pControlEndPoint || !m_pBulkInEndPoint || !m_pBulkOutEndPoint) {
        m_bDeviceLocked = false;
        m_csDevice.unlock();
        return false;
    }
    return true;
}

// Only DeviceGuard calls this, on the thread that holds the lock.
bool CDax_USBControl::UnlockDevice() {
    if (m_bDeviceLocked.exchange(false)) m_csDevice.unlock();
    return true;
}

int CDax_USBControl::SetGalvaProtocol(int protocol) {
    m_nGalvoProtocol = protocol;
    return 1;
}

int CDax_USBControl::GetGalvaProtocol() const {
    return m_nGalvoProtocol;
}

int CDax_USBControl::SetJumpOptimizeDist(double distance) {
    if (!korvane::finiteValues({distance})) return -1;
    m_dJumpOptimizeDist = distance;
    return 1;
}

double CDax_USBControl::GetJumpOptimizeDist() const {
    return m_dJumpOptimizeDist;
}

int CDax_USBControl::GetZBasePos() const {
    return m_nZBasePos;
}

int CDax_USBControl::SetZBasePos(int position) {
    m_nZBasePos = position;
    return 1;
}

int CDax_USBControl::SetPlaneCorrectMode(int mode) {
    if (mode == 1) {
        m_bZFormula = 0;
        m_nPlaneCorrect = 1;
        const auto n =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(m_nZParamCount, 0)), m_pZParamPos.size());
        for (std::size_t i = 0; i < n; ++i)
            m_pZParamPos[i] -= m_dZParamRange * 0.5;
    } else {
        m_bZFormula = 1;
        m_nPlaneCorrect = 0;
    }
    return 1;
}
