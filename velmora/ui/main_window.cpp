// The main window itself: its pages and menus, settings, translation, picture commands, closing.
#include "main_window.h"

#include "background_work.h"
#include "dock_width.h"
#include "engine/objz_model_wrapper.h"
#include "image_widget.h"
#include "paint_canvas.h"
#include "path_parameters.h"
#include "settings_store.h"
#include "startup.h"
#include "ui_main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStackedWidget>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstdlib>

namespace {
// The window's other source files define the same group names, so the keys they write and the keys
// loadSettings reads fall under these exact strings.
const QString operationGroup = QStringLiteral("OPERATION");
const QString pathGroup = QStringLiteral("PATH");
} // namespace

MainWindow::MainWindow(int languageId, int appType, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), languageId(languageId), appType(appType) {
    ui->setupUi(this);
    // Both workers exist before anything can start them, and the destructor cancels and waits for
    // each one before the wrappers are deleted.
    stepWork = new velmora::BackgroundWork(this);
    viewWork = new velmora::BackgroundWork(this);
    // Seeded once per start with the current second, so two starts within the same second draw the
    // same sequence from std::rand.
    std::srand(static_cast<unsigned>(QDateTime::currentSecsSinceEpoch()));
    // Settings come first because loadTranslator needs languageFile, which loadSettings reads.
    loadSettings();
    loadTranslator();
    // Fitted after retranslateUi, so the dock measures the texts of the chosen language.
    velmora::fitDockToTexts(ui->dockWidget);

    // Page order matters: the canvas page is added first as index 0 and the image page second as
    // index 1, which are the indices the switch below selects.
    stack = new QStackedWidget(this);
    setCentralWidget(stack);
    auto *canvasPage = new QWidget;
    auto *canvasLayout = new QVBoxLayout(canvasPage);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    canvas = new PaintCanvas(this);
    canvas->setObjectName(QStringLiteral("canvas"));
    canvasLayout->addWidget(canvas);
    stack->addWidget(canvasPage);
    imagePage = new ImageWidget(this);
    stack->addWidget(imagePage);

    // For appType 0 (model) and 1 (image) the menus of that mode are built, and image mode also
    // hides the model dock and its toggle entry; any other value shows page 0 with no menus and
    // leaves Generate unconnected.
    switch (appType) {
    case 0:
        stack->setCurrentIndex(0);
        createModelMenus();
        connect(ui->pushButtonGenerate, &QPushButton::clicked, this, &MainWindow::onGenerateClicked);
        break;
    case 1:
        stack->setCurrentIndex(1);
        createImageMenus();
        ui->dockWidget->hide();
        ui->dockWidget->toggleViewAction()->setVisible(false);
        imagePage->setDockVisible(true);
        break;
    default:
        stack->setCurrentIndex(0);
        break;
    }
    statusBar()->showMessage(tr("就绪"));
}

MainWindow::~MainWindow() {
    // Nothing read for the window may arrive once it is gone.
    for (velmora::BackgroundWork *work : {stepWork, viewWork}) {
        work->cancel();
        work->wait();
    }
    // The wrapper of a model that is still loading is deleted before the one in force.
    delete loadingWrapper;
    loadingWrapper = nullptr;
    delete wrapper; // waits for its path generator
    wrapper = nullptr;
    delete ui;
    // The settings object opened in loadSettings is freed here.
    delete settings;
}

void MainWindow::loadSettings() {
    using velmora::readSetting;
    settings = velmora::openSettings();
    displayMode = readSetting(settings, operationGroup, "DISPLAY_MODE").toInt();
    ui->cmbDisplayMode->setCurrentIndex(displayMode);
    // Connected only now, so that loading the stored choice does not count as a change.
    connect(ui->cmbDisplayMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::onCmbDisplayMode);
    parameters = velmora::PathParameters::load(settings, operationGroup);
    velmora::showPathParameters(ui, parameters);
    openPath = readSetting(settings, pathGroup, "OPEN_PATH").toString();
    exportPath = readSetting(settings, pathGroup, "EXPORT_PATH").toString();
    languageFile = readSetting(settings, "LANGUAGE", "LANGUAGE_FILE").toString();
}

