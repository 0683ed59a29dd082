// Model mode driven from the window's menus and button, with every question answered by the test.
#include "model_workflow_support.h"

#include "../engine/engine_test_util.h"

#include "engine/generators/gcode_generator_thread.h"
#include "engine/model/model_loader.h"
#include "engine/objz_model_wrapper.h"
#include "engine/uv/texture_grid.h"
#include "engine/uv/uv_atlas.h"
#include "model_texture.h"
#include "paint_canvas.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QTextStream>

#include <cmath>
#include <functional>
#include <memory>

namespace {

class ModelWorkflowTest : public AppDirTest {
protected:
    void SetUp() override {
        AppDirTest::SetUp();
        exportDir = path("export");
        QDir().mkpath(exportDir);
        window = std::make_unique<ScriptedWindow>();
        window->exportFolder = exportDir;
        window->trigger("actionSetExportPath");
        // Coarse spacing and few layers keep each run short.
        window->findChild<QDoubleSpinBox *>("dSpinBoxFillSpace")->setValue(0.5);
        window->findChild<QSpinBox *>("spinBoxOutputLayer")->setValue(4);
    }
    void TearDown() override {
        window.reset();
        AppDirTest::TearDown();
    }
    QString label(const char *name) const { return window->findChild<QLabel *>(name)->text(); }

    QString exportDir;
    std::unique_ptr<ScriptedWindow> window;
};

// The layer files of a finished run, by name.
QStringList layerFiles(const QString &folder) {
    return QDir(folder).entryList({"layer_*.cnc"}, QDir::Files, QDir::Name);
}

// Every motion line's point, from every layer file of a folder.
std::vector<std::array<double, 3>> layerPoints(const QString &folder) {
    std::vector<std::array<double, 3>> points;
    static const QRegularExpression xyz("^G0[01] X(\\S+) Y(\\S+) Z(\\S+)");
    for (const QString &name : layerFiles(folder)) {
        QFile file(folder + "/" + name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        while (!file.atEnd()) {
            const QRegularExpressionMatch m = xyz.match(QString::fromLatin1(file.readLine()));
            if (m.hasMatch())
                points.push_back(
                    {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble()});
        }
    }
    return points;
}

QByteArray folderBytes(const QString &folder) {
    QByteArray all;
    for (const QString &name : layerFiles(folder)) {
        QFile file(folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        all += name.toUtf8() + '\n' + file.readAll();
    }
    return all;
}

TEST_F(ModelWorkflowTest, TexturedSampleOnItsOwnCoordinatesToLayerFiles) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    ASSERT_TRUE(window->messages.isEmpty()) << window->messages.first().text.toStdString();
    EXPECT_EQ(label("lblTexture"), "globe.png");
    EXPECT_EQ(label("lblUV"), "原始UV坐标");
    EXPECT_EQ(label("lblSize"), "40.0 x 40.0 x 40.0");
    EXPECT_EQ(label("lblResolution"), "512 x 256");
    EXPECT_EQ(label("lblDPI"), "200 x 200");
    const velmora::GrayRange range =
        velmora::textureGrayRange(velmora::readTextureFile(SAMPLES_DIR "/models/globe.png"));
    EXPECT_EQ(label("lblGrayMinMax"), QStringLiteral("%1-%2").arg(range.min).arg(range.max));
    EXPECT_LT(range.min, 30);
    EXPECT_GT(range.max, 200);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "模型: " + QDir::toNativeSeparators(SAMPLES_DIR "/models/globe.obj"));

    const QString folder = window->generate({true});
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(window->questions.last().startsWith("生成到文件夹\"globe_"))
        << window->questions.last().toStdString();
    const auto points = layerPoints(folder);
    ASSERT_GT(points.size(), 100u);
    for (const auto &p : points) // the globe's radius is 20 mm
        ASSERT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 20.0, 0.1);
    EXPECT_EQ(window->statusBar()->currentMessage(), "加工路径生成完成");
    std::unique_ptr<QSettings> stored(velmora::openSettings());
    EXPECT_EQ(stored->value("OPERATION/OUTPUT_LAYER").toInt(), 4);
}

