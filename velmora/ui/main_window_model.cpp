// Model mode of the main window: opening a model, its texture, unwrapping or keeping the model's
// own texture coordinates, and generating the layer files on its surface.
#include "main_window.h"

#include "background_work.h"
#include "engine/model/model_loader.h"
#include "engine/objz_model_wrapper.h"
#include "engine/support/engine_error.h"
#include "engine/uv/model_uv_atlas.h"
#include "engine/uv/uv_atlas.h"
#include "model_texture.h"
#include "model_view_data.h"
#include "path_parameters.h"
#include "settings_store.h"
#include "ui_main_window.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QProgressDialog>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace {
const QString operationGroup = QStringLiteral("OPERATION");
const QString pathGroup = QStringLiteral("PATH");

// What a load or an unwrap reads after the engine's part: the texture, its gray range and the
// mesh to show, all on another thread.
struct TextureAndView {
    QString texturePath;
    QImage texture;
    velmora::GrayRange gray;
    velmora::ModelViewData view;
};

// The texture found next to the model, read and measured; false when none loads (no texture then).
bool loadTextureForModel(TextureAndView &r, const QString &modelPath) {
    r.texturePath = velmora::findTextureForModel(modelPath);
    if (r.texturePath.isEmpty()) return false;
    r.texture = velmora::readTextureFile(r.texturePath);
    if (r.texture.isNull()) {
        qDebug() << "Texture named by the material does not load:" << r.texturePath;
        return false;
    }
    r.gray = velmora::textureGrayRange(r.texture);
    return true;
}

// A picture read by hand or made by an unwrap: its gray range and the mesh to show with it.
void readTextureAndView(TextureAndView &r, const QString &file, bool unwrapped, int displayMode,
                        const std::atomic<bool> &stop) {
    r.gray = velmora::textureGrayRange(r.texture);
    if (!stop.load()) r.view = velmora::prepareModelView(file, unwrapped, displayMode, r.texture);
}

// Closes and frees a progress dialog of the window, if one is open.
void closeProgressDialog(QProgressDialog *&dialog) {
    if (dialog == nullptr) return;
    dialog->close();
    delete dialog;
    dialog = nullptr;
}

// A window-modal progress dialog shown at once, from 0 to 100, with a Cancel button.
QProgressDialog *newProgressDialog(const QString &label, QWidget *parent) {
    auto *dialog = new QProgressDialog(label, MainWindow::tr("取消"), 0, 100, parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setValue(0);
    dialog->show();
    return dialog;
}
} // namespace

// --- Questions, overridable by tests ---------------------------------------------------------

QString MainWindow::chooseModelFile(const QString &startFolder) {
    return QFileDialog::getOpenFileName(this, tr("打开模型"), startFolder, tr("(*.obj)"));
}

QString MainWindow::chooseTextureFile(const QString &startFolder) {
    return QFileDialog::getOpenFileName(this, tr("选择纹理图片"), startFolder,
                                        tr("(*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;All Files (*)"));
}

QString MainWindow::chooseExportFolder(const QString &startFolder) {
    return QFileDialog::getExistingDirectory(this, tr("导出文件夹"), startFolder, QFileDialog::ShowDirsOnly);
}

bool MainWindow::askAtlasSize(int *size) {
    bool ok = false;
    *size = QInputDialog::getInt(this, tr("UV展开大小"), tr("目标尺寸："), 1024, 0, 8192, 1, &ok);
    return ok;
}

bool MainWindow::askYesNo(const QString &title, const QString &text) {
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void MainWindow::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}

// --- State ----------------------------------------------------------------------------------

bool MainWindow::wrapperLoaded() const {
    return wrapper != nullptr && wrapper->isLoaded();
}

