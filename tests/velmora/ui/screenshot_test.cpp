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
    QTest::qWait(200); // let the window paint before the screen is read

    const QImage shot = window.screen()->grabWindow(0).toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(ARTIFACT_DIR);
    const QString file = ARTIFACT_DIR "/velmora_image_mode.png";
    ASSERT_TRUE(shot.save(file));
    EXPECT_GT(QFileInfo(file).size(), 0);

    // The picture is on screen: its sphere's warm colours appear somewhere in the shot.
    bool warm = false;
    for (int y = 0; y < shot.height() && !warm; y += 3)
        for (int x = 0; x < shot.width() && !warm; x += 3) {
            const QColor c = shot.pixelColor(x, y);
            warm = c.red() > 150 && c.red() - c.blue() > 50;
        }
    EXPECT_TRUE(warm);
    QDir(QFileInfo(resources).absolutePath()).removeRecursively();
}
