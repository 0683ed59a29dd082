// Model mode in the real window: open -> unwrap -> generate with every question answered here.
// Prints the wall time of each step, the longest event-loop stall of each step and the peak memory,
// each next to the limit it is judged against.
//   model_mode_bench MODEL RESOLUTION FILL_SPACING_MM WORKDIR [original]   (under Xvfb; see
//   bench/model_mode/run). With "original": open -> 使用原始UV -> generate, no unwrap. A step that
//   fails (say under an address-space limit) ends the run with exit 1 and what the window still holds.
#include "main_window.h"
#include "engine/objz_model_wrapper.h"
#include "paint_canvas.h"
#include "settings_store.h"
#include "startup.h"

#include "../common/peak_memory.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace {

// Answers the window's questions and records its message boxes.
class BenchWindow : public MainWindow {
public:
    BenchWindow() : MainWindow(-1, 0) {}
    QString model, exportFolder, texture;
    int atlasSize = 8192;
    QStringList titles;
    qint64 lastMessageAt = 0;
    QElapsedTimer *clock = nullptr;

protected:
    QString chooseModelFile(const QString &) override { return model; }
    QString chooseExportFolder(const QString &) override { return exportFolder; }
    QString chooseTextureFile(const QString &) override { return texture; }
    bool askAtlasSize(int *size) override {
        *size = atlasSize;
        return true;
    }
    bool askYesNo(const QString &, const QString &) override { return true; }
    void showMessage(QMessageBox::Icon, const QString &title, const QString &text) override {
        titles << title;
        lastMessageAt = clock->elapsed();
        if (title != QStringLiteral("完成") && title != QStringLiteral("成功"))
            std::fprintf(stderr, "message: %s: %s\n", qPrintable(title), qPrintable(text));
    }
};

// Time spent painting widgets: the canvas's frames and the window's composition, which a window
// holding an OpenGL widget does through OpenGL. Under Xvfb both run on a software renderer, so
// their length says more about the renderer than about the program; they are counted apart.
qint64 paintingMs = 0;

class BenchApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (depth_ > 0 || (type != QEvent::Paint && type != QEvent::UpdateRequest))
            return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        ++depth_;
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        paintingMs += clock.elapsed();
        return result;
    }

private:
    int depth_ = 0;
};

// CPU time of the calling thread, in milliseconds.
qint64 threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The longest gap between ticks of a 5 ms timer: how long the event loop was held, with and
// without the painting in it, and how much of the longest gap besides painting the GUI thread
// itself ran (the rest it waited: for a lock, or for a core on a busy machine).
class StallMeter : public QObject {
public:
    explicit StallMeter(QElapsedTimer &clock) : clock_(clock) {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed(), cpu = threadCpuMs();
            longest_ = std::max(longest_, now - last_);
            const qint64 besidesPaint = now - last_ - (paintingMs - paintAtLast_);
            if (besidesPaint > longestBesidesPaint_) {
                longestBesidesPaint_ = besidesPaint;
                cpuInLongest_ = cpu - cpuAtLast_ - (paintingMs - paintAtLast_);
            }
            last_ = now;
            cpuAtLast_ = cpu;
            paintAtLast_ = paintingMs;
        });
        timer_.start();
    }
    void reset() {
        last_ = clock_.elapsed();
        cpuAtLast_ = threadCpuMs();
        paintAtLast_ = paintingMs;
        longest_ = longestBesidesPaint_ = cpuInLongest_ = 0;
    }
    qint64 longest() const { return longest_; }
    qint64 longestBesidesPaint() const { return longestBesidesPaint_; }
    qint64 cpuInLongest() const { return std::max<qint64>(cpuInLongest_, 0); }

private:
    QElapsedTimer &clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 longestBesidesPaint_ = 0;
    qint64 paintAtLast_ = 0;
    qint64 cpuAtLast_ = 0;
    qint64 cpuInLongest_ = 0;
};

} // namespace

using velmora::bench::peakMiB;

