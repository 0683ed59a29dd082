// Daily log writer: one file per local date in the current folder.
#include "tarnwick/log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "log_clock.h"
#include "misc/no_throw.h"

namespace tarn::log {

namespace {
std::atomic<LocalTimeSource> g_source{&SystemLocalTime};
}

TarnSystemTime SystemLocalTime() {
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local = {};
#ifdef _WIN32
    ::localtime_s(&local, &now.tv_sec);
#else
    ::localtime_r(&now.tv_sec, &local);
#endif
    TarnSystemTime time = {};
    time.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    time.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    time.wDay = static_cast<std::uint16_t>(local.tm_mday);
    time.wHour = static_cast<std::uint16_t>(local.tm_hour);
    time.wMinute = static_cast<std::uint16_t>(local.tm_min);
    time.wSecond = static_cast<std::uint16_t>(local.tm_sec);
    time.wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return time;
}

void SetLocalTimeSource(LocalTimeSource source) {
    g_source.store(source != nullptr ? source : &SystemLocalTime);
}

} // namespace tarn::log

CLog &CLog::GetInstance() {
    static CLog log;
    return log;
}

CLog::CLog() : m_fp(nullptr), m_stLastDate(), m_szPrefix(), m_bLineOpen(false) {}

CLog::~CLog() {
    if (m_fp != nullptr) {
        std::fclose(m_fp);
    }
}

FILE *CLog::GetFileFp() {
    const TarnSystemTime now = tarn::log::g_source.load()();
    std::snprintf(m_szPrefix, sizeof(m_szPrefix), "%02d:%02d:%02d:%03d ", now.wHour, now.wMinute, now.wSecond,
                  now.wMilliseconds);
    const bool newDay =
        now.wYear != m_stLastDate.wYear || now.wMonth != m_stLastDate.wMonth || now.wDay != m_stLastDate.wDay;
    // A file that could not be opened is tried again with the next record.
    if (newDay || m_fp == nullptr) {
        if (m_fp != nullptr) {
            std::fclose(m_fp);
            m_fp = nullptr;
        }
        m_stLastDate = now;
        char name[32];
        std::snprintf(name, sizeof(name), "%02d-%02d-%02d.txt", now.wYear, now.wMonth, now.wDay);
        m_fp = std::fopen(name, "a+");
        // Unbuffered, each record one write: bytes a failed write could not place are dropped, never
        // left in a buffer to land in front of a later record.
        if (m_fp != nullptr) std::setvbuf(m_fp, nullptr, _IONBF, 0);
    }
    return m_fp;
}

// A record that finds no memory is dropped: a log call never ends the host.
void CLog::Logf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    tarnwick::guarded([&] { Write(format, args); });
    va_end(args);
}

void CLog::Write(const char *format, va_list args) {
    std::lock_guard<std::mutex> lock(m_cs);
    FILE *fp = GetFileFp();
    if (fp == nullptr) {
        return;
    }
    // A record cut short (a full disk, a file-size limit) leaves its line open: the next record starts
    // on a line of its own.
    std::string line = m_bLineOpen ? "\n" : "";
    line += m_szPrefix;
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        const std::size_t at = line.size();
        line.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&line[at], static_cast<std::size_t>(length) + 1, format, args);
        line.resize(at + static_cast<std::size_t>(length));
    }
    line += '\n';
    const std::size_t written = std::fwrite(line.data(), 1, line.size(), fp);
    if (written > 0) m_bLineOpen = line[written - 1] != '\n';
    if (written < line.size()) std::clearerr(fp);
}