TEST_F(ModelWorkflowTest, ModelWithoutTextureCoordinatesIsUnwrappedFirst) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/torus.obj"));
    EXPECT_EQ(label("lblUV"), "无");
    EXPECT_EQ(label("lblTexture"), "无");

    // No "vt" line: neither the model's coordinates nor Generate are offered.
    window->trigger("actionUseOriginalUV");
    window->clickGenerate();
    ASSERT_EQ(window->messageTexts(),
              QStringList({"模型没有原始UV坐标，请先进行UV展开", "无UV坐标，先进行UV展开"}));
    EXPECT_FALSE(velmora::engine::isAtlasReady());

    ASSERT_TRUE(window->unwrap(256));
    const QString done = window->messages.last().text;
    EXPECT_EQ(done, QStringLiteral("UV展开完成\n尺寸: %1x%2\n")
                        .arg(velmora::engine::atlasWidth())
                        .arg(velmora::engine::atlasHeight()));
    EXPECT_TRUE(label("lblUV").startsWith("Xatlas-UV ("));
    EXPECT_EQ(label("lblTexture"), "torus_UV.png");
    EXPECT_TRUE(label("lblGrayMinMax").endsWith("-0"));

    const QString folder = window->generate({true});
    ASSERT_FALSE(folder.isEmpty());
    const auto points = layerPoints(folder);
    ASSERT_GT(points.size(), 100u);
    for (const auto &p : points) { // a torus of radii 20 and 8 mm around z
        const double ring = std::hypot(p[0], p[1]) - 20.0;
        ASSERT_NEAR(std::hypot(ring, p[2]), 8.0, 0.15);
    }
}

// The chart picture right after an unwrap and the same file chosen by hand are one texture: the
// generator finds each texel's chart where the picture paints it, and both give the same files.
TEST_F(ModelWorkflowTest, ChartPictureAfterUnwrapEqualsTheSameFileChosenByHand) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/torus.obj"));
    ASSERT_TRUE(window->unwrap(128));
    easy3d::ObjzModelWrapper *wrapper = window->modelWrapper();
    const QImage afterUnwrap = wrapper->texture;
    EXPECT_EQ(afterUnwrap, velmora::readTextureFile(wrapper->uvPngPath));

    // Every covered texel of the picture, placed as the generator places it, lands on its own chart.
    namespace engine = velmora::engine;
    const int w = static_cast<int>(engine::atlasWidth()), h = static_cast<int>(engine::atlasHeight());
    const uint32_t *image = engine::atlasImage();
    const std::vector<float> &colors = engine::atlasChartColors();
    int checked = 0;
    for (int y = 0; y < afterUnwrap.height(); ++y)
        for (int x = 0; x < afterUnwrap.width(); ++x) {
            double u = 0, v = 0;
            engine::pixelToAtlas(wrapper->gridPixelRule(), x, y, w, h, u, v);
            const uint32_t texel = image[static_cast<int>(v * h) * w + static_cast<int>(u * w)];
            if (!(texel & 0x80000000u)) continue;
            const std::size_t k = texel & 0x1FFFFFFFu;
            const QColor c = afterUnwrap.pixelColor(x, y);
            ASSERT_EQ(c.red(), static_cast<int>(colors[4 * k] * 255)) << x << "," << y;
            ASSERT_EQ(c.green(), static_cast<int>(colors[4 * k + 1] * 255)) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, w * h / 4);

    const QString first = window->generate({true});
    ASSERT_FALSE(first.isEmpty());
    window->exportFolder = path("again");
    QDir().mkpath(window->exportFolder);
    window->trigger("actionSetExportPath");
    window->textureFile = wrapper->uvPngPath;
    window->trigger("actionImageTexture");
    EXPECT_EQ(wrapper->texture, afterUnwrap);
    const QString second = window->generate({true});
    ASSERT_FALSE(second.isEmpty());
    EXPECT_FALSE(layerFiles(first).isEmpty());
    EXPECT_EQ(folderBytes(first), folderBytes(second));
}

TEST_F(ModelWorkflowTest, UseOriginalUvAfterUnwrapShowsTheModelFileAgain) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    EXPECT_EQ(window->displayedModelFile(), SAMPLES_DIR "/models/globe.obj");
    ASSERT_TRUE(window->unwrap(128));
    EXPECT_EQ(window->displayedModelFile(), window->modelWrapper()->uvObjPath);
    EXPECT_TRUE(window->displayedModelFile().endsWith("/UVModels/globe/globe_UV.obj"));
    window->trigger("actionUseOriginalUV");
    EXPECT_EQ(window->statusBar()->currentMessage(), "使用原始UV");
    EXPECT_EQ(window->displayedModelFile(), SAMPLES_DIR "/models/globe.obj");
    EXPECT_EQ(label("lblUV"), "原始UV坐标");
    EXPECT_EQ(label("lblTexture"), "globe.png");
}

