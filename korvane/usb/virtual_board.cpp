// The virtual board: vendor request replies, command packets, the stream FIFO and the boards of a bus.
#include "korvane/usb/virtual_board.h"

#include "korvane/usb/bytes.h"
#include "korvane/usb/env.h"
#include "korvane/usb/requests.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace korvane::usb {

using namespace korvane::bytes;

namespace {
// Most records the transfer log keeps; once it holds this many, record drops later records while
// the transfers themselves still run.
constexpr std::size_t kLogLimit = 1000000;

// Reads the 4-byte stream word that starts at a stream offset, taking each byte modulo the ring
// size so a word that straddles the ring's end is reassembled; for example offset kFifoBytes - 2
// reads the last two ring bytes and then bytes 0 and 1, which getStreamWord then decodes in that
// order.
std::uint32_t readRingWord(const std::uint8_t *ring, std::uint64_t offset) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = ring[(offset + static_cast<std::uint64_t>(i)) % VirtualBoard::kFifoBytes];
    return getStreamWord(b);
}
} // namespace

// Board memory starts as all 0xFF and the five serial bytes sit at addresses 10 to 14, the same
// place setSerial writes them; m_busFree starts now so the first paced bulk transfer is timed from
// construction.
VirtualBoard::VirtualBoard(const VirtualBoardConfig &config)
    : m_config(config), m_lastAdvance(Clock::now()), m_busFree(Clock::now()) {
    m_motors.configure(config.homeDelayMs, config.motorTimeScale);
    m_memory.fill(0xFF);
    std::copy(config.serial.begin(), config.serial.end(), m_memory.begin() + 10);
}

// Called with the mutex held; at kLogLimit the newest records are dropped, not the oldest.
void VirtualBoard::record(TransferRecord rec) {
    if (m_log.size() < kLogLimit) m_log.push_back(std::move(rec));
}

// Runs under the mutex from vendorRequest. A fault request of -1 matches any request, otherwise
// only that request matches, and each match uses up one count: failControl(-1, 2) fails the next
// two control transfers of any kind, while failControl(req::kVersions, 1) lets other requests
// through until one kVersions arrives. Because vendorRequest checks m_vanished first, no fault is
// used up while the board is vanished.
bool VirtualBoard::takeControlFault(std::uint8_t request) {
    if (m_controlFaults > 0 && (m_controlFaultRequest < 0 || m_controlFaultRequest == request)) {
        --m_controlFaults;
        return true;
    }
    return false;
}

// Takes the mutex itself, so callers must call it before they lock; the count drops before the
// throw, and the lock_guard releases the mutex as the exception leaves.
void VirtualBoard::takeThrow() {
    std::lock_guard lock(m_mutex);
    if (m_throwingTransfers == 0) return;
    --m_throwingTransfers;
    throw std::bad_alloc();
}

