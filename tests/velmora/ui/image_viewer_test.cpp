// Tests of the image viewer with its millimetre grid.
#include "image_viewer.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QWheelEvent>

#include <cmath>

#include <gtest/gtest.h>

TEST(ImageViewerGrid, StepFollowsTheViewScale) {
    const std::pair<double, double> rows[] = {
        {0.1, 100}, {0.29, 100}, {0.3, 50}, {0.59, 50}, {0.6, 10},   {1.0, 10},     {1.49, 10},
        {1.5, 5},   {3.99, 5},   {4.0, 1},  {9.99, 1},  {10.0, 0.5}, {1000.0, 0.5},
    };
    for (const auto &[scale, step] : rows)
        EXPECT_EQ(ImageViewer::gridStep(scale), step) << "scale " << scale;
}

TEST(ImageViewerGrid, LineSetsTooDenseOnScreenAreSkipped) {
    // 100 scene pixels at scale 1: lines -500, -400, ... 500.
    auto range = ImageViewer::lineRange(-500, 500, 100, 1.0);
    EXPECT_EQ(range.first, -5);
    EXPECT_EQ(range.second, 5);
    // Zoomed far out, the same spacing is a fraction of a pixel: nothing is drawn.
    range = ImageViewer::lineRange(-5e9, 5e9, 100, 1e-8);
    EXPECT_GT(range.first, range.second);
    // Two pixels apart is still drawn; just below is not.
    range = ImageViewer::lineRange(0, 1000, 20, 0.1);
    EXPECT_EQ(range.second - range.first + 1, 51);
    range = ImageViewer::lineRange(0, 1000, 19.9, 0.1);
    EXPECT_GT(range.first, range.second);
    // Whatever the zoom, at most one line per two screen pixels of the exposed width.
    for (double scale : {1e-12, 1e-6, 0.01, 0.3, 1.0, 50.0}) {
        const double width = 2000 / scale; // an exposed area 2000 screen pixels wide
        range = ImageViewer::lineRange(-width / 2, width / 2, 0.7, scale);
        if (range.first <= range.second) {
            EXPECT_LE(range.second - range.first + 1, 1001) << "scale " << scale;
        }
    }
}

namespace {

QImage transparentPicture(int w, int h) {
    QImage picture(w, h, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    return picture;
}

// True when a pixel within one pixel of the point passes the test.
template <typename Test> bool pixelNear(const QImage &shot, QPoint at, Test test) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            if (shot.rect().contains(p) && test(shot.pixelColor(p))) return true;
        }
    return false;
}

bool colourNear(const QImage &shot, QPoint at, QColor colour) {
    return pixelNear(shot, at, [&](QColor c) { return c == colour; });
}

// The 0.8-pixel minor pen covers its pixel only partly: (180, 180, 180) blended into the background.
bool minorLineNear(const QImage &shot, QPoint at) {
    return pixelNear(shot, at, [](QColor c) {
        return c.red() == c.green() && c.green() == c.blue() && c.red() >= 180 && c.red() < 240;
    });
}

} // namespace

TEST(ImageViewerGrid, LinesAreDrawnAtTheirMillimetreSpacingAndColours) {
    ImageViewer viewer;
    viewer.resize(1400, 900);
    viewer.setImage(transparentPicture(1000, 500));
    viewer.setPhysicalSize(100, 50); // 10 pixels per millimetre
    viewer.resetTransform();         // scale 1: 10 mm steps, minor 100 pixels apart, major 500
    viewer.centerOn(0, 0);
    const QImage shot = viewer.viewport()->grab().toImage();

    auto at = [&](double x, double y) { return viewer.mapFromScene(QPointF(x, y)); };
    EXPECT_TRUE(minorLineNear(shot, at(100, 50)));
    EXPECT_TRUE(minorLineNear(shot, at(-300, 50)));
    EXPECT_TRUE(colourNear(shot, at(500, 50), QColor(100, 100, 100)));
    EXPECT_TRUE(minorLineNear(shot, at(250, 100)));                 // horizontal minor line
    EXPECT_TRUE(colourNear(shot, at(0, 50), Qt::black));            // Y axis
    EXPECT_TRUE(colourNear(shot, at(-4, 0), QColor(255, 0, 0)));    // origin mark
    EXPECT_EQ(shot.pixelColor(at(150, 50)), QColor(240, 240, 240)); // between lines: background
}

TEST(ImageViewerGrid, ZoomingFarOutStillPaints) {
    ImageViewer viewer;
    viewer.resize(800, 600);
    viewer.setImage(transparentPicture(10, 10));
    viewer.setPhysicalSize(100, 100); // 0.1 pixel per millimetre: dense lines once zoomed out
    viewer.resetTransform();
    viewer.scale(1e-7, 1e-7);
    const QImage shot = viewer.viewport()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST(ImageViewer, SceneAndSizeRules) {
    ImageViewer viewer;
    viewer.setImage(QImage());
    EXPECT_EQ(viewer.QGraphicsView::scene()->sceneRect(), QRectF(-500, -500, 1000, 1000));

    viewer.setImage(transparentPicture(1000, 500));
    EXPECT_EQ(viewer.QGraphicsView::scene()->sceneRect(), QRectF(-700, -450, 1400, 900));

    viewer.setPhysicalSize(100, 50);
    viewer.setPhysicalSize(0, 50); // ignored
    viewer.setPhysicalSize(30, -1);
    EXPECT_EQ(viewer.physicalWidth(), 100);
    EXPECT_EQ(viewer.physicalHeight(), 50);
}

TEST(ImageViewer, WheelZoomsAboutTheMouseAndNeverScrolls) {
    ImageViewer viewer;
    viewer.resize(400, 300);
    viewer.setImage(transparentPicture(100, 100));
    viewer.resetTransform();
    auto wheel = [&](QPoint angle) {
        QWheelEvent event(QPointF(200, 150), QPointF(200, 150), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer.viewport(), &event);
    };
    for (int i = 0; i < 10; ++i)
        wheel(QPoint(0, 120));
    EXPECT_NEAR(viewer.transform().m11(), std::pow(1.15, 10), 1e-9);
    EXPECT_EQ(ImageViewer::gridStep(viewer.transform().m11()), 1);
    viewer.resetTransform();
    wheel(QPoint(120, 0)); // only a horizontal delta: zooms out
    EXPECT_NEAR(viewer.transform().m11(), 1 / 1.15, 1e-12);
}
