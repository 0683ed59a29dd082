// The model generator: the texture's gray values, its pixels on the surface and the run itself.
#include "engine/generators/gcode_generator_thread.h"

#include "engine/generators/layer_run_end.h"
#include "engine/generators/picture_scaling.h"
#include "engine/layers/gcode_layer_writer.h"
#include "engine/layers/gray_layer_scan.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <cmath>
#include <new>

namespace velmora::engine {

namespace {

// The colour's fractions as QColor gives them (16-bit channels over 65535).
double fraction(int channel) {
    // Widens an 8-bit channel to 16 bits before dividing: 255 x 257 = 65535 gives exactly 1.0, and
    // 128 gives 32896 / 65535, about 0.50196.
    return (channel * 257) / 65535.0;
}

} // namespace

double ModelGray::histogram(QRgb p, bool invert) {
    // The weights are summed red, green, blue. A floating-point sum depends on its order, so
    // changing it can move a gray value that lies near a bin edge into the neighbouring bin.
    const double g = fraction(qRed(p)) * 0.299 + fraction(qGreen(p)) * 0.587 + fraction(qBlue(p)) * 0.114;
    return invert ? 1.0 - g : g;
}

double ModelGray::point255(QRgb p, bool invert) {
    // Sums green, red, blue on channel / 255.0, then scales to 0..255. A white pixel gives about
    // 255, or about 0 when inverted.
    double g = (qGreen(p) / 255.0 * 0.587 + qRed(p) / 255.0 * 0.299) + qBlue(p) / 255.0 * 0.114;
    if (invert) g = 1.0 - g;
    return g * 255.0;
}

namespace {

// Texture pixels on the model surface, read by the parallel workers of the layer scan.
struct SurfacePointSource {
    using Point = ModelScanPoint;

    // References only: the generator and the pixels must outlive the scan that reads through this
    // source.
    const easy3d::GCodeGeneratorThread &generator;
    const RgbPixels &pixels;
    bool invert;

    int width() const { return pixels.width(); }
    int height() const { return pixels.height(); }
    // Passes its own width and height on every call, so samplePixel maps the pixel against the
    // working texture's size.
    Point sample(int x, int y) const {
        return generator.samplePixel(pixels, x, y, invert, width(), height());
    }
};

// Density of the texture in dots per millimetre, taken in single precision; a texture that has
// none counts as one at 96 DPI, the density the window gives a file without a record.
double textureDensity(int dotsPerMeter) {
    // Division is done in float and then widened to double, so 3779 gives the float nearest 3.779
    // rather than the double 3.779.
    if (dotsPerMeter <= 0) dotsPerMeter = kUnrecordedDotsPerMetre;
    return static_cast<double>(static_cast<float>(dotsPerMeter) / 1000.0f);
}

} // namespace

} // namespace velmora::engine

