#pragma once
// Pieces shared by the layer-file drivers: number arguments, the layer options, wall time and
// what a run left in its folder.

#include "engine/layers/gcode_layer_writer.h"
#include "engine/generators/image_to_gcode_generator.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

namespace bench {

template <class T> bool parseNumber(const char *text, T &value) {
    const char *end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end;
}

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Options of a layer run: the image generator's own parameter block, so its defaults are the drivers'.
using LayerOptions = velmora::engine::ImageGCodeParams;

/// Copies the options into the model generator's parameter block (it has no picture size).
template <class Params> void applyLayerOptions(const LayerOptions &o, Params &p) {
    p.layers = o.layers;
    p.invert = o.invert;
    p.sweep = o.sweep;
    p.outputMode = o.outputMode;
    p.angleStart = o.angleStart;
    p.angleAdd = o.angleAdd;
    p.fillMode = o.fillMode;
    p.dotsPerMM = o.dotsPerMM;
}

enum class OptionRead { NotAnOption, Read, Bad };

/// Reads the layer option at argv[i] (and its value, advancing i). withSize: --width-mm and
/// --height-mm are accepted too.
inline OptionRead readLayerOption(int argc, char **argv, int &i, LayerOptions &o, bool withSize) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    auto result = [](bool ok) { return ok ? OptionRead::Read : OptionRead::Bad; };
    if (arg == "--invert") {
        o.invert = true;
        return OptionRead::Read;
    }
    if (arg == "--no-sweep") {
        o.sweep = false;
        return OptionRead::Read;
    }
    if (arg == "--layers") {
        const char *v = value();
        return result(v && parseNumber(v, o.layers) && o.layers >= 1 && o.layers <= 255);
    }
    if (arg == "--output-mode" || arg == "--fill-mode") {
        int &target = arg == "--output-mode" ? o.outputMode : o.fillMode;
        const char *v = value();
        return result(v && parseNumber(v, target) && (target == 0 || target == 1));
    }
    double *target = arg == "--angle-start"             ? &o.angleStart
                     : arg == "--angle-add"             ? &o.angleAdd
                     : arg == "--dots-per-mm"           ? &o.dotsPerMM
                     : withSize && arg == "--width-mm"  ? &o.widthMM
                     : withSize && arg == "--height-mm" ? &o.heightMM
                                                        : nullptr;
    if (target == nullptr) return OptionRead::NotAnOption;
    const char *v = value();
    return result(v && parseNumber(v, *target));
}

struct OutputFigures {
    long long bytes = 0;
    long long points = 0; // motion lines of the layer files (the sweep file does not count)
};

/// Removes the layer files of the run's names and the sweep file that an earlier run left in
/// dir. A run then writes new files, as the plain write it is set against does: ext4 writes back a
/// file cut to nothing and written again when it is closed, which a new file does not pay.
inline void removeOutput(const QString &dir, int layers, const velmora::engine::LayerFileVariant &variant) {
    for (int j = 0; j < layers; ++j)
        QFile::remove(velmora::engine::layerFilePath(dir, j, variant));
    QFile::remove(velmora::engine::sweepFilePath(dir));
}

/// Reads back what a run left: the layer files of the run's names and the sweep file.
inline OutputFigures measureOutput(const QString &dir, int layers,
                                   const velmora::engine::LayerFileVariant &variant) {
    OutputFigures f;
    std::vector<char> block(1 << 20);
    auto scan = [&](const QString &path, bool countLines) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return;
        f.bytes += file.size();
        if (!countLines) return;
        long long newlines = 0;
        for (qint64 n; (n = file.read(block.data(), static_cast<qint64>(block.size()))) > 0;)
            newlines += std::count(block.data(), block.data() + n, '\n');
        f.points += newlines - 2; // the two header lines
    };
    for (int j = 0; j < layers; ++j)
        scan(velmora::engine::layerFilePath(dir, j, variant), true);
    scan(velmora::engine::sweepFilePath(dir), false);
    return f;
}

} // namespace bench
