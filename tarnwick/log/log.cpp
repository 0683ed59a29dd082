// Daily log writer: one file per local date in the current folder.
#include "tarnwick/log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "log_clock.h"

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

CLog::CLog() : m_fp(nullptr), m_stLastDate(), m_szPrefix() {}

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
    }
    return m_fp;
}

void CLog::Logf(const char *format, ...) {
    std::lock_guard<std::mutex> lock(m_cs);
    FILE *fp = GetFileFp();
    if (fp == nullptr) {
        return;
    }
    std::fputs(m_szPrefix, fp);
    va_list args;
    va_start(args, format);
    std::vfprintf(fp, format, args);
    va_end(args);
    std::fputc('\n', fp);
    std::fflush(fp);
}
