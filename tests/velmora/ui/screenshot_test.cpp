// Runs under Xvfb: the real window in image mode with a sample picture, saved as a test artifact.
#include "image_viewer.h"
#include "image_widget.h"
#include "main_window.h"
#include "startup.h"
#include "ui_test_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QScreen>
#include <QTest>

class ScreenshotTest : public AppDirTest {};

TEST_F(ScreenshotTest, ImageModeWithASamplePicture) {
    ASSERT_FALSE(QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no Chinese font installed (fonts-wqy-zenhei)";
    installTranslations();
    velmora::initResources();
    velmora::registerExternalResources(RUNTIME_DIR);
    const QString resources = velmora::extractResourceTree();

    MainWindow window(2052, 1);
    window.resize(1280, 860);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.imageWidget()->openPicture(SAMPLES_DIR "/photo_gradient.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.imageWidget()->isLoadingPicture(); }, 60000));

    // The picture is on screen once the sphere's warm colours show up in a grab of the X screen.
    auto hasWarmPixels = [](const QImage &image) {
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.red() - c.blue() > 50) return true;
            }
        return false;
    };
    QImage shot;
    for (int attempt = 0; attempt < 200; ++attempt) { // waits for painting, never judges its speed
        shot = window.screen()->grabWindow(0).toImage();
        if (hasWarmPixels(shot)) break;
        QTest::qWait(50);
    }
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(ARTIFACT_DIR);
    const QString file = ARTIFACT_DIR "/velmora_image_mode.png";
    ASSERT_TRUE(shot.save(file));
    EXPECT_GT(QFileInfo(file).size(), 0);
    EXPECT_TRUE(hasWarmPixels(shot));
    QDir(QFileInfo(resources).absolutePath()).removeRecursively();
}

// "删除图片" leaves nothing of the old picture's grid on screen: the whole view is background.
TEST_F(ScreenshotTest, ClearingThePictureLeavesNoGridOnScreen) {
    MainWindow window(2052, 1);
    window.resize(1280, 860);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Large enough that the empty scene fits the view as it stands: no scrolling repaints for us.
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(Qt::darkRed);
    big.setDotsPerMeterX(11811);
    big.setDotsPerMeterY(11811);
    ASSERT_TRUE(big.save(path("big.png")));
    window.imageWidget()->openPicture(path("big.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.imageWidget()->isLoadingPicture(); }, 60000));
    ImageViewer *viewer = window.imageWidget()->imageViewer();
    auto viewportShot = [&] {
        const QPoint origin = viewer->viewport()->mapToGlobal(QPoint(0, 0));
        const QSize size = viewer->viewport()->size();
        return window.screen()->grabWindow(0, origin.x(), origin.y(), size.width(), size.height()).toImage();
    };
    auto onlyBackground = [](const QImage &shot) {
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != qRgb(240, 240, 240)) return false;
        return true;
    };
    auto redShown = [](const QImage &shot) {
        return shot.pixel(shot.width() / 2, shot.height() / 2) == QColor(Qt::darkRed).rgb();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return redShown(viewportShot()); }, 5000));

    window.findChild<QAction *>("actionClearPicture")->trigger();
    // Waits for painting, never judges its speed: a stale grid never goes away by itself.
    const bool cleared = QTest::qWaitFor([&] { return onlyBackground(viewportShot()); }, 3000);
    const QImage shot = viewportShot();
    QDir().mkpath(ARTIFACT_DIR);
    shot.save(ARTIFACT_DIR "/velmora_image_cleared.png");
    EXPECT_TRUE(cleared);
}