// Runs one control transfer: OUT requests change job, download or memory state, IN requests are
// filled by answer, and every call that gets past takeThrow is logged and wakes the threads
// waiting on m_changed.
bool VirtualBoard::vendorRequest(Direction dir, std::uint8_t request, std::uint8_t *data,
                                 std::size_t length) {
    // The throw comes before the latency and before logging, so a throwing transfer leaves no
    // record.
    takeThrow();
    // The latency sleep is outside the mutex, so a slow control transfer does not hold up a bulk
    // transfer on another thread.
    if (m_config.controlLatencyUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(m_config.controlLatencyUs));
    std::lock_guard lock(m_mutex);
    // Consumes the stream up to now first, so counters read here and a start, resume or reset act
    // on current head and tail.
    advance(Clock::now());
    TransferRecord rec;
    rec.dir = dir;
    rec.request = request;
    rec.length = length;
    // A vanished board fails every control transfer without consuming a queued control fault.
    bool ok = !m_vanished && !takeControlFault(request);
    if (ok) {
        if (dir == Direction::Out) {
            rec.bytes.assign(data, data + length);
            switch (request) {
            case req::kResetJob:
                resetJob();
                break;
            case req::kResume:
                m_suspended = false;
                break;
            // Once the end-of-job word has been executed, a start has no effect until kResetJob
            // clears m_ended.
            case req::kStartJob:
                if (!m_ended) m_running = true;
                break;
            case req::kFpgaDownload:
            case req::kPenDownload:
                // The first data byte tells start from end: nonzero opens a download of this kind
                // and drops earlier bytes, while zero or an empty packet closes it. A pen download
                // also restarts the kept pen bytes that penTable reads after the download is
                // closed.
                if (length >= 1 && data[0] != 0) {
                    m_downloadKind = request;
                    m_download.clear();
                    if (request == req::kPenDownload) m_penDownload.clear();
                } else {
                    // Only closing an open FPGA download takes the image; closing a pen download,
                    // or a closing request of the other kind, just ends the download and leaves
                    // m_download readable through download().
                    if (request == req::kFpgaDownload && m_downloadKind == req::kFpgaDownload)
                        m_fpgaImage = m_download; // the end request loads the image
                    m_downloadKind = 0;
                }
                break;
            case req::kCommand:
                command(data, length);
                break;
            case req::kWriteMemory:
                // Writes at most two bytes at the address set by command 3, wrapping at
                // kMemoryBytes, so with address 511 they go to 511 and 0; further bytes are
                // ignored.
                for (std::size_t i = 0; i < std::min<std::size_t>(length, 2); ++i)
                    m_memory[(m_address + i) % kMemoryBytes] = data[i];
                break;
            // Accepted and logged, with no effect on board state.
            case req::kSelectPen:
            case req::kStartAD:
                break;
            default:
                // An unknown OUT request fails but is still logged with the bytes it carried.
                ok = false;
                break;
            }
        } else {
            // Zeroing first means every reply byte that answer does not fill reads 0, including
            // bytes past its 64-byte reply and all bytes of an unknown request.
            std::memset(data, 0, length);
            ok = answer(request, data, length);
            // Reply bytes are logged only for requests the board answers.
            if (ok) rec.bytes.assign(data, data + length);
        }
    }
    rec.ok = ok;
    record(std::move(rec));
    // Wakes waiting bulk transfers, since a start, resume or reset can free room or let
    // consumption go on.
    m_changed.notify_all();
    return ok;
}