TEST_F(ModelWorkflowTest, OutputFolderQuestions) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    window->findChild<QSpinBox *>("spinBoxOutputLayer")->setValue(7);

    // No: the parameters are kept, nothing is created, nothing starts.
    window->clickGenerate({false});
    EXPECT_EQ(window->generationDialog(), nullptr);
    EXPECT_TRUE(QDir(exportDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    std::unique_ptr<QSettings> stored(velmora::openSettings());
    EXPECT_EQ(stored->value("OPERATION/OUTPUT_LAYER").toInt(), 7);

    // An existing folder: No leaves it alone, Yes empties it before the generator writes.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = -1; s < 30; ++s) {
        const QString stale = exportDir + "/" + velmora::outputFolderName("globe.obj", now.addSecs(s));
        QDir().mkpath(stale);
        QFile file(stale + "/old.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    window->clickGenerate({false});
    EXPECT_TRUE(window->questions.last().contains("已存在，是否覆盖？\n（将清空该文件夹内所有文件）"));
    EXPECT_EQ(window->generationDialog(), nullptr);
    const QString folder = window->generate({true});
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_FALSE(QFile::exists(folder + "/old.txt"));
    EXPECT_FALSE(layerFiles(folder).isEmpty());
}

TEST_F(ModelWorkflowTest, CancelledLoadUnwrapAndGeneration) {
    window->modelFile = SAMPLES_DIR "/models/globe.obj";
    window->trigger("actionOpen");
    ASSERT_NE(window->modelLoadDialog(), nullptr);
    emit window->modelLoadDialog()->canceled(); // before the first poll: the load reports its cancellation
    ASSERT_TRUE(window->waitForMessage());
    EXPECT_EQ(window->messages.last().text, "加载模型失败: 已取消");
    QTest::qWait(0);
    EXPECT_EQ(window->modelWrapper(), nullptr);

    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    window->atlasSize = 256;
    window->trigger("actionGenerateUV");
    ASSERT_NE(window->unwrapDialog(), nullptr);
    emit window->unwrapDialog()->canceled();
    ASSERT_TRUE(window->waitForMessage());
    EXPECT_EQ(window->messages.last().text, "UV展开失败: Cancelled");
    EXPECT_EQ(window->unwrapDialog(), nullptr);

    // A fine spacing makes the run long enough to be stopped well before its end.
    window->findChild<QDoubleSpinBox *>("dSpinBoxFillSpace")->setValue(0.01);
    window->clickGenerate({true});
    ASSERT_NE(window->generationDialog(), nullptr);
    emit window->generationDialog()->canceled();
    ASSERT_TRUE(window->waitForMessage());
    EXPECT_EQ(window->messages.last().text, "失败: 路径生成已取消");
    EXPECT_EQ(window->messages.last().icon, QMessageBox::Critical);

    // A cancelled unwrap does not stop the next one.
    EXPECT_TRUE(window->unwrap(64));
}

// The texture and the mesh to show are read on another thread after the engine's part of a load or
// an unwrap, under the same dialog. A load's Cancel ends it as cancelled; an unwrap's files are in
// place by then, so its Cancel comes too late and the unwrap ends as done. A window closed
// meanwhile waits for that thread and takes nothing from it.
TEST_F(ModelWorkflowTest, CancelOrCloseWhileTheModelsFilesAreRead) {
    auto whenDone = [&](auto signal, std::function<void()> action) {
        // Connected after the window's own slot, which has just started the reads.
        auto *wrapper =
            window->loadingModelWrapper() ? window->loadingModelWrapper() : window->modelWrapper();
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(wrapper, signal, window.get(), [this, action, once] {
            QObject::disconnect(*once);
            EXPECT_TRUE(window->modelViewPending());
            action();
        });
    };
    window->modelFile = SAMPLES_DIR "/models/globe.obj";
    window->trigger("actionOpen");
    whenDone(&easy3d::ObjzModelWrapper::loadFinished, [this] { emit window->modelLoadDialog()->canceled(); });
    ASSERT_TRUE(window->waitForMessage());
    EXPECT_EQ(window->messages.last().text, "加载模型失败: 已取消");
    EXPECT_EQ(window->modelLoadDialog(), nullptr);
    EXPECT_EQ(window->modelWrapper(), nullptr);

    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    window->atlasSize = 256;
    window->trigger("actionGenerateUV");
    whenDone(&easy3d::ObjzModelWrapper::atlasFinished, [this] { emit window->unwrapDialog()->canceled(); });
    ASSERT_TRUE(window->waitForMessage());
    EXPECT_EQ(window->messages.last().title, "完成");
    EXPECT_EQ(window->unwrapDialog(), nullptr);
    EXPECT_TRUE(velmora::engine::isAtlasReady());
    EXPECT_EQ(label("lblTexture"), "globe_UV.png");
    EXPECT_TRUE(window->unwrap(64));

    for (const bool unwrap : {false, true}) {
        SCOPED_TRACE(unwrap ? "closed while the chart picture is read" : "closed while the texture is read");
        if (!window) {
            window = std::make_unique<ScriptedWindow>();
            ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
        }
        auto close = [this] {
            QMetaObject::invokeMethod(
                qApp, [this] { window.reset(); }, Qt::QueuedConnection);
        };
        if (unwrap) {
            window->atlasSize = 256;
            window->trigger("actionGenerateUV");
            whenDone(&easy3d::ObjzModelWrapper::atlasFinished, close);
        } else {
            window->modelFile = SAMPLES_DIR "/models/globe.obj";
            window->trigger("actionOpen");
            whenDone(&easy3d::ObjzModelWrapper::loadFinished, close);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return window == nullptr; }, 60000));
    }
}

