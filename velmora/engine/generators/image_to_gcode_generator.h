#pragma once
// Gray-level layer files in a picture's plane: the path parameters, gray tables and the generator.

#include "engine/generators/layer_run_end.h"
#include "engine/layers/gray_layer_scan.h"
#include "engine/layers/scan_point.h"

#include <QImage>
#include <QString>
#include <QThread>

#include <atomic>

namespace velmora::engine {

/// Path parameters of image mode.
struct ImageGCodeParams {
    int layers = 30;        ///< layer count, 1..255
    bool invert = false;    ///< swap dark and light
    bool sweep = true;      ///< also write layer_sweep.cnc
    int outputMode = 1;     ///< 0 dot mode, otherwise line segments
    double angleStart = 0;  ///< angle of layer 0, degrees
    double angleAdd = 45;   ///< angle added per layer, degrees
    int fillMode = 0;       ///< 0 bidirectional (per batch of 256 lines), 1 one direction
    double dotsPerMM = 100; ///< sampling density; 0 or less keeps the picture's own pixels
    double widthMM = 100;   ///< width of the picture on the work
    double heightMM = 100;  ///< height of the picture on the work
};

/// The image generator's gray values of a pixel (invert included), in its own order of sums.
struct ImageGray {
    static double histogram(QRgb p, bool invert) {
        const double g = (qGreen(p) / 255.0 * 0.587 + qRed(p) / 255.0 * 0.299) + qBlue(p) / 255.0 * 0.114;
        return invert ? 1.0 - g : g;
    }
    static double point255(QRgb p, bool invert) {
        double g = ((qGreen(p) * 0.587 + qRed(p) * 0.299) + qBlue(p) * 0.114) / 255.0;
        if (invert) g = 1.0 - g;
        return g * 255.0;
    }
};

/// ImageGray's histogram bin and gray step of a pixel. Both are gray x 255 = (587 G + 299 R +
/// 114 B) / 1000 cut down or rounded up, worked out in doubles whose rounding stays below 1e-12:
/// unless that sum is a whole number, it lies at least 0.001 from one, so whole-number arithmetic
/// gives the same bin and step. Whole sums take the doubles, from per-channel tables: the same
/// products, summed in the same order, so the same numbers.
class ImageGrayTables {
public:
    explicit ImageGrayTables(bool invert);
    /// histogramBin(ImageGray::histogram(p, invert))
    int histogramBin(QRgb p) const {
        const int sum = thousandths(p);
        const int whole = sum / 1000;
        if (sum != whole * 1000) return invert_ ? 254 - whole : whole;
        double g = (histogram_[0][qGreen(p)] + histogram_[1][qRed(p)]) + histogram_[2][qBlue(p)];
        if (invert_) g = 1.0 - g;
        return velmora::engine::histogramBin(g);
    }
    /// grayStep(ImageGray::point255(p, invert))
    int grayStep(QRgb p) const {
        const int sum = thousandths(p);
        const int whole = sum / 1000;
        if (sum != whole * 1000) return invert_ ? 255 - whole : whole + 1;
        double g = ((point_[0][qGreen(p)] + point_[1][qRed(p)]) + point_[2][qBlue(p)]) / 255.0;
        if (invert_) g = 1.0 - g;
        return velmora::engine::grayStep(g * 255.0);
    }

private:
    static int thousandths(QRgb p) { return 587 * qGreen(p) + 299 * qRed(p) + 114 * qBlue(p); }

    bool invert_;
    double histogram_[3][256]; // green, red, blue: channel / 255.0 x weight
    double point_[3][256];     // green, red, blue: channel x weight
};

} // namespace velmora::engine

/// Turns a picture into nested gray-level layer files in the image plane, centred on the origin,
/// in millimetres, on its own thread.
class ImageToGCodeGenerator : public QThread {
    Q_OBJECT
public:
    explicit ImageToGCodeGenerator(QObject *parent = nullptr);
    /// Cancels and waits for the thread to end.
    ~ImageToGCodeGenerator() override;

    /// Copies the inputs; call once before start().
    void setParameters(const QImage &image, const velmora::engine::ImageGCodeParams &params,
                       const QString &outputDir);

    /// Starts the run (QThread::start); a thread that cannot be started ends the run at once, with
    /// finished(false, ...) on the calling thread, and false.
    bool startRun();

    /// Asks the running generation to stop at its next check; safe from any thread.
    void cancel();

signals:
    /// 100 x (groups done) / (groups), after every angle group.
    void progress(int percent);
    /// Once per run, last, as soon as the files are closed (the thread may still be ending). On
    /// success the text is the elapsed seconds ("2.345"), else the error.
    void finished(bool success, const QString &error);

protected:
    void run() override;

private:
    void generate();
    /// The texts of the ends of a run, in this class's translation context.
    velmora::engine::LayerRunTexts runTexts() const;
    /// Emits finished for a run whose files are complete.
    void reportOutcome(const velmora::engine::LayerFileSet::Completion &done, double seconds,
                       std::uint64_t points);

    QImage image;
    velmora::engine::ImageGCodeParams params;
    QString outputDir;
    std::atomic<bool> cancelRequested{false};
};
