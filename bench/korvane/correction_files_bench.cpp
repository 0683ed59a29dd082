// Correction files of large grids: ordinals 57 (resample), 108 (measurement) and 110 (transform)
// on a 1001 x 1001 INI grid (110 also with a turn), each timed once and printed against its limit of 5 s.
// KORVANE64_CONVERSION_THREADS sets the threads of the spline solves.
// Usage: korvane_correction_files_bench [side] [folder] [ordinal: times only that one's cases]
#include "korvane/correction/correct_manager.h"
#include "korvane/correction/correction_files.h"
#include "korvane64.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

using namespace korvane::correction;

namespace {

constexpr double kRange = 100;
constexpr double kLimitSeconds = 5;

/// A measured grid: nominal nodes over the range, measured values bent a little.
std::string gridFile(int n) {
    IniWriter w;
    w.LoadText("");
    writeIniGridSize(w, kRange, kRange, n, n);
    std::vector<tagCorrectPoint> points;
    points.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = nominalNode(Prefill::FromCorner, j, n, kRange);
            const double y = nominalNode(Prefill::FromCorner, i, n, kRange);
            points.push_back({x, y, 0, x * 1.002 + 0.0001 * y * y, y * 0.998 - 0.0001 * x * x, 32767});
        }
    writeIniGridPoints(w, points, n, n);
    return w.Text();
}

/// Each node measured 0.05 mm right of and 0.03 mm above its nominal place.
std::string measurementFile(int n) {
    std::string text = "; point x y\r\n";
    char line[96];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            std::snprintf(line, sizeof line, "%d %.6f %.6f\r\n", i * n + j + 1,
                          nominalNode(Prefill::FromCorner, j, n, kRange) + 0.05,
                          nominalNode(Prefill::FromCorner, i, n, kRange) + 0.03);
            text += line;
        }
    return text;
}

void write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

double seconds(const std::function<int()> &run, int &result) {
    const auto start = std::chrono::steady_clock::now();
    result = run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 1001;
    const std::string folder = argc > 2 ? argv[2] : "/tmp/korvane_correction_files_bench";
    const std::string only = argc > 3 ? std::string("ordinal ") + argv[3] + " " : std::string();
    mkdir(folder.c_str(), 0755);
    const std::string grid = gridFile(side);
    const std::string in = folder + "/grid.ini", out = folder + "/resampled.ini",
                      measured = folder + "/measured.ini", measure = folder + "/measure.txt",
                      moved = folder + "/moved.ini", turned = folder + "/turned.ini";
    write(in, grid);
    write(measured, grid);
    write(moved, grid);
    write(turned, grid);
    write(measure, measurementFile(side));
    std::remove(out.c_str());
    if (CreateBoardContext() != 1) return 1;

    struct Case {
        const char *name;
        std::function<int()> run;
    };
    const Case cases[] = {
        {"ordinal 57 ResampleCorrectFile to the same side",
         [&] { return ResampleCorrectFile(in.c_str(), out.c_str(), side, side); }},
        {"ordinal 108 ApplyCorrectMeasure",
         [&] { return ApplyCorrectMeasure(measure.c_str(), measured.c_str()); }},
        {"ordinal 110 ApplyCorrectTransform (scale 1.001, offset 0.2, -0.1 mm)",
         [&] { return ApplyCorrectTransform(moved.c_str(), 0, 1.001, 1.001, 0.2, -0.1); }},
        {"ordinal 110 ApplyCorrectTransform (turned 0.3 degrees, scale 1.001)",
         [&] { return ApplyCorrectTransform(turned.c_str(), 0.3, 1.001, 1.001, 0, 0); }},
    };
    std::printf("%d x %d INI grid, %zu bytes; %d conversion threads; limit %.1f s each\n", side, side,
                grid.size(), conversionThreads(), kLimitSeconds);
    bool allWithin = true;
    for (const auto &c : cases) {
        if (std::string(c.name).rfind(only, 0) != 0) continue;
        int result = 0;
        const double s = seconds(c.run, result);
        const bool within = result == 1 && s < kLimitSeconds;
        allWithin = allWithin && within;
        std::printf("  %-70s result %d  %7.2f s  (limit %.1f s: %s)\n", c.name, result, s, kLimitSeconds,
                    within ? "within" : "OVER");
    }
    CloseUSB_Board();
    for (const auto &f : {in, out, measured, measure, moved, turned})
        std::remove(f.c_str());
    rmdir(folder.c_str());
    return allWithin ? 0 : 1;
}