// The model record's own flag, not the stored coordinates: the OBJ reader gives a vertex without
// "vt" the coordinate (0, 1), which would pass for a real one.
bool MainWindow::hasOriginalUV() const {
    if (!wrapperLoaded()) return false;
    const velmora::engine::objzModel *model = velmora::engine::currentModel();
    return model != nullptr && !model->vertices.empty() &&
           (model->flags & velmora::engine::kObjzFlagTexcoords) != 0;
}

// With the gray range already measured where the picture was read.
void MainWindow::setTexture(const QImage &picture, const QString &path, const velmora::GrayRange &range) {
    wrapper->texture = picture;
    wrapper->texturePath = path;
    grayMin = range.min;
    grayMax = range.max;
}

// --- Opening a model ------------------------------------------------------------------------

void MainWindow::openModelFile() {
    const QString file = chooseModelFile(openPath);
    if (file.isEmpty()) return;
    openPath = QFileInfo(file).absolutePath();
    velmora::writeSetting(settings, pathGroup, "OPEN_PATH", openPath);

    // The model in force, with its wrapper, stays until the new one has loaded: a texture still
    // being read for it lands now, and nothing reads its atlas while the load sets it aside.
    stepWork->settle();
    if (wrapper) wrapper->stopAtlasWork();
    if (loadingWrapper) {
        loadingWrapper->cancel();
        loadingWrapper->restorePreviousModel();
        delete loadingWrapper;
    }
    closeProgressDialog(loadDialog);
    loadingWrapper = new easy3d::ObjzModelWrapper(this);
    loadingWrapper->uvModelsDir = QStringLiteral("%1/UVModels").arg(velmora::applicationDirectory());

    loadDialog = newProgressDialog(tr("加载模型..."), this);
    connect(
        loadDialog, &QProgressDialog::canceled, this,
        [this] {
            // The model is in, its texture and mesh are still being read: the load ends as cancelled.
            if (stepWork->busy()) {
                stepWork->cancel();
                QMetaObject::invokeMethod(
                    this, [this] { onModelLoadFinished(false, easy3d::ObjzModelWrapper::tr("已取消")); },
                    Qt::QueuedConnection);
            }
            if (loadingWrapper) loadingWrapper->cancel();
            if (loadDialog) loadDialog->close();
        },
        Qt::DirectConnection);

    connect(loadingWrapper, &easy3d::ObjzModelWrapper::loadFinished, this, &MainWindow::onModelLoadFinished);
    loadingWrapper->loadAsync(file);
    statusBar()->showMessage(tr("加载模型..."));
}

void MainWindow::modelLoadFinished(bool success, const QString &error) {
    if (!success || !loadingWrapper) {
        closeProgressDialog(loadDialog);
        // The model before, its wrapper and what the window shows of it stay in force. The new
        // wrapper goes, not inside its own signal: released once that has returned.
        if (loadingWrapper) {
            loadingWrapper->restorePreviousModel();
            loadingWrapper->deleteLater();
            loadingWrapper = nullptr;
        }
        statusBar()->clearMessage();
        showMessage(QMessageBox::Critical, tr("错误"), tr("加载模型失败: %1").arg(error));
        return;
    }
    // The load dialog stays while the texture and the mesh to show are read.
    const QString modelPath = loadingWrapper->modelPath;
    const int mode = displayMode;
    viewWork->cancel();
    stepWork->start<TextureAndView>(
        [modelPath, mode](const std::atomic<bool> &stop) {
            TextureAndView r;
            loadTextureForModel(r, modelPath);
            if (!stop.load()) r.view = velmora::prepareModelView(modelPath, false, mode, r.texture);
            return r;
        },
        [this](TextureAndView &r) {
            closeProgressDialog(loadDialog);
            // The new model has loaded: the one before goes with its wrapper now.
            delete wrapper; // stops and waits for its work
            wrapper = std::exchange(loadingWrapper, nullptr);
            wrapper->keepLoadedModel();
            qDebug() << "Mesh cache cleared";
            // A new model starts on its own coordinates, whatever was unwrapped before.
            originalUV = true;
            const bool hasUV = hasOriginalUV();
            const bool textured = !r.texture.isNull();
            if (textured) setTexture(r.texture, r.texturePath, r.gray);
            if (!hasUV)
                statusBar()->showMessage(tr("加载完成，请先进行UV展开"), 5000);
            else if (textured)
                statusBar()->showMessage(tr("加载完成,点击生成加工路径"), 5000);
            else
                statusBar()->showMessage(tr("加载完成,选择图片进行纹理贴图"), 5000);
            showModelView(r.view);
            updateInfoLabels();
            statusBar()->showMessage(tr("模型: %1").arg(QDir::toNativeSeparators(wrapper->modelPath)), 3000);
        },
        [this](const QString &failure) { failOpen(failure); });
}

