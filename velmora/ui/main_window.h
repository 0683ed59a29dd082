#pragma once

#include <QMainWindow>

#include "path_parameters.h"

class ImageWidget;
class PaintCanvas;
class QSettings;
class QStackedWidget;
class QTranslator;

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

protected:
    void closeEvent(QCloseEvent *event) override;
    /// The picture file dialog of image mode; overridable so that tests can answer it.
    virtual QString choosePictureFile(const QString &startFolder);

private slots:
    // Model workflow; reached from the model-mode menus and the Generate button.
    void on_actionOpen_triggered();
    void on_actionOpenPicture_triggered();
    void on_actionImageTexture_triggered();
    void on_actionGenerateUV_triggered();
    void on_actionUseOriginalUV_triggered();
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
    void modelWorkflowPending();

    Ui::MainWindow *ui;
    PaintCanvas *canvas = nullptr; // page 0: the 3D canvas of model mode
    ImageWidget *imagePage = nullptr;
    QStackedWidget *stack = nullptr;
    int viewMode = 0;
    QSettings *settings = nullptr;
    int displayMode = 0;
    velmora::PathParameters parameters; // cached OPERATION path parameters
    QString openPath;
    QString exportPath;
    int grayMin = 0;
    int grayMax = 0;
    bool originalUV = true;
    QTranslator *translator = nullptr;
    QString languageFile;
    QString translationPath;
    int languageId;
    int appType;
};
