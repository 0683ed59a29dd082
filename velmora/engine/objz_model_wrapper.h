#pragma once
// The one object through which the main window drives the engine for an opened model: loading,
// unwrapping or keeping the model's own texture coordinates, the texture grid, the exports of
// the unwrapped model and the path generator. Lives on the GUI thread; answers by signals.

#include "engine/generators/gcode_generator_thread.h"
#include "engine/model/model_loader.h"
#include "engine/uv/texture_grid.h"
#include "engine/uv/uv_atlas.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

class QTimer;

namespace easy3d {

/// Drives load, atlas and path generation of one model and reports each by a signal.
class ObjzModelWrapper : public QObject {
    Q_OBJECT
public:
    explicit ObjzModelWrapper(QObject *parent = nullptr);
    /// Stops and waits for a running path generator, then clears the texture hand-over.
    ~ObjzModelWrapper() override;

    /// Starts loading a model file; loadFinished reports the end. The model and atlas in force
    /// are set aside meanwhile and come back when the load fails or is cancelled.
    void loadAsync(const QString &path);
    /// After a successful load: the model and atlas set aside by loadAsync are dropped for good.
    void keepLoadedModel();
    /// Puts back the model and atlas set aside by loadAsync in place of what the load brought
    /// (for a load cancelled after it succeeded); nothing once kept or put back.
    void restorePreviousModel();
    /// Starts unwrapping the loaded model into an atlas of about `resolution` texels a side;
    /// atlasFinished reports the end (after the grid is built and the model exported).
    void generateAtlasAsync(int resolution);
    /// Makes the model's own texture coordinates the atlas and rebuilds the grid, at once.
    void useOriginalUV();
    /// Starts a path generator over the ready atlas; gCodeProgress and gCodeFinished report it.
    void generateGCodeAsync(const velmora::engine::ModelGCodeParams &params, const QString &folder);
    /// A running load or unwrapping reports its cancellation at the next poll.
    void cancel();
    /// Asks a running path generator to stop.
    void cancelGCode();
    /// Rebuilds the grid from the ready atlas; leaves it as it is when the atlas is not ready.
    /// False when the build failed: the grid is then empty and gridFailure says why.
    bool buildTextureGrid();
    /// Why the last grid build left no grid (out of memory, no thread); empty when it succeeded
    /// or was not tried. Waits for a grid still being built.
    QString gridFailure() const {
        settleGrid();
        return gridFailureText;
    }
    /// Stops the grid build and exports that follow an unwrapping and waits for them; their
    /// half-written files and the atlas they were made from are dropped. The unwrapping itself
    /// still ends by its signal. Needed before anything else replaces the atlas.
    void stopAtlasWork();

    /// The path without its folder and without its last suffix: C:/models/cup.final.obj gives
    /// cup.final.
    static QString baseNameOf(const QString &path);

    bool isLoading() const { return loading.load(); }
    bool isLoaded() const { return loaded.load(); }
    bool isGeneratingAtlas() const { return generatingAtlas.load(); }
    /// The lookup grid (waits for one still being built).
    const velmora::engine::TextureGrid &grid() const {
        settleGrid();
        return textureGrid;
    }
    /// How texture pixels are placed on the current grid: the chart picture after an unwrapping,
    /// the model's own coordinates after useOriginalUV.
    velmora::engine::PixelRule gridPixelRule() const { return gridRule; }
    /// The chart picture of the last unwrapping, made from the atlas while it was exported, as
    /// it would read back from uvPngPath; null once taken or when it did not fit in memory.
    QImage takeChartPicture();
    /// The current path generator, or null.
    GCodeGeneratorThread *generator() const { return gcodeThread; }

