// Runs under Xvfb: the real window in model mode, through both roads (the model's own coordinates
// and an unwrap), with screenshots left as test artifacts.
#include "model_workflow_support.h"

#include "engine/objz_model_wrapper.h"
#include "model_texture.h"
#include "paint_canvas.h"
#include "startup.h"
#include "view3d/drawable.h"
#include "view3d/renderer.h"
#include "view3d/surface_mesh.h"
#include "view3d/texture.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QLabel>
#include <QSignalSpy>

namespace {

class ModelDisplayTest : public AppDirTest {
protected:
    void SetUp() override {
        AppDirTest::SetUp();
        velmora::initResources();
    }
    void TearDown() override {
        window.reset();
        AppDirTest::TearDown();
    }

    void showWindow() {
        window = std::make_unique<ScriptedWindow>();
        window->resize(1280, 860);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        canvas = window->paintCanvas();
        ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->isReady(); }, 10000))
            << canvas->initializationError().toStdString();
    }

    // The canvas as drawn after the next finished frame.
    QImage frame() {
        QSignalSpy spy(canvas, &PaintCanvas::drawFinished);
        canvas->update();
        EXPECT_TRUE(spy.count() > 0 || spy.wait(10000));
        return canvas->grabFramebuffer();
    }

    void saveArtifact(const char *name) {
        QDir().mkpath(ARTIFACT_DIR);
        EXPECT_TRUE(window->grab().save(QStringLiteral(ARTIFACT_DIR "/") + name));
    }

    easy3d::SurfaceMesh *shownMesh() const {
        return canvas->models().size() == 1
                   ? dynamic_cast<easy3d::SurfaceMesh *>(canvas->models().front().get())
                   : nullptr;
    }
    easy3d::TrianglesDrawable *faces() const {
        return shownMesh()->renderer()->get_triangles_drawable("faces");
    }
    easy3d::LinesDrawable *edges() const { return shownMesh()->renderer()->get_lines_drawable("edges"); }

    void chooseDisplay(int index) {
        window->findChild<QComboBox *>("cmbDisplayMode")->setCurrentIndex(index);
        window->waitForView();
    }

    // Pixels whose channels differ clearly: chart colours, never the gray of triangles or background.
    static int colourfulPixels(const QImage &image) {
        int n = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60)
                    ++n;
            }
        return n;
    }

    std::unique_ptr<ScriptedWindow> window;
    PaintCanvas *canvas = nullptr;
};