// Builds a fixed 64-byte reply for an IN request, each request with its own field positions, and
// copies as much of it as the caller asked for.
bool VirtualBoard::answer(std::uint8_t request, std::uint8_t *data, std::size_t length) {
    std::uint8_t reply[64] = {};
    bool known = true;
    switch (request) {
    case req::kVersions:
        putBe16(reply + 2, m_fpgaVersion);
        putBe16(reply + 4, m_firmwareVersion);
        // The motors' home switch bits, read at the current time, are ORed over the bits set by
        // setSwitchBits.
        putBe16(reply + 6, m_switchBits | m_motors.homeBits(Clock::now()));
        reply[10] = m_motorBits | m_motors.motorBits(Clock::now());
        break;
    case req::kScannerStatus:
        for (int i = 0; i < 4; ++i)
            putBe16(reply + 2 * i, m_scan[i]);
        break;
    case req::kCounters:
        // Counter A follows the received byte count and counter B marks the end of the reported
        // room; see counterB.
        putHalvesLowFirst(reply, counterA());
        putHalvesLowFirst(reply + 4, counterB());
        // Received bytes: of the download while one is open, else of the stream.
        putBe32(reply + 8, static_cast<std::uint32_t>(m_downloadKind != 0 ? m_download.size() : m_tail));
        reply[12] = m_runStatusHigh;
        // Reads 1 while the job has not ended and is either started or still holds unexecuted
        // bytes, so data waiting for a start already counts as an active job.
        reply[req::kJobActiveByte] = !m_ended && (m_running || m_tail > m_head) ? 1 : 0;
        reply[14] = m_count1;
        reply[15] = m_count2;
        break;
    case req::kReadMemory:
        // Returns 16 bytes from the address set by command 3, wrapping at kMemoryBytes.
        for (int i = 0; i < 16; ++i)
            reply[i] = m_memory[(m_address + static_cast<unsigned>(i)) % kMemoryBytes];
        break;
    case req::kCorrectionValues:
        for (int i = 0; i < 3; ++i)
            putBe16(reply + 2 * i, static_cast<std::uint16_t>(m_correction[i]));
        break;
    case req::kReadAD:
        putBe16(reply, 0x0800);
        break;
    case req::kInputPort:
        reply[5] = m_inputPort;
        break;
    case req::kMarkTime:
        putHalvesLowFirst(reply, m_markTime);
        putHalvesLowFirst(reply + 4, static_cast<std::uint32_t>(m_motors.selectedCounter(Clock::now())));
        break;
    case req::kBoardBlock:
        // The whole 64-byte block is copied first, then the three scanner values overwrite its
        // bytes 24 to 29.
        std::copy(m_block.begin(), m_block.end(), reply);
        putBe16(reply + 24, m_scan[0]);
        putBe16(reply + 26, m_scan[1]);
        putBe16(reply + 28, m_scan[2]);
        break;
    default:
        known = false;
        break;
    }
    // A caller asking for fewer than 64 bytes gets the start of the reply; for an unknown request
    // only zeros are copied.
    std::memcpy(data, reply, std::min<std::size_t>(length, sizeof reply));
    return known;
}

// Copies the packet into a zeroed 14-byte buffer, so a short packet reads 0 in its missing fields
// and bytes past 14 are ignored; byte 1 selects the operation.
void VirtualBoard::command(const std::uint8_t *p, std::size_t length) {
    // A packet under two bytes has no operation byte and is dropped, and the motors never see it.
    if (length < 2) return;
    std::uint8_t buf[14] = {};
    std::memcpy(buf, p, std::min<std::size_t>(length, sizeof buf));
    switch (buf[1]) {
    case 1:
        m_repeatMode = buf[2];
        break;
    case 2:
        // The stored count is the field plus one in 16 bits, so a field of 0 gives 1 and 0xFFFF
        // wraps to 0.
        m_markCount = static_cast<std::uint16_t>(getBe16(buf + 4) + 1);
        break;
    case 3:
        m_address = getBe16(buf + 6);
        break;
    case 11:
        m_suspended = buf[2] != 0;
        break;
    case 22:
        // Bit 7 of byte 2 skips the write; otherwise its low three bits pick one of eight 16-bit
        // slots at block bytes 8 to 23. The value arrives little-endian and is stored big-endian:
        // byte 2 = 3 with bytes 3 and 4 = 0x34, 0x12 writes 0x12, 0x34 to block bytes 14 and 15.
        if (!(buf[2] & 0x80)) putBe16(m_block.data() + 8 + 2 * (buf[2] & 7), getLe16(buf + 3));
        break;
    case 24:
        // The three values come from packet bytes 6, 8 and 12; the fourth scanner value keeps what
        // setScanner last set.
        m_scan[0] = getBe16(buf + 6);
        m_scan[1] = getBe16(buf + 8);
        m_scan[2] = getBe16(buf + 12);
        break;
    case 25:
        m_correctionEnabled = buf[2] != 0;
        break;
    default:
        break;
    }
    // Every packet of two or more bytes, whatever its operation, also goes to the motors with the
    // current time.
    m_motors.command(buf, Clock::now());
}

std::uint32_t VirtualBoard::counterA() const {
    // The low 24 bits of the received count, so it wraps every 0x1000000 bytes.
    return static_cast<std::uint32_t>(m_tail) & 0xFFFFFF;
}

