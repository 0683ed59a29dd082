// The stream thread: sends the stream buffer to the board and follows the job to its end.
#include "korvane/board/dax_usb_control.h"
#include "korvane/usb/requests.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include <pthread.h>
#include <sched.h>

using namespace korvane::board;
using namespace std::chrono_literals;
namespace req = korvane::usb::req;

namespace {

constexpr std::uint32_t kRingLevel = 0x100000;   // 1 MiB of room before the next ring block
constexpr std::uint32_t kBlockLevel = 0xF00000;  // 15 MiB of room before the next block-mode block
constexpr std::uint32_t kEmptyLevel = 0x1000000; // block mode reads a level of 0 as this
constexpr int kStatusTries = 100;                // status polls in a row without an answer end the job

/// A board exchange at the end of a job whose failure changes nothing of the job's end.
template <typename F> void ignoreFailure(F &&f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

void raisePriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // Without the right to real-time scheduling the thread carries on at normal priority.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

} // namespace

struct CDax_USBControl::JobState {
    int i = 0; // next block of the ring pass
    int j = 0; // blocks sent in this job
    int b = 0; // block mode: block to send next
    bool dataEnd = false;
    bool allSent = false;
    bool started = false;
    bool firstBlockSent = false;
    bool endCheck = true;
    bool boardEnded = false; // the board reported the end of the job
    bool aborted = false;    // the stream could not be delivered
    bool delivered = false;  // some of this job's stream has reached the board
};

void CDax_USBControl::StreamThreadProc() {
    bool firstRun = true;
    while (true) {
        {
            std::unique_lock gate(m_gateMutex);
            m_gateCv.wait(gate, [&] { return m_bRunRequested || !m_bThreadRun; });
            if (!m_bThreadRun) break;
            // Taking the request and starting the job under the gate: a StopMark either cancels
            // the request or finds the job running.
            m_bRunRequested = false;
            m_bThreadIdle = false;
            m_bJobRunning = true;
            m_bStop = false;
        }
        if (firstRun) {
            raisePriority();
            firstRun = false;
        }
        RunJob();
    }
}

void CDax_USBControl::RunJob() {
    JobState st;
    st.endCheck = m_nStartMode != 1;
    try {
        DriveJob(st);
    } catch (const std::exception &e) {
        // No memory for a transfer (say): the job ends as one whose stream cannot be delivered.
        std::fprintf(stderr, "Korvane64: %s in the stream thread; job aborted\n", e.what());
        st.aborted = true;
    } catch (...) {
        std::fprintf(stderr, "Korvane64: an error in the stream thread; job aborted\n");
        st.aborted = true;
    }
    if (st.aborted) {
        // Nothing more can reach the board: stop it and release a writer waiting for room.
        m_bStop = true;
        ignoreFailure([&] { ResetBoardState(); });
    }
    // The job's end is complete before the host can see it end in any way: a host that waits
    // on the mark status goes on with ReadyMark, which must not find this job's end set later.
    if (!m_bStop) {
        ignoreFailure([&] {
            ReadBoardStatus(); // the fresh poll TestScanStatusWord makes once no job runs
            if (ScanStatusWordSet())
                m_bScannerHomed = true; // the host's next call takes it over: the position is the host's
        });
    }
    if (st.boardEnded || st.aborted) m_hMarkEnd->set();
    m_bJobRunning = false;
    {
        std::lock_guard gate(m_gateMutex);
        m_bThreadIdle = true;
    }
    m_gateCv.notify_all();
}

void CDax_USBControl::DriveJob(JobState &st) {
    {
        DeviceGuard guard(*this);
        if (guard) {
            m_pBulkOutEndPoint->setTimeout(kBulkTimeoutMs);
            m_pBulkInEndPoint->setTimeout(kBulkTimeoutMs);
            m_pBulkOutEndPoint->setTransferSize(kPieceBytes);
        } else {
            st.aborted = true;
        }
    }
    const bool blockMode = m_nDynamicAxisMode != 0;
    int failedPolls = 0;
    while (!st.aborted) {
        if (m_nStartMode == 1 && m_hStartMark->test()) {
            st.endCheck = true;
            st.started = true; // the board runs from here: its end report counts
            if (!StartBoard(st)) break;
        }
        std::this_thread::sleep_for(10ms);
        // Data end before the position: words written before WriteDataEnd are then all visible.
        if (m_hWriteDataEnd->test()) st.dataEnd = true;
        const std::int64_t produced = m_nProducedBytes.load(std::memory_order_acquire);
        if (m_bStop) {
            ResetBoardState();
            break;
        }
        // Only a fresh answer can report the end: a stale cache would end a job the board still runs.
        const bool polled = ReadBoardStatus() == 1;
        if (polled) {
            failedPolls = 0;
        } else if (++failedPolls >= kStatusTries) {
            std::fprintf(stderr, "Korvane64: the board does not answer its status requests; job aborted\n");
            st.aborted = true;
            break;
        }
        const bool boardIdle = polled && (StatusSnapshot().wRunStatus & 0xFF) == 0;
        if (st.boardEnded || (st.started && boardIdle && st.endCheck)) {
            st.boardEnded = true;
            break;
        }
        if (st.allSent) continue;
        if (blockMode)
            RunBlockCycle(st, produced);
        else
            RunRingCycle(st, produced);
    }
}

void CDax_USBControl::RunRingCycle(JobState &st, std::int64_t produced) {
    const auto W = static_cast<std::int64_t>(produced / kStreamBytes);
    const auto O = static_cast<std::uint32_t>(produced % kStreamBytes);
    if (O < kBlockBytes && W == 0 && st.dataEnd) {
        // Small job: all of it in one burst.
        SendJobCount();
        const Burst r = SendBurst(st, 0, static_cast<int>(O / kPieceBytes) + 2, O, false);
        if (r == Burst::Failed) return;
        m_hReadDataEnd->set();
        st.allSent = true;
        if (m_nStartMode == 0) {
            st.started = true;
            StartBoard(st);
        }
        return;
    }
    if (O < kBlockBytes && W == 0) return;
    const std::int64_t A = (W - st.j / kBlocksPerRing) * std::int64_t{kStreamBytes} + O -
                           std::int64_t{st.j % kBlocksPerRing} * kBlockBytes;
    const auto blockStart = static_cast<std::uint32_t>(st.i) * kBlockBytes;
    if (A >= kBlockBytes) {
        if (!st.firstBlockSent && st.i == 0) {
            const Burst r = SendBurst(st, blockStart, kPiecesPerBlock, kBlockBytes, false);
            if (r == Burst::Failed) return;
            if (m_nStartMode == 0) {
                st.started = true;
                if (!StartBoard(st)) return;
            }
            ++st.i;
            ++st.j;
            st.firstBlockSent = true;
        } else if (GetBoardLevel() > kRingLevel) {
            const Burst r = SendBurst(st, blockStart, kPiecesPerBlock, kBlockBytes, true);
            if (r == Burst::Failed) return;
            if (r != Burst::Sent) return;
            ++st.i;
            ++st.j;
            if (st.i == kBlocksPerRing) {
                m_hReadDataEnd->set(); // the writer may start the next pass
                st.i = 0;
            }
        }
        if (st.j == kBlocksPerRing) {
            // Past one pass the board cannot repeat the job from its memory.
            SendOperation(1, {0, 0});
            SendOperation(2, {0, 0, 0, 0});
        }
    } else if (st.dataEnd && GetBoardLevel() > kRingLevel) {
        if (st.j < kBlocksPerRing) SendJobCount();
        const auto valid = static_cast<std::uint32_t>(std::max<std::int64_t>(A, 0));
        const int room = static_cast<int>((kStreamBytes - blockStart) / kPieceBytes);
        const int pieces = std::min(static_cast<int>(valid / kPieceBytes) + 2, room);
        const Burst r = SendBurst(st, blockStart, pieces, valid, true);
        if (r == Burst::Failed) return;
        m_hReadDataEnd->set();
        st.allSent = true;
    }
}

void CDax_USBControl::RunBlockCycle(JobState &st, std::int64_t produced) {
    const auto O = static_cast<std::uint32_t>(produced % kBlockBytes);
    const auto blockStart = static_cast<std::uint32_t>(st.b) * kBlockBytes;
    auto startIfNeeded = [&] {
        if (st.started) return;
        st.started = true;
        if (m_nStartMode == 0) StartBoard(st);
    };
    if (st.dataEnd && !m_hWriteBlock1End->test() && !m_hWriteBlock2End->test()) {
        if (O > 0) {
            const Burst r = SendBurst(st, blockStart, static_cast<int>(O / kPieceBytes) + 1, O, true);
            if (r == Burst::Failed) return;
            startIfNeeded();
        }
        st.allSent = true;
        return;
    }
    std::uint32_t level = GetBoardLevel();
    if (level == 0) level = kEmptyLevel;
    Event *written = st.b == 0 ? m_hWriteBlock1End.get() : m_hWriteBlock2End.get();
    if (level <= kBlockLevel || !written->test()) return;
    const Burst r = SendBurst(st, blockStart, kPiecesPerBlock, kBlockBytes, true);
    if (r == Burst::Failed) return;
    if (st.b == 0) {
        TraceOut("Block 0 Send\n", 0, 0);
        m_hWriteBlock1End->reset();
        m_hReadBlock1End->set();
        st.b = 1;
    } else {
        TraceOut("Block 1 Send\n", 0, 0);
        m_hWriteBlock2End->reset();
        m_hReadBlock2End->set();
        st.b = 0;
    }
    startIfNeeded();
}

// One burst under the device lock; a refused lock or a stream that cannot be delivered gives up the job.
CDax_USBControl::Burst CDax_USBControl::SendBurst(JobState &st, std::uint32_t start, int pieces,
                                                  std::uint32_t valid, bool failureRule) {
    DeviceGuard guard(*this);
    const Burst r = guard ? SendPieces(st, start, pieces, valid, failureRule) : Burst::Failed;
    if (r == Burst::Failed) st.aborted = true;
    return r;
}

// Sends `pieces` pieces from `start`; bytes from `valid` on go out as zeros. The caller holds the
// device lock. A short or failed piece is sent again from its first byte not moved.
CDax_USBControl::Burst CDax_USBControl::SendPieces(JobState &st, std::uint32_t start, int pieces,
                                                   std::uint32_t valid, bool failureRule) {
    for (int k = 0; k < pieces; ++k) {
        const std::uint32_t at = kPieceBytes * static_cast<std::uint32_t>(k);
        const std::uint8_t *piece = m_pStreamBuffer.get() + start + at;
        if (at + kPieceBytes > valid) {
            const std::uint32_t keep = valid > at ? valid - at : 0;
            std::memcpy(m_pPieceScratch.get(), piece, keep);
            std::memset(m_pPieceScratch.get() + keep, 0, kPieceBytes - keep);
            piece = m_pPieceScratch.get();
        }
        std::size_t sent = 0;
        for (int tries = 0;; ++tries) {
            std::size_t moved = 0;
            const bool ok = m_pBulkOutEndPoint->bulkOut(piece + sent, kPieceBytes - sent, moved);
            sent += std::min(moved, kPieceBytes - sent);
            st.delivered = st.delivered || sent > 0;
            if (ok && sent == kPieceBytes) break;
            ++m_nFailedPieces;
            // An idle board that has none of this job's stream has not finished it.
            if (failureRule && st.delivered) {
                std::uint8_t reply[kCounterReply] = {};
                if (ControlTransfer(korvane::usb::Direction::In, req::kCounters, reply, sizeof reply) &&
                    reply[req::kJobActiveByte] == 0 && st.endCheck) {
                    st.boardEnded = true;
                    return Burst::BoardEnded;
                }
            }
            if (m_bStop) return Burst::Stopped;
            if (tries + 1 >= kPieceTries) {
                std::fprintf(stderr,
                             "Korvane64: bulk transfer failed %d times at stream offset %u; job aborted\n",
                             kPieceTries, start + at + static_cast<std::uint32_t>(sent));
                return Burst::Failed;
            }
        }
    }
    return Burst::Sent;
}

bool CDax_USBControl::SendJobCount() {
    const int count = m_nOverallMarkCounts;
    if (count == 0) return SendOperation(1, {1, 1});
    // The board takes count - 1 in 16 bits.
    const int clamped = std::clamp(count, 1, 65536);
    const auto n = static_cast<std::uint32_t>(clamped - 1);
    return SendOperation(1, {0, 0}) &&
           SendOperation(2, {0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

// A board that did not take the start request would never report an end: the job is given up.
bool CDax_USBControl::StartBoard(JobState &st) {
    if (SendStartRequest()) return true;
    std::fprintf(stderr, "Korvane64: the board did not take the start request; job aborted\n");
    st.aborted = true;
    return false;
}

bool CDax_USBControl::SendStartRequest() {
    return SendRequest(req::kStartJob);
}

// ---- run control ----

int CDax_USBControl::ZeroCounter() {
    m_nWriteWraps = 0;
    m_nWriteOffset = 0;
    m_nProducedBytes = 0;
    m_dAdjustEnergyElapsed = 0;
    m_dListTime = 0;
    m_dDynamicAxisOffset = 0;
    if (m_nDynamicAxisMode) {
        m_dDynamicAxisTime = 0;
        m_dDynamicAxisSpeedSum = 0;
        m_nDynamicAxisSpeedCount = 0;
        m_nCurrentBlock = 0;
    }
    return 1;
}

// The idle flag belongs to the stream thread: a reset during a job must not make StopMark or the
// close believe the thread is done with the buffer.
void CDax_USBControl::ResetStream() {
    m_nProducedBytes = 0;
    m_nOverallMarkCounts = 1;
    for (auto *e : {m_hMarkEnd.get(), m_hReadDataEnd.get(), m_hWriteDataEnd.get(), m_hStartMark.get(),
                    m_hStopCalcData.get(), m_hWriteBlock1End.get(), m_hWriteBlock2End.get()})
        if (e) e->reset();
    for (auto *e : {m_hReadBlock1End.get(), m_hReadBlock2End.get()})
        if (e) e->set();
    ZeroCounter();
    m_bStop = false;
    m_bPaMoDelaySent = 0;
    m_bJobStarted = false;
}

bool CDax_USBControl::ReadyMark() {
    const bool ready = SendOperation(14, {});
    const bool reset = ResetBoardState();
    {
        DeviceGuard guard(*this);
        if (!guard) return false;
        ResetStream();
    }
    if (!SendOperation(11, {0, 0})) return false;
    m_dHalfDiagonal = std::sqrt(m_dFieldSizeX * m_dFieldSizeX + m_dFieldSizeY * m_dFieldSizeY) * 0.5 + 2;
    AllocatePointBuffer(100000);
    m_dDynamicAxisDistance = 0;
    m_dRotateAngleR = 0;
    m_bFirstPenChange = 1;
    return ready && reset;
}

bool CDax_USBControl::ResetDataStream() {
    ResetStream();
    m_dDynamicAxisDistance = 0;
    return true;
}

// Preview start or stop: the packet, the guide-light byte, then a stream reset with every event cleared.
bool CDax_USBControl::PreviewExchange(std::uint8_t op, std::uint8_t light) {
    if (!SendOperation(op, {}) || !SendOperation(36, {light, light})) return false;
    m_nProducedBytes = 0;
    m_nOverallMarkCounts = 1;
    for (auto *e : {m_hWriteDataEnd.get(), m_hReadDataEnd.get(), m_hMarkEnd.get(), m_hStartMark.get(),
                    m_hStopCalcData.get(), m_hReadBlock1End.get(), m_hReadBlock2End.get(),
                    m_hWriteBlock1End.get(), m_hWriteBlock2End.get()})
        if (e) e->reset();
    ZeroCounter();
    m_bJobStarted = false;
    return true;
}

bool CDax_USBControl::ReadyPreview() {
    if (!PreviewExchange(9, static_cast<std::uint8_t>((m_bGalvoErrSetting << 2) | 2))) return false;
    m_bStop = false;
    return true;
}

bool CDax_USBControl::StartReadDataThread() {
    if (!m_pStreamThread) return false;
    {
        DeviceGuard guard(*this);
        if (!guard) return false;
    }
    {
        std::lock_guard gate(m_gateMutex);
        m_bJobStarted = true;
        m_bRunRequested = true;
    }
    m_gateCv.notify_all();
    return true;
}

void CDax_USBControl::TakeScannerHome() {
    if (m_bScannerHomed.exchange(false)) {
        m_ptCurrent.x = 0;
        m_ptCurrent.y = 0;
    }
}

bool CDax_USBControl::JobUnderWay() {
    {
        std::lock_guard gate(m_gateMutex);
        if (m_bRunRequested || !m_bThreadIdle || m_bJobRunning) return true;
    }
    return m_bJobStarted && !IsMarkEnd();
}

bool CDax_USBControl::StartMark() {
    if (m_hStartMark) m_hStartMark->set();
    return true;
}

void CDax_USBControl::WriteDataEnd() {
    if (m_hWriteDataEnd) m_hWriteDataEnd->set();
}

void CDax_USBControl::SetOverallMarkCounts(int count) {
    m_nOverallMarkCounts = count;
}

bool CDax_USBControl::IsReadDataEnd() {
    return m_hReadDataEnd && m_hReadDataEnd->test();
}

bool CDax_USBControl::IsMarkEnd() {
    return m_hMarkEnd && m_hMarkEnd->test();
}

std::int64_t CDax_USBControl::GetProducedData() const {
    return m_nProducedBytes;
}

bool CDax_USBControl::StopMark() {
    if (!m_pStreamThread) return true;
    {
        std::unique_lock gate(m_gateMutex);
        m_bStop = true;
        m_bRunRequested = false; // a job asked for but not yet begun never starts
        while (!m_bThreadIdle)
            m_gateCv.wait_for(gate, 10ms);
    }
    // Only now: a writer that waited for room while holding the host lock has left.
    const HostLock hold(*this);
    m_ptCurrent.x = 0;
    m_ptCurrent.y = 0;
    if (m_hMarkEnd) m_hMarkEnd->set();
    return true;
}

bool CDax_USBControl::StopPreview() {
    StopMark();
    const HostLock hold(*this);
    return PreviewExchange(8, static_cast<std::uint8_t>(m_bGalvoErrSetting << 2));
}

bool CDax_USBControl::StopCalcData() {
    m_bStop = true;
    if (m_hStopCalcData) m_hStopCalcData->set();
    return true;
}

int CDax_USBControl::SuspendMarking() {
    return SendOperation(11, {1, 1}) ? 1 : 0;
}

int CDax_USBControl::ResumeMarking() {
    return SendOperation(11, {0, 0}) && SendRequest(req::kResume) ? 1 : 0;
}

int CDax_USBControl::GetRotateAngle_R(int, float *angle) {
    if (!angle) return -1;
    *angle = static_cast<float>(m_dRotateAngleR);
    return 1;
}