// A texture is read on another thread: Generate pressed before it has arrived waits for it and
// generates from it, not from the texture before.
TEST_F(ModelWorkflowTest, GenerateRightAfterChoosingATextureUsesThatTexture) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    window->textureFile = SAMPLES_DIR "/photo_gradient.png";
    window->findChild<QAction *>("actionImageTexture")->trigger(); // not waited for
    window->clickGenerate({true});
    EXPECT_EQ(window->modelWrapper()->texture.size(), QSize(400, 300));
    EXPECT_EQ(window->modelWrapper()->texturePath, window->textureFile);
    ASSERT_TRUE(window->waitForMessage());
    EXPECT_EQ(window->messages.last().title, "成功");
}

// Failures reach the user as failures, never as success.
TEST_F(ModelWorkflowTest, FailuresAreReportedAsFailures) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));

    // Layer files that cannot be written: the export folder is a file.
    const QString blocker = path("blocker");
    QFile(blocker).open(QIODevice::WriteOnly);
    window->exportFolder = blocker;
    window->trigger("actionSetExportPath");
    window->clickGenerate({true});
    ASSERT_TRUE(window->waitForMessage());
    EXPECT_EQ(window->messages.last().text, "失败: Failed to create output directory");

    // A texture that would need more pixels than memory holds: the engine's message, no crash.
    window->exportFolder = exportDir;
    window->trigger("actionSetExportPath");
    QImage huge(4, 4, QImage::Format_RGB32);
    huge.fill(qRgb(90, 90, 90));
    huge.setDotsPerMeterX(1); // one dot per metre: 100 dots per mm ask for a giant picture
    huge.setDotsPerMeterY(1);
    window->findChild<QDoubleSpinBox *>("dSpinBoxFillSpace")->setValue(0.01);
    ASSERT_TRUE(huge.save(path("huge.png")));
    window->textureFile = path("huge.png");
    window->trigger("actionImageTexture");
    window->clickGenerate({true});
    ASSERT_TRUE(window->waitForMessage());
    EXPECT_EQ(window->messages.last().text.toStdString(),
              "失败: The resampled texture would be too large (400000 x 400000 pixels)");

    // An unwrap whose files cannot be written: the export root is a file.
    QFile(path("UVModels")).open(QIODevice::WriteOnly);
    window->atlasSize = 64;
    window->trigger("actionGenerateUV");
    ASSERT_TRUE(window->waitForMessage());
    EXPECT_TRUE(window->messages.last().text.startsWith("UV展开失败: "))
        << window->messages.last().text.toStdString();
    EXPECT_EQ(window->messages.last().icon, QMessageBox::Critical);
    // The atlas in force before, the model's own coordinates that Generate built, stays so.
    EXPECT_TRUE(velmora::engine::isAtlasReady());
    EXPECT_EQ(window->modelWrapper()->gridPixelRule(), velmora::engine::PixelRule::ModelUV);
    for (const auto &m : window->messages)
        EXPECT_NE(m.title, "成功");
}