// The room the board reports is B - A; it reads 0 before the job's first data and when full.
std::uint32_t VirtualBoard::counterB() const {
    const std::uint64_t fill = m_tail - m_head;
    // Below kReportedRoom of fill, B is head plus that room, so B minus A is the room left: head 0
    // and tail 0x100 give A 0x100 and B 0xFF0000, a difference of 0xFEFF00. The ring, kFifoBytes,
    // is larger, so bulkOut still accepts bytes after the counters report no room.
    if (m_tail == 0 || fill >= kReportedRoom) return counterA();
    return static_cast<std::uint32_t>(m_head + kReportedRoom) & 0xFFFFFF;
}

void VirtualBoard::resetJob() {
    // Starts a new job: stream offsets and run flags are cleared, while the ring buffer, job and
    // underrun counts, log and any download stay.
    m_head = m_tail = m_nextCommand = 0;
    m_running = m_suspended = m_ended = false;
    m_carry = 0;
}

// Executes stream bytes for the time since the last call and scans the executed commands for the
// end-of-job word; every caller holds the mutex.
void VirtualBoard::advance(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - m_lastAdvance).count();
    // The time mark moves even when the board is idle, so time spent stopped or suspended never
    // turns into execution budget later.
    m_lastAdvance = now;
    if (!m_running || m_suspended || m_ended) {
        m_carry = 0;
        return;
    }
    const std::uint64_t available = m_tail - m_head;
    // With consumeRate 0 everything received is executed at once.
    std::uint64_t n = available;
    bool starved = false; // the board could have executed more than it had
    if (m_config.consumeRate > 0) {
        // The budget is whole bytes plus a carried fraction: rate 1000 over 2.5 ms with carry 0.3
        // gives 2.8, so with 100 bytes waiting 2 execute and 0.8 carries over.
        const double budget = m_carry + m_config.consumeRate * seconds;
        if (budget < static_cast<double>(available)) {
            n = static_cast<std::uint64_t>(budget);
            m_carry = budget - static_cast<double>(n);
        } else {
            m_carry = 0;
            // Starved when the budget reaches all waiting bytes and is at least one byte, so a
            // tiny time slice does not count.
            starved = budget >= 1.0;
        }
    }
    const std::uint64_t end = m_head + n;
    const std::uint64_t commandBytes = 4u * static_cast<unsigned>(m_wordsPerCommand);
    // Checks the first word of each command whose word lies fully in the executed range, stepping
    // by the command size, 8 bytes at the default two words; m_nextCommand may end past the
    // executed range and resumes there next time. The loop only reads once four bytes were
    // received, which bulkOut stored after allocating the ring.
    while (m_nextCommand + 4 <= end) {
        if ((readRingWord(m_fifo.get(), m_nextCommand) >> 24) == 0xF0) {
            // End of job: what follows in the FIFO is padding.
            m_head = m_tail;
            m_running = false;
            m_ended = true;
            ++m_jobsEnded;
            // The notify wakes waitJobsEnded and any waiting bulk transfer, which then takes its
            // remaining bytes as moved; the underrun check below is skipped for this call.
            m_changed.notify_all();
            return;
        }
        m_nextCommand += commandBytes;
    }
    m_head = end;
    // An underrun is counted only on entering starvation, so a board that stays starved across
    // many calls counts once.
    if (starved && !m_starved) ++m_underruns;
    m_starved = starved;
}