// --- Texture ----------------------------------------------------------------------------------

void MainWindow::chooseTexture() {
    if (!wrapperLoaded()) {
        showMessage(QMessageBox::Critical, tr("错误"), tr("未加载模型"));
        return;
    }
    const QString file = chooseTextureFile(openPath);
    if (file.isEmpty()) return;
    // Read on another thread with the mesh to show; whatever uses the texture waits for it first.
    const QString shown = displayedModelFile();
    const bool unwrapped = shown != wrapper->modelPath;
    const int mode = displayMode;
    stepWork->start<TextureAndView>(
        [file, shown, unwrapped, mode](const std::atomic<bool> &stop) {
            TextureAndView r;
            r.texture = velmora::readTextureFile(file);
            if (!r.texture.isNull()) readTextureAndView(r, shown, unwrapped, mode, stop);
            return r;
        },
        [this, file](TextureAndView &r) {
            if (!wrapperLoaded()) return;
            if (r.texture.isNull()) {
                showMessage(QMessageBox::Critical, tr("错误"), tr("加载纹理图片失败"));
                return;
            }
            setTexture(r.texture, file, r.gray);
            qDebug() << "Mesh cache cleared";
            showModelView(r.view);
            updateInfoLabels();
            statusBar()->showMessage(tr("纹理贴图完成"), 3000);
        },
        [this](const QString &failure) { failTexture(failure); });
}

// --- Unwrapping and the model's own coordinates --------------------------------------------------

void MainWindow::startUnwrap() {
    stepWork->settle(); // a texture still being read lands before, not over the chart picture
    if (!wrapperLoaded()) {
        showMessage(QMessageBox::Critical, tr("UV展开"), tr("未加载模型"));
        return;
    }
    int size = 0;
    if (!askAtlasSize(&size)) return;

    uvDialog = newProgressDialog(tr("UV展开中..."), this);
    uvDialog->setAutoClose(false);
    connect(
        uvDialog, &QProgressDialog::canceled, this,
        [this] {
            // The new files are in place and their picture and mesh are being read: too late, the
            // unwrap ends as done. Before that the wrapper takes everything back.
            if (!stepWork->busy()) {
                if (wrapper) wrapper->cancel();
                // The worker stops at its next report instead of running to its end unseen.
                velmora::engine::requestAtlasCancel();
            }
            if (uvDialog) uvDialog->close();
        },
        Qt::DirectConnection);
    // The wrapper's share is the first nine tenths; reading the chart picture back is the rest.
    QProgressDialog *dialog = uvDialog;
    connect(wrapper, &easy3d::ObjzModelWrapper::atlasProgress, dialog,
            [dialog](int percent) { dialog->setValue(percent * 9 / 10); });

    connect(wrapper, &easy3d::ObjzModelWrapper::atlasFinished, this, &MainWindow::onAtlasGenerationFinished,
            Qt::UniqueConnection);
    // The export rewrites the file a refresh may still be reading.
    viewWork->wait();
    wrapper->generateAtlasAsync(size);
    statusBar()->showMessage(tr("UV展开中..."));
}

