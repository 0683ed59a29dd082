#ifndef TARNWICK_LOG_H
#define TARNWICK_LOG_H

/* The daily log writer of libTarnwick (C++). */

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "tarnwick/export.h"

/// Local date and time, field for field as the log uses it.
struct TarnSystemTime {
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDayOfWeek;
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

/// Daily log: records go to "YYYY-MM-DD.txt" in the current folder, each line starting with
/// "hh:mm:ss:mmm ". Records from several threads never mix.
class TARNWICK_API CLog {
public:
    static CLog &GetInstance();
    ~CLog();
    CLog(const CLog &) = delete;
    CLog &operator=(const CLog &) = delete;

    /// Writes one record: prefix, the printf-formatted text, a line feed.
    void Logf(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    CLog();
    FILE *GetFileFp();
    void Write(const char *format, va_list args);

    std::mutex m_cs;
    FILE *m_fp;
    TarnSystemTime m_stLastDate;
    char m_szPrefix[64];
    bool m_bLineOpen; // a short write left the file's last line without its line feed
};

#endif