// Takes one bulk OUT transfer: optionally paced by usbRate, then either appended to an open
// download or copied into the stream ring, waiting for room until timeoutMs has passed.
bool VirtualBoard::bulkOut(const std::uint8_t *data, std::size_t length, std::size_t &moved,
                           unsigned timeoutMs) {
    moved = 0;
    takeThrow();
    if (m_config.usbRate > 0) {
        Clock::time_point done;
        {
            std::lock_guard lock(m_mutex);
            // Bus time is reserved under the mutex from when the bus is next free: at usbRate 1e6,
            // two 500-byte transfers issued together finish 0.5 ms and 1 ms from now. The sleep
            // itself runs without the mutex.
            const auto start = std::max(Clock::now(), m_busFree);
            m_busFree = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                    static_cast<double>(length) / m_config.usbRate));
            done = m_busFree;
        }
        std::this_thread::sleep_until(done);
    }
    std::unique_lock lock(m_mutex);
    TransferRecord rec;
    rec.bulk = true;
    rec.length = length;
    std::size_t limit = length;
    bool faulted = m_vanished;
    if (!faulted && m_bulkFaults > 0) {
        --m_bulkFaults;
        // A bulk fault moves at most m_bulkFaultMoved bytes and fails the transfer even when that
        // covers every byte.
        limit = std::min(length, m_bulkFaultMoved);
        faulted = true;
    }
    // A vanished board takes nothing.
    if (m_vanished) limit = 0;
    // An open download takes the bytes at once, with no room limit and no wait.
    if (m_downloadKind != 0) {
        m_download.insert(m_download.end(), data, data + limit);
        if (m_downloadKind == req::kPenDownload)
            m_penDownload.insert(m_penDownload.end(), data, data + limit);
        moved = limit;
    } else {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The kFifoBytes ring is allocated only when stream data first arrives.
        if (!m_fifo && limit > 0) m_fifo.reset(new std::uint8_t[kFifoBytes]);
        while (true) {
            const auto now = Clock::now();
            advance(now);
            // After the job's end word, further bytes are reported as moved but not stored.
            if (m_ended) {
                moved = limit;
            } else {
                const std::uint64_t room = kFifoBytes - (m_tail - m_head);
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, limit - moved));
                if (n > 0) {
                    // The copy wraps at the ring's end: with at = kFifoBytes - 3 and n = 10, 3
                    // bytes go to the end and 7 to the start.
                    const std::size_t at = static_cast<std::size_t>(m_tail % kFifoBytes);
                    const std::size_t first = std::min<std::size_t>(n, kFifoBytes - at);
                    std::memcpy(m_fifo.get() + at, data + moved, first);
                    std::memcpy(m_fifo.get(), data + moved + first, n - first);
                    m_tail += n;
                    moved += n;
                }
            }
            // On timeout the bytes moved so far stay in the ring and the transfer fails with that
            // partial count.
            if (moved == limit || now >= deadline) break;
            auto wake = deadline;
            // While the board executes at a finite rate, the wait ends when the remaining bytes
            // could have executed, at least 1 ms later and no later than the deadline; otherwise
            // it waits for the deadline or a notify from another call such as a start or rate
            // change.
            if (m_running && !m_suspended && m_config.consumeRate > 0) {
                const double need = static_cast<double>(limit - moved) / m_config.consumeRate;
                wake = std::min(deadline, now + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(std::max(need, 0.001))));
            }
            // wait_until releases the mutex, so control requests and other calls run while this
            // transfer waits.
            m_changed.wait_until(lock, wake);
        }
        // The recorded stream holds the bytes counted as moved, including any dropped after the
        // job ended.
        if (m_recordStream) m_stream.insert(m_stream.end(), data, data + moved);
    }
    rec.moved = moved;
    // Success needs no fault and every byte moved.
    rec.ok = !faulted && moved == length;
    record(std::move(rec));
    m_changed.notify_all();
    return !faulted && moved == length;
}

std::vector<TransferRecord> VirtualBoard::log() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can read it while transfers go on.
    return m_log;
}

void VirtualBoard::clearLog() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

void VirtualBoard::setSerial(const std::array<std::uint8_t, 5> &serial) {
    std::lock_guard lock(m_mutex);
    std::copy(serial.begin(), serial.end(), m_memory.begin() + 10);
}

void VirtualBoard::writeMemory(unsigned address, const std::vector<std::uint8_t> &data) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < data.size(); ++i)
        m_memory[(address + i) % kMemoryBytes] = data[i];
}