// The panel's texts that show the model in force.
QStringList panelOf(QWidget *window) {
    QStringList texts;
    for (const char *name : {"lblSize", "lblUV", "lblTexture", "lblResolution", "lblDPI", "lblGrayMinMax"})
        texts << window->findChild<QLabel *>(name)->text();
    return texts;
}

// A file that gives no triangle is a failed load with a reason, never a model. The model shown
// before, its wrapper, its panel and its canvas stay in force; only the message and the status bar
// tell of the failure, and Generate still works on that model.
TEST_F(ModelWorkflowTest, UnreadableFilesFailToLoadAndKeepTheModelBefore) {
    QFile globe(SAMPLES_DIR "/models/globe.obj");
    ASSERT_TRUE(globe.open(QIODevice::ReadOnly));
    const QByteArray globeText = globe.readAll();
    QFile png(SAMPLES_DIR "/models/globe.png");
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    QByteArray noise(4096, '\0');
    quint32 state = 7;
    for (char &c : noise) {
        state = state * 214013u + 2531011u;
        c = static_cast<char>(state >> 16);
    }
    const int vertexListEnd = globeText.indexOf("\nvt ");
    ASSERT_GT(vertexListEnd, 100);
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"noise", noise},
        {"picture", png.readAll()},
        {"note", "A shopping list, not a model.\nmilk\nbread\n"},
        {"cut", globeText.left(vertexListEnd / 2)},
    };
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    ASSERT_EQ(label("lblSize"), "40.0 x 40.0 x 40.0");
    const QStringList panel = panelOf(window.get());
    easy3d::ObjzModelWrapper *const wrapper = window->modelWrapper();
    const auto *const model = velmora::engine::currentModel();
    const auto *const shown = window->paintCanvas()->currentModel();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("%1.obj").arg(c.name));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();

        EXPECT_FALSE(window->openModel(file));
        ASSERT_FALSE(window->messages.isEmpty());
        const auto &m = window->messages.last();
        EXPECT_EQ(m.icon, QMessageBox::Critical);
        EXPECT_EQ(m.title, "错误");
        EXPECT_TRUE(m.text.startsWith("加载模型失败: ")) << m.text.toStdString();
        EXPECT_GT(m.text.size(), QString("加载模型失败: ").size()) << "a reason is given";
        QTest::qWait(0);
        EXPECT_EQ(window->modelWrapper(), wrapper);
        EXPECT_EQ(window->loadingModelWrapper(), nullptr);
        EXPECT_EQ(velmora::engine::currentModel(), model);
        EXPECT_EQ(window->paintCanvas()->currentModel(), shown);
        EXPECT_EQ(panelOf(window.get()), panel);
        EXPECT_EQ(window->statusBar()->currentMessage(), "");
    }
    EXPECT_FALSE(window->generate({true}).isEmpty());
}

// A textured sheet of n x n quads, with its material and a small picture.
void writeTexturedSheet(const QString &folder, int n) {
    QFile obj(folder + "/sheet.obj");
    ASSERT_TRUE(obj.open(QIODevice::WriteOnly));
    QTextStream out(&obj);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            out << "v " << i << ' ' << j << ' ' << (i * j) % 3 << '\n';
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            out << "vt " << double(i) / n << ' ' << double(j) / n << '\n';
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
            out << "f " << a << '/' << a << ' ' << b << '/' << b << ' ' << c << '/' << c << '\n'
                << "f " << a << '/' << a << ' ' << c << '/' << c << ' ' << d << '/' << d << '\n';
        }
    out.flush();
    QFile mtl(folder + "/sheet.mtl");
    ASSERT_TRUE(mtl.open(QIODevice::WriteOnly));
    mtl.write("newmtl sheet\nmap_Kd sheet.png\n");
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(qRgb(90, 120, 200));
    ASSERT_TRUE(picture.save(folder + "/sheet.png"));
    picture.fill(qRgb(30, 60, 90));
    ASSERT_TRUE(picture.save(folder + "/other.png"));
}

