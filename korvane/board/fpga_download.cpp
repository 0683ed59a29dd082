// FPGA image download: the image is deciphered first, then framed by request `kFpgaDownload` and
// sent in 1024-byte bulk pieces; the board must count every byte before the end request.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"
#include "korvane/correction/firmware_file.h"
#include "korvane/usb/requests.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>

using korvane::board::withControl;
using C = CDax_USBControl;
namespace req = korvane::usb::req;

namespace {
constexpr std::size_t kFpgaPieceBytes = 1024;
// The board counts the image within a bulk time-out; a count that never arrives ends the download.
constexpr auto kCountWait = std::chrono::milliseconds(korvane::board::kBulkTimeoutMs);
constexpr auto kCountPollPause = std::chrono::milliseconds(1);
} // namespace

int CDax_USBControl::LoadFPGA_FirmwareProgram(const char *path) {
    struct stat st {};
    if (!path || stat(path, &st) != 0) return -1;
    try {
        return DownloadFirmware(path) ? 1 : -2;
    } catch (...) {
        return -2;
    }
}

bool CDax_USBControl::DownloadFirmware(const char *path) {
    // Deciphered before anything is sent: a rejected file leaves the board out of download mode.
    std::vector<std::uint8_t> image;
    const int n = korvane::correction::DecryptFirmwareFile(path, image);
    if (n < 0) return false;
    image.reserve(1); // a zero-length piece still needs an address
    if (!SendRequest(req::kFpgaDownload, req::kFpgaDownloadBegin, req::kFpgaDownloadBegin)) return false;
    {
        DeviceGuard guard(*this);
        if (!guard) return false;
        m_pBulkOutEndPoint->setTimeout(korvane::board::kBulkTimeoutMs);
        m_pBulkInEndPoint->setTimeout(korvane::board::kBulkTimeoutMs);
        const auto total = static_cast<std::size_t>(n);
        std::size_t at = 0;
        do {
            const std::size_t piece = std::min(kFpgaPieceBytes, total - at);
            std::size_t moved = 0;
            if (!m_pBulkOutEndPoint->bulkOut(image.data() + at, piece, moved) || moved != piece)
                return false; // the last piece counts as much as the others
            at += piece;
        } while (at < total);
    }
    const auto deadline = std::chrono::steady_clock::now() + kCountWait;
    for (;;) {
        int count = 0;
        if (!ReadReceivedCount(count)) return false;
        if (count == n) break;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kCountPollPause);
    }
    if (!SendRequest(req::kFpgaDownload, 0, 0)) return false;
    SendOperation(53, {1, 1}); // re-arm the start and stop inputs
    m_ptCurrent.x = m_ptCurrent.y = 0;
    ResetBoardState();
    return true;
}

extern "C" {

KORVANE_API int LoadFPGA_FirmwareProgram(const char *path) {
    return withControl(-2, [&](C &c) { return c.LoadFPGA_FirmwareProgram(path); });
}

} // extern "C"

namespace korvane::board {

void addFirmwareExports(std::vector<ExportRow> &rows) {
    rows.push_back(KORVANE_EXPORT_ROW(533, LoadFPGA_FirmwareProgram));
}

} // namespace korvane::board