std::vector<std::uint8_t> VirtualBoard::readMemory(unsigned address, std::size_t length) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = m_memory[(address + i) % kMemoryBytes];
    return out;
}

void VirtualBoard::setWordsPerCommand(int words) {
    std::lock_guard lock(m_mutex);
    // The new stride applies from the next command on; m_nextCommand is not realigned.
    m_wordsPerCommand = words;
}

void VirtualBoard::setConsumeRate(double bytesPerSecond) {
    std::lock_guard lock(m_mutex);
    // Consumes the time passed so far at the old rate before the new rate applies, and the notify
    // lets a waiting bulk transfer recompute its wake time.
    advance(Clock::now());
    m_config.consumeRate = bytesPerSecond;
    m_changed.notify_all();
}

void VirtualBoard::setVersions(std::uint16_t fpga, std::uint16_t firmware) {
    std::lock_guard lock(m_mutex);
    m_fpgaVersion = fpga;
    m_firmwareVersion = firmware;
}

void VirtualBoard::setSwitchBits(std::uint16_t bits, std::uint8_t motorBits) {
    std::lock_guard lock(m_mutex);
    m_switchBits = bits;
    m_motorBits = motorBits;
}

void VirtualBoard::setMarkTime(std::uint32_t value) {
    std::lock_guard lock(m_mutex);
    m_markTime = value;
}

void VirtualBoard::setScanner(std::uint16_t x, std::uint16_t y, std::uint16_t z, std::uint16_t w) {
    std::lock_guard lock(m_mutex);
    m_scan[0] = x;
    m_scan[1] = y;
    m_scan[2] = z;
    m_scan[3] = w;
}

void VirtualBoard::setRunStatusHigh(std::uint8_t bits) {
    std::lock_guard lock(m_mutex);
    m_runStatusHigh = bits;
}

void VirtualBoard::setCounts(std::uint8_t count1, std::uint8_t count2) {
    std::lock_guard lock(m_mutex);
    m_count1 = count1;
    m_count2 = count2;
}

void VirtualBoard::setInputPort(std::uint8_t value) {
    std::lock_guard lock(m_mutex);
    m_inputPort = value;
}

void VirtualBoard::failControl(int request, int count) {
    std::lock_guard lock(m_mutex);
    m_controlFaultRequest = request;
    m_controlFaults = count;
}

void VirtualBoard::failBulk(int count, std::size_t movedBytes) {
    std::lock_guard lock(m_mutex);
    m_bulkFaults = count;
    m_bulkFaultMoved = movedBytes;
}

void VirtualBoard::throwOnTransfers(int count) {
    std::lock_guard lock(m_mutex);
    m_throwingTransfers = count;
}

void VirtualBoard::setVanished(bool vanished) {
    std::lock_guard lock(m_mutex);
    m_vanished = vanished;
    m_changed.notify_all();
}

void VirtualBoard::externalStart() {
    std::lock_guard lock(m_mutex);
    // Same rule as kStartJob: no start after the job's end until a reset.
    if (!m_ended) m_running = true;
    m_changed.notify_all();
}

void VirtualBoard::recordStream(bool on) {
    std::lock_guard lock(m_mutex);
    // Turning recording on or off clears what was kept.
    m_recordStream = on;
    m_stream.clear();
}

std::vector<std::uint8_t> VirtualBoard::stream() const {
    std::lock_guard lock(m_mutex);
    return m_stream;
}

bool VirtualBoard::vanished() const {
    std::lock_guard lock(m_mutex);
    return m_vanished;
}

