// Vendor requests, command packets, the status poll and board memory.
#include "korvane/board/dax_usb_control.h"
#include "korvane/usb/bytes.h"
#include "korvane/usb/requests.h"

#include <charconv>
#include <cstring>

using korvane::usb::Direction;
using namespace korvane::bytes;
using namespace korvane::board;
namespace req = korvane::usb::req;

namespace korvane::board {

// Reads big-endian words at offsets 2, 4 and 6 for the FPGA version, firmware version and switch
// bits, then takes the motor bits from byte 10 alone; bytes 0–1 and 8–9 are skipped.
void parseVersionReply(const std::uint8_t *r, tagBoardStatus &s) {
    s.wFpgaVersion = getBe16(r + 2);
    s.wFirmwareVersion = getBe16(r + 4);
    s.wSwitchBits = getBe16(r + 6);
    s.byMotorBits = r[10];
}

void parseScannerReply(const std::uint8_t *r, tagBoardStatus &s) {
    s.wScanX = getBe16(r);
    s.wScanY = getBe16(r + 2);
    s.wScanZ = getBe16(r + 4);
    s.wScanW = getBe16(r + 6);
}

// Both counters come from four bytes each, at offsets 0 and 4. The run status is big-endian at 12,
// and the two counts are single bytes at 14 and 15, so a counter reply needs at least 16 bytes.
// ReadReceivedCount reads bytes 8–11 of this same reply.
void parseCounterReply(const std::uint8_t *r, tagBoardStatus &s) {
    // 24 bits used of each counter.
    s.nCounterA = getHalvesLowFirst(r) & 0xFFFFFF;
    s.nCounterB = getHalvesLowFirst(r + 4) & 0xFFFFFF;
    s.wRunStatus = getBe16(r + 12);
    s.wCount1 = r[14];
    s.wCount2 = r[15];
}

void parseMarkTimeReply(const std::uint8_t *r, tagBoardStatus &s) {
    s.nMarkTime = getHalvesLowFirst(r);
}

// Only byte 5 of the input reply is used; the other bytes are ignored.
void parseInputReply(const std::uint8_t *r, tagBoardStatus &s) {
    s.wInputPort = r[5];
}

} // namespace korvane::board

namespace {

// GetDaxInterfaceVersion copies this string with its terminator, so the caller's buffer needs 8
// bytes.
constexpr char kInterfaceVersion[] = "2.1.1.0";

/// "V %.1f" without the locale's decimal point.
void formatVersion(char *text, std::uint16_t word) {
    // The word is read in thousandths and shown with one decimal, e.g. 1300 gives "V 1.3". The
    // limit of sizeof buf - 1 leaves room for the terminator, and the caller's text must hold
    // everything up to and including it.
    char buf[32] = "V ";
    const float v = static_cast<float>(word) / 1000.0f;
    const auto r =
        std::to_chars(buf + 2, buf + sizeof buf - 1, static_cast<double>(v), std::chars_format::fixed, 1);
    *r.ptr = '\0';
    std::memcpy(text, buf, static_cast<std::size_t>(r.ptr - buf) + 1);
}

} // namespace

// Takes no hold itself. Methods here call it under a DeviceGuard, and SendOperationLocked expects
// its caller to hold one. Without an endpoint it fails without touching data.
bool CDax_USBControl::ControlTransfer(Direction dir, std::uint8_t request, std::uint8_t *data,
                                      std::size_t length) {
    return m_pControlEndPoint && m_pControlEndPoint->vendorRequest(dir, request, data, length);
}

// Copying into a zeroed 32-byte buffer makes any bytes past the caller's packet go out as zeros.
bool CDax_USBControl::SendBoardCommand(const std::uint8_t *packet, std::size_t length) {
    DeviceGuard guard(*this);
    if (!guard) return false;
    std::uint8_t buf[32] = {};
    std::memcpy(buf, packet, std::min<std::size_t>(length, sizeof buf));
    return ControlTransfer(Direction::Out, req::kCommand, buf, length);
}