int main(int argc, char **argv) {
    BenchApplication app(argc, argv);
    if (argc != 5 && !(argc == 6 && QByteArray(argv[5]) == "original")) {
        std::fprintf(stderr, "usage: model_mode_bench MODEL RESOLUTION FILL_SPACING_MM WORKDIR [original]\n");
        return 2;
    }
    const bool originalRoad = argc == 6;
    velmora::setApplicationDirectory(QString::fromLocal8Bit(argv[4]));
    velmora::initResources();

    QElapsedTimer clock;
    clock.start();
    BenchWindow window;
    window.clock = &clock;
    window.model = QString::fromLocal8Bit(argv[1]);
    window.atlasSize = QString::fromLocal8Bit(argv[2]).toInt();
    window.exportFolder = QString::fromLocal8Bit(argv[4]) + QStringLiteral("/export");
    QDir().mkpath(window.exportFolder);
    window.resize(1400, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) ||
        !QTest::qWaitFor([&] { return window.paintCanvas()->isReady(); }, 20000)) {
        std::fprintf(stderr, "the canvas did not start: %s\n",
                     qPrintable(window.paintCanvas()->initializationError()));
        return 1;
    }
    window.findChild<QAction *>("actionSetExportPath")->trigger();
    window.findChild<QDoubleSpinBox *>("dSpinBoxFillSpace")
        ->setValue(QString::fromLocal8Bit(argv[3]).toDouble());

    StallMeter stalls(clock);
    const int noLimit = 3600 * 1000;
    auto waitForMessage = [&](int count) {
        return QTest::qWaitFor([&] { return window.titles.size() >= count; }, noLimit);
    };
    // After a failed step: the window is still there, with the model it holds.
    auto failed = [&](const char *what) {
        QTest::qWait(200);
        std::fprintf(stderr, "%s; the window holds %s, %d model(s) in the canvas\n", what,
                     window.modelWrapper() ? qPrintable(window.modelWrapper()->modelPath) : "no model",
                     static_cast<int>(window.paintCanvas()->models().size()));
        return 1;
    };

    // Open: from the menu entry to the model shown in the canvas (the refresh runs in the same slot).
    stalls.reset();
    qint64 t = clock.elapsed();
    window.findChild<QAction *>("actionOpen")->trigger();
    if (!QTest::qWaitFor([&] { return window.modelLoadDialog() == nullptr; }, noLimit) ||
        !window.modelWrapper())
        return failed("the model did not load");
    QTest::qWait(50);
    const double openS = (clock.elapsed() - t - 50) / 1000.0;
    const qint64 openStall = stalls.longest(), openStallBesidesPaint = stalls.longestBesidesPaint(),
                 openCpu = stalls.cpuInLongest();
    // One more frame of the shown model: the canvas's own share of the stalls (a software renderer
    // under Xvfb).
    QSignalSpy drawn(window.paintCanvas(), &PaintCanvas::drawFinished);
    t = clock.elapsed();
    window.paintCanvas()->update();
    drawn.wait(60000);
    const qint64 frameMs = clock.elapsed() - t;

    if (originalRoad) {
        t = clock.elapsed();
        window.findChild<QAction *>("actionUseOriginalUV")->trigger();
        if (!QTest::qWaitFor([&] { return !window.modelViewPending(); }, noLimit))
            return failed("使用原始UV did not end");
        QTest::qWait(50);
        if (!window.titles.isEmpty()) return failed("使用原始UV failed");
        const double originalS = (clock.elapsed() - t) / 1000.0;
        t = clock.elapsed();
        window.findChild<QPushButton *>("pushButtonGenerate")->click();
        if (!waitForMessage(1) || window.titles.last() != QStringLiteral("成功"))
            return failed("the generation failed");
        std::printf("open %.2f s, origUV %.2f s, generate %.2f s, peak memory %.0f MiB\n", openS, originalS,
                    (window.lastMessageAt - t) / 1000.0, peakMiB());
        return 0;
    }

    // Unwrap: from the menu entry to the "完成" box; then the refresh that follows it in the slot,
    // counted from the end of the wrapper's work (grid and exports) to the new model in the canvas.
    stalls.reset();
    t = clock.elapsed();
    qint64 atlasFinishedAt = -1;
    // Connected before the window's own slot, so it sees the signal first.
    QObject::connect(window.modelWrapper(), &easy3d::ObjzModelWrapper::atlasFinished, &window,
                     [&] { atlasFinishedAt = clock.elapsed(); });
    window.findChild<QAction *>("actionGenerateUV")->trigger();
    if (!waitForMessage(1) || window.titles.last() != QStringLiteral("完成"))
        return failed("the unwrap failed");
    const qint64 doneAt = window.lastMessageAt;
    const qint64 slotEnd = clock.elapsed();
    drawn.clear();
    drawn.wait(60000); // the first frame of the unwrapped model belongs to this step
    QTest::qWait(50);
    const double unwrapS = (doneAt - t) / 1000.0;
    const double refreshS = (slotEnd - atlasFinishedAt) / 1000.0;
    const qint64 unwrapStall = stalls.longest(), unwrapStallBesidesPaint = stalls.longestBesidesPaint(),
                 unwrapCpu = stalls.cpuInLongest();

    // Generate: from the button to the "成功" box.
    stalls.reset();
    t = clock.elapsed();
    window.findChild<QPushButton *>("pushButtonGenerate")->click();
    if (!waitForMessage(2) || window.titles.last() != QStringLiteral("成功"))
        return failed("the generation failed");
    const double generateS = (window.lastMessageAt - t) / 1000.0;
    QTest::qWait(200);
    const qint64 generateStall = stalls.longest(), generateStallBesidesPaint = stalls.longestBesidesPaint(),
                 generateCpu = stalls.cpuInLongest();

    // The chart picture chosen by hand (as after painting over it), then the model's own coordinates:
    // from the menu entry to the model shown again.
    auto menuStep = [&](const char *action, qint64 *stall, qint64 *besidesPaint, qint64 *cpu) {
        stalls.reset();
        const qint64 start = clock.elapsed();
        window.findChild<QAction *>(action)->trigger();
        if (!QTest::qWaitFor([&] { return !window.modelViewPending(); }, noLimit))
            std::fprintf(stderr, "%s did not end\n", action);
        const double seconds = (clock.elapsed() - start) / 1000.0;
        drawn.clear();
        drawn.wait(60000);
        QTest::qWait(50);
        *stall = stalls.longest();
        *besidesPaint = stalls.longestBesidesPaint();
        *cpu = stalls.cpuInLongest();
        return seconds;
    };
    window.texture = window.modelWrapper()->uvPngPath;
    qint64 textureStall, textureBesidesPaint, textureCpu, originalStall, originalBesidesPaint, originalCpu;
    const double textureS = menuStep("actionImageTexture", &textureStall, &textureBesidesPaint, &textureCpu);
    const double originalS =
        menuStep("actionUseOriginalUV", &originalStall, &originalBesidesPaint, &originalCpu);

    auto stallLine = [](const char *step, double seconds, qint64 stall, qint64 besidesPaint, qint64 cpu) {
        std::printf("%-9s %7.2f s   longest stall %5lld ms, %5lld ms besides painting (limit 100 ms): "
                    "%.2f of the limit; the GUI thread ran %lld ms of it\n",
                    step, seconds, static_cast<long long>(stall), static_cast<long long>(besidesPaint),
                    besidesPaint / 100.0, static_cast<long long>(cpu));
    };
    stallLine("open", openS, openStall, openStallBesidesPaint, openCpu);
    std::printf("frame     %7lld ms  one more frame of the shown model\n", static_cast<long long>(frameMs));
    stallLine("unwrap", unwrapS, unwrapStall, unwrapStallBesidesPaint, unwrapCpu);
    std::printf("refresh   %7.2f s   from the end of the unwrap's exports to the model shown (limit 2 s): "
                "%.2f of the limit\n",
                refreshS, refreshS / 2.0);
    stallLine("generate", generateS, generateStall, generateStallBesidesPaint, generateCpu);
    stallLine("texture", textureS, textureStall, textureBesidesPaint, textureCpu);
    stallLine("origUV", originalS, originalStall, originalBesidesPaint, originalCpu);
    std::printf("peak memory %.0f MiB (limit 2048 MiB): %.2f of the limit\n", peakMiB(), peakMiB() / 2048.0);
    return 0;
}