bool VirtualBoard::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool VirtualBoard::suspended() const {
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

int VirtualBoard::jobsEnded() const {
    std::lock_guard lock(m_mutex);
    return m_jobsEnded;
}

int VirtualBoard::underruns() const {
    std::lock_guard lock(m_mutex);
    return m_underruns;
}

std::uint64_t VirtualBoard::received() const {
    std::lock_guard lock(m_mutex);
    return m_tail;
}

std::uint64_t VirtualBoard::consumed() const {
    std::lock_guard lock(m_mutex);
    return m_head;
}

bool VirtualBoard::waitJobsEnded(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The predicate guards against spurious wakeups. Jobs end only inside advance, which runs from
    // control requests, bulk transfers and setConsumeRate, so an end is seen only when one of
    // those calls happens.
    return m_changed.wait_for(lock, timeout, [&] { return m_jobsEnded >= count; });
}

std::vector<std::uint8_t> VirtualBoard::download() const {
    std::lock_guard lock(m_mutex);
    return m_download;
}

void VirtualBoard::setCorrectionData(std::int16_t x, std::int16_t y, std::int16_t z) {
    std::lock_guard lock(m_mutex);
    m_correction[0] = x;
    m_correction[1] = y;
    m_correction[2] = z;
}

bool VirtualBoard::correctionEnabled() const {
    std::lock_guard lock(m_mutex);
    return m_correctionEnabled;
}

std::vector<std::uint8_t> VirtualBoard::fpgaImage() const {
    std::lock_guard lock(m_mutex);
    return m_fpgaImage;
}

std::vector<std::array<std::uint32_t, 18>> VirtualBoard::penTable() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::array<std::uint32_t, 18>> pens;
    // A pen table is 256 records of 72 bytes, each 18 little-endian 32-bit values; fewer than
    // 18432 bytes give an empty table and bytes past them are ignored.
    if (m_penDownload.size() < 256 * 72) return pens;
    pens.resize(256);
    for (std::size_t p = 0; p < 256; ++p)
        for (std::size_t i = 0; i < 18; ++i)
            pens[p][i] = getLe32(m_penDownload.data() + p * 72 + i * 4);
    return pens;
}

void VirtualBoard::setHomeDelay(int milliseconds) {
    std::lock_guard lock(m_mutex);
    m_motors.setHomeDelay(milliseconds);
}

VirtualMotors::Run VirtualBoard::motorRun(int axis) const {
    std::lock_guard lock(m_mutex);
    return m_motors.run(axis);
}

std::int32_t VirtualBoard::motorCounter(int axis) const {
    std::lock_guard lock(m_mutex);
    return m_motors.counter(axis, Clock::now());
}

bool VirtualBoard::motorMoving(int axis) const {
    std::lock_guard lock(m_mutex);
    return m_motors.moving(axis, Clock::now());
}

// ---- the process's boards ----