void MainWindow::failUnwrap(const QString &failure) {
    closeProgressDialog(uvDialog);
    statusBar()->clearMessage();
    showMessage(QMessageBox::Critical, tr("错误"), tr("UV展开失败: %1").arg(failure));
}

// The wrapper's unwrap succeeded (its files replaced those of any unwrap before), but its picture
// or mesh did not reach the window. Its charts are not used: Generate then takes the model's own
// coordinates instead of pairing them with another picture, and a chart picture of an earlier
// unwrap, whose files are gone, goes too.
void MainWindow::dropUnshownAtlas(const QString &failure) {
    if (wrapper && velmora::engine::isAtlasReady() &&
        wrapper->gridPixelRule() == velmora::engine::PixelRule::ChartImage) {
        velmora::engine::discardAtlas();
        if (!wrapper->uvPngPath.isEmpty() && wrapper->texturePath == wrapper->uvPngPath) {
            wrapper->texture = QImage();
            wrapper->texturePath.clear();
        }
        originalUV = true;
        updateInfoLabels();
        refreshModelView();
    }
    failUnwrap(failure);
}

void MainWindow::unwrapFinished(bool success, const QString &error) {
    // A failed unwrap leaves the atlas before it in force, as the window still shows it.
    if (!success || !wrapper) {
        failUnwrap(error);
        return;
    }
    // The files are in place: a Cancel pressed since the wrapper's last poll comes too late.
    // The unwrap dialog stays while the chart picture and the unwrapped mesh are read. The picture
    // is kept like any picture read from a file, so that it and the same file chosen by hand place
    // every texel alike.
    if (uvDialog) uvDialog->setValue(90);
    const QString png = wrapper->uvPngPath;
    const QString file = displayedModelFile();
    const bool unwrapped = file != wrapper->modelPath;
    const int mode = displayMode;
    // The wrapper made the picture while it wrote the PNG; the file is read only when it could not.
    const QImage chart = wrapper->takeChartPicture();
    viewWork->cancel();
    stepWork->start<TextureAndView>(
        [png, file, unwrapped, mode, chart](const std::atomic<bool> &stop) {
            TextureAndView r;
            r.texture = chart;
            if (r.texture.isNull()) {
                QElapsedTimer clock;
                clock.start();
                r.texture = velmora::readTextureFile(png);
                qDebug() << "Chart picture read in" << clock.elapsed() << "ms";
            }
            if (!r.texture.isNull()) readTextureAndView(r, file, unwrapped, mode, stop);
            return r;
        },
        [this](TextureAndView &r) {
            if (r.texture.isNull()) {
                dropUnshownAtlas(tr("加载纹理图片失败"));
                return;
            }
            closeProgressDialog(uvDialog);
            setTexture(r.texture, wrapper->uvPngPath, r.gray);
            grayMax = 0;
            originalUV = false;
            showMessage(QMessageBox::Information, tr("完成"),
                        tr("UV展开完成\n尺寸: %1x%2\n")
                            .arg(velmora::engine::atlasWidth())
                            .arg(velmora::engine::atlasHeight()));
            statusBar()->showMessage(tr("UV展开完成"), 3000);
            qDebug() << "Mesh cache cleared";
            showModelView(r.view);
            updateInfoLabels();
        },
        [this](const QString &failure) { dropUnshownAtlas(failure); });
}

