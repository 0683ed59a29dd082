// Runs under Xvfb: the real window in image mode with a sample picture, saved as a test artifact.
#include "image_widget.h"
#include "main_window.h"
#include "startup.h"
#include "ui_test_support.h"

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