// In a child process: a texture chosen with room for the picture but not for the mesh read with
// it. Exits 0 when the step ended with its error box and the model and its texture, panel and
// canvas stayed; the box's text goes to standard error.
[[noreturn]] void chooseTextureWithLittleRoom(ScriptedWindow &window, const QString &folder) {
    // One heap, and every large block mapped on its own: what the open frees is given back, so
    // the step's reads need new address space.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
    if (!window.openModel(folder + "/sheet.obj")) std::_Exit(3);
    const easy3d::ObjzModelWrapper *const wrapper = window.modelWrapper();
    const QImage texture = wrapper->texture;
    const QStringList panel = panelOf(&window);
    const auto *const shown = window.paintCanvas()->currentModel();
    // The view's mesh needs more than the engine's record of the same file; half of that record
    // is room enough for the picture. No room for a new stack: the step's thread reuses one kept
    // from the open's, or the step runs on the window's thread; its reads have the same room.
    const velmora::engine::objzModel *model = velmora::engine::currentModel();
    const std::size_t record = model->vertices.size() * sizeof(velmora::engine::MeshVertex) +
                               model->indices.size() * sizeof(uint32_t);
    velmora::engine::test::runWithLittleRoom(record / 2, 0, folder.toStdString(), [&](std::string &text) {
        window.textureFile = folder + "/other.png";
        const int before = window.messages.size();
        window.trigger("actionImageTexture");
        if (window.messages.size() != before + 1) return false;
        const ScriptedWindow::Message &m = window.messages.last();
        text = QStringLiteral("%1|%2|%3").arg(int(m.icon)).arg(m.title, m.text).toStdString();
        return window.modelWrapper() == wrapper && wrapper->texture.cacheKey() == texture.cacheKey() &&
               panelOf(&window) == panel && window.paintCanvas()->currentModel() == shown;
    });
}

// A window step whose work on another thread runs out of memory ends with its error box, not by a
// signal, and the model in force stays as the window shows it.
TEST_F(ModelWorkflowTest, StepOutOfMemoryEndsWithItsErrorBoxAndKeepsTheModel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString folder = path("sheet");
    QDir().mkpath(folder);
    writeTexturedSheet(folder, 150);
    // The child measures the picture's grays on the step's thread alone: how many more threads
    // the machine would start is no part of the room.
    const QByteArray threads = qgetenv("OMP_NUM_THREADS");
    qputenv("OMP_NUM_THREADS", "1");
    EXPECT_EXIT(chooseTextureWithLittleRoom(*window, folder), ::testing::ExitedWithCode(0),
                "3\\|错误\\|加载纹理图片失败: Memory allocation failed");
    if (threads.isNull())
        qunsetenv("OMP_NUM_THREADS");
    else
        qputenv("OMP_NUM_THREADS", threads);
}

// A cancelled open, before the model is in or while its texture and mesh are read, keeps the
// model before in force: its wrapper, atlas, texture, panel and canvas, and Generate uses it.
TEST_F(ModelWorkflowTest, CancelledOpenKeepsTheModelBefore) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/torus.obj"));
    ASSERT_TRUE(window->unwrap(64));
    const QStringList panel = panelOf(window.get());
    easy3d::ObjzModelWrapper *const wrapper = window->modelWrapper();
    const auto *const model = velmora::engine::currentModel();
    const auto *const shown = window->paintCanvas()->currentModel();
    const unsigned atlasWidth = velmora::engine::atlasWidth();
    const QByteArray layers = [&] {
        const QString folder = window->generate({true});
        EXPECT_FALSE(folder.isEmpty());
        return folderBytes(folder);
    }();
    for (const bool whileRead : {false, true}) {
        SCOPED_TRACE(whileRead ? "cancelled while the texture is read" : "cancelled while loading");
        window->modelFile = SAMPLES_DIR "/models/globe.obj";
        const int before = window->messages.size();
        window->trigger("actionOpen");
        ASSERT_NE(window->loadingModelWrapper(), nullptr);
        if (whileRead) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(window->loadingModelWrapper(), &easy3d::ObjzModelWrapper::loadFinished,
                                     window.get(), [this, once] {
                                         QObject::disconnect(*once);
                                         EXPECT_TRUE(window->modelViewPending());
                                         emit window->modelLoadDialog()->canceled();
                                     });
        } else {
            emit window->modelLoadDialog()->canceled();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->messages.size() > before; }, 60000));
        EXPECT_EQ(window->messages.last().text, "加载模型失败: 已取消");
        QTest::qWait(0);
        EXPECT_EQ(window->modelWrapper(), wrapper);
        EXPECT_EQ(velmora::engine::currentModel(), model);
        EXPECT_EQ(window->paintCanvas()->currentModel(), shown);
        EXPECT_EQ(velmora::engine::atlasWidth(), atlasWidth);
        EXPECT_EQ(window->modelWrapper()->gridPixelRule(), velmora::engine::PixelRule::ChartImage);
        EXPECT_EQ(panelOf(window.get()), panel);
        const QString folder = window->generate({true});
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_EQ(folderBytes(folder), layers);
    }
    // The next open replaces the model and its wrapper.
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/globe.obj"));
    EXPECT_NE(velmora::engine::currentModel(), model);
    EXPECT_EQ(label("lblSize"), "40.0 x 40.0 x 40.0");
    EXPECT_EQ(label("lblTexture"), "globe.png");
}

