// 3D offsets and the dynamic axis: marking on work that moves along X or Y while the job runs.
#include "korvane/board/dax_usb_control.h"
#include "korvane/list/list_math.h"

#include <cmath>
#include <cstdint>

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

namespace {

/// The longest list time in microseconds one job holds: 2^31 - 1 delay words of their longest.
constexpr double kLongestListTime = korvane::list::kMaxListRepeats * korvane::list::kMaxDelayPerWord;

} // namespace

int CDax_USBControl::SetDynamicAxisSpeed(double speed) {
    // The distance travelled is time x speed: a speed that takes it beyond the doubles within the
    // longest job is refused, and so is one whose distance so far or average no longer is a number.
    if (!korvane::finiteValues({speed * kLongestListTime})) return -1;
    const double distance = m_dDynamicAxisDistance + m_dDynamicAxisTime * m_dDynamicAxisSpeed * 1e-6;
    const double signedSpeed = m_nDynamicAxisDirection == 1 || m_nDynamicAxisDirection == 3 ? -speed : speed;
    const double sum = m_dDynamicAxisSpeedSum + signedSpeed;
    if (!korvane::finiteValues({distance, sum}) || m_nDynamicAxisSpeedCount == INT32_MAX) return -1;
    m_dDynamicAxisDistance = distance;
    m_dDynamicAxisTime = 0;
    m_dDynamicAxisSpeed = signedSpeed;
    m_dDynamicAxisSpeedSum = sum;
    ++m_nDynamicAxisSpeedCount;
    return 1;
}

void CDax_USBControl::SubtractDynamicAxisDistance(double distance) {
    const double left = m_dDynamicAxisDistance - distance;
    if (!std::isfinite(left)) return;
    m_dDynamicAxisDistance = left;
}

void CDax_USBControl::SetDynamicAxisFlag(int flag) {
    m_nDynamicAxisFlag = flag;
}

// The work has moved on since the list began: the jump starts from where the current point is now.
// A refused jump leaves the current point where it was.
static int dynamicAxisJump(CDax_USBControl &c, double x, double y, double z) {
    const tagPoint3D from = c.m_ptCurrent;
    const double offset = c.DynamicAxisOffset();
    if (c.m_nDynamicAxisDirection == 2 || c.m_nDynamicAxisDirection == 3)
        c.m_ptCurrent.y += offset;
    else
        c.m_ptCurrent.x += offset;
    if (!korvane::list::finitePoint(c.m_ptCurrent)) {
        c.m_ptCurrent = from;
        return -1;
    }
    c.m_bDynamicAxisJump = 1;
    const int result = c.JumpWithDelay(tagPoint3D{x, y, z}, false, true);
    c.m_bDynamicAxisJump = 0;
    if (result != 1) c.m_ptCurrent = from;
    return result;
}

namespace {

/// The distance the work has travelled (the jump's out value) and the step-motor model's offset after
/// the jump, at list time `time`.
struct DynamicAxisEnd {
    double distance, offset;
};

DynamicAxisEnd dynamicAxisEnd(const CDax_USBControl &c, double time, double extra) {
    DynamicAxisEnd end;
    end.distance = c.m_dDynamicAxisDistance + time * std::fabs(c.m_dDynamicAxisSpeed) * 1e-6;
    end.offset = c.m_dDynamicAxisOffset;
    // A step-motor period of 0 means no step-motor model: it adds no offset.
    if (c.m_nStepMotorPeriod != 0)
        end.offset += time * std::fabs(c.m_dStepMotorSpeed) * -0.001 / c.m_nStepMotorPeriod;
    end.offset += extra;
    return end;
}

} // namespace

int CDax_USBControl::JumpCommand_DynamicAxis(double x, double y, double z, int delayFlag, int jumpFlag,
                                             double extra, double *distance) {
    if ((jumpFlag && !korvane::list::finitePoint(tagPoint3D{x, y, z})) || !std::isfinite(extra)) return -1;
    // Wait until the work has travelled the settle distance; without a speed there is nothing to wait for.
    const double h = m_nDynamicAxisSpeedCount > 0 ? m_dDynamicAxisSpeedSum / m_nDynamicAxisSpeedCount
                                                  : m_dDynamicAxisSpeed;
    const bool wait = h != 0 && delayFlag;
    const double g = wait ? std::fabs((m_dDynamicAxisParam + extra) * 1e6 / h) : 0.0;
    // A wait no job can hold is refused before the jump, and so is a distance or offset that would
    // not be a number.
    if (!korvane::list::delayFits(g)) return -1;
    const auto finiteEnd = [this, extra] {
        const DynamicAxisEnd end = dynamicAxisEnd(*this, m_dDynamicAxisTime, extra);
        return korvane::finiteValues({end.distance, end.offset});
    };
    if (!finiteEnd()) return -1;
    if (jumpFlag && dynamicAxisJump(*this, x, y, z) != 1) return -1;
    // The jump's own time came on top.
    if (!finiteEnd()) return -1;
    const double time = m_dDynamicAxisTime;
    const DynamicAxisEnd end = dynamicAxisEnd(*this, time, extra);
    if (distance) *distance = end.distance;
    m_dDynamicAxisOffset = end.offset;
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
