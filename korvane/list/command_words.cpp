// The word writer: command words into the stream buffer, ring or two alternating blocks.
#include "korvane/board/dax_usb_control.h"
#include "korvane/usb/bytes.h"

#include <chrono>

using namespace korvane::board;

// Polls the event instead of blocking so that every 10 ms a stop signal or the stop flag can end
// the wait with false. The shared ring event is left set, while a block event is cleared for its
// next round.
bool CDax_USBControl::WaitForReader(Event *readEvent) {
    while (!readEvent->test()) {
        if (m_hStopCalcData->waitFor(std::chrono::milliseconds(10)) || m_bStop) return false;
    }
    if (readEvent != m_hReadDataEnd.get()) readEvent->reset();
    return true;
}

// Returns false with no buffer or once stopped; in time-estimate mode nothing is written but
// success is reported.
bool CDax_USBControl::WriteCommandWord(std::uint32_t word) {
    std::uint8_t *const buffer = m_pStreamBuffer.get();
    if (!buffer || m_bStop.load(std::memory_order_relaxed)) return false;
    if (m_bTimeEstimate) return true;
    // Dynamic mode fills two kBlockBytes blocks in turn, with the offset relative to the current
    // block; otherwise one kStreamBytes ring is filled from its start.
    if (m_nDynamicAxisMode.load(std::memory_order_relaxed)) {
        korvane::bytes::putStreamWord(buffer + m_nCurrentBlock * kBlockBytes + m_nWriteOffset, word);
        m_nWriteOffset += 4;
        if (m_nWriteOffset == static_cast<std::int32_t>(kBlockBytes)) {
            // The finished block waits to be sent: its read event is cleared before it is handed over,
            // so that coming back to it waits for the thread and not for a leftover of the reset.
            Event *next;
            if (m_nCurrentBlock == 0) {
                m_hReadBlock1End->reset();
                m_hWriteBlock1End->set();
                m_nCurrentBlock = 1;
                next = m_hReadBlock2End.get();
            } else {
                m_hReadBlock2End->reset();
                m_hWriteBlock2End->set();
                m_nCurrentBlock = 0;
                next = m_hReadBlock1End.get();
            }
            m_nWriteOffset = 0;
            ++m_nWriteWraps;
            // The produced count is the number of whole wraps times the size plus the offset; e.g.
            // two wraps and offset 8 give 2*kBlockBytes+8. It is published before waiting so the
            // reader can see the full block.
            m_nProducedBytes.store(std::int64_t{m_nWriteWraps} * kBlockBytes, std::memory_order_release);
            if (!WaitForReader(next)) return false;
        } else {
            m_nProducedBytes.store(std::int64_t{m_nWriteWraps} * kBlockBytes + m_nWriteOffset,
                                   std::memory_order_release);
        }
    } else {
        korvane::bytes::putStreamWord(buffer + m_nWriteOffset, word);
        m_nWriteOffset += 4;
        if (m_nWriteOffset == static_cast<std::int32_t>(kStreamBytes)) {
            m_nWriteOffset = 0;
            ++m_nWriteWraps;
            m_nProducedBytes.store(std::int64_t{m_nWriteWraps} * kStreamBytes, std::memory_order_release);
            if (!WaitForReader(m_hReadDataEnd.get())) return false;
        } else {
            m_nProducedBytes.store(std::int64_t{m_nWriteWraps} * kStreamBytes + m_nWriteOffset,
                                   std::memory_order_release);
        }
    }
    // A stop raised during this word still reports failure.
    return !m_bStop.load(std::memory_order_relaxed);
}

// Only the low 32 bits of each word are written. Protocol 3 pads the command to three words with
// zero, protocol 4 sends word3, and any other protocol sends two words.
bool CDax_USBControl::WriteCommand(std::uint64_t word1, std::uint64_t word2, std::uint64_t word3) {
    if (!WriteCommandWord(static_cast<std::uint32_t>(word1)) ||
        !WriteCommandWord(static_cast<std::uint32_t>(word2)))
        return false;
    const int protocol = m_nGalvoProtocol;
    if (protocol == 3) return WriteCommandWord(0);
    if (protocol == 4) return WriteCommandWord(static_cast<std::uint32_t>(word3));
    return true;
}

// Counts 0.5 microseconds for the empty command and maps the write result to 1 or -1.
int CDax_USBControl::NullCommand() {
    AddListTime(0.5);
    return WriteCommand(0, 0, 0) ? 1 : -1;
}

// List time always grows; the energy and dynamic-axis clocks grow only while their modes are on.
void CDax_USBControl::AddListTime(double microseconds) {
    m_dListTime += microseconds;
    if (m_nAdjustEnergyMode) m_dAdjustEnergyElapsed += microseconds;
    if (m_nDynamicAxisMode) m_dDynamicAxisTime += microseconds;
}

void CDax_USBControl::TraceOut(const char *, int, int) {
    std::lock_guard lock(m_csTrace);
}
