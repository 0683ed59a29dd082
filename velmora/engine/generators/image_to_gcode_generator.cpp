// The image generator: gray tables, pixels in the picture plane and the run itself.
#include "engine/generators/image_to_gcode_generator.h"

#include "engine/generators/layer_run_end.h"
#include "engine/generators/picture_scaling.h"
#include "engine/layers/gcode_layer_writer.h"
#include "engine/layers/gray_layer_scan.h"
#include "engine/support/picture_density.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

namespace velmora::engine {

namespace {

/// Plane points: the picture's centre at the origin, Y growing upward (row 0 is the top). The
/// gray step of every pixel is worked out once per run, not once per angle group.
struct ImagePointSource {
    using Point = ImageScanPoint;

    const RgbPixels &pixels;
    const std::uint8_t *steps; // grayStep of each pixel, row by row (a pixel's step is at most 255)
    double mmX;
    double mmY;
    double halfWidth;  // (W x mmX) x 0.5
    double halfHeight; // (H x mmY) x 0.5

    int width() const { return pixels.width(); }
    int height() const { return pixels.height(); }
    const std::uint8_t *graySteps() const { return steps; }
    PlanePosition position(int x, int y) const { return {x * mmX - halfWidth, halfHeight - y * mmY}; }
};

/// The gray step of every pixel, row by row, and the histogram, in one pass over the pixels,
/// blocks of rows shared out by forEach(count, body). Every entry is written before it is read,
/// so the memory is not cleared first.
class GraySteps {
public:
    template <class ForEach>
    GraySteps(const RgbPixels &pixels, bool invert, ForEach &&forEach)
        : steps_(static_cast<std::size_t>(pixels.width()) * static_cast<std::size_t>(pixels.height())) {
        if (!steps_) return;
        const ImageGrayTables gray(invert);
        const std::size_t w = static_cast<std::size_t>(pixels.width());
        const int h = pixels.height();
        std::uint8_t *steps = steps_.get();
        faultInLarge(steps, w * static_cast<std::size_t>(h), forEach);
        constexpr int kBlockRows = 16;
        // The row's pixels and the format are read once: the stores of the steps, bytes, could
        // otherwise change them as far as the compiler knows.
        const bool premultiplied = pixels.premultiplied();
        auto stepRow = [&gray, w](const QRgb *in, std::uint8_t *out, Histogram &local, auto unpremultiply) {
            for (std::size_t x = 0; x < w; ++x) {
                QRgb p = in[x];
                if constexpr (decltype(unpremultiply)::value) p = qUnpremultiply(p);
                ++local[static_cast<std::size_t>(gray.histogramBin(p))];
                out[x] = static_cast<std::uint8_t>(gray.grayStep(p));
            }
        };
        forEach((h + kBlockRows - 1) / kBlockRows, [&](int block) {
            Histogram local{};
            for (int y = block * kBlockRows; y < std::min(h, (block + 1) * kBlockRows); ++y) {
                std::uint8_t *row = steps + static_cast<std::size_t>(y) * w;
                if (premultiplied)
                    stepRow(pixels.row(y), row, local, std::true_type{});
                else
                    stepRow(pixels.row(y), row, local, std::false_type{});
            }
            for (std::size_t k = 0; k < histogram_.size(); ++k) {
                if (local[k] != 0)
                    std::atomic_ref<std::uint32_t>(histogram_[k])
                        .fetch_add(local[k], std::memory_order_relaxed);
            }
        });
    }

    /// Null when the memory could not be had.
    const std::uint8_t *data() const { return steps_.get(); }
    const Histogram &histogram() const { return histogram_; }

private:
    LargeArray<std::uint8_t> steps_;
    Histogram histogram_{};
};

} // namespace

ImageGrayTables::ImageGrayTables(bool invert) : invert_(invert) {
    for (int c = 0; c < 256; ++c) {
        histogram_[0][c] = c / 255.0 * 0.587;
        histogram_[1][c] = c / 255.0 * 0.299;
        histogram_[2][c] = c / 255.0 * 0.114;
        point_[0][c] = c * 0.587;
        point_[1][c] = c * 0.299;
        point_[2][c] = c * 0.114;
    }
}

} // namespace velmora::engine

using namespace velmora::engine;

ImageToGCodeGenerator::ImageToGCodeGenerator(QObject *parent) : QThread(parent) {}

ImageToGCodeGenerator::~ImageToGCodeGenerator() {
    cancelRequested.exchange(true);
    wait();
}