void MainWindow::startOriginalUV() {
    stepWork->settle();
    if (!wrapperLoaded()) {
        showMessage(QMessageBox::Critical, tr("错误"), tr("未加载模型"));
        return;
    }
    if (!hasOriginalUV()) {
        showMessage(QMessageBox::Warning, tr("提示"), tr("模型没有原始UV坐标，请先进行UV展开"));
        return;
    }
    wrapper->stopAtlasWork(); // it reads the atlas dropped here
    velmora::engine::discardAtlas();
    wrapper->useOriginalUV();
    // The texture next to the model and the mesh to show are read on another thread; when no
    // texture is found there the current one stays.
    const QString modelPath = wrapper->modelPath;
    const QString shown = displayedModelFile();
    const QImage current = wrapper->texture;
    const int mode = displayMode;
    stepWork->start<TextureAndView>(
        [modelPath, shown, current, mode](const std::atomic<bool> &stop) {
            TextureAndView r;
            loadTextureForModel(r, modelPath);
            if (!stop.load())
                r.view = velmora::prepareModelView(shown, shown != modelPath, mode,
                                                   r.texture.isNull() ? current : r.texture);
            return r;
        },
        [this](TextureAndView &r) {
            if (!wrapperLoaded()) return;
            if (!r.texture.isNull()) setTexture(r.texture, r.texturePath, r.gray);
            originalUV = true;
            updateInfoLabels();
            qDebug() << "Mesh cache cleared";
            showModelView(r.view);
            if (!velmora::engine::isAtlasReady()) {
                statusBar()->clearMessage();
                showMessage(QMessageBox::Critical, tr("错误"),
                            tr("失败: %1").arg(QString::fromStdString(velmora::engine::engineErrorText())));
                return;
            }
            // The grid was built beside the read; Generate would only fail on it later.
            if (const QString grid = wrapper->gridFailure(); !grid.isEmpty()) {
                statusBar()->clearMessage();
                showMessage(QMessageBox::Critical, tr("错误"), tr("失败: %1").arg(grid));
                return;
            }
            statusBar()->showMessage(tr("使用原始UV"), 3000);
        },
        [this](const QString &failure) { failOriginalUV(failure); });
}

// --- Generate -------------------------------------------------------------------------------

void MainWindow::saveParameters() {
    parameters = velmora::formPathParameters(ui);
    parameters.save(settings, operationGroup);
}

QString MainWindow::makeOutputFolder() {
    const QString name =
        velmora::outputFolderName(wrapper ? wrapper->modelPath : QString(), QDateTime::currentDateTime());
    const QString path = exportPath + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) {
        if (!askYesNo(tr("生成路径"),
                      tr("文件夹 \"%1\" 已存在，是否覆盖？\n（将清空该文件夹内所有文件）").arg(name)))
            return {};
        // Old layer files left beside the new ones would be taken for part of this run.
        if (!QDir(path).removeRecursively()) {
            showMessage(QMessageBox::Critical, tr("错误"),
                        tr("失败: %1").arg(tr("无法清空文件夹 \"%1\"").arg(QDir::toNativeSeparators(path))));
            return {};
        }
        return path;
    }
    if (!askYesNo(tr("生成路径"), tr("生成到文件夹\"%1\"？").arg(name))) return {};
    QDir().mkpath(path); // a failure is reported by the generator, which needs the folder
    return path;
}

