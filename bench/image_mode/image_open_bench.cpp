// Image mode in the real window: opens a picture and prints how long it took and the longest time
// the event loop went without turning (a 5 ms timer's longest gap), with the peak memory.
//   image_open_bench PICTURE [WIDTH HEIGHT]   (under Xvfb; see bench/image_mode/run)
// With WIDTH and HEIGHT a photo-like picture of that size is written to PICTURE first.
#include "image_widget.h"
#include "main_window.h"
#include "settings_store.h"
#include "startup.h"

#include "../common/peak_memory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

QImage photoLike(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = static_cast<int>((static_cast<unsigned>(x) * 2654435761u ^ y * 40503u) >> 28);
            const int r = (x * 255 / width + grain) & 255, g = (y * 255 / height + grain) & 255;
            row[x] = qRgb(r, g, (r + g) / 2);
        }
    }
    picture.setDotsPerMeterX(11811); // 300 DPI
    picture.setDotsPerMeterY(11811);
    return picture;
}

// CPU time of the calling thread, in milliseconds.
qint64 threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

using velmora::bench::peakMiB;

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: image_open_bench PICTURE [WIDTH HEIGHT]\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    if (argc == 4 && !photoLike(std::atoi(argv[2]), std::atoi(argv[3])).save(file)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    velmora::setApplicationDirectory(QDir::tempPath());
    velmora::initResources();

    MainWindow window(-1, 1);
    window.resize(1400, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    ImageWidget *page = window.imageWidget();

    QElapsedTimer clock;
    clock.start();
    // The longest gap, and how much of it the window's thread ran (the rest it waited: for a core
    // on a busy machine, or for the memory the reading thread maps).
    qint64 last = 0, longest = 0, cpuAtLast = threadCpuMs(), cpuInLongest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed(), cpu = threadCpuMs();
        if (now - last > longest) {
            longest = now - last;
            cpuInLongest = cpu - cpuAtLast;
        }
        last = now;
        cpuAtLast = cpu;
    });
    tick.start();
    QTest::qWait(100);
    last = clock.elapsed();
    cpuAtLast = threadCpuMs();
    longest = cpuInLongest = 0;
    const qint64 start = clock.elapsed();
    page->openPicture(file);
    if (!QTest::qWaitFor([&] { return !page->picture().isNull(); }, 3600 * 1000)) return 1;
    const qint64 opened = clock.elapsed() - start;
    QTest::qWait(500); // the first frames of the new picture
    std::printf("picture %d x %d: open %lld ms, longest event-loop stall %lld ms (limit 250 ms; the window's "
                "thread ran %lld ms of it), peak %.0f MiB\n",
                page->picture().width(), page->picture().height(), static_cast<long long>(opened),
                static_cast<long long>(longest), static_cast<long long>(cpuInLongest), peakMiB());
    return 0;
}