void MainWindow::loadTranslator() {
    // Created on the first call only and reused on later calls.
    if (!translator) translator = new QTranslator(this);
    translationPath = velmora::translationFilePath(languageId, velmora::applicationDirectory(), languageFile);
    // Installed even when nothing loaded: the source texts then stay.
    translator->load(translationPath);
    QCoreApplication::installTranslator(translator);
    // Qt's own dialogs and buttons in the same language; without the file they stay English.
    const QString qtFile = velmora::qtTranslationFilePath(translationPath);
    // An empty path skips Qt's own translator entirely.
    if (!qtFile.isEmpty()) {
        if (!qtTranslator) qtTranslator = new QTranslator(this);
        if (qtTranslator->load(qtFile))
            QCoreApplication::installTranslator(qtTranslator);
        else
            qDebug() << "Qt's own translation not loaded:" << qtFile;
    }
    // Retranslates the form's texts with whatever translators are installed now.
    ui->retranslateUi(this);
}

// Uses the form's menu bar when it has one, otherwise creates and installs a new one; either way
// the bar is shown.
QMenuBar *MainWindow::preparedMenuBar() {
    QMenuBar *bar = ui->menuBar;
    if (!bar) {
        bar = new QMenuBar(this);
        setMenuBar(bar);
    }
    bar->setVisible(true);
    return bar;
}

template <typename Slot>
QAction *MainWindow::addMenuEntry(QMenu *menu, const QString &text, const char *name, Slot slot) {
    QAction *action = menu->addAction(text, this, slot);
    // Named so the entry can be found with findChild by that name.
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

void MainWindow::addQuitEntry(QMenu *menu) {
    // Closing the window goes through closeEvent, which cancels the running work.
    addMenuEntry(menu, tr("退出"), "actionExit", &QWidget::close)->setShortcut(QKeySequence::Quit);
}

void MainWindow::createModelMenus() {
    QMenuBar *bar = preparedMenuBar();
    QMenu *file = bar->addMenu(tr("文件"));
    addMenuEntry(file, tr("打开模型"), "actionOpen", &MainWindow::on_actionOpen_triggered);
    file->addSeparator();
    addMenuEntry(file, tr("删除模型"), "actionClearAll", &MainWindow::on_actionClearAll_triggered);
    file->addSeparator();
    addQuitEntry(file);

    QMenu *texture = bar->addMenu(tr("纹理"));
    addMenuEntry(texture, tr("UV展开"), "actionGenerateUV", &MainWindow::on_actionGenerateUV_triggered);
    addMenuEntry(texture, tr("使用原始UV"), "actionUseOriginalUV",
                 &MainWindow::on_actionUseOriginalUV_triggered);
    texture->addSeparator();
    addMenuEntry(texture, tr("选择纹理贴图..."), "actionImageTexture",
                 &MainWindow::on_actionImageTexture_triggered)
        ->setToolTip(tr("手动选择纹理图片贴在模型上"));

    QMenu *exportMenu = bar->addMenu(tr("导出设置"));
    addMenuEntry(exportMenu, tr("设置导出路径"), "actionSetExportPath", &MainWindow::on_actionSetExportPath);
}

void MainWindow::createImageMenus() {
    QMenu *file = preparedMenuBar()->addMenu(tr("文件"));
    addMenuEntry(file, tr("打开图片"), "actionOpenPicture", &MainWindow::on_actionOpenPicture_triggered);
    file->addSeparator();
    addMenuEntry(file, tr("删除图片"), "actionClearPicture", &MainWindow::on_actionClearPicture);
    file->addSeparator();
    addQuitEntry(file);
}

// An empty return means the dialog was cancelled.
QString MainWindow::choosePictureFile(const QString &startFolder) {
    return QFileDialog::getOpenFileName(this, tr("打开图片"), startFolder,
                                        tr("Images (*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;All Files (*)"));
}

void MainWindow::on_actionOpenPicture_triggered() {
    // The picture's own failures are the page's to show.
    runStep(
        [this] {
            const QString file = choosePictureFile(openPath);
            // A cancelled dialog ends the step with nothing changed.
            if (file.isEmpty()) return;
            // The folder of the chosen file is stored before the picture opens, so the next dialog
            // starts there even if the picture then fails.
            openPath = QFileInfo(file).absolutePath();
            velmora::writeSetting(settings, pathGroup, "OPEN_PATH", openPath);
            imagePage->openPicture(file);
        },
        [this](const QString &failure) { showMessage(QMessageBox::Critical, tr("错误"), failure); });
}

void MainWindow::on_actionClearPicture() {
    imagePage->clearPicture();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // This only cancels; the destructor waits for the wrappers' work when it deletes them, and the
    // close is always accepted.
    if (loadingWrapper) loadingWrapper->cancel();
    if (wrapper) {
        wrapper->cancel();
        wrapper->cancelGCode();
    }
    event->accept();
}
