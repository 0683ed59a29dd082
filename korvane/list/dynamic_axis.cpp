// 3D offsets and the dynamic axis: marking on work that moves along X or Y while the job runs.
#include "korvane/board/dax_usb_control.h"
#include "korvane/list/list_math.h"

#include <cmath>

using korvane::list::truncSat64;

int CDax_USBControl::Set3DOffset(double x, double y) {
    if (!korvane::finiteValues({x, y})) return -1;
    m_d3DOffsetX = x;
    m_d3DOffsetY = y;
    return 1;
}

void CDax_USBControl::SetDynamicAxisHomePos(int flag) {
    if (m_nGalvoProtocol == 4)
        m_nZBasePos = flag ? 144002 : 8000;
    else
        m_nZBasePos = flag ? 9000 : 500;
}

void CDax_USBControl::SetDynamicAxisCorrect(int mode) {
    m_nDynamicAxisCorrect = mode;
    m_CorrectManager.SetZCorrect(mode == 1);
}

int CDax_USBControl::SetDynamicAxisParameters(int mode, int direction, double, double settle, int timeValue) {
    if (!korvane::finiteValues({settle})) return -1;
    m_nDynamicAxisMode = mode;
    m_nDynamicAxisDirection = direction;
    m_dDynamicAxisParam = settle;
    m_nDynamicAxisParam = timeValue;
    return 1;
}

int CDax_USBControl::SetDynamicAxisSpeed(double speed) {
    if (!korvane::finiteValues({speed})) return -1;
    m_dDynamicAxisDistance += m_dDynamicAxisTime * m_dDynamicAxisSpeed * 1e-6;
    m_dDynamicAxisTime = 0;
    m_dDynamicAxisSpeed = m_nDynamicAxisDirection == 1 || m_nDynamicAxisDirection == 3 ? -speed : speed;
    m_dDynamicAxisSpeedSum += m_dDynamicAxisSpeed;
    ++m_nDynamicAxisSpeedCount;
    return 1;
}

void CDax_USBControl::SubtractDynamicAxisDistance(double distance) {
    if (!korvane::finiteValues({distance})) return;
    m_dDynamicAxisDistance -= distance;
}

void CDax_USBControl::SetDynamicAxisFlag(int flag) {
    m_nDynamicAxisFlag = flag;
}

// The work has moved on since the list began: the jump starts from where the current point is now.
static int dynamicAxisJump(CDax_USBControl &c, double x, double y, double z) {
    c.m_bDynamicAxisJump = 1;
    const double offset = c.DynamicAxisOffset();
    if (c.m_nDynamicAxisDirection == 2 || c.m_nDynamicAxisDirection == 3)
        c.m_ptCurrent.y += offset;
    else
        c.m_ptCurrent.x += offset;
    const int result = c.JumpWithDelay(tagPoint3D{x, y, z}, false, true);
    c.m_bDynamicAxisJump = 0;
    return result;
}

int CDax_USBControl::JumpCommand_DynamicAxis(double x, double y, double z, int delayFlag, int jumpFlag,
                                             double extra, double *distance) {
    if ((jumpFlag && !korvane::list::finitePoint(tagPoint3D{x, y, z})) || !std::isfinite(extra)) return -1;
    // Wait until the work has travelled the settle distance; without a speed there is nothing to wait for.
    const double h = m_nDynamicAxisSpeedCount > 0 ? m_dDynamicAxisSpeedSum / m_nDynamicAxisSpeedCount
                                                  : m_dDynamicAxisSpeed;
    const bool wait = h != 0 && delayFlag;
    const double g = wait ? std::fabs((m_dDynamicAxisParam + extra) * 1e6 / h) : 0.0;
    // A wait no job can hold is refused before the jump.
    if (!korvane::list::delayFits(g)) return -1;
    if (jumpFlag && dynamicAxisJump(*this, x, y, z) != 1) return -1;
    const double time = m_dDynamicAxisTime;
    if (distance) *distance = m_dDynamicAxisDistance + time * std::fabs(m_dDynamicAxisSpeed) * 1e-6;
    // A step-motor period of 0 means no step-motor model: it adds no offset.
    if (m_nStepMotorPeriod != 0)
        m_dDynamicAxisOffset += time * std::fabs(m_dStepMotorSpeed) * -0.001 / m_nStepMotorPeriod;
    m_dDynamicAxisOffset += extra;
    if (wait && g > time && DelayCommand(truncSat64(g - time)) != 1) return -1;
    m_dDynamicAxisTime = 0;
    m_dDynamicAxisDistance = 0;
    return 1;
}

int CDax_USBControl::JumpCommand_DynamicAxisReset(double x, double y, double z) {
    if (!korvane::list::finitePoint(tagPoint3D{x, y, z})) return -1;
    if (dynamicAxisJump(*this, x, y, z) != 1) return -1;
    m_dDynamicAxisTime = 0;
    m_dDynamicAxisDistance = 0;
    return 1;
}