namespace easy3d {

GCodeGeneratorThread::GCodeGeneratorThread(QObject *parent) : QThread(parent) {}

GCodeGeneratorThread::~GCodeGeneratorThread() {
    // Sets the flag the scan checks, then blocks until run() has returned.
    cancelRequested.exchange(true);
    wait();
}

void GCodeGeneratorThread::setData(int atlasWidth_, int atlasHeight_, const uint32_t *atlasImage_,
                                   const velmora::engine::TextureGrid &grid, int gridSize_,
                                   const QImage &texture_, const velmora::engine::ModelGCodeParams &params_,
                                   const QString &outputDir_) {
    QMutexLocker lock(&mutex);
    atlasWidth = atlasWidth_;
    atlasHeight = atlasHeight_;
    atlasImage = atlasImage_;
    textureGrid = grid;
    gridSize = gridSize_;
    texture = texture_;
    params = params_;
    outputDir = outputDir_;
    // Recomputed from the atlas size on every setData; uvToModelPoint passes it to each grid
    // lookup.
    tolerance = velmora::engine::lookupTolerance(atlasWidth, atlasHeight);
    qDebug() << "GCodeGeneratorThread::setData - gridSize:" << gridSize;
    qDebug() << "GCodeGeneratorThread::setData - textureGrid size:" << textureGrid.size();
    if (textureGrid.size() > 0) qDebug() << "  - textureGrid[0] size:" << textureGrid.size();
}

void GCodeGeneratorThread::setPixelRule(velmora::engine::PixelRule rule) {
    QMutexLocker lock(&mutex);
    pixelRule = rule;
}

void GCodeGeneratorThread::cancel() {
    cancelRequested.exchange(true);
}

velmora::engine::SurfacePoint GCodeGeneratorThread::uvToModelPoint(double u, double v) const {
    // With no grid or a gridSize of 0 or less, the result is a default-constructed SurfacePoint
    // and the grid is never consulted.
    if (textureGrid.empty() || gridSize <= 0) return {};
    return textureGrid.lookup(u, v, tolerance);
}

velmora::engine::ModelScanPoint GCodeGeneratorThread::samplePixel(const velmora::engine::RgbPixels &pixels,
                                                                  int x, int y, bool invert, int width,
                                                                  int height) const {
    velmora::engine::ModelScanPoint p;
    p.x = x;
    p.y = y;
    p.gray255 = velmora::engine::ModelGray::point255(pixels.pixel(x, y), invert);
    double u = 0, v = 0;
    // pixelRule decides how pixel (x, y) of a width x height texture becomes atlas coordinates (u,
    // v).
    velmora::engine::pixelToAtlas(pixelRule, x, y, width, height, u, v);
    const velmora::engine::SurfacePoint s = uvToModelPoint(u, v);
    // A point the number formatter cannot write is no point of the surface.
    p.valid = s.valid && std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z);
    // pos is filled only for valid points; an invalid point keeps its default position.
    if (p.valid) {
        p.pos.X = s.x;
        p.pos.Y = s.y;
        p.pos.Z = s.z;
    }
    return p;
}

bool GCodeGeneratorThread::startRun() {
    // When no thread could be created, finished is emitted here, on the caller's thread, because
    // run() will never execute.
    if (velmora::engine::startLayerRun(*this)) return true;
    emit finished(false, runTexts().noThread);
    return false;
}

void GCodeGeneratorThread::run() {
    // The files of the run are gone by the time it gets here: none was closed whole.
    try {
        // generate() emits finished itself on each of its returns; only a bad_alloc that escapes
        // it is turned into the out-of-memory message here.
        generate();
    } catch (const std::bad_alloc &) {
        emit finished(false, runTexts().outOfMemory);
    }
}

