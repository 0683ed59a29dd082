// The model wrapper: polling the load and atlas workers, grid and exports, the path generator.
#include "engine/objz_model_wrapper.h"

#include "engine/model/model_loader.h"
#include "engine/support/engine_error.h"
#include "engine/uv/atlas_export.h"
#include "engine/uv/model_uv_atlas.h"
#include "engine/uv/uv_atlas.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <easylogging++.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

namespace velmora::engine {
namespace {

constexpr int kPollMs = 100;
// Shares of an unwrapping's progress: the unwrapping itself, the grid, the OBJ (with its MTL), the PNG.
constexpr int kAtlasShare = 50, kGridShare = 3, kObjShare = 5, kPictureShare = 5;

// Whether a lookup grid can be built: the atlas is ready and has a size and a mesh.
bool atlasHasGridSource() {
    return isAtlasReady() && atlasWidth() != 0 && atlasHeight() != 0 && !atlasVertices().empty() &&
           !atlasIndices().empty();
}

// Builds the lookup grid of the ready atlas into `grid`; false (grid untouched) when the atlas has
// nothing to build from.
bool buildGridOfReadyAtlas(TextureGrid &grid, int gridSize) {
    if (!atlasHasGridSource()) return false;
    grid.build(atlasVertices(), atlasIndices(), gridSize);
    return true;
}

std::string eightBit(const QString &text) {
    return text.toUtf8().toStdString();
}

} // namespace
} // namespace velmora::engine

