// The 256 pens: derivation of the board record from the host's values, download and selection.
#include "korvane/board/dax_usb_control.h"
#include "korvane/board/saturate.h"
#include "korvane/list/list_math.h"
#include "korvane/usb/bytes.h"
#include "korvane/usb/requests.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using korvane::truncSat;
using korvane::usb::Direction;
using namespace korvane::board;

namespace {

using i64 = std::int64_t;
namespace req = korvane::usb::req;

constexpr double kClock = 48; // counts per microsecond
constexpr int kRecordBytes = tagPenParam::kBoardValues * 4;
constexpr int kTableBytes = korvane::list::kPenCount * kRecordBytes; // 18,432
constexpr int kChunkBytes = 1024;
constexpr auto kReceiveWait = std::chrono::milliseconds(2000);

i64 trunc64(double v) {
    return truncSat<i64>(v);
}

/// A count for the board: at least `low`, at most what 32 bits hold.
std::uint32_t atLeast(i64 v, i64 low) {
    return static_cast<std::uint32_t>(std::clamp<i64>(v, low, 0xFFFFFFFF));
}

/// Counts of a product, saturated like any other count (the factors are counts of at most 32 bits).
i64 product64(i64 a, i64 b) {
    return trunc64(static_cast<double>(a) * static_cast<double>(b));
}

std::uint32_t byteSwap(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

bool positive(float v) {
    return std::isfinite(v) && v > 0;
}

enum Value {
    kMarkSpeed,
    kJumpSpeed,
    kJumpDelay,
    kCornerDelay,
    kLaserOnDelay,
    kLaserOffDelay,
    kPostCornerDelay,
    kFrequency,
    kPower,
    kValueC,
    kPulseWidth,
    kPercentA,
    kPercentB,
    kMarkStepValue,
};

} // namespace

int CDax_USBControl::SetMarkParameter(int pen, int repeatCount, int mode, const float values[14]) {
    if (pen < 0 || pen >= korvane::list::kPenCount) return -1;
    // A value that is not a number would reach the board as a wrapped or saturated count.
    if (!std::all_of(values, values + 14, [](float v) { return std::isfinite(v); })) return -1;
    const double markSpeed = values[kMarkSpeed], jumpSpeed = values[kJumpSpeed],
                 frequency = values[kFrequency];
    // Each is a divisor of a step time or the laser period.
    if (!positive(values[kMarkSpeed]) || !positive(values[kJumpSpeed]) || !positive(values[kFrequency]))
        return -1;
    // Mode 1 marks in steps of the given length: none, or one that is not a length, never ends a line.
    if (mode == 1 && !positive(values[kMarkStepValue])) return -1;
    repeatCount = std::max(repeatCount, 1);
    const float power = std::clamp(values[kPower], 0.0f, 100.0f);

    std::uint32_t v[18];
    std::copy(m_PenParam[pen].value, m_PenParam[pen].value + 18, v);
    // The pen changes only when every value is accepted.
    tagPenOptimize opt = m_PenOptimize[pen];
    const double u = std::max(m_dFieldSizeX, m_dFieldSizeY) / (m_nGalvoProtocol == 4 ? 1048575.0 : 65535.0);

    double markStep = markSpeed * 10 * 1e-6;
    double jumpStep = jumpSpeed * 10 * 1e-6;

    // Mark step time.
    i64 markTime;
    if (mode == 1 && m_nLaserModeBits[3] == 2) {
        markTime = trunc64(1000 / frequency * kClock);
        markStep = values[kMarkStepValue];
    } else if (mode == 1) {
        markTime = trunc64(values[kMarkStepValue] * 1e6 * kClock / markSpeed);
        markStep = values[kMarkStepValue];
    } else {
        if (markStep > u) {
            markTime = 480;
        } else {
            markStep = u;
            markTime = trunc64(u / markSpeed * 1e6 * kClock);
        }
        if (m_nLaserType == 2 && !m_bIPG_DibMode && m_nScannerIntervalsMode == 1) {
            markTime = trunc64(48000 / frequency);
            markStep = std::max(markSpeed * 0.001 / frequency, u);
        }
    }
    v[2] = atLeast(markTime, 480);

    opt.leadInSteps = truncSat<std::int32_t>(opt.leadInTime * kClock / v[2]);
    opt.leadOutSteps = truncSat<std::int32_t>(opt.leadOutTime * kClock / v[2]);

    // Jump step time.
    i64 jumpTime = 480;
    if (!(jumpStep > u)) {
        jumpStep = u;
        jumpTime = trunc64(u / jumpSpeed * 1e6 * kClock);
    }
    v[0] = atLeast(jumpTime, 1);

    double jumpDelay = values[kJumpDelay];
    opt.variableJumpDelay = truncSat<std::int32_t>(jumpDelay - opt.minJumpDelay);
    if (opt.variableJumpDistance > 1e-4) jumpDelay = opt.minJumpDelay;
    v[1] = atLeast(trunc64(std::trunc(jumpDelay) * 48), 1);

    static constexpr double cornerShares[5] = {0.3, 2, 1.4, 1.2, 1};
    for (int i = 0; i < 5; ++i) {
        // Taken as unsigned: a negative delay reads as a huge one and ends at the ceiling.
        const auto c = static_cast<std::uint32_t>(
            truncSat<std::int32_t>(values[kCornerDelay] * kClock * cornerShares[i]));
        v[3 + i] = std::clamp<std::uint32_t>(c, 1, 0x100000);
    }

    // Saturated like the other delays; in mode 1 a negative count keeps its 32-bit two's complement.
    const double h = values[kLaserOnDelay];
    i64 on;
    if (mode == 1)
        on = (m_nLaserType == 1 || m_nLaserType == 2) ? trunc64(h * 0.625) : trunc64(h * kClock);
    else if (h >= 0)
        on = std::max<i64>(trunc64(h * kClock), 1);
    else
        on = trunc64(0x80000 - std::min(std::trunc(h - 0.5), -1.0) * 48);
    v[11] = on == 0 ? 1
                    : static_cast<std::uint32_t>(
                          std::clamp<i64>(on, std::numeric_limits<std::int32_t>::min(), 0xFFFFFFFF));

    v[12] = atLeast(trunc64(values[kLaserOffDelay] * kClock), 1);
    v[15] = atLeast(trunc64(1000 / frequency * kClock), 1);
    v[8] = atLeast(trunc64(values[kPostCornerDelay] * kClock), 1);

    v[17] = byteSwap(static_cast<std::uint32_t>(repeatCount - 1));
    v[16] = (static_cast<std::uint32_t>(truncSat<std::int32_t>(power * 1024.0f / 100.0f)) << 2) | 0xC000;

    const double width = values[kPulseWidth];
    const auto capped = [&] {
        const double cap = 0.95 * v[15];
        return width * kClock > cap ? trunc64(cap) : trunc64(width * kClock);
    };
    // False when the early-off words are more than a job holds.
    const auto compensate = [&](i64 n) {
        if (!opt.compensationEnable) return true;
        if (!opt.laserOffCompensation) {
            opt.endRepeatValue = 0;
            opt.earlyOffCount = 0;
            return true;
        }
        const double off = values[kLaserOffDelay];
        const i64 d = trunc64(off - static_cast<double>(n + 1) * v[15] / kClock);
        if (static_cast<double>(d) * 0.1 > korvane::list::kMaxListRepeats) return false;
        opt.endRepeatValue = d > 0 ? truncSat<std::int32_t>(off - static_cast<double>(d))
                                   : static_cast<std::int32_t>(v[12] / 48);
        v[12] = atLeast(product64(n + 1, v[15]), 0);
        opt.earlyOffCount = truncSat<std::int32_t>(-static_cast<double>(d) * 0.1);
        return true;
    };
    bool accepted = true;
    switch (m_nLaserType) {
    case 0:
        v[14] = atLeast(mode == 0 ? capped() : trunc64(width * kClock), 1);
        v[9] = v[10] = 480;
        v[13] = atLeast(trunc64(values[kValueC] * kClock), 1);
        accepted = compensate(0);
        break;
    case 1: {
        const double q = std::min(width, 99.0);
        if (mode == 0) {
            v[14] = atLeast(trunc64(10 * q * kClock / frequency), 1);
        } else {
            v[14] = atLeast(trunc64(static_cast<double>(v[2]) * q / 100), 1);
            v[15] = v[2];
        }
        v[9] = atLeast(trunc64(v[14] * std::min<double>(values[kPercentA], 99) / 100), 1);
        v[10] = atLeast(trunc64(v[14] * std::min<double>(values[kPercentB], 99) / 100), 1);
        const i64 n = (static_cast<i64>(v[14]) - v[9]) / v[10];
        v[13] = atLeast(product64(v[15], n), 1);
        accepted = compensate(n);
        break;
    }
    case 2:
        v[13] = 1;
        v[14] = atLeast(capped(), 1);
        v[9] = v[10] = 480;
        accepted = compensate(0);
        break;
    case 3:
        v[14] = atLeast(mode == 0 ? capped() : trunc64(width * kClock), 1);
        v[9] = v[10] = v[14];
        v[13] = 1;
        accepted = compensate(0);
        break;
    case 4:
        v[14] = atLeast(mode == 0 ? capped() : trunc64(width * kClock), 1);
        v[9] = v[10] = 480;
        v[13] = atLeast(trunc64(values[kValueC] * kClock), 1);
        accepted = compensate(0);
        break;
    default:
        break;
    }

    if (!accepted) return -1;

    m_dPenMarkSpeed[pen] = markSpeed;
    m_dPenMarkStep[pen] = markStep;
    m_dPenJumpStep[pen] = jumpStep;
    m_PenOptimize[pen] = opt;
    std::copy(v, v + 18, m_PenParam[pen].value);
    tagPenTiming &t = m_PenTiming[pen];
    for (int i = 0; i < 16; ++i)
        t.value[i] = v[i] / kClock;
    t.value[16] = power;
    t.value[17] = v[17];
    return 1;
}

int CDax_USBControl::SetOptimizeParameters(int pen, double leadInTime, double leadOutTime, int minJumpDelay,
                                           double variableJumpDistance, int compensation, int endDelay) {
    if (pen < 0 || pen >= korvane::list::kPenCount) return -1;
    if (!korvane::finiteValues({leadInTime, leadOutTime, variableJumpDistance})) return -1;
    tagPenOptimize &o = m_PenOptimize[pen];
    o.leadInTime = leadInTime;
    o.leadOutTime = leadOutTime;
    o.minJumpDelay = minJumpDelay;
    o.variableJumpDistance = variableJumpDistance;
    o.laserOffCompensation = compensation;
    o.endDelay = endDelay;
    o.compensationEnable = (m_nLaserType == 0 || m_nLaserType == 1) ? compensation : 0;
    return 1;
}

bool CDax_USBControl::DownloadPenTable(const tagPenParam *table) {
    // The table travels on the bulk OUT endpoint: during a job it would land in the job's stream.
    if (JobUnderWay()) return false;
    std::vector<std::uint8_t> record(kTableBytes);
    for (int p = 0; p < korvane::list::kPenCount; ++p)
        for (int i = 0; i < tagPenParam::kBoardValues; ++i)
            korvane::bytes::putLe32(record.data() + p * kRecordBytes + 4 * i, table[p].value[i]);
    {
        DeviceGuard guard(*this);
        if (!guard) return false;
        m_pBulkOutEndPoint->setTimeout(kBulkTimeoutMs);
        m_pBulkInEndPoint->setTimeout(kBulkTimeoutMs);
    }
    if (!SendRequest(req::kPenDownload, req::kPenDownloadBegin, req::kPenDownloadBegin)) return false;
    bool ok = true;
    {
        DeviceGuard guard(*this);
        ok = static_cast<bool>(guard);
        for (int at = 0; ok && at < kTableBytes; at += kChunkBytes) {
            std::size_t moved = 0;
            ok = m_pBulkOutEndPoint->bulkOut(record.data() + at, kChunkBytes, moved) && moved == kChunkBytes;
        }
    }
    // The board takes the table at its own pace; a board that never reports it all is given up on.
    if (ok) {
        const auto deadline = std::chrono::steady_clock::now() + kReceiveWait;
        int received = -1;
        while (!(ReadReceivedCount(received) && received >= kTableBytes)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ok = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The end request leaves the download state also after a failed step.
    const bool ended = SendRequest(req::kPenDownload, 0, 0);
    return ok && ended;
}

bool CDax_USBControl::SetFirstMarkParameter(int pen) {
    if (pen < 0 || pen >= korvane::list::kPenCount) return false;
    m_dMarkStep = m_dPenMarkStep[pen];
    m_dJumpStep = m_dPenJumpStep[pen];
    m_nCurrentPen = pen;
    const auto i = static_cast<std::uint8_t>(pen);
    return SendRequest(req::kSelectPen, i, i) && SendOperation(4, {0, 0, 0, 0}) && ResetBoardState();
}

bool CDax_USBControl::DownloadMarkParameters() {
    // The selection after the table resets the board: a job under way would end there.
    if (JobUnderWay()) return false;
    const bool downloaded = DownloadPenTable(m_PenParam);
    const bool selected = SetFirstMarkParameter(0);
    return downloaded && selected;
}