TEST_F(ModelDisplayTest, BothRoadsInTheCanvas) {
    ASSERT_FALSE(QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no Chinese font installed (fonts-wqy-zenhei)";
    showWindow();

    // The model's own coordinates: gray triangles with edges, then its texture.
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    ASSERT_NE(shownMesh(), nullptr);
    EXPECT_EQ(shownMesh()->name(), SAMPLES_DIR "/models/globe.obj");
    EXPECT_EQ(faces()->coloring_method(), easy3d::State::UNIFORM_COLOR);
    EXPECT_EQ(faces()->color(), easy3d::vec4(0.7f, 0.7f, 0.7f, 1.0f));
    EXPECT_TRUE(edges()->is_visible());
    saveArtifact("velmora_model_triangles.png");

    chooseDisplay(1);
    EXPECT_EQ(window->statusBar()->currentMessage(), "纹理模式显示");
    ASSERT_NE(shownMesh(), nullptr);
    EXPECT_EQ(faces()->coloring_method(), easy3d::State::TEXTURE);
    EXPECT_EQ(faces()->property_name(), "h:texcoord");
    ASSERT_NE(faces()->texture(), nullptr);
    EXPECT_EQ(faces()->texture()->width(), 512);
    EXPECT_FALSE(edges()->is_visible());
    frame();
    saveArtifact("velmora_model_textured.png");

    // The unwrap road: the unwrapped OBJ with its chart picture.
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/torus.obj"));
    ASSERT_NE(shownMesh(), nullptr);
    EXPECT_NE(faces()->coloring_method(), easy3d::State::TEXTURE); // no coordinates yet: the default look
    ASSERT_TRUE(window->unwrap(512));
    ASSERT_NE(shownMesh(), nullptr);
    EXPECT_EQ(shownMesh()->name(), window->modelWrapper()->uvObjPath.toStdString());
    EXPECT_EQ(faces()->coloring_method(), easy3d::State::TEXTURE);
    const QImage afterUnwrap = frame();
    EXPECT_GT(colourfulPixels(afterUnwrap), 1000);
    saveArtifact("velmora_model_unwrapped.png");

    // The same chart picture chosen by hand shows the same.
    window->textureFile = window->modelWrapper()->uvPngPath;
    window->trigger("actionImageTexture");
    EXPECT_EQ(frame(), afterUnwrap);

    // Generate from the window shown on screen.
    window->exportFolder = path("export");
    QDir().mkpath(window->exportFolder);
    window->trigger("actionSetExportPath");
    window->findChild<QDoubleSpinBox *>("dSpinBoxFillSpace")->setValue(0.5);
    EXPECT_FALSE(window->generate({true}).isEmpty());
}

TEST_F(ModelDisplayTest, OriginalCoordinatesAfterAnUnwrapShowTheModelFile) {
    storeSetting("OPERATION/DISPLAY_MODE", 1);
    showWindow();
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    ASSERT_TRUE(window->unwrap(256));
    EXPECT_EQ(shownMesh()->name(), window->modelWrapper()->uvObjPath.toStdString());
    // The chart picture records no density: 96 DPI on this display as on any other (Qt would give
    // it the screen's).
    EXPECT_EQ(window->findChild<QLabel *>("lblDPI")->text(), "96 x 96");
    EXPECT_EQ(velmora::readTextureFile(window->modelWrapper()->uvPngPath).dotsPerMeterY(), 3779);
    window->trigger("actionUseOriginalUV");
    ASSERT_NE(shownMesh(), nullptr);
    EXPECT_EQ(shownMesh()->name(), SAMPLES_DIR "/models/globe.obj");
    ASSERT_NE(faces()->texture(), nullptr);
    EXPECT_EQ(faces()->texture()->width(), 512); // the globe's own picture, not the chart picture

    // Removing the model from view keeps the work: Generate still runs, a refresh shows it again.
    window->trigger("actionClearAll");
    EXPECT_TRUE(canvas->models().empty());
    EXPECT_EQ(window->statusBar()->currentMessage(), "清空模型");
    chooseDisplay(0);
    EXPECT_EQ(canvas->models().size(), 1u);
}

// A display mode the combo box does not offer shows nothing, and nothing is framed or touched.
TEST_F(ModelDisplayTest, UnknownDisplayModeShowsNothingUntilOneIsChosen) {
    storeSetting("OPERATION/DISPLAY_MODE", 5);
    showWindow();
    EXPECT_EQ(window->findChild<QComboBox *>("cmbDisplayMode")->currentIndex(), -1);
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    EXPECT_TRUE(canvas->models().empty());
    frame();
    chooseDisplay(0);
    ASSERT_NE(shownMesh(), nullptr);
    EXPECT_EQ(faces()->coloring_method(), easy3d::State::UNIFORM_COLOR);
}

// The picture's top half on the globe's north half (v = 1 is the picture's top row): the view from
// above (preset 4) shows the top half's colour only.
TEST_F(ModelDisplayTest, ThePicturesTopLandsOnTheModelsTop) {
    QDir().mkpath(path("g"));
    ASSERT_TRUE(QFile::copy(SAMPLES_DIR "/models/globe.obj", path("g/globe.obj")));
    ASSERT_TRUE(QFile::copy(SAMPLES_DIR "/models/globe.mtl", path("g/globe.mtl")));
    QImage picture(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, y < 32 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    ASSERT_TRUE(picture.save(path("g/globe.png")));
    storeSetting("OPERATION/DISPLAY_MODE", 1);
    showWindow();
    ASSERT_TRUE(window->openModel(path("g/globe.obj")));
    const QImage shot = frame();
    int red = 0, blue = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QColor c = shot.pixelColor(x, y);
            red += c.red() > 100 && c.blue() < 60;
            blue += c.blue() > 100 && c.red() < 60;
        }
    EXPECT_GT(red, 1000);
    EXPECT_LT(blue, red / 100);
}

} // namespace
