// Writing a file whole on Windows: a temporary file beside it, flushed, then moved over it in one step
// (a plain rename does not replace an existing file there).
#include "korvane/correction/file_replace.h"

#include <windows.h>

#include <atomic>

namespace korvane::correction {

bool replaceFile(const std::string& path, std::string_view content)
{
    if (path.empty())
        return false;
    static std::atomic<unsigned> serial{0};
    std::string tmp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(serial++);
        file = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    const char* p = content.data();
    std::size_t left = content.size();
    while (ok && left > 0) {
        const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = WriteFile(file, p, piece, &written, nullptr) && written > 0;
        p += written;
        left -= written;
    }
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileA(tmp.c_str());
    return ok;
}

} // namespace korvane::correction