void ImageToGCodeGenerator::setParameters(const QImage &image_, const ImageGCodeParams &params_,
                                          const QString &outputDir_) {
    image = image_;
    params = params_;
    outputDir = outputDir_;
}

void ImageToGCodeGenerator::cancel() {
    cancelRequested.exchange(true);
}

bool ImageToGCodeGenerator::startRun() {
    if (velmora::engine::startLayerRun(*this)) return true;
    emit finished(false, runTexts().noThread);
    return false;
}

void ImageToGCodeGenerator::run() {
    // The files of the run are gone by the time it gets here: none was closed whole.
    try {
        generate();
    } catch (const std::bad_alloc &) {
        emit finished(false, runTexts().outOfMemory);
    }
}

void ImageToGCodeGenerator::generate() {
    if (image.isNull()) {
        emit finished(false, QStringLiteral("Invalid image"));
        return;
    }
    if (!QDir().mkpath(outputDir)) {
        emit finished(
            false,
            QStringLiteral("Failed to create output directory: %1").arg(QDir::toNativeSeparators(outputDir)));
        return;
    }

    QImage working = image;
    if (params.dotsPerMM > 0) {
        // A picture without a whole DPI is laid over the page's size: its pixels spread over that.
        const bool sized = !hasWholeDpi(image) && params.widthMM > 0 && params.heightMM > 0;
        QSizeF tooLarge;
        const ScaleOutcome scaled =
            sized ? scaleToDensity(image, params.dotsPerMM, image.width() / params.widthMM,
                                   image.height() / params.heightMM, working, &tooLarge)
                  : scaleToDensity(image, params.dotsPerMM, working, &tooLarge);
        const QString error = scalingError(scaled, runTexts(), tooLarge);
        if (!error.isEmpty()) {
            emit finished(false, error);
            return;
        }
    }

    const RgbPixels pixels(working);
    if (pixels.outOfMemory()) {
        emit finished(false, runTexts().outOfMemory);
        return;
    }
    const int w = pixels.width();
    const int h = pixels.height();
    const double mmX = params.widthMM / w;
    const double mmY = params.heightMM / h;

    LayerScanSettings settings;
    settings.dotMode = params.outputMode == 0;
    settings.bidirectional = params.fillMode == 0;
    settings.sweep = params.sweep;
    settings.tolerance = 5e-7;
    settings.walkNoneClassLines = true;
    settings.afterCancel = AfterCancel::PassRemainingGroups;

    // The steps are filled in by the same team of threads that scans them.
    ImagePointSource source{pixels, nullptr, mmX, mmY, (w * mmX) * 0.5, (h * mmY) * 0.5};
    GrayLayerScan<ImagePointSource> scan(source, settings, cancelRequested);
    bool haveSteps = false;
    scan.withTeam([&] {
        const GraySteps steps(pixels, params.invert,
                              [&scan](int count, auto &&body) { scan.parallelFor(count, body); });
        if (!steps.data()) return;
        haveSteps = true;
        source.steps = steps.data();
        const std::vector<int> thresholds = layerThresholds(steps.histogram(), params.layers);
        qDebug() << "layer1:(gray <= 255)";

        LayerFileSet files(outputDir, params.layers, params.sweep, kImageLayerFiles);
        QElapsedTimer clock;
        clock.start();
        scan.run(angleGroups(params.layers, params.angleStart, params.angleAdd), thresholds, files,
                 [this](int percent) { emit progress(percent); });
        const LayerFileSet::Completion done = files.complete(false);
        // Reported with the files closed, before the team ends: the helpers take a while to
        // wake up and leave on a busy machine, and nothing they do changes the outcome.
        reportOutcome(done, clock.elapsed() / 1000.0, scan.points());
    });
    if (!haveSteps) emit finished(false, runTexts().outOfMemory);
}

LayerRunTexts ImageToGCodeGenerator::runTexts() const {
    return {tr("Memory allocation failed"),
            tr("The resampled picture would have no pixels (%1 dots per mm)").arg(params.dotsPerMM),
            tr("The resampled picture would be too large (%1 x %2 pixels)"),
            tr("Unknown exception during scaling"),
            tr("Cannot create file %1: %2"),
            tr("Cannot write file %1: %2"),
            tr("Cancelled"),
            tr("No points were generated"),
            tr("Cannot start a thread")};
}

void ImageToGCodeGenerator::reportOutcome(const LayerFileSet::Completion &done, double seconds,
                                          std::uint64_t points) {
    qDebug() << "Done:" << seconds << "s, points:" << points;
    const LayerRunEnd end = layerRunEnd(done, cancelRequested.load(), points, seconds, runTexts());
    emit finished(end.success, end.text);
}