namespace {

// Byte 0 stays 0, byte 1 is the opcode, and operands fill bytes 2–13; any operand past the twelfth
// is silently dropped. For example, op 16 with {m, m} becomes {0, 16, m, m, 0, …}.
struct Packet {
    std::uint8_t bytes[32] = {};
    Packet(std::uint8_t op, std::initializer_list<std::uint8_t> operands) {
        bytes[1] = op;
        std::size_t i = 2;
        for (auto b : operands)
            if (i < 14) bytes[i++] = b;
    }
};

} // namespace

bool CDax_USBControl::SendOperation(std::uint8_t op, std::initializer_list<std::uint8_t> operands,
                                    std::size_t length) {
    Packet p(op, operands);
    return SendBoardCommand(p.bytes, length);
}

// Takes no hold, so the caller must own one. The SPI methods rely on this to send several packets
// with no other access in between. The length is clipped to the 32-byte packet.
bool CDax_USBControl::SendOperationLocked(std::uint8_t op, std::initializer_list<std::uint8_t> operands,
                                          std::size_t length) {
    Packet p(op, operands);
    return ControlTransfer(Direction::Out, req::kCommand, p.bytes,
                           std::min<std::size_t>(length, sizeof p.bytes));
}

bool CDax_USBControl::SendRequest(std::uint8_t request, std::uint8_t b0, std::uint8_t b1) {
    DeviceGuard guard(*this);
    if (!guard) return false;
    std::uint8_t data[2] = {b0, b1};
    return ControlTransfer(Direction::Out, request, data, 2);
}

// Copying under m_csStatus keeps a reader from seeing a status half-updated by a concurrent parse.
tagBoardStatus CDax_USBControl::StatusSnapshot() const {
    std::lock_guard lock(m_csStatus);
    return m_Status;
}

// One device hold covers all five reads, but the status lock is taken per step so readers can get
// in between. A failed step returns 0 and leaves the fields of earlier steps already updated.
int CDax_USBControl::ReadBoardStatus() {
    DeviceGuard guard(*this);
    if (!guard) return 0;
    struct Step {
        std::uint8_t request;
        int length;
        void (*parse)(const std::uint8_t *, tagBoardStatus &);
    };
    static constexpr Step steps[] = {
        {req::kVersions, kVersionReply, parseVersionReply},
        {req::kScannerStatus, kScannerReply, parseScannerReply},
        {req::kCounters, kCounterReply, parseCounterReply},
        {req::kMarkTime, kMarkTimeReply, parseMarkTimeReply},
        {req::kInputPort, kInputReply, parseInputReply},
    };
    for (const auto &step : steps) {
        // Each step's reply length must fit this 32-byte buffer.
        std::uint8_t reply[32] = {};
        if (!ControlTransfer(Direction::In, step.request, reply, static_cast<std::size_t>(step.length)))
            return 0;
        std::lock_guard lock(m_csStatus);
        step.parse(reply, m_Status);
    }
    const int protocol = m_nGalvoProtocol;
    if (protocol == 3 || protocol == 4) {
        // Zero-filled, so all 64 bytes can be copied even when the reply is shorter. m_BoardInfo
        // is refreshed only for galvo protocols 3 and 4.
        std::uint8_t block[64] = {};
        if (!ControlTransfer(Direction::In, req::kBoardBlock, block, kBoardBlockReply)) return 0;
        std::lock_guard lock(m_csStatus);
        std::memcpy(m_BoardInfo, block, sizeof block);
    }
    return 1;
}

// The result of the follow-up status read is ignored; success means only that the reset request
// was sent.
bool CDax_USBControl::ResetBoardState() {
    if (!SendRequest(req::kResetJob)) return false;
    ReadBoardStatus();
    return true;
}

// Reads the counter reply but stores nothing in m_Status; the count is the big-endian word at
// bytes 8–11.
bool CDax_USBControl::ReadReceivedCount(int &count) {
    DeviceGuard guard(*this);
    if (!guard) return false;
    std::uint8_t reply[kCounterReply] = {};
    if (!ControlTransfer(Direction::In, req::kCounters, reply, sizeof reply)) return false;
    count = static_cast<int>(getBe32(reply + 8));
    return true;
}