// An unwrap cancelled while the engine unwraps, or while its files are written, leaves the atlas
// before it in force as the window shows it: its files whole, Generate working on it, the status
// bar no longer saying that an unwrap runs.
TEST_F(ModelWorkflowTest, CancelledUnwrapKeepsTheAtlasBefore) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/torus.obj"));
    ASSERT_TRUE(window->unwrap(64));
    // The chart picture records no density: 96 DPI, whatever the screen.
    EXPECT_EQ(label("lblDPI"), "96 x 96");
    EXPECT_EQ(window->modelWrapper()->texture.dotsPerMeterX(), velmora::engine::kUnrecordedDotsPerMetre);
    const unsigned width = velmora::engine::atlasWidth(), height = velmora::engine::atlasHeight();
    const QString uvLabel = label("lblUV");
    auto bytesOf = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    const QString objFile = window->modelWrapper()->uvObjPath, pngFile = window->modelWrapper()->uvPngPath;
    const QByteArray obj = bytesOf(objFile), picture = bytesOf(pngFile);
    const QStringList panel = panelOf(window.get());
    const QSize texture = window->modelWrapper()->texture.size();

    for (const bool whileWriting : {false, true}) {
        SCOPED_TRACE(whileWriting ? "cancelled while the files are written" : "cancelled while unwrapping");
        window->atlasSize = 256;
        const int before = window->messages.size();
        if (whileWriting) {
            // The grid and the files follow the engine's half of the progress.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(window->modelWrapper(), &easy3d::ObjzModelWrapper::atlasProgress,
                                     window.get(), [this, once](int percent) {
                                         if (percent < 50 || !window->unwrapDialog()) return;
                                         QObject::disconnect(*once);
                                         emit window->unwrapDialog()->canceled();
                                     });
            window->trigger("actionGenerateUV");
        } else {
            window->trigger("actionGenerateUV");
            ASSERT_NE(window->unwrapDialog(), nullptr);
            emit window->unwrapDialog()->canceled();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->messages.size() > before; }, 60000));
        EXPECT_EQ(window->messages.last().text, "UV展开失败: Cancelled");
        EXPECT_EQ(window->statusBar()->currentMessage(), "");
        ASSERT_TRUE(velmora::engine::isAtlasReady());
        EXPECT_EQ(velmora::engine::atlasWidth(), width);
        EXPECT_EQ(velmora::engine::atlasHeight(), height);
        EXPECT_EQ(window->modelWrapper()->gridPixelRule(), velmora::engine::PixelRule::ChartImage);
        EXPECT_FALSE(window->modelWrapper()->grid().empty());
        EXPECT_EQ(label("lblUV"), uvLabel);
        EXPECT_EQ(panelOf(window.get()), panel);
        EXPECT_EQ(window->modelWrapper()->texture.size(), texture);
        EXPECT_EQ(bytesOf(objFile), obj);
        EXPECT_EQ(bytesOf(pngFile), picture);
        EXPECT_FALSE(QFileInfo::exists(objFile + ".part"));
    }
    EXPECT_FALSE(window->generate({true}).isEmpty());
}

