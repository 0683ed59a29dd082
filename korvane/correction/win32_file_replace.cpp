// Writing a file whole on Windows: a temporary file beside it, flushed, then put in its place in one step.
// An existing file is replaced only when the caller may write it, and keeps its security and attributes.
#include "korvane/correction/file_replace.h"

#include <windows.h>

#include <atomic>

namespace korvane::correction {

namespace {

bool writeAll(HANDLE file, std::string_view content) {
    const char *p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, p, piece, &written, nullptr) || written == 0) return false;
        p += written;
        left -= written;
    }
    return FlushFileBuffers(file) != 0;
}

// Where no file can be made beside it, a writable file is rewritten where it stands.
bool writeInPlace(const std::string &path, std::string_view content) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = writeAll(file, content) && SetEndOfFile(file);
    ok = CloseHandle(file) && ok;
    return ok;
}

} // namespace

bool replaceFile(const std::string &path, std::string_view content) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
        // The rename below would never ask whether the caller may write this file.
        HANDLE probe =
            CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return false;
        // A device or pipe is no file to write.
        const bool disk = GetFileType(probe) == FILE_TYPE_DISK;
        // A new file would leave the file's other hard links with the old content.
        BY_HANDLE_FILE_INFORMATION info{};
        const bool linked = GetFileInformationByHandle(probe, &info) && info.nNumberOfLinks > 1;
        CloseHandle(probe);
        if (!disk) return false;
        if (linked) return writeInPlace(path, content);
    }
    static std::atomic<unsigned> serial{0};
    std::string tmp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(serial++);
        file =
            CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return exists && writeInPlace(path, content);
    }
    if (file == INVALID_HANDLE_VALUE) return exists && writeInPlace(path, content);
    bool ok = writeAll(file, content);
    ok = CloseHandle(file) && ok;
    if (!ok) {
        DeleteFileA(tmp.c_str());
        return false;
    }
    // ReplaceFile keeps the old file's security descriptor and attributes; a plain move would not.
    if (exists ? ReplaceFileA(path.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                              nullptr)
               : MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileA(tmp.c_str());
    return exists && writeInPlace(path, content);
}

} // namespace korvane::correction