// Uses only the cached counters, with no device access. The 24-bit mask handles wrap-around: A =
// 0xFFFFF0 and B = 0x000010 give 0x20, which is 32.
std::uint32_t CDax_USBControl::GetBoardLevel() {
    std::lock_guard lock(m_csStatus);
    return (m_Status.nCounterB - m_Status.nCounterA) & 0xFFFFFF;
}

// During a job the device is not polled and the cached scan word is tested instead.
bool CDax_USBControl::TestScanStatusWord() {
    if (!m_bJobRunning) ReadBoardStatus();
    return ScanStatusWordSet();
}

bool CDax_USBControl::ScanStatusWordSet() const {
    std::lock_guard lock(m_csStatus);
    return m_Status.wScanW != req::kScanWordKeepsPosition;
}

// Operands place the address big-endian at packet bytes 6–7, the same layout ReadEeprom builds by
// hand. Only the low 16 bits of the address are sent.
bool CDax_USBControl::SetEepromAddress(unsigned address) {
    return SendOperation(
        3, {0, 0, 0, 0, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

// Address packet and data request under one hold: an access in between would move the address.
bool CDax_USBControl::ReadEeprom(unsigned address, std::uint8_t *out16) {
    // out16 must hold 16 bytes.
    DeviceGuard guard(*this);
    if (!guard) return false;
    std::uint8_t packet[8] = {0, 3};
    putBe16(packet + 6, address);
    return ControlTransfer(Direction::Out, req::kCommand, packet, sizeof packet) &&
           ControlTransfer(Direction::In, req::kReadMemory, out16, 16);
}

// two must point to two bytes, and exactly those are written at the address.
bool CDax_USBControl::WriteEeprom(unsigned address, const std::uint8_t *two) {
    DeviceGuard guard(*this);
    if (!guard) return false;
    std::uint8_t packet[8] = {0, 3};
    putBe16(packet + 6, address);
    std::uint8_t data[2] = {two[0], two[1]};
    return ControlTransfer(Direction::Out, req::kCommand, packet, sizeof packet) &&
           ControlTransfer(Direction::Out, req::kWriteMemory, data, sizeof data);
}

// During a job the cached X, Y, Z and W are returned without device access. The device path fills
// only X, Y and Z and leaves *w untouched.
bool CDax_USBControl::ReadScannerPosition(int &x, int &y, int &z, int *w) {
    if (m_bJobRunning) {
        std::lock_guard lock(m_csStatus);
        x = m_Status.wScanX;
        y = m_Status.wScanY;
        z = m_Status.wScanZ;
        if (w) *w = m_Status.wScanW;
        return true;
    }
    DeviceGuard guard(*this);
    if (!guard) return false;
    // The reply must cover at least 30 bytes, since Z is read at offset 28.
    std::uint8_t reply[kPositionReply] = {};
    if (!ControlTransfer(Direction::In, req::kBoardBlock, reply, sizeof reply))
        return false; // keep the cache: zeros are not a position
    x = getBe16(reply + 24);
    y = getBe16(reply + 26);
    z = getBe16(reply + 28);
    std::lock_guard lock(m_csStatus);
    m_Status.wScanX = static_cast<std::uint16_t>(x);
    m_Status.wScanY = static_cast<std::uint16_t>(y);
    m_Status.wScanZ = static_cast<std::uint16_t>(z);
    return true;
}

// Sends an op-24 packet holding from-X, from-Y, to-X, to-Y, from-Z and to-Z. It then reads the
// position back up to ten times, and on each mismatch resends from the position read. The return
// value reflects only the first packet, and the hold spans every attempt.
bool CDax_USBControl::WriteScannerPosition(int fromX, int fromY, int toX, int toY, int fromZ, int toZ) {
    DeviceGuard guard(*this);
    if (!guard) return false;
    auto send = [&](int fx, int fy, int fz) {
        std::uint8_t packet[14] = {0, 24};
        const int values[6] = {fx, fy, toX, toY, fz, toZ};
        for (int i = 0; i < 6; ++i)
            putBe16(packet + 2 + 2 * i, static_cast<std::uint32_t>(values[i]));
        return ControlTransfer(Direction::Out, req::kCommand, packet, sizeof packet);
    };
    const bool first = send(fromX, fromY, fromZ);
    for (int tries = 0; tries < 10; ++tries) {
        std::uint8_t reply[kPositionReply] = {};
        if (!ControlTransfer(Direction::In, req::kBoardBlock, reply, sizeof reply))
            break; // no read-back: nothing to correct from
        const int x = getBe16(reply + 24), y = getBe16(reply + 26), z = getBe16(reply + 28);
        if (x == toX && y == toY && z == toZ) break;
        send(x, y, z);
    }
    return first;
}

// Values below 5 are refused, and only the low byte is sent, twice.
bool CDax_USBControl::SetImmediateMoveStep(int value) {
    if (value < 5) return false;
    const auto v = static_cast<std::uint8_t>(value);
    return SendOperation(58, {v, v});
}

int CDax_USBControl::GetDaxInterfaceVersion(char *text) {
    if (!text) return -1;
    std::memcpy(text, kInterfaceVersion, sizeof kInterfaceVersion);
    return 1;
}

// While a job runs it returns 1 without any access, so callers get the cached value. It returns 0
// when the hold is refused and -1 when the transfer fails.
int CDax_USBControl::RefreshStatus(std::uint8_t request, int length,
                                   void (*parse)(const std::uint8_t *, tagBoardStatus &)) {
    if (m_bJobRunning) return 1;
    DeviceGuard guard(*this);
    if (!guard) return 0;
    std::uint8_t reply[32] = {};
    if (!ControlTransfer(Direction::In, request, reply, static_cast<std::size_t>(length))) return -1;
    std::lock_guard lock(m_csStatus);
    parse(reply, m_Status);
    return 1;
}

int CDax_USBControl::GetUSB_FirmwareVersion(char *text) {
    if (!text || RefreshStatus(req::kVersions, kVersionReply, parseVersionReply) != 1) return -1;
    formatVersion(text, StatusSnapshot().wFirmwareVersion);
    return 1;
}

int CDax_USBControl::GetFPGA_FirmwareVersion(char *text) {
    if (!text || RefreshStatus(req::kVersions, kVersionReply, parseVersionReply) != 1) return -1;
    formatVersion(text, StatusSnapshot().wFpgaVersion);
    return 1;
}

std::uint8_t CDax_USBControl::GetMarkStatus() const {
    return m_bJobRunning ? 1 : 0;
}

// On failure this returns RefreshStatus's 0 or -1 in place of a mark time.
int CDax_USBControl::GetMarkTime() {
    const int r = RefreshStatus(req::kMarkTime, kMarkTimeReply, parseMarkTimeReply);
    if (r != 1) return r;
    return static_cast<int>(StatusSnapshot().nMarkTime);
}

bool CDax_USBControl::GetMarkCounts(std::uint8_t *count1, std::uint8_t *count2) {
    if (!count1 || !count2 || RefreshStatus(req::kCounters, kCounterReply, parseCounterReply) != 1)
        return false;
    const auto s = StatusSnapshot();
    *count1 = static_cast<std::uint8_t>(s.wCount1);
    *count2 = static_cast<std::uint8_t>(s.wCount2);
    return true;
}

// The laser state is bits 15–14 of the run status and the scanner state is bit 13. For example,
// 0xA000 gives laser 2 and scanner 1.
bool CDax_USBControl::GetLaserAndScannerStatus(int *laser, int *scanner) {
    if (!laser || !scanner || RefreshStatus(req::kCounters, kCounterReply, parseCounterReply) != 1)
        return false;
    const unsigned high = StatusSnapshot().wRunStatus >> 8;
    *laser = static_cast<int>(high >> 6);
    *scanner = static_cast<int>((high >> 5) & 1);
    return true;
}

// Maps the raw galvo value to field units centred on zero with the sign inverted: raw 0x7FFF gives
// 0 and raw 0 gives about +half the field. Protocol 4 scales the 16-bit reading by 16 into a
// 20-bit range around 0x7FFFF.
bool CDax_USBControl::GetScannerPosition(float *x, float *y) {
    int gx = 0, gy = 0, gz = 0;
    if (!x || !y || !ReadScannerPosition(gx, gy, gz, nullptr)) return false;
    if (m_nGalvoProtocol == 4) {
        *x = static_cast<float>((0x7FFFF - 16.0 * gx) * m_dFieldSizeX / 1048575.0);
        *y = static_cast<float>((0x7FFFF - 16.0 * gy) * m_dFieldSizeY / 1048575.0);
    } else {
        *x = static_cast<float>((0x7FFF - gx) * m_dFieldSizeX / 65535.0);
        *y = static_cast<float>((0x7FFF - gy) * m_dFieldSizeY / 65535.0);
    }
    return true;
}

// For protocols other than 3 and 4, the board block is not reread, so the copy holds earlier
// contents. block64 must hold sizeof m_BoardInfo bytes.
bool CDax_USBControl::Read_Board_Info(std::uint8_t *block64) {
    if (!block64 || !ReadBoardStatus()) return false;
    std::lock_guard lock(m_csStatus);
    std::memcpy(block64, m_BoardInfo, sizeof m_BoardInfo);
    return true;
}

// Writes op 22 first with bit 7 of reg set and then with it clear. The two sends take separate
// holds, so another access may fall between them. When a read-back is asked for with a null
// block64, the writes are already sent before it returns false.
bool CDax_USBControl::SwitchStatusRegister(std::uint8_t reg, std::uint16_t value, std::uint8_t readBack,
                                           std::uint8_t *block64) {
    const auto lo = static_cast<std::uint8_t>(value), hi = static_cast<std::uint8_t>(value >> 8);
    if (!SendOperation(22, {static_cast<std::uint8_t>(reg | 0x80), lo, hi}) ||
        !SendOperation(22, {reg, lo, hi}))
        return false;
    if (!readBack) return true;
    if (!block64) return false;
    DeviceGuard guard(*this);
    if (!guard) return false;
    std::uint8_t reply[kBoardBlockReply] = {};
    if (!ControlTransfer(Direction::In, req::kBoardBlock, reply, sizeof reply)) return false;
    // The device is no longer needed: the byte swap and the copies work on local data under the
    // status lock.
    guard.release();
    // Swapping each byte pair reverses the order within every 16-bit word before bytes 8–23 go
    // into the first 16 bytes of m_BoardInfo.
    for (std::size_t i = 0; i + 1 < sizeof reply; i += 2)
        std::swap(reply[i], reply[i + 1]);
    std::lock_guard lock(m_csStatus);
    std::memcpy(m_BoardInfo, reply + 8, 16);
    std::memcpy(block64, m_BoardInfo, sizeof m_BoardInfo);
    return true;
}

// Moves in two stages: whole steps of 10 first, then the remainder. For example, 100 to 1257 goes
// via 1250, and 500 to 37 goes via 40 because the division truncates toward zero. The step and
// move results are ignored, so 1 means only that the start position was read.
int CDax_USBControl::Goto_Z(int target) {
    // The position packet carries 16 bits of Z: a target beyond them would land on another position.
    if (target < 0 || target > 0xFFFF) return -1;
    int x = 0, y = 0, z0 = 0;
    if (!ReadScannerPosition(x, y, z0, nullptr)) return -1;
    SetImmediateMoveStep(10);
    const int zi = z0 + (target - z0) / 10 * 10;
    WriteScannerPosition(x, y, x, y, z0, zi);
    WriteScannerPosition(x, y, x, y, zi, target);
    return 1;
}

// On a failed read it returns the protocol's centre value, which cannot be told apart from a Z
// that is really centred.
int CDax_USBControl::GetZPosition() {
    int x = 0, y = 0, z = 0;
    if (!ReadScannerPosition(x, y, z, nullptr)) return m_nGalvoProtocol == 4 ? 0x7FFFF : 0x7FFF;
    return z;
}