    QString modelPath;   ///< the opened model, set by loadAsync
    QString uvObjPath;   ///< exported unwrapped OBJ; empty until an unwrapping has exported
    QString uvPngPath;   ///< exported chart picture; the main window takes it as the texture
    QString uvModelsDir; ///< root of the export folders: "<application folder>/UVModels"
    QImage texture;      ///< texture mapped on the model; copied into the path generator
    QString texturePath; ///< file of the texture, for the main window's label
    int gridSize = velmora::engine::TextureGrid::kDefaultSize; ///< grid cells per side; below 1: 256

signals:
    void loadFinished(bool success, const QString &error);
    void atlasFinished(bool success, const QString &error);
    /// How far an unwrapping is, 0..100, over the unwrapping, the grid build and the exports.
    void atlasProgress(int percent);
    void gCodeProgress(int percent);
    void gCodeFinished(bool success, const QString &error);

private slots:
    void onLoadTimer();
    void onAtlasTimer();

private:
    void startPoll(QTimer *&timer, void (ObjzModelWrapper::*slot)());
    void stopGenerator(const char *why);
    void startGridWork();
    void settleGrid() const;
    /// The texts of a failure, translated before the work that may fail starts: a full memory
    /// leaves no room to translate them then.
    struct FailureTexts {
        QString outOfMemory;
        QString unexpected;
    };
    static FailureTexts failureTexts();
    /// The failure text of an exception from the engine: out of memory, or its own text.
    static QString failureText(const std::exception &error, const FailureTexts &texts);
    /// Runs `work`; empty when it ended, else the failure text of what it threw.
    template <class Work> static QString caught(const FailureTexts &texts, Work &&work);
    /// False when its thread could not be started (the request has then ended).
    bool startAtlasWork();
    /// Names the exports and starts their thread; throws when it cannot.
    void prepareAtlasWork();
    void finishAtlasWork();
    void endAtlasRequest(const QString &failure);
    void forgetPreviousAtlas();
    static QString partFile(const QString &file);
    QString exportUnwrappedModel(const QString &base, const QString (&files)[3]);
    void removePartFiles();
    QString commitAtlasFiles();
    QString exportUnwrappedModel(const QString &base, const QString &objPath, const QString &mtlPath,
                                 const QString &pngPath);

    GCodeGeneratorThread *gcodeThread = nullptr;
    std::atomic<bool> loading{false};
    std::atomic<bool> loaded{false};
    std::atomic<bool> generatingAtlas{false};
    std::atomic<bool> cancelRequested{false};
    QTimer *loadTimer = nullptr;
    QTimer *atlasTimer = nullptr;
    mutable velmora::engine::TextureGrid textureGrid;
    // The grid of the model's own coordinates, built on its own thread after useOriginalUV: whatever
    // uses the grid or replaces the atlas waits for it first (settleGrid).
    mutable std::thread gridWork;
    mutable velmora::engine::TextureGrid gridWorkResult;
    mutable QString gridWorkFailure;
    mutable QString gridFailureText;
    // Road of the ready atlas, and of the grid built from it.
    velmora::engine::PixelRule atlasRule = velmora::engine::PixelRule::ModelUV;
    velmora::engine::PixelRule gridRule = velmora::engine::PixelRule::ModelUV;
    // The grid build and exports after an unwrapping, on their own thread. The thread writes the
    // results below and then sets atlasWorkDone; the GUI thread reads them only after joining it.
    std::thread atlasWork;
    std::atomic<bool> atlasWorkStop{false};
    std::atomic<bool> atlasWorkDone{false};
    std::atomic<int> atlasWorkPercent{0};
    velmora::engine::TextureGrid atlasWorkGrid;
    QString atlasWorkFailure;
    QString atlasWorkFiles[3];     // obj, mtl, png
    std::string atlasWorkParts[3]; // their part files, named before the work starts
    QImage atlasWorkPicture;
    QImage chartPicture;
    // The atlas in force when the running unwrapping started, with its grid and rules: put back
    // when the unwrapping does not succeed.
    velmora::engine::SavedAtlas previousAtlas;
    velmora::engine::TextureGrid previousGrid;
    velmora::engine::PixelRule previousGridRule = velmora::engine::PixelRule::ModelUV;
    velmora::engine::PixelRule previousAtlasRule = velmora::engine::PixelRule::ModelUV;
    // The model and atlas in force before loadAsync, while the load may still be undone.
    bool holdingPreviousModel = false;
    velmora::engine::SavedModel modelBeforeLoad;
    velmora::engine::SavedAtlas atlasBeforeLoad;
    // Serial of the current generator: signals of a replaced one are not forwarded.
    quint64 generatorSerial = 0;
};

} // namespace easy3d
