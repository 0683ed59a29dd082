#pragma once
// MainWindow: the one top-level window with its model and image pages.

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>

#include <functional>

#include "path_parameters.h"

class ImageWidget;
class PaintCanvas;
class QSettings;
class QStackedWidget;
class QTranslator;

namespace easy3d {
class ObjzModelWrapper;
}

namespace velmora {
class BackgroundWork;
struct GrayRange;
struct ModelViewData;
} // namespace velmora

namespace Ui {
class MainWindow;
}

/// The one top-level window: page 0 for model mode, page 1 for image mode, the menus of the mode
/// chosen at start, the model page's parameter dock and the status bar.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(int languageId, int appType, QWidget *parent = nullptr);
    ~MainWindow() override;

    ImageWidget *imageWidget() const { return imagePage; }
    /// The 3D canvas of model mode (page 0).
    PaintCanvas *paintCanvas() const { return canvas; }
    QStackedWidget *pages() const { return stack; }
    /// The file the translator was asked to load (empty when the language has none).
    QString translationFile() const { return translationPath; }

    // Model mode's state, for tests and the benchmark driver.
    easy3d::ObjzModelWrapper *modelWrapper() const { return wrapper; }
    /// The wrapper of a model being opened, until it has loaded and replaces modelWrapper().
    easy3d::ObjzModelWrapper *loadingModelWrapper() const { return loadingWrapper; }
    QProgressDialog *modelLoadDialog() const { return loadDialog; }
    QProgressDialog *unwrapDialog() const { return uvDialog; }
    QProgressDialog *generationDialog() const { return gcodeDialog; }
    int textureGrayMin() const { return grayMin; }
    int textureGrayMax() const { return grayMax; }
    bool usesOriginalUV() const { return originalUV; }
    /// The file the canvas shows: the unwrapped OBJ while its atlas is the one in use, else the
    /// model file; empty without a loaded model.
    QString displayedModelFile() const;
    /// True while the texture or the mesh to show is still being read on another thread.
    bool modelViewPending() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    /// The picture file dialog of image mode; overridable so that tests can answer it.
    virtual QString choosePictureFile(const QString &startFolder);

    // The questions of model mode, overridable so that the whole road runs without a user.
    virtual QString chooseModelFile(const QString &startFolder);
    virtual QString chooseTextureFile(const QString &startFolder);
    virtual QString chooseExportFolder(const QString &startFolder);
    /// The unwrap size; false when cancelled.
    virtual bool askAtlasSize(int *size);
    /// A Yes/No question whose default is No; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text);
    virtual void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text);

private slots:
    // Model workflow; reached from the model-mode menus and the Generate button.
    void on_actionOpen_triggered();
    void on_actionOpenPicture_triggered();
    void onModelLoadFinished(bool success, const QString &error);
    void on_actionImageTexture_triggered();
    void on_actionGenerateUV_triggered();
    void on_actionUseOriginalUV_triggered();
    void onAtlasGenerationFinished(bool success, const QString &error);
    void on_actionClearAll_triggered();
    void on_actionClearPicture();
    void onCmbDisplayMode(int index);
    void setDisplayModeTextured();
    void setDisplayModeSolid();
    void onGenerateClicked();
    void on_actionSetExportPath();

private:
    void loadSettings();
    void loadTranslator();
    void createModelMenus();
    void createImageMenus();
    QMenuBar *preparedMenuBar();
    template <typename Slot>
    QAction *addMenuEntry(QMenu *menu, const QString &text, const char *name, Slot slot);
    void addQuitEntry(QMenu *menu);

    // Model workflow (main_window_model.cpp).
    bool hasOriginalUV() const;
    QString makeOutputFolder();
    void saveParameters();
    void updateInfoLabels();
    void onGenerationFinished(QPointer<QProgressDialog> dialog, bool success, const QString &text);
    bool wrapperLoaded() const;

    // Model display (main_window_display.cpp).
    void refreshModelView();
    void clearModels();
    void applyDisplayMode();

    // Work kept off the GUI thread: the texture and mesh reads after a load or an unwrap, and the
    // mesh reads of a refresh. The canvas only takes the prepared mesh and uploads the texture.
    void showModelView(velmora::ModelViewData &data);
    void setTexture(const QImage &picture, const QString &path, const velmora::GrayRange &range);
    void failUnwrap(const QString &failure);
    void dropUnshownAtlas(const QString &failure);

    // The steps behind the slots. Qt ends the program when an exception reaches its event loop:
    // runStep ends a step that throws through `fail`, with the step's own error box.
    void runStep(const std::function<void()> &step, const std::function<void(const QString &)> &fail);
    void openModelFile();
    void modelLoadFinished(bool success, const QString &error);
    void chooseTexture();
    void startUnwrap();
    void unwrapFinished(bool success, const QString &error);
    void startOriginalUV();
    void startGeneration();
    void changeDisplayMode(int index);
    void startRefresh();
    void failOpen(const QString &failure);
    void failTexture(const QString &failure);
    void failOriginalUV(const QString &failure);
    void failRefresh(const QString &failure);
    velmora::BackgroundWork *stepWork = nullptr; // follow-up of a load or an unwrap, under its dialog
    velmora::BackgroundWork *viewWork = nullptr; // refreshes of the model view

    Ui::MainWindow *ui;
    PaintCanvas *canvas = nullptr; // page 0: the 3D canvas of model mode
    ImageWidget *imagePage = nullptr;
    QStackedWidget *stack = nullptr;
    easy3d::ObjzModelWrapper *wrapper = nullptr;
    easy3d::ObjzModelWrapper *loadingWrapper = nullptr; // the model being opened, until it has loaded
    QProgressDialog *loadDialog = nullptr;
    QProgressDialog *uvDialog = nullptr;
    QPointer<QProgressDialog> gcodeDialog;
    int viewMode = 0;
    bool refreshPending = false; // a refresh waits for the canvas to be shown
    float modelSizeX = 0;
    float modelSizeY = 0;
    QSettings *settings = nullptr;
    int displayMode = 0;
    velmora::PathParameters parameters; // cached OPERATION path parameters
    QString openPath;
    QString exportPath;
    int grayMin = 0;
    int grayMax = 0;
    bool originalUV = true;
    QTranslator *translator = nullptr;
    QTranslator *qtTranslator = nullptr; // Qt's own texts, with the Chinese interface
    QString languageFile;
    QString translationPath;
    int languageId;
    int appType;
};
