// Exports: correction file conversions. No exception leaves them: a failure gives the failure value.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"

#include <memory>

using korvane::board::withControl;
using korvane::board::withLockedControl;
using C = CDax_USBControl;

namespace {

// Any exception thrown by f becomes the failure value, so none crosses the C boundary. Whatever f
// returns otherwise passes through unchanged.
template <typename F> int guarded(int failure, F &&f) {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

/// The connection's object, or a temporary one for this call when none exists.
template <typename F> int withControlOrTemporary(F &&f) {
    // The whole body is guarded, so a failed allocation of the temporary or a throw inside f also
    // gives -1.
    return guarded(-1, [&] {
        if (C *c = korvane::board::control()) return f(*c);
        // The temporary is destroyed when this call returns, so any settings f makes on it do not
        // outlast the call.
        const auto temporary = std::make_unique<C>();
        return f(*temporary);
    });
}

} // namespace

extern "C" {

KORVANE_API int ConvertCorrectFileToTable(const char *pointFile, const char *tableFile) {
    return withLockedControl(-1, [&](C &c) {
        return guarded(-1, [&] { return c.ConvertCorrectFileToTable(pointFile, tableFile); });
    });
}

KORVANE_API int ConvertCorrectFileToPoints(const char *pointFile, const char *outFile, int columns,
                                           int rows) {
    return withLockedControl(-1, [&](C &c) {
        // Unlike the table conversion, a throw here gives 0 rather than -1.
        return guarded(0, [&] { return c.ConvertCorrectFileToPoints(pointFile, outFile, columns, rows); });
    });
}

KORVANE_API int CorrectPoints(int gridColumns, int gridRows, double *gridX, double *gridY, double *gridMX,
                              double *gridMY, int columns, int rows, double *px, double *py, double *outX,
                              double *outY) {
    // The object itself goes unused. correctPoints works only on the caller's arrays and gives 1,
    // or -1 for a null array, a grid that is not square with an odd side of at least 3, or a
    // negative count.
    return withControl(-1, [&](C &) {
        return guarded(-1, [&] {
            return korvane::correction::correctPoints(gridColumns, gridRows, gridX, gridY, gridMX, gridMY,
                                                      columns, rows, px, py, outX, outY);
        });
    });
}

KORVANE_API int ResampleCorrectFile(const char *iniIn, const char *iniOut, int columns, int rows) {
    return withLockedControl(-1, [&](C &c) {
        // As with the point conversion, a throw gives 0 here.
        return guarded(0, [&] { return c.ResampleCorrectFile(iniIn, iniOut, columns, rows); });
    });
}

KORVANE_API int RebuildCorrectFile(const char *iniIn, const char *iniOut) {
    return withLockedControl(
        -1, [&](C &c) { return guarded(-1, [&] { return c.RebuildCorrectFile(iniIn, iniOut); }); });
}

// Works even without a connection, on a temporary object.
KORVANE_API int ApplyCorrectMeasure(const char *measureFile, const char *iniFile) {
    return withControlOrTemporary([&](C &c) {
        // The host lock is held on whichever object is used until the method returns.
        const C::HostLock hold(c);
        return c.ApplyCorrectMeasure(measureFile, iniFile);
    });
}

KORVANE_API int ApplyCorrectTransform(const char *iniFile, double angleDegrees, double scaleX, double scaleY,
                                      double offsetX, double offsetY) {
    // Uses the same object choice and the same lock as the measurement form above.
    return withControlOrTemporary([&](C &c) {
        const C::HostLock hold(c);
        return c.ApplyCorrectTransform(iniFile, angleDegrees, scaleX, scaleY, offsetX, offsetY);
    });
}

} // extern "C"

namespace korvane::board {

void addCorrectionFileExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(49, ConvertCorrectFileToTable),
                                KORVANE_EXPORT_ROW(50, ConvertCorrectFileToPoints),
                                KORVANE_EXPORT_ROW(52, CorrectPoints),
                                KORVANE_EXPORT_ROW(57, ResampleCorrectFile),
                                KORVANE_EXPORT_ROW(58, RebuildCorrectFile),
                                KORVANE_EXPORT_ROW(108, ApplyCorrectMeasure),
                                KORVANE_EXPORT_ROW(110, ApplyCorrectTransform),
                            });
}

} // namespace korvane::board