namespace {

// Holds the process's boards; made records that they were created, from the environment or by
// resetVirtualBoards, so the environment is read at most once.
struct Registry {
    std::mutex mutex;
    bool made = false;
    std::vector<std::shared_ptr<VirtualBoard>> boards;
};

Registry &registry() {
    // A function-local static is initialized once, even when first calls come from several
    // threads.
    static Registry r;
    return r;
}

VirtualBoardConfig configFromEnvironment() {
    VirtualBoardConfig c;
    if (const auto serial = env::text("KORVANE64_VIRTUAL_SERIAL")) {
        // "none" gives an all-0xFF serial, which makeBoard treats as no serial; a hex value must
        // give exactly five bytes, else the default stays.
        if (*serial == "none")
            c.serial.fill(0xFF);
        else if (auto bytes = env::hexBytes(*serial); bytes.size() == 5)
            std::copy(bytes.begin(), bytes.end(), c.serial.begin());
    }
    c.consumeRate = env::number("KORVANE64_VIRTUAL_RATE", 0);
    c.usbRate = env::number("KORVANE64_VIRTUAL_USB_RATE", 0);
    c.controlLatencyUs = static_cast<unsigned>(env::number("KORVANE64_VIRTUAL_LATENCY_US", 0));
    c.homeDelayMs = static_cast<int>(env::number("KORVANE64_VIRTUAL_HOME_MS", c.homeDelayMs));
    c.motorTimeScale = env::number("KORVANE64_VIRTUAL_MOTOR_SCALE", c.motorTimeScale);
    // Only the plain names apply here; entries with arguments and "vanish" are read per board by
    // applyFaultsFromEnvironment.
    for (const auto &fault : env::list("KORVANE64_VIRTUAL_FAULTS")) {
        if (fault == "open-fail")
            c.openFails = true;
        else if (fault == "no-endpoints")
            c.noEndpoints = true;
    }
    return c;
}

void applyFaultsFromEnvironment(VirtualBoard &board) {
    for (const auto &fault : env::list("KORVANE64_VIRTUAL_FAULTS")) {
        // Entries take the form name=a:b, such as bulk-short=2:100 for two bulk transfers that
        // move 100 bytes each; missing or unreadable arguments use the defaults below, and entries
        // without '=' are skipped in this loop.
        const auto eq = fault.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = fault.substr(0, eq);
        const auto args = env::split(fault.substr(eq + 1), ':');
        const auto arg = [&](std::size_t i, double fallback) {
            return i < args.size() ? env::parseNumber(args[i]).value_or(fallback) : fallback;
        };
        if (name == "control-fail")
            board.failControl(static_cast<int>(arg(0, -1)), static_cast<int>(arg(1, 1)));
        else if (name == "bulk-fail")
            board.failBulk(static_cast<int>(arg(0, 1)), 0);
        else if (name == "bulk-short")
            board.failBulk(static_cast<int>(arg(0, 1)), static_cast<std::size_t>(arg(1, 0)));
    }
    // vanish takes no arguments and is applied after the counted faults.
    for (const auto &fault : env::list("KORVANE64_VIRTUAL_FAULTS"))
        if (fault == "vanish") board.setVanished(true);
}

std::shared_ptr<VirtualBoard> makeBoard(const VirtualBoardConfig &base, int index) {
    VirtualBoardConfig c = base;
    // An all-0xFF serial counts as none and is left alone for every board.
    const bool hasSerial =
        !std::all_of(c.serial.begin(), c.serial.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (hasSerial && index > 0) {
        // Further boards count on from the first serial number.
        putBe24(c.serial.data() + 2, getBe24(c.serial.data() + 2) + static_cast<std::uint32_t>(index));
    }
    return std::make_shared<VirtualBoard>(c);
}

void makeFromEnvironment(Registry &r) {
    // The caller holds r.mutex.
    if (r.made) return;
    r.made = true;
    // A count of 0 or less creates no boards.
    const int count = static_cast<int>(env::number("KORVANE64_VIRTUAL_BOARDS", 1));
    const auto config = configFromEnvironment();
    for (int i = 0; i < count; ++i) {
        r.boards.push_back(makeBoard(config, i));
        // Each board gets its own fault counts from the environment.
        applyFaultsFromEnvironment(*r.boards.back());
    }
}

} // namespace

std::vector<std::shared_ptr<VirtualBoard>> virtualBoards() {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    // Returns a copy of the shared pointers, so a board a caller holds stays alive after
    // resetVirtualBoards.
    makeFromEnvironment(r);
    return r.boards;
}

std::shared_ptr<VirtualBoard> virtualBoard(int index) {
    const auto boards = virtualBoards();
    // An out-of-range index gives null.
    if (index < 0 || static_cast<std::size_t>(index) >= boards.size()) return nullptr;
    return boards[static_cast<std::size_t>(index)];
}

void resetVirtualBoards(int count, const VirtualBoardConfig &config) {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    // Setting made keeps the environment from being read later; environment faults are not applied
    // to these boards.
    r.made = true;
    r.boards.clear();
    for (int i = 0; i < count; ++i)
        r.boards.push_back(makeBoard(config, i));
}

} // namespace korvane::usb