void MainWindow::startGeneration() {
    namespace engine = velmora::engine;
    stepWork->settle(); // the texture just chosen is the one to generate from
    if (!wrapperLoaded()) {
        showMessage(QMessageBox::Warning, tr("错误"), tr("未加载模型"));
        return;
    }
    if (!hasOriginalUV() && !engine::isAtlasReady()) {
        showMessage(QMessageBox::Warning, tr("错误"), tr("无UV坐标，先进行UV展开"));
        return;
    }
    if (wrapper->texture.isNull()) {
        showMessage(QMessageBox::Warning, tr("错误"), tr("无纹理贴图，先完成纹理贴图"));
        return;
    }
    if (!engine::isAtlasReady()) {
        engine::setExternalTexture(&wrapper->texture);
        wrapper->useOriginalUV();
        if (!engine::isAtlasReady()) {
            showMessage(QMessageBox::Critical, tr("错误"),
                        tr("失败: %1").arg(QString::fromStdString(engine::engineErrorText())));
            return;
        }
    }
    saveParameters();
    velmora::engine::ModelGCodeParams params;
    velmora::applyPathParameters(parameters, params);

    const QString folder = makeOutputFolder();
    if (folder.isEmpty()) return;

    QProgressDialog *dialog = newProgressDialog(tr("生成 %1 层路径...").arg(params.layers), this);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    gcodeDialog = dialog;
    const QPointer<QProgressDialog> guard(dialog);

    disconnect(wrapper, &easy3d::ObjzModelWrapper::gCodeProgress, nullptr, nullptr);
    disconnect(wrapper, &easy3d::ObjzModelWrapper::gCodeFinished, nullptr, nullptr);
    connect(wrapper, &easy3d::ObjzModelWrapper::gCodeProgress, this, [guard](int percent) {
        if (guard) guard->setValue(percent);
    });
    connect(wrapper, &easy3d::ObjzModelWrapper::gCodeFinished, this,
            [this, guard](bool ok, const QString &text) { onGenerationFinished(guard, ok, text); });
    connect(dialog, &QProgressDialog::canceled, this, [this] {
        if (wrapper) wrapper->cancelGCode();
    });

    wrapper->generateGCodeAsync(params, folder);
    statusBar()->showMessage(tr("生成加工路径..."));
}

void MainWindow::onGenerationFinished(QPointer<QProgressDialog> dialog, bool success, const QString &text) {
    if (dialog) {
        dialog->close();
        dialog->deleteLater();
    }
    if (success) {
        showMessage(QMessageBox::Information, tr("成功"), tr("生成成功,用时%1秒").arg(text));
        statusBar()->showMessage(tr("加工路径生成完成"), 3000);
    } else {
        statusBar()->clearMessage();
        showMessage(QMessageBox::Critical, tr("错误"), tr("失败: %1").arg(text));
    }
}

// --- Steps from the event loop ----------------------------------------------------------------

void MainWindow::runStep(const std::function<void()> &step,
                         const std::function<void(const QString &)> &fail) {
    const QString failure = velmora::failureOf(step);
    if (failure.isEmpty()) return;
    const QString lost = velmora::failureOf([&] { fail(failure); });
    if (!lost.isEmpty()) qWarning() << "Failure not shown:" << failure << lost;
}

void MainWindow::on_actionOpen_triggered() {
    runStep([this] { openModelFile(); }, [this](const QString &failure) { failOpen(failure); });
}

void MainWindow::onModelLoadFinished(bool success, const QString &error) {
    runStep([&] { modelLoadFinished(success, error); },
            [this](const QString &failure) { failOpen(failure); });
}

void MainWindow::on_actionImageTexture_triggered() {
    runStep([this] { chooseTexture(); }, [this](const QString &failure) { failTexture(failure); });
}

void MainWindow::on_actionGenerateUV_triggered() {
    runStep([this] { startUnwrap(); }, [this](const QString &failure) { failUnwrap(failure); });
}

void MainWindow::onAtlasGenerationFinished(bool success, const QString &error) {
    runStep([&] { unwrapFinished(success, error); },
            [this](const QString &failure) { dropUnshownAtlas(failure); });
}

void MainWindow::on_actionUseOriginalUV_triggered() {
    runStep([this] { startOriginalUV(); }, [this](const QString &failure) { failOriginalUV(failure); });
}

void MainWindow::onGenerateClicked() {
    runStep([this] { startGeneration(); },
            [this](const QString &failure) { onGenerationFinished(gcodeDialog, false, failure); });
}

// The model being opened, if any, goes and the one before stays in force, as after a cancel.
void MainWindow::failOpen(const QString &failure) {
    stepWork->cancel();
    if (loadingWrapper) loadingWrapper->cancel();
    modelLoadFinished(false, failure);
}

// The texture in force stays.
void MainWindow::failTexture(const QString &failure) {
    statusBar()->clearMessage();
    showMessage(QMessageBox::Critical, tr("错误"),
                QStringLiteral("%1: %2").arg(tr("加载纹理图片失败"), failure));
}