// A Cancel that arrives once the new files are in place comes too late: whether before the window
// has taken the new atlas or while its picture and mesh are read, the unwrap ends as done, with the
// new atlas, its files, its picture as the texture and the panel showing them.
TEST_F(ModelWorkflowTest, UnwrapCancelledAfterItsFilesAreInPlaceEndsAsDone) {
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/torus.obj"));
    ASSERT_TRUE(window->unwrap(64));
    const unsigned small = velmora::engine::atlasWidth();
    const QString pngFile = window->modelWrapper()->uvPngPath;
    for (const bool whileRead : {false, true}) {
        SCOPED_TRACE(whileRead ? "cancelled while the picture is read"
                               : "cancelled as the files are in place");
        ASSERT_TRUE(window->unwrap(64));
        ASSERT_EQ(velmora::engine::atlasWidth(), small);
        window->atlasSize = 256;
        const int before = window->messages.size();
        auto once = std::make_shared<QMetaObject::Connection>();
        // The wrapper reports 100 % with its files renamed into place, just before it reports the
        // end; the window starts reading the picture in its own slot for that end.
        if (whileRead)
            *once = QObject::connect(window->modelWrapper(), &easy3d::ObjzModelWrapper::atlasFinished,
                                     window.get(), [this, once] {
                                         QObject::disconnect(*once);
                                         EXPECT_TRUE(window->modelViewPending());
                                         emit window->unwrapDialog()->canceled();
                                     });
        else
            *once = QObject::connect(window->modelWrapper(), &easy3d::ObjzModelWrapper::atlasProgress,
                                     window.get(), [this, once](int percent) {
                                         if (percent < 100 || window->modelWrapper()->isGeneratingAtlas())
                                             return;
                                         QObject::disconnect(*once);
                                         EXPECT_FALSE(window->modelViewPending());
                                         emit window->unwrapDialog()->canceled();
                                     });
        window->trigger("actionGenerateUV");
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->messages.size() > before; }, 60000));
        EXPECT_EQ(window->messages.last().title, "完成");
        EXPECT_EQ(window->unwrapDialog(), nullptr);
        ASSERT_TRUE(velmora::engine::isAtlasReady());
        const unsigned width = velmora::engine::atlasWidth(), height = velmora::engine::atlasHeight();
        EXPECT_GT(width, small);
        EXPECT_EQ(label("lblUV"), QStringLiteral("Xatlas-UV (%1x%2)").arg(width).arg(height));
        EXPECT_EQ(label("lblTexture"), "torus_UV.png");
        EXPECT_EQ(window->modelWrapper()->texture.size(), QSize(width, height));
        EXPECT_EQ(QImage(pngFile).size(), QSize(width, height));
        EXPECT_EQ(window->modelWrapper()->gridPixelRule(), velmora::engine::PixelRule::ChartImage);
        EXPECT_FALSE(QFileInfo::exists(pngFile + ".part"));
    }
    EXPECT_FALSE(window->generate({true}).isEmpty());
}

TEST_F(ModelWorkflowTest, ChecksBeforeAModelIsLoaded) {
    window->trigger("actionGenerateUV");
    window->trigger("actionImageTexture");
    window->trigger("actionUseOriginalUV");
    window->clickGenerate();
    EXPECT_EQ(window->messageTexts(), QStringList({"未加载模型", "未加载模型", "未加载模型", "未加载模型"}));
    EXPECT_EQ(window->messages.first().title, "UV展开");
    EXPECT_EQ(window->messages.last().icon, QMessageBox::Warning);

    // A texture chosen by hand that does not load.
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/torus.obj"));
    window->textureFile = path("missing.png");
    window->trigger("actionImageTexture");
    EXPECT_EQ(window->messages.last().text, "加载纹理图片失败");
    // Coordinates from an unwrap but no texture is impossible; a model with coordinates and no
    // texture is not: the cube has no picture.
    ASSERT_TRUE(window->openModel(SAMPLES_DIR "/models/cube.obj"));
    window->clickGenerate();
    EXPECT_EQ(window->messages.last().text, "无纹理贴图，先完成纹理贴图");
}

} // namespace

TEST_F(ModelWorkflowTest, EnglishTextsReachTheUser) {
    installTranslations();
    window.reset();
    auto english = std::make_unique<ScriptedWindow>(1033);
    ASSERT_TRUE(english->openModel(SAMPLES_DIR "/models/torus.obj"));
    EXPECT_EQ(english->findChild<QLabel *>("lblUV")->text(), "None");
    english->trigger("actionUseOriginalUV");
    english->clickGenerate();
    EXPECT_EQ(english->messageTexts(),
              QStringList({"The model has no UV coordinates of its own. Unwrap it first",
                           "No UV coordinates. Unwrap the UV first"}));
    EXPECT_EQ(english->messages.first().title, "Notice");
}
