// Open and close of a connection: device, serial, board lock, stream buffer, events, stream thread.
#include "korvane/board/board_lock.h"
#include "korvane/board/dax_usb_control.h"
#include "korvane/board/serial.h"
#include "korvane/board/thread_start.h"
#include "korvane/usb/bytes.h"
#include "korvane/usb/requests.h"

#include <cstring>
#include <new>

using korvane::usb::Direction;
using namespace korvane::board;
namespace req = korvane::usb::req;

namespace korvane::board {

bool readSerialBytes(usb::ControlEndpoint &control, std::uint8_t *out16) {
    std::uint8_t packet[8] = {0, 3};
    bytes::putBe16(packet + 6, kSerialAddress);
    std::memset(out16, 0, 16);
    return control.vendorRequest(Direction::Out, req::kCommand, packet, sizeof packet) &&
           control.vendorRequest(Direction::In, req::kReadMemory, out16, 16);
}

bool serialMissing(const std::uint8_t *b) {
    return b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF && b[4] == 0xFF;
}

std::string formatSerial(const std::uint8_t *b) {
    // "%.2d%.2d%.6u" of b0, b1 and the 24-bit number b2 b3 b4.
    auto padded = [](unsigned v, std::size_t width) {
        auto s = std::to_string(v);
        return s.size() < width ? std::string(width - s.size(), '0') + s : s;
    };
    return padded(b[0], 2) + padded(b[1], 2) + padded(bytes::getBe24(b + 2), 6);
}

} // namespace korvane::board

int CDax_USBControl::ReadUSB_BoardSN(char *text) {
    std::uint8_t b[16] = {};
    if (!text || !ReadEeprom(kSerialAddress, b) || serialMissing(b)) return -1;
    const auto s = formatSerial(b);
    std::memcpy(text, s.c_str(), s.size() + 1);
    return 1;
}

void CDax_USBControl::SetPenDefaults() {
    for (int p = 0; p < korvane::list::kPenCount; ++p) {
        for (int i = 0; i < 18; ++i) {
            m_PenParam[p].value[i] = korvane::list::kPenDefaults[i];
            m_PenTiming[p].value[i] = korvane::list::kPenDefaults[i];
        }
    }
}

void CDax_USBControl::CreateEvents() {
    m_hWriteDataEnd = Event::create("writeDataEnd%d", true);
    m_hReadDataEnd = Event::create("readDataEnd%d", false);
    m_hMarkEnd = Event::create("markEnd%d", true);
    m_hStartMark = Event::create("startMark%d", false);
    m_hStopCalcData = Event::create("stopCalcData%d", true);
    m_hReadBlock1End = Event::create("readBlock1End%d", true);
    m_hReadBlock2End = Event::create("readBlock2End%d", true);
    m_hWriteBlock1End = Event::create("writeBlock1End%d", true);
    m_hWriteBlock2End = Event::create("writeBlock2End%d", true);
}

void CDax_USBControl::DestroyEvents() {
    for (auto *e : {&m_hWriteDataEnd, &m_hReadDataEnd, &m_hMarkEnd, &m_hStartMark, &m_hStopCalcData,
                    &m_hReadBlock1End, &m_hReadBlock2End, &m_hWriteBlock1End, &m_hWriteBlock2End})
        e->reset();
}

int CDax_USBControl::OpenDeviceOnly(int index, void *) {
    auto device = korvane::usb::makeBus()->open(index);
    if (!device) return kNoBoard;
    if (!device->isOpen()) return kDeviceNotOpen;
    std::lock_guard lock(m_csDevice);
    m_pBulkOutEndPoint = device->endpoint(1);
    m_pBulkInEndPoint = device->endpoint(3);
    m_pControlEndPoint = device->control();
    m_pDevice = std::move(device);
    return kOpenOk;
}

void CDax_USBControl::CloseDeviceOnly() {
    std::lock_guard lock(m_csDevice);
    m_pBulkOutEndPoint = m_pBulkInEndPoint = nullptr;
    m_pControlEndPoint = nullptr;
    m_pDevice.reset();
}

// The board lock is taken before anything is sent that changes the board: a refused opener must
// not touch the settings of a board another process is marking with.
int CDax_USBControl::OpenSession(int index, void *window, bool direct) {
    const int opened = OpenDeviceOnly(index, window);
    if (opened != kOpenOk) return opened;
    if (!m_pBulkOutEndPoint || !m_pBulkInEndPoint || !m_pControlEndPoint) {
        CloseDeviceOnly();
        return kDeviceNotOpen;
    }
    std::uint8_t b[16] = {};
    if (!ReadEeprom(kSerialAddress, b)) {
        CloseDeviceOnly();
        return kDeviceNotOpen;
    }
    const std::string serial = serialMissing(b) ? std::string() : formatSerial(b);
    if (direct && serial.size() != 10) {
        CloseDeviceOnly();
        return kBadSerial;
    }
    if (!serial.empty() && !acquireBoardLock(serial)) {
        CloseDeviceOnly();
        return kBoardHeld;
    }
    m_strSerial = serial;

    m_pStreamBuffer.reset(static_cast<std::uint8_t *>(std::calloc(kStreamBytes, 1)));
    m_pPieceScratch.reset(new (std::nothrow) std::uint8_t[kPieceBytes]());
    if (!m_pStreamBuffer || !m_pPieceScratch) {
        m_pStreamBuffer.reset();
        m_pPieceScratch.reset();
        CloseDeviceOnly();
        ReleaseBoardLock();
        return kNoStreamBuffer;
    }
    SetLaserMode(1, 0, 20.0f, 10.0f);
    DisableLaserGalvoErr(0);
    SetPenDefaults();
    m_nOverallMarkCounts = 1;
    m_nProducedBytes = 0;
    CreateEvents();
    ZeroCounter();
    m_bZFormula = 0;
    m_bThreadRun = true;
    // Given back once the thread has taken what it needs to fail a job without ending the process,
    // while there is memory for it.
    m_pStreamThread = std::make_unique<std::thread>(startThread([this] { StreamThreadProc(); }));
    m_nPlaneCorrect = 0;
    return kOpenOk;
}

void CDax_USBControl::StopStreamThread() {
    if (!m_pStreamThread) return;
    if (!m_bThreadIdle) StopMark();
    {
        std::lock_guard gate(m_gateMutex);
        m_bThreadRun = false;
        m_bRunRequested = false;
    }
    m_gateCv.notify_all();
    m_pStreamThread->join(); // no lock held here: the thread may still need the device lock
    m_pStreamThread.reset();
}

// Frees the thread, the buffer and the events also when the device is already gone.
void CDax_USBControl::CloseSession() {
    StopStreamThread();
    CloseDeviceOnly();
    m_pStreamBuffer.reset();
    m_pPieceScratch.reset();
    DestroyEvents();
}

void CDax_USBControl::ReleaseBoardLock() {
    if (!m_strSerial.empty()) releaseBoardLock(m_strSerial);
}
