// Marked points, bitmap lines and the single bitmap dot.
#include "korvane/board/dax_usb_control.h"
#include "korvane/list/list_math.h"

#include <algorithm>

using korvane::list::truncSat;

namespace {

constexpr double kPulseOverhead = 0.4583333333333333; // microseconds per point pulse beyond its period
// Opcodes of the first, inner and last pixel. A pixel's power is added into bits 16-25.
constexpr std::uint32_t kPixelFirst = 0xC0000000, kPixel = 0xC4000000, kPixelLast = 0xC8000000;
/// The pixel power field is bits 16-25.
constexpr int kMaxPixelPower = 1023;

} // namespace

// Jumps to the point and then fires pulses. Mode 0 takes `value` as the pulse count. Mode 1
// converts microseconds through the pen period in 48 MHz counts: 100 µs with a period of 480
// counts gives 10 pulses. Any other mode, or a negative count, only jumps.
int CDax_USBControl::MarkPoint(const tagPoint3D &point, int mode, int value, bool is3D) {
    if (JumpWithDelay(point, is3D, true) != 1 || !WritePaMoWord()) return -1;
    const tagPenTiming &t = m_PenTiming[m_nCurrentPen];
    const double period = t.value[15];
    int n = 0;
    if (mode == 0)
        n = value;
    else if (mode == 1)
        n = truncSat(value * 48.0 / m_PenParam[m_nCurrentPen].value[15]);
    n = std::max(n, 0);
    // Here each pulse gets its own corrected position, and each is charged one period plus the
    // overhead.
    if (m_nDynamicAxisMode) {
        // Every pulse is placed where the moving work is at its time.
        for (int i = 0; i < n; ++i) {
            ListFillPoint(m_ptCurrent);
            if (!ListCorrect(1, is3D, 1, 1)) return -1;
            if (!WriteEntry(0x20010000, 0, is3D)) return -1;
            Charge(period + kPulseOverhead, period + kPulseOverhead, 0);
        }
        return 1;
    }
    // The count field holds at most 255, so 600 pulses go out as 255, 255 and 90.
    while (n > 0) {
        const int pulses = std::min(n, 255);
        ListFillPoint(m_ptCurrent);
        if (!ListCorrect(1, is3D, 1, 1)) return -1;
        if (!WriteEntry(0x20000000u + (static_cast<std::uint32_t>(pulses) << 16), 0, is3D)) return -1;
        const double time = pulses * (period + kPulseOverhead);
        Charge(time, time, 0);
        n -= pulses;
    }
    return 1;
}

// Fewer than two pixels do nothing and return 1. x, y and values are required, while z may be
// null. Without a lead-in, the beam jumps to the first pixel.
int CDax_USBControl::MarkBitmap(BitmapVariant variant, int mode, int count, const double *x, const double *y,
                                const double *z, const int *values, bool is3D) {
    if (count < 2) return 1;
    if (!x || !y || !values) return -1;
    using korvane::list::allFinite;
    if (!allFinite(x, count) || !allFinite(y, count) || !allFinite(z, count)) return -1;
    const bool leadIn = variant == BitmapVariant::LeadIn && mode != 0;
    const double markStepTime = m_PenTiming[m_nCurrentPen].value[2];
    const tagPoint3D first{x[0], y[0], z ? z[0] : 0.0};
    if (leadIn) {
        // An unpowered run-up to the first pixel instead of a jump.
        const int n = ListFillSegment(m_ptCurrent, first, true, false, true);
        if (n < 0) return -1;
        // A run-up of one entry writes nothing.
        if (n >= 2) {
            if (!ListCorrect(n, is3D, 1, 0)) return -1;
            for (int i = 0; i < n; ++i)
                if (!WriteEntry(kPixel, i, is3D)) return -1;
            const double time = markStepTime * (n - 1);
            Charge(time, time, 0);
        }
    } else if (JumpWithDelay(first, is3D, true) != 1) {
        return -1;
    }
    if (!WritePaMoWord()) return -1;
    FillBitmapPoints(count, x, y, z);
    if (m_nDynamicAxisParam > 0) m_dDynamicAxisTime += m_nDynamicAxisParam;
    if (!ListCorrect(count, is3D, 1, 0)) return -1;

    const tagPenParam &pen = m_PenParam[m_nCurrentPen];
    const double markCounts = pen.value[2], widthCounts = pen.value[14];
    const double percent = m_PenTiming[m_nCurrentPen].value[16];
    const bool direct = m_nLaserModeBits[3] == 2;
    // Turns a pixel value into the power field, clamped to 0-1023. Percent variant, not direct,
    // pen at 50 % and value 200 give 100. The pulse-ratio variant scales only in direct mode.
    // Otherwise, laser mode bit 1 scales v/255 by mark counts over twice the width counts, and the
    // rest use the pen percent.
    auto power = [&](int v) {
        int p;
        switch (variant) {
        case BitmapVariant::PercentPower:
            p = direct ? v : truncSat(v * percent * 0.01);
            break;
        case BitmapVariant::PulseRatio:
            p = direct ? truncSat(v * widthCounts / markCounts) : v;
            break;
        default:
            if (direct)
                p = v;
            else if (m_nLaserModeBits[3] == 1)
                p = truncSat(v / 255.0 * (markCounts / (2 * widthCounts)));
            else
                p = truncSat(v * percent * 0.01);
        }
        return static_cast<std::uint32_t>(std::clamp(p, 0, kMaxPixelPower)) << 16;
    };
    // The pulse-ratio variant and lead-in mode 0 end on an inner pixel word. A lead-in with mode ≠
    // 0 starts on an inner word, since the run-up already opened the line, and ends on the
    // last-pixel word only in mode 2.
    std::uint32_t firstOp = kPixelFirst, lastOp = kPixelLast;
    if (variant == BitmapVariant::PulseRatio || (variant == BitmapVariant::LeadIn && mode == 0))
        lastOp = kPixel;
    if (variant == BitmapVariant::LeadIn && mode != 0) {
        firstOp = kPixel;
        lastOp = mode == 2 ? kPixelLast : kPixel;
    }
    // Refusal results: the plain line gives 0 for an inner pixel and -1 for the last, the percent and
    // pulse-ratio variants 0 for any pixel, the lead-in variant -1 for any.
    for (int i = 0; i < count; ++i) {
        // With two pixels, only the first and last opcodes are used.
        const std::uint32_t op = i == 0 ? firstOp : i + 1 < count ? kPixel : lastOp;
        if (!WriteEntry(op + power(values[i]), i, is3D)) {
            if (variant == BitmapVariant::LeadIn || (variant == BitmapVariant::Plain && i + 1 == count))
                return -1;
            return 0;
        }
    }
    // The current position becomes the last pixel as given, before the axis transform.
    Charge(markStepTime * count, markStepTime * count, markStepTime);
    m_ptCurrent = tagPoint3D{x[count - 1], y[count - 1], z ? z[count - 1] : 0.0};
    return 1;
}

// One last-pixel word with zero power at the current position, charged one mark step. Failures
// give 0 rather than -1.
int CDax_USBControl::MarkBitmapDot() {
    ListFillPoint(m_ptCurrent);
    if (!ListCorrect(1, false, 1, 0)) return 0;
    if (!WriteEntry(kPixelLast, 0, false)) return 0;
    const double t = m_PenTiming[m_nCurrentPen].value[2];
    Charge(t, t, t);
    return 1;
}
