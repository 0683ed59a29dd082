// Regular files only, opened without blocking and read up to a limit.
#include "korvane/correction/regular_file.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvane::correction {

#ifdef _WIN32

std::optional<std::string> readRegularFile(const std::string &path, std::uint64_t limit, Beyond beyond) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> result;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    // Devices (NUL, CON, COM ports) and pipes are not disk files; a folder does not open here.
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileSizeEx(file, &size) &&
        size.QuadPart >= 0 && (static_cast<std::uint64_t>(size.QuadPart) <= limit || beyond == Beyond::Cut)) {
        std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size.QuadPart, limit)), '\0');
        std::size_t done = 0;
        bool ok = true;
        while (done < bytes.size()) {
            const std::size_t left = bytes.size() - done;
            const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
            DWORD got = 0;
            if (!ReadFile(file, bytes.data() + done, piece, &got, nullptr)) {
                ok = false;
                break;
            }
            if (got == 0) break; // shrank since it was opened
            done += got;
        }
        if (ok) {
            bytes.resize(done);
            result = std::move(bytes);
        }
    }
    CloseHandle(file);
    return result;
}

bool existsAsNonRegular(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

#else

std::optional<std::string> readRegularFile(const std::string &path, std::uint64_t limit, Beyond beyond) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        (static_cast<std::uint64_t>(st.st_size) <= limit || beyond == Beyond::Cut)) {
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        std::string bytes(static_cast<std::size_t>(size < limit ? size : limit), '\0');
        std::size_t done = 0;
        bool ok = true;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) break; // shrank since it was opened
            done += static_cast<std::size_t>(got);
        }
        if (ok) {
            bytes.resize(done);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

bool existsAsNonRegular(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

#endif

} // namespace korvane::correction