void GCodeGeneratorThread::generate() {
    qDebug() << "========== PARALLEL LINE-SCAN G-CODE GENERATION ==========";
    qDebug() << "Atlas size:" << atlasWidth << "x" << atlasHeight;
    qDebug().noquote() << QStringLiteral(
                              "OPERATION: layers=%1 invert=%2 sweep=%3 outputMode=%4 angleStart=%5 "
                              "angleAdd=%6 fillMode=%7 dotsPerMM=%8")
                              .arg(params.layers)
                              .arg(params.invert)
                              .arg(params.sweep)
                              .arg(params.outputMode)
                              .arg(params.angleStart)
                              .arg(params.angleAdd)
                              .arg(params.fillMode)
                              .arg(params.dotsPerMM);

    // atlasImage is only checked for null; the pixels it points to are never read.
    if (atlasWidth <= 0 || atlasHeight <= 0 || atlasImage == nullptr) {
        emit finished(false, QStringLiteral("Invalid atlas data"));
        return;
    }
    if (!QDir().mkpath(outputDir)) {
        emit finished(false, QStringLiteral("Failed to create output directory"));
        return;
    }
    if (texture.isNull()) {
        emit finished(false, tr("No texture to generate paths from"));
        return;
    }

    QImage working = texture;
    // A density of 0 or less skips resampling, and working stays the texture as given.
    if (params.dotsPerMM > 0) {
        const double dX = velmora::engine::textureDensity(texture.dotsPerMeterX());
        const double dY = velmora::engine::textureDensity(texture.dotsPerMeterY());
        QSizeF tooLarge;
        const velmora::engine::ScaleOutcome scaled =
            velmora::engine::scaleToDensity(texture, params.dotsPerMM, dX, dY, working, &tooLarge);
        // scalingError returns an empty text only for ScaleOutcome::Scaled, so any other text ends
        // the run.
        const QString error = velmora::engine::scalingError(scaled, runTexts(), tooLarge);
        if (!error.isEmpty()) {
            emit finished(false, error);
            return;
        }
    }

    const velmora::engine::RgbPixels pixels(working);
    // The conversion's memory failure is checked before the histogram and the layer files are
    // built.
    if (pixels.outOfMemory()) {
        emit finished(false, runTexts().outOfMemory);
        return;
    }
    qDebug() << "Total layers:" << params.layers;
    qDebug() << "Working size:" << pixels.width() << "x" << pixels.height();

    const bool invert = params.invert;
    const velmora::engine::Histogram histogram = velmora::engine::buildHistogram(
        pixels, [invert](QRgb p) { return velmora::engine::ModelGray::histogram(p, invert); });
    const std::vector<int> thresholds = velmora::engine::layerThresholds(histogram, params.layers);
    qDebug() << "layer1:(gray <= 255)";

    QElapsedTimer clock;
    clock.start();

    velmora::engine::LayerFileSet files(outputDir, params.layers, params.sweep,
                                        velmora::engine::kModelLayerFiles);
    const velmora::engine::AngleGroups groups =
        velmora::engine::angleGroups(params.layers, params.angleStart, params.angleAdd);
    qDebug() << "Total angle groups:" << groups.size();

    velmora::engine::LayerScanSettings settings;
    // outputMode 0 selects dots and fillMode 0 selects bidirectional lines. After a cancel, the
    // scan stops the remaining angle groups.
    settings.dotMode = params.outputMode == 0;
    settings.bidirectional = params.fillMode == 0;
    settings.sweep = params.sweep;
    settings.tolerance = 1e-6;
    settings.walkNoneClassLines = false;
    settings.afterCancel = velmora::engine::AfterCancel::StopGroups;
    // A large run writes gigabytes: its progress moves with the lines, not only per angle group.
    settings.progressInGroups = true;

    // The source borrows this generator and the pixels; both stay alive until scan.run returns
    // below.
    const velmora::engine::SurfacePointSource source{*this, pixels, invert};
    velmora::engine::GrayLayerScan<velmora::engine::SurfacePointSource> scan(source, settings,
                                                                             cancelRequested);
    // The callback runs on the scan's threads, so progress is emitted from there.
    scan.run(groups, thresholds, files, [this](int percent) { emit progress(percent); });

    // Returns the removed empty layers, logged below, along with any file path that failed and
    // why.
    const velmora::engine::LayerFileSet::Completion done = files.complete(true);
    for (const QString &removed : done.removed)
        qDebug().noquote() << "  Deleted empty layer:" << removed;

    // Milliseconds to seconds, e.g. 2345 ms gives 2.345, which becomes the success text of
    // finished.
    const double seconds = clock.elapsed() / 1000.0;
    qDebug() << "========== COMPLETE ==========";
    qDebug().nospace() << "Total time: " << seconds << "s";
    qDebug() << "Total valid points:" << scan.points();
    const velmora::engine::LayerRunEnd end =
        velmora::engine::layerRunEnd(done, cancelRequested.load(), scan.points(), seconds, runTexts());
    // The final 100 is sent only on success; a failed or cancelled run stops at its last
    // percentage.
    if (end.success) emit progress(100);
    emit finished(end.success, end.text);
}

velmora::engine::LayerRunTexts GCodeGeneratorThread::runTexts() const {
    // Field order: outOfMemory, noPixels, tooLarge, scalingFailed, cannotCreate, cannotWrite,
    // cancelled, noPoints, noThread. tooLarge keeps %1 and %2 for scalingError to fill, and
    // noPixels is filled here with the density.
    return {tr("Memory allocation failed"),
            tr("The resampled texture would have no pixels (%1 dots per mm)").arg(params.dotsPerMM),
            tr("The resampled texture would be too large (%1 x %2 pixels)"),
            tr("Unknown exception during scaling"),
            tr("Cannot create file %1: %2"),
            tr("Cannot write file %1: %2"),
            tr("路径生成已取消"),
            tr("No point of the texture lies on the model surface"),
            tr("Cannot start a thread")};
}

} // namespace easy3d