// The unwrapped charts may be gone already: the panel says what is in force now. The texture and
// the canvas stay.
void MainWindow::failOriginalUV(const QString &failure) {
    originalUV = !(wrapperLoaded() && velmora::engine::isAtlasReady() &&
                   wrapper->gridPixelRule() == velmora::engine::PixelRule::ChartImage);
    updateInfoLabels();
    statusBar()->clearMessage();
    showMessage(QMessageBox::Critical, tr("错误"), tr("失败: %1").arg(failure));
}

// --- Clearing, export folder, labels ---------------------------------------------------------------

void MainWindow::on_actionClearAll_triggered() {
    viewWork->cancel(); // a refresh under way would bring the model back
    clearModels();
    statusBar()->showMessage(tr("清空模型"), 2000);
}

void MainWindow::on_actionSetExportPath() {
    const QString folder = chooseExportFolder(exportPath);
    if (folder.isEmpty()) return;
    exportPath = folder;
    velmora::writeSetting(settings, pathGroup, "EXPORT_PATH", exportPath);
}

void MainWindow::updateInfoLabels() {
    namespace engine = velmora::engine;
    if (!wrapperLoaded()) {
        ui->lblSize->setText(QStringLiteral("--"));
        ui->lblUV->setText(tr("无"));
        ui->lblTexture->setText(tr("无"));
        ui->lblResolution->setText(QStringLiteral("--"));
        ui->lblDPI->setText(QStringLiteral("--"));
        return;
    }
    const engine::objzModel *model = engine::currentModel();
    if (model != nullptr && !model->vertices.empty()) {
        float lo[3], hi[3];
        std::fill(lo, lo + 3, std::numeric_limits<float>::max());
        std::fill(hi, hi + 3, std::numeric_limits<float>::lowest());
        for (const engine::MeshVertex &v : model->vertices)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v.position[k]);
                hi[k] = std::max(hi[k], v.position[k]);
            }
        modelSizeX = hi[0] - lo[0];
        modelSizeY = hi[1] - lo[1];
        ui->lblSize->setText(QStringLiteral("%1 x %2 x %3")
                                 .arg(QString::number(modelSizeX, 'f', 1),
                                      QString::number(modelSizeY, 'f', 1),
                                      QString::number(hi[2] - lo[2], 'f', 1)));
    }
    const bool atlasReady = engine::isAtlasReady() && engine::atlasWidth() > 0;
    if (hasOriginalUV() || atlasReady) {
        const unsigned w = atlasReady ? engine::atlasWidth() : 0;
        const unsigned h = atlasReady ? engine::atlasHeight() : 0;
        ui->lblUV->setText(originalUV ? tr("原始UV坐标") : tr("Xatlas-UV (%1x%2)").arg(w).arg(h));
    } else {
        ui->lblUV->setText(tr("无"));
    }
    const QImage &texture = wrapper->texture;
    ui->lblTexture->setText(!texture.isNull() && !wrapper->texturePath.isEmpty()
                                ? QFileInfo(wrapper->texturePath).fileName()
                                : tr("无"));
    if (texture.isNull()) {
        for (QLabel *label : {ui->lblResolution, ui->lblDPI, ui->lblGrayMinMax})
            label->setText(QStringLiteral("--"));
        return;
    }
    ui->lblResolution->setText(QStringLiteral("%1 x %2").arg(texture.width()).arg(texture.height()));
    // Files store whole dots per metre, so 200 DPI arrives as 7874 (199.99...): rounded, not cut.
    ui->lblDPI->setText(QStringLiteral("%1 x %2")
                            .arg(std::lround(texture.dotsPerMeterX() * 0.001 * 25.4))
                            .arg(std::lround(texture.dotsPerMeterY() * 0.001 * 25.4)));
    ui->lblGrayMinMax->setText(QStringLiteral("%1-%2").arg(grayMin).arg(grayMax));
}
