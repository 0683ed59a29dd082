// How model mode shows the opened model in the canvas.
#include "main_window.h"

#include "engine/objz_model_wrapper.h"
#include "engine/uv_atlas.h"
#include "settings_store.h"

#include <QStatusBar>

namespace {
const QString operationGroup = QStringLiteral("OPERATION");
} // namespace

QString MainWindow::displayedModelFile() const {
    if (!wrapperLoaded())
        return {};
    // After "使用原始UV" the export of an earlier unwrap is still there, but its coordinates are not
    // the ones in use.
    if (velmora::engine::isAtlasReady() && !wrapper->uvObjPath.isEmpty() &&
        wrapper->gridPixelRule() == velmora::engine::PixelRule::ChartImage)
        return wrapper->uvObjPath;
    return wrapper->modelPath;
}

void MainWindow::clearModels() {}

void MainWindow::applyDisplayMode() {}

void MainWindow::refreshModelView() {}

void MainWindow::onCmbDisplayMode(int index) {
    if (index != displayMode) {
        displayMode = index;
        velmora::writeSetting(settings, operationGroup, "DISPLAY_MODE", displayMode);
    }
    if (index != 0) {
        viewMode = 1;
        applyDisplayMode();
        statusBar()->showMessage(tr("纹理模式显示"), 2000);
    } else {
        viewMode = 0;
        applyDisplayMode();
        statusBar()->showMessage(tr("三角片显示"), 2000);
    }
    if (wrapperLoaded())
        refreshModelView();
}

void MainWindow::setDisplayModeTextured() {
    viewMode = 1;
    applyDisplayMode();
    statusBar()->showMessage(tr("纹理模式显示"), 2000);
}

void MainWindow::setDisplayModeSolid() {
    viewMode = 0;
    applyDisplayMode();
    statusBar()->showMessage(tr("三角片显示"), 2000);
}