// The wrapper keeps its namespace: its name is the context of its translated texts.
namespace easy3d {

using namespace velmora::engine;

ObjzModelWrapper::ObjzModelWrapper(QObject *parent)
    : QObject(parent),
      uvModelsDir(QStringLiteral("%1/UVModels").arg(QCoreApplication::applicationDirPath())) {
    velmora::engine::initEngine();
}

ObjzModelWrapper::~ObjzModelWrapper() {
    stopAtlasWork();
    stopGenerator("Destroying ObjzModelWrapper, stopping G-code thread...");
    cancelRequested.exchange(true);
    // No reference to `texture` may outlive the wrapper; another wrapper's stays.
    velmora::engine::releaseExternalTexture(&texture);
    delete loadTimer;
    delete atlasTimer;
}

ObjzModelWrapper::FailureTexts ObjzModelWrapper::failureTexts() {
    // The generator's words for a full memory, in the window's language.
    return {tr("Memory allocation failed"), tr("Unexpected failure")};
}

QString ObjzModelWrapper::failureText(const std::exception &error, const FailureTexts &texts) {
    if (dynamic_cast<const std::bad_alloc *>(&error) != nullptr) return texts.outOfMemory;
    try {
        return QString::fromLocal8Bit(error.what());
    } catch (const std::bad_alloc &) {
        return texts.outOfMemory;
    }
}

// Nothing may leave a thread body or a step of the event loop: it would end the program.
template <class Work> QString ObjzModelWrapper::caught(const FailureTexts &texts, Work &&work) {
    try {
        work();
        return {};
    } catch (const std::exception &error) {
        return failureText(error, texts);
    } catch (...) {
        return texts.unexpected;
    }
}

QString ObjzModelWrapper::baseNameOf(const QString &path) {
    const int slash = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf('.');
    if (dot >= 0) name.truncate(dot);
    return name;
}

void ObjzModelWrapper::startPoll(QTimer *&timer, void (ObjzModelWrapper::*slot)()) {
    if (timer == nullptr) {
        timer = new QTimer(this);
        timer->setInterval(kPollMs);
        connect(timer, &QTimer::timeout, this, slot);
    }
    timer->start();
}

void ObjzModelWrapper::loadAsync(const QString &path) {
    if (loading.load()) {
        LOG(WARNING) << "Already loading";
        return;
    }
    settleGrid();
    loading.exchange(true);
    loaded.exchange(false);
    cancelRequested.exchange(false);
    modelPath = path;
    qDebug() << "Loading model:" << path;
    // Not released by the load: in force again if the load does not succeed.
    atlasBeforeLoad = velmora::engine::takeReadyAtlas();
    modelBeforeLoad = velmora::engine::takeModel();
    holdingPreviousModel = true;
    velmora::engine::startModelLoad(eightBit(path));
    startPoll(loadTimer, &ObjzModelWrapper::onLoadTimer);
}

void ObjzModelWrapper::onLoadTimer() {
    using velmora::engine::ModelStatus;
    if (cancelRequested.load()) {
        loadTimer->stop();
        loading.exchange(false);
        restorePreviousModel();
        emit loadFinished(false, tr("已取消"));
        return;
    }
    if (velmora::engine::isModelLoaded()) {
        loadTimer->stop();
        velmora::engine::finalizeModel();
        velmora::engine::finalizeAtlas();
        // A file read without a single triangle (empty, not a model, cut short) is no model.
        const velmora::engine::objzModel *model = velmora::engine::currentModel();
        if (model == nullptr || model->indices.size() < 3 || model->vertices.empty()) {
            loading.exchange(false);
            restorePreviousModel();
            emit loadFinished(false, tr("文件中没有可读的三角面（不是模型文件，或文件不完整）"));
            return;
        }
        loaded.exchange(true);
        loading.exchange(false);
        emit loadFinished(true, QString());
        return;
    }
    if (velmora::engine::modelStatus() == ModelStatus::None) {
        loadTimer->stop();
        loading.exchange(false);
        restorePreviousModel();
        emit loadFinished(false, QString::fromStdString(velmora::engine::engineErrorText()));
    }
}

void ObjzModelWrapper::keepLoadedModel() {
    holdingPreviousModel = false;
    modelBeforeLoad = velmora::engine::SavedModel();
    atlasBeforeLoad = velmora::engine::SavedAtlas();
}

void ObjzModelWrapper::restorePreviousModel() {
    if (!holdingPreviousModel) return;
    holdingPreviousModel = false;
    loaded.exchange(false);
    settleGrid();
    velmora::engine::restoreModel(std::move(modelBeforeLoad));
    velmora::engine::restoreAtlas(std::move(atlasBeforeLoad));
    modelBeforeLoad = velmora::engine::SavedModel();
    atlasBeforeLoad = velmora::engine::SavedAtlas();
}

void ObjzModelWrapper::generateAtlasAsync(int resolution) {
    if (!loaded.load()) {
        emit atlasFinished(false, tr("No model loaded"));
        return;
    }
    if (generatingAtlas.load()) {
        LOG(WARNING) << "Already generating atlas";
        return;
    }
    settleGrid(); // it reads the atlas replaced here
    generatingAtlas.exchange(true);
    cancelRequested.exchange(false);
    // The atlas in force stays until the new one has succeeded: put back on any other end.
    previousAtlas = velmora::engine::takeReadyAtlas();
    previousGrid = std::move(textureGrid);
    textureGrid.clear();
    previousGridRule = gridRule;
    previousAtlasRule = atlasRule;
    qDebug() << "Generating atlas with resolution:" << resolution;
    velmora::engine::setAtlasResolution(resolution);
    velmora::engine::startAtlasGeneration();
    startPoll(atlasTimer, &ObjzModelWrapper::onAtlasTimer);
}

void ObjzModelWrapper::onAtlasTimer() {
    namespace engine = velmora::engine;
    if (cancelRequested.load()) {
        // The worker stops at its next report; the atlas before it comes back once it has.
        if (engine::atlasStatus() == engine::AtlasStatus::Generating) {
            engine::requestAtlasCancel();
            return;
        }
        endAtlasRequest(tr("Cancelled"));
        return;
    }
    if (atlasWork.joinable()) {
        if (atlasWorkDone.load())
            finishAtlasWork();
        else
            emit atlasProgress(atlasWorkPercent.load());
        return;
    }
    if (engine::isAtlasEmpty()) {
        endAtlasRequest(QString::fromStdString(engine::engineErrorText()));
        return;
    }
    if (!engine::isAtlasGenerated()) {
        emit atlasProgress(engine::atlasGenerationPercent() * kAtlasShare / 100);
        return;
    }

    engine::finalizeModel();
    engine::finalizeAtlas();
    auto fail = [this](const QString &text) { endAtlasRequest(text); };
    if (!engine::isAtlasReady()) {
        qDebug() << "Atlas not ready after finalize";
        fail(tr("Atlas not ready"));
        return;
    }
    qDebug().nospace() << "Atlas ready, size: " << engine::atlasWidth() << "x" << engine::atlasHeight();
    if (engine::atlasVertices().empty()) {
        qDebug() << "No vertices available after atlas finalize";
        fail(tr("无顶点数据"));
        return;
    }
    if (engine::atlasIndices().empty()) {
        qDebug() << "No indices available after atlas finalize";
        fail(tr("无索引数据"));
        return;
    }
    qDebug() << "Vertex count:" << engine::atlasVertices().size();
    qDebug() << "Index count:" << engine::atlasIndices().size();
    atlasRule = engine::PixelRule::ChartImage;
    if (startAtlasWork()) emit atlasProgress(kAtlasShare); // the timer polls it from now on
}

bool ObjzModelWrapper::startAtlasWork() {
    try {
        prepareAtlasWork();
    } catch (const std::system_error &) {
        endAtlasRequest(tr("Cannot start a thread"));
        return false;
    } catch (const std::exception &error) {
        endAtlasRequest(failureText(error, failureTexts()));
        return false;
    }
    return true;
}

void ObjzModelWrapper::prepareAtlasWork() {
    if (gridSize < 1) gridSize = 256;
    const QString base = baseNameOf(modelPath);
    const QString suffix = QStringLiteral("UV");
    const QString folder = QStringLiteral("%1/%2").arg(uvModelsDir, base);
    atlasWorkFiles[0] = QStringLiteral("%1/%2_%3.obj").arg(folder, base, suffix);
    atlasWorkFiles[1] = QStringLiteral("%1/%2_%3.mtl").arg(folder, base, suffix);
    atlasWorkFiles[2] = QStringLiteral("%1/%2_%3.png").arg(folder, base, suffix);
    for (int i = 0; i < 3; ++i)
        atlasWorkParts[i] = eightBit(partFile(atlasWorkFiles[i]));
    atlasWorkGrid.clear();
    atlasWorkPicture = QImage();
    chartPicture = QImage();
    atlasWorkFailure.clear();
    atlasWorkStop.store(false);
    atlasWorkDone.store(false);
    atlasWorkPercent.store(kAtlasShare);
    const int size = gridSize;
    auto work = [this, size, folder, base, texts = failureTexts()] {
        const QString failure = caught(texts, [&] {
            // The atlas is ready and stays so until this thread is joined: every road that
            // replaces it stops this work first.
            buildGridOfReadyAtlas(atlasWorkGrid, size);
            atlasWorkPercent.store(kAtlasShare + kGridShare);
            if (atlasWorkStop.load())
                atlasWorkFailure = tr("Cancelled");
            else if (!QDir().mkpath(folder))
                atlasWorkFailure =
                    tr("Cannot create the export folder %1").arg(QDir::toNativeSeparators(folder));
            else
                atlasWorkFailure = exportUnwrappedModel(base, atlasWorkFiles);
            // The picture the window would read back from the PNG, without reading and decoding it.
            if (atlasWorkFailure.isEmpty() && !atlasWorkStop.load()) {
                atlasWorkPicture = velmora::engine::atlasChartPicture();
                // The PNG records no density: read back, it has the window's 96 DPI.
                atlasWorkPicture.setDotsPerMeterX(velmora::engine::kUnrecordedDotsPerMetre);
                atlasWorkPicture.setDotsPerMeterY(velmora::engine::kUnrecordedDotsPerMetre);
            }
        });
        if (!failure.isEmpty()) {
            atlasWorkFailure = failure;
            atlasWorkGrid.clear();
            atlasWorkPicture = QImage();
            removePartFiles();
        }
        atlasWorkPercent.store(100);
        atlasWorkDone.store(true);
    };
    atlasWork = std::thread(work);
}

void ObjzModelWrapper::finishAtlasWork() {
    atlasWork.join();
    QString failure = atlasWorkFailure;
    if (failure.isEmpty()) failure = commitAtlasFiles();
    if (!failure.isEmpty()) {
        endAtlasRequest(failure);
        return;
    }
    atlasTimer->stop();
    generatingAtlas.exchange(false);
    textureGrid = atlasWorkGrid;
    atlasWorkGrid.clear();
    if (!textureGrid.empty()) gridRule = atlasRule;
    // The paths change only when all three files are written.
    uvObjPath = atlasWorkFiles[0];
    uvPngPath = atlasWorkFiles[2];
    chartPicture = std::move(atlasWorkPicture);
    atlasWorkPicture = QImage();
    forgetPreviousAtlas();
    emit atlasProgress(100);
    emit atlasFinished(true, QString());
}

// An unwrapping that did not succeed: its work stops, the atlas and grid in force before it come
// back (its files were never touched), and the request ends.
void ObjzModelWrapper::endAtlasRequest(const QString &failure) {
    if (atlasTimer != nullptr) atlasTimer->stop();
    stopAtlasWork();
    velmora::engine::restoreAtlas(std::move(previousAtlas));
    previousAtlas = velmora::engine::SavedAtlas();
    textureGrid = std::move(previousGrid);
    previousGrid.clear();
    gridRule = previousGridRule;
    atlasRule = previousAtlasRule;
    generatingAtlas.exchange(false);
    emit atlasFinished(false, failure);
}

void ObjzModelWrapper::forgetPreviousAtlas() {
    previousAtlas = velmora::engine::SavedAtlas();
    previousGrid.clear();
}

// Stopped during the grid build or the exports: the work ends (its half-written files are gone
// with it), and so does the new atlas, which has no grid to go with it.
void ObjzModelWrapper::stopAtlasWork() {
    settleGrid();
    if (!atlasWork.joinable()) return;
    atlasWorkStop.store(true);
    atlasWork.join();
    removePartFiles();
    atlasWorkGrid.clear();
    atlasWorkPicture = QImage();
    velmora::engine::discardAtlas();
    textureGrid.clear();
}

QImage ObjzModelWrapper::takeChartPicture() {
    return std::exchange(chartPicture, QImage());
}

// The files are written beside their names (partFile) and take those names only when the
// unwrapping ends as a success (commitAtlasFiles): the files of the atlas in force stay whole
// whatever becomes of this one.
QString ObjzModelWrapper::partFile(const QString &file) {
    return file + QStringLiteral(".part");
}

QString ObjzModelWrapper::exportUnwrappedModel(const QString &base, const QString (&files)[3]) {
    QString failure = exportUnwrappedModel(base, partFile(files[0]), partFile(files[1]), partFile(files[2]));
    if (!failure.isEmpty()) removePartFiles();
    return failure;
}

// Without allocating: also called when memory has run out.
void ObjzModelWrapper::removePartFiles() {
    for (const std::string &part : atlasWorkParts)
        if (!part.empty()) std::remove(part.c_str());
}

QString ObjzModelWrapper::commitAtlasFiles() {
    QString failure;
    for (const QString &file : atlasWorkFiles) {
        std::error_code error;
        std::filesystem::rename(std::filesystem::path(eightBit(partFile(file))),
                                std::filesystem::path(eightBit(file)), error);
        if (error && failure.isEmpty())
            failure = tr("Cannot write the unwrapped model file %1").arg(QDir::toNativeSeparators(file));
    }
    removePartFiles();
    return failure;
}

QString ObjzModelWrapper::exportUnwrappedModel(const QString &base, const QString &objPath,
                                               const QString &mtlPath, const QString &pngPath) {
    const QString suffix = QStringLiteral("UV");
    const std::string base8 = eightBit(base), suffix8 = eightBit(suffix);
    // Each writer reports its share of the progress and stops when asked to.
    auto share = [this](int from, int width) {
        return [this, from, width](int percent) {
            atlasWorkPercent.store(from + width * percent / 100);
            return !atlasWorkStop.load();
        };
    };
    const int objFrom = kAtlasShare + kGridShare, pngFrom = objFrom + kObjShare,
              pngShare = 100 - kPictureShare - pngFrom;
    QString failed;
    if (!velmora::engine::exportAtlasObj(eightBit(objPath), base8, suffix8, share(objFrom, kObjShare)))
        failed = objPath;
    if (!atlasWorkStop.load() && !velmora::engine::exportAtlasMtl(eightBit(mtlPath), base8, suffix8) &&
        failed.isEmpty())
        failed = mtlPath;
    if (!atlasWorkStop.load() &&
        !velmora::engine::exportAtlasPng(eightBit(pngPath), base8, share(pngFrom, pngShare)) &&
        failed.isEmpty())
        failed = pngPath;
    if (atlasWorkStop.load()) return tr("Cancelled");
    if (!failed.isEmpty())
        return tr("Cannot write the unwrapped model file %1").arg(QDir::toNativeSeparators(failed));
    return {};
}

void ObjzModelWrapper::useOriginalUV() {
    namespace engine = velmora::engine;
    if (!loaded.load()) {
        qDebug() << "No model loaded";
        return;
    }
    settleGrid(); // it reads the atlas replaced here
    // An unwrapping still polled here would never report: it ends now, as cancelled, and the
    // engine waits for its worker before taking the model's coordinates.
    if (generatingAtlas.load()) {
        if (atlasTimer != nullptr) atlasTimer->stop();
        stopAtlasWork();
        forgetPreviousAtlas(); // replaced here anyway
        generatingAtlas.exchange(false);
        emit atlasFinished(false, tr("Cancelled"));
    }
    qDebug() << "Using original UV from model...";
    if (engine::buildAtlasFromModelUV()) atlasRule = engine::PixelRule::ModelUV;
    generatingAtlas.exchange(false);
    qDebug().nospace() << "Original UV loaded, atlas size: " << engine::atlasWidth() << "x"
                       << engine::atlasHeight();
    startGridWork();
}

bool ObjzModelWrapper::buildTextureGrid() {
    settleGrid();
    if (gridSize < 1) gridSize = 256;
    bool built = false;
    gridFailureText = caught(failureTexts(), [&] { built = buildGridOfReadyAtlas(textureGrid, gridSize); });
    if (!gridFailureText.isEmpty()) {
        qWarning().noquote() << "Texture grid not built:" << gridFailureText;
        textureGrid.clear();
        return false;
    }
    if (built) gridRule = atlasRule;
    return true;
}

void ObjzModelWrapper::startGridWork() {
    settleGrid();
    if (gridSize < 1) gridSize = 256;
    if (!atlasHasGridSource()) return;
    gridRule = atlasRule; // the grid on its way is this atlas's
    gridFailureText.clear();
    const int size = gridSize;
    try {
        gridWork = std::thread([this, size, texts = failureTexts()] {
            gridWorkFailure = caught(texts, [&] { buildGridOfReadyAtlas(gridWorkResult, size); });
        });
    } catch (const std::exception &) {
        // No thread to be had: built here instead.
        gridFailureText = caught(failureTexts(), [&] { buildGridOfReadyAtlas(textureGrid, size); });
        if (!gridFailureText.isEmpty()) textureGrid.clear();
    }
}

void ObjzModelWrapper::settleGrid() const {
    if (!gridWork.joinable()) return;
    gridWork.join();
    textureGrid = gridWorkResult;
    gridWorkResult.clear();
    gridFailureText = std::exchange(gridWorkFailure, QString());
    if (!gridFailureText.isEmpty()) qWarning().noquote() << "Texture grid not built:" << gridFailureText;
}

void ObjzModelWrapper::stopGenerator(const char *why) {
    if (gcodeThread == nullptr) return;
    if (gcodeThread->isRunning()) {
        qDebug() << why;
        gcodeThread->cancel();
    }
    // Also a thread that has just ended is waited for: it may still be leaving its run.
    gcodeThread->wait();
    delete gcodeThread;
    gcodeThread = nullptr;
}

void ObjzModelWrapper::generateGCodeAsync(const ModelGCodeParams &params, const QString &folder) {
    namespace engine = velmora::engine;
    // While an unwrapping exports, its atlas is ready but its grid is not.
    if (!engine::isAtlasReady() || generatingAtlas.load()) {
        emit gCodeFinished(false, tr("Atlas not ready"));
        return;
    }
    stopGenerator("Previous G-code thread exists, stopping...");
    settleGrid();
    if (textureGrid.empty() && !buildTextureGrid()) {
        emit gCodeFinished(false, gridFailureText);
        return;
    }

    const QString failure = caught(failureTexts(), [&] {
        gcodeThread = new GCodeGeneratorThread(this);
        gcodeThread->setData(static_cast<int>(engine::atlasWidth()), static_cast<int>(engine::atlasHeight()),
                             engine::atlasImage(), textureGrid, gridSize, texture, params, folder);
        gcodeThread->setPixelRule(gridRule);

        // Forwarded only while the generator is the current one: a replaced generator's queued
        // signals would otherwise be taken for the new run's.
        const quint64 serial = ++generatorSerial;
        connect(gcodeThread, &GCodeGeneratorThread::progress, this, [this, serial](int percent) {
            if (serial == generatorSerial) emit gCodeProgress(percent);
        });
        connect(gcodeThread, &GCodeGeneratorThread::finished, this,
                [this, serial](bool ok, const QString &text) {
                    if (serial == generatorSerial) emit gCodeFinished(ok, text);
                });
    });
    if (!failure.isEmpty()) {
        delete std::exchange(gcodeThread, nullptr);
        emit gCodeFinished(false, failure);
        return;
    }
    gcodeThread->startRun(); // a thread that cannot start reports through gCodeFinished too
}

void ObjzModelWrapper::cancel() {
    cancelRequested.exchange(true);
    velmora::engine::cancelModelLoad(); // ends an FBX import helper at once
    // The grid build and exports stop at once; the next poll reports the cancellation.
    atlasWorkStop.store(true);
}

void ObjzModelWrapper::cancelGCode() {
    if (gcodeThread != nullptr && gcodeThread->isRunning()) gcodeThread->cancel();
}

} // namespace easy3d
