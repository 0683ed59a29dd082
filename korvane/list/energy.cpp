// Time estimate (dry run) and the energy settings: step factors towards the field edge, Z ramp, defocus.
#include "korvane/board/dax_usb_control.h"
#include "korvane/board/saturate.h"

#include <cmath>

namespace {

double clampRatio(double ratio) {
    return std::fmin(std::fmax(ratio, 0.3), 2.0);
}

} // namespace

void CDax_USBControl::BeginTimeEstimate() {
    m_bTimeEstimate = 1;
}

// Counts from the last stream reset, not from BeginTimeEstimate.
double CDax_USBControl::EndTimeEstimate() {
    m_bTimeEstimate = 0;
    return m_dListTime;
}

void CDax_USBControl::SetEdgeEnergy(int mode, double ratio) {
    if (!korvane::finiteValues({ratio})) return;
    m_nEdgeEnergyMode = mode;
    m_dEdgeEnergyRatio = clampRatio(ratio);
    if (m_nEdgeEnergyMode) AllocatePointBuffer(0);
}

void CDax_USBControl::SetEdgeEnergyRange(int mode, double ratio, double upper, double lower) {
    // A middle beyond the doubles would leave no radius of the range a step factor.
    if (!korvane::finiteValues({ratio, upper, lower, 0.5 * (upper + lower)})) return;
    m_nEnergyMode = mode;
    m_dEnergyUpper = upper;
    m_dEnergyLower = lower;
    m_dEnergyMiddle = 0.5 * (upper + lower);
    if (!(upper - lower >= 0.001)) m_nEnergyMode = 0;
    m_dEnergyRatio = clampRatio(ratio);
    if (m_nEnergyMode) AllocatePointBuffer(0);
}

void CDax_USBControl::AdjustEnergy(int mode, double time, double amplitude) {
    if (!korvane::finiteValues({time, amplitude})) return;
    m_nAdjustEnergyMode = mode;
    m_dAdjustEnergyTime = time * 1000;
    m_dZShift = amplitude * 10;
    if (!(time * 1000 >= 1) || !(std::fabs(amplitude * 10) >= 0.0001)) m_nAdjustEnergyMode = 0;
}

int CDax_USBControl::SetDefocusOffset(double value) {
    if (!korvane::finiteValues({value})) return -1;
    if (!(value > 0.0001)) {
        m_bDefocus = 0;
        m_dZShift = 0;
        return 0;
    }
    m_bDefocus = 1;
    m_dZShift = value;
    return 1;
}
