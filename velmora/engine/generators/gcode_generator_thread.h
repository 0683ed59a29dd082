#pragma once
// Gray-level layer files on the model surface: every texture pixel becomes a surface point
// through the texture grid, and the shared layer algorithm writes them.

#include "engine/generators/layer_run_end.h"
#include "engine/layers/scan_point.h"
#include "engine/uv/texture_grid.h"

#include <QImage>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>

namespace velmora::engine {

/// Path parameters of model mode.
struct ModelGCodeParams {
    bool invert = false;   ///< swap dark and light
    bool sweep = true;     ///< also write layer_sweep.cnc
    int layers = 30;       ///< layer count, 1..255
    int outputMode = 1;    ///< 0 dot mode, otherwise line segments
    double angleStart = 0; ///< angle of layer 0, degrees
    double angleAdd = 45;  ///< angle added per layer, degrees
    int fillMode = 0;      ///< 0 bidirectional (per batch of 256 lines), 1 one direction
    double dotsPerMM = 0;  ///< sampling density; 0 or less keeps the texture's own pixels
};

/// Dots per metre of a texture whose file records no density: 96 DPI, as Qt stores it on the
/// original platform at its standard scale (not the density of whatever screen is attached).
inline constexpr int kUnrecordedDotsPerMetre = 3779;

/// The model generator's gray values of a pixel (invert included), in its own order of sums.
struct ModelGray {
    static double histogram(QRgb p, bool invert);
    static double point255(QRgb p, bool invert);
};

class RgbPixels;

} // namespace velmora::engine

namespace easy3d {

/// Writes the gray-level layer files of a textured model, on its own thread: the surface points
/// in model units, two-digit layer numbers.
class GCodeGeneratorThread : public QThread {
    Q_OBJECT
public:
    explicit GCodeGeneratorThread(QObject *parent = nullptr);
    /// Cancels and waits for the thread to end.
    ~GCodeGeneratorThread() override;

    /// Stores the inputs (the grid, texture and parameters are copied; the atlas image is only
    /// tested for presence). Call once before start().
    void setData(int atlasWidth, int atlasHeight, const uint32_t *atlasImage,
                 const velmora::engine::TextureGrid &grid, int gridSize, const QImage &texture,
                 const velmora::engine::ModelGCodeParams &params, const QString &outputDir);

    /// Placement of texture pixels in the atlas (default: the model's own texture coordinates).
    void setPixelRule(velmora::engine::PixelRule rule);

    /// Starts the run (QThread::start); a thread that cannot be started ends the run at once, with
    /// finished(false, ...) on the calling thread, and false.
    bool startRun();

    /// Asks the running generation to stop at its next check; safe from any thread.
    void cancel();
    bool isCancelRequested() const { return cancelRequested.load(); }

    /// The surface point at atlas (u, v), from this generator's grid copy.
    velmora::engine::SurfacePoint uvToModelPoint(double u, double v) const;

    /// Scan point of pixel (x, y) of the working texture: gray and surface position.
    velmora::engine::ModelScanPoint samplePixel(const velmora::engine::RgbPixels &texture, int x, int y,
                                                bool invert, int width, int height) const;

signals:
    /// 100 x (groups done) / (groups) after every angle group, at least every 1 % of the lines written
    /// within one, and 100 before a successful end.
    void progress(int percent);
    /// Once per run, last. On success the text is the elapsed seconds ("2.345"), else the error.
    void finished(bool success, const QString &error);

protected:
    void run() override;

private:
    void generate();
    /// The texts of the ends of a run, in this class's translation context.
    velmora::engine::LayerRunTexts runTexts() const;

    int atlasWidth = 0;
    int atlasHeight = 0;
    const uint32_t *atlasImage = nullptr;
    velmora::engine::TextureGrid textureGrid;
    int gridSize = 0;
    QImage texture;
    velmora::engine::ModelGCodeParams params;
    QString outputDir;
    std::atomic<bool> cancelRequested{false};
    QMutex mutex;
    velmora::engine::PixelRule pixelRule = velmora::engine::PixelRule::ModelUV;
    float tolerance = 0;
};

} // namespace easy3d
