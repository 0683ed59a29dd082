// The image-mode page: opening a picture, its facts, the parameters and writing its layer files.
#include "image_widget.h"

#include "dock_width.h"
#include "engine/generators/image_to_gcode_generator.h"
#include "engine/support/picture_density.h"
#include "image_viewer.h"
#include "path_parameters.h"
#include "settings_store.h"
#include "ui_image_widget.h"

#include <QAction>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
const QString imageGroup = QStringLiteral("IMAGE_OPERATION");
const QString pathGroup = QStringLiteral("PATH");

// Files store whole dots per metre, so 300 DPI arrives as 11811 (299.99...): round to the
// nearest DPI; under 1 DPI counts as none.
int densityToDpi(int dotsPerMetre) {
    const double dpi = dotsPerMetre * 0.0254;
    return dpi >= 1 ? static_cast<int>(std::lround(dpi)) : 0;
}
} // namespace

ImageWidget::ImageWidget(QWidget *parent)
    : QWidget(parent), ui(new Ui::ImageWidgetClass), viewer(nullptr), settings(velmora::openSettings()) {
    ui->setupUi(this);
    velmora::fitDockToTexts(ui->dockWidget);
    auto *layout = new QVBoxLayout(ui->imageWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    viewer = new ImageViewer;
    layout->addWidget(viewer);
    loadSettings();
}

ImageWidget::~ImageWidget() {
    // A generator still running after Cancel is a child: its destructor stops and waits for it.
    delete ui;
    delete settings;
}

QSizeF ImageWidget::physicalSize(const QImage &picture, int *dpiX, int *dpiY) {
    const int x = densityToDpi(picture.dotsPerMeterX());
    const int y = densityToDpi(picture.dotsPerMeterY());
    if (dpiX) *dpiX = x;
    if (dpiY) *dpiY = y;
    if (x <= 0 || y <= 0) return {100.0, 100.0};
    return {picture.width() * 25.4 / x, picture.height() * 25.4 / y};
}

void ImageWidget::openPicture(const QString &path) {
    // The file's own density only: without one the picture has none, whatever the screen says.
    const QImage loaded = velmora::engine::loadPicture(path);
    if (loaded.isNull()) {
        report(QMessageBox::Warning, tr("Error"), tr("Load Image Failed"));
        return;
    }
    image = loaded.convertToFormat(QImage::Format_RGBA8888);
    imagePath = path;
    viewer->setImage(image);
    viewer->fitToScene();

    ui->lblTexture->setText(QFileInfo(path).fileName());
    ui->lblResolution->setText(QStringLiteral("%1 x %2").arg(image.width()).arg(image.height()));

    int dpiX = 0;
    int dpiY = 0;
    const QSizeF size = physicalSize(image, &dpiX, &dpiY);
    const bool hasDpi = dpiX > 0 && dpiY > 0;
    ui->lblDPI->setText(hasDpi ? QStringLiteral("%1 x %2").arg(dpiX).arg(dpiY) : QStringLiteral("--"));

    const int step = std::max(1, std::min(image.width(), image.height()) / 1000);
    double lowest = 1.0;
    double highest = 0.0;
    for (int y = 0; y < image.height(); y += step) {
        for (int x = 0; x < image.width(); x += step) {
            const QRgb pixel = image.pixel(x, y);
            const double gray = (0.299 * (qRed(pixel) / 255.0) + 0.587 * (qGreen(pixel) / 255.0)) +
                                0.114 * (qBlue(pixel) / 255.0);
            lowest = std::min(lowest, gray);
            highest = std::max(highest, gray);
        }
    }
    ui->lblGrayMinMax->setText(
        QStringLiteral("%1 - %2").arg(static_cast<int>(lowest * 255)).arg(static_cast<int>(highest * 255)));

    ui->lblSize->setText(hasDpi ? QStringLiteral("%1 x %2").arg(QString::number(size.width(), 'f', 1),
                                                                QString::number(size.height(), 'f', 1))
                                : QStringLiteral("--"));
    viewer->setPhysicalSize(size.width(), size.height());
    qDebug() << "Image loaded:" << path;
}

void ImageWidget::clearPicture() {
    image = QImage();
    imagePath.clear();
    viewer->setImage(QImage());
    ui->lblTexture->clear();
    for (QLabel *label : {ui->lblResolution, ui->lblDPI, ui->lblGrayMinMax, ui->lblSize})
        label->setText(QStringLiteral("--"));
}

void ImageWidget::setDockVisible(bool visible) {
    ui->dockWidget->setVisible(visible);
    ui->dockWidget->toggleViewAction()->setVisible(visible);
}

void ImageWidget::loadSettings() {
    parameters = velmora::PathParameters::load(settings, imageGroup);
    velmora::showPathParameters(ui, parameters);
    exportPath = velmora::readSetting(settings, pathGroup, "EXPORT_PATH").toString();
}

void ImageWidget::saveSettings() {
    parameters = velmora::formPathParameters(ui);
    parameters.save(settings, imageGroup);
}

void ImageWidget::on_pushButtonGenerate_clicked() {
    if (image.isNull()) {
        report(QMessageBox::Warning, tr("Error"), tr("Load Image First!"));
        return;
    }
    // After Cancel the old generator runs on until its next check and still owns its file names.
    if (generator) {
        report(QMessageBox::Warning, tr("Error"),
               tr("The previous generation is still running. Please wait until it has finished."));
        return;
    }
    saveSettings(); // also takes the form into the parameters used below

    velmora::engine::ImageGCodeParams params;
    velmora::applyPathParameters(parameters, params);
    const QSizeF size = physicalSize(image);
    params.widthMM = size.width();
    params.heightMM = size.height();

    const QString folder = chooseExportFolder(exportPath);
    if (folder.isEmpty()) return;
    exportPath = folder;
    velmora::writeSetting(settings, pathGroup, "EXPORT_PATH", exportPath);

    auto *dialog = new QProgressDialog(tr("Generating..."), tr("Cancel"), 0, 100, this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    progressDialog = dialog;

    generator = new ImageToGCodeGenerator(this);
    generator->setParameters(image, params, folder);
    connect(generator, &ImageToGCodeGenerator::progress, this, [dialogGuard = progressDialog](int percent) {
        if (dialogGuard) dialogGuard->setValue(percent);
    });
    connect(generator, &ImageToGCodeGenerator::finished, this, &ImageWidget::onGenerationFinished);
    connect(dialog, &QProgressDialog::canceled, generator, &ImageToGCodeGenerator::cancel);

    startGenerator(generator);
    if (progressDialog) progressDialog->exec();
}

void ImageWidget::onGenerationFinished(bool success, const QString &error) {
    if (progressDialog) {
        progressDialog->close();
        progressDialog->deleteLater();
    }
    if (generator) {
        generator->deleteLater();
        generator = nullptr;
    }
    if (success)
        report(QMessageBox::Information, tr("Success"), tr("Generating Success,Cost %1s").arg(error));
    else if (!error.isEmpty())
        report(QMessageBox::Warning, tr("Fail"), error);
}

void ImageWidget::report(QMessageBox::Icon icon, const QString &title, const QString &text) {
    pendingMessages.push_back({icon, title, text});
    // A box is open (its loop runs this, say when a cancelled run ends under the guard message):
    // this one follows once it is closed, never on top of it.
    if (messageOpen) return;
    messageOpen = true;
    while (!pendingMessages.empty()) {
        const PendingMessage next = pendingMessages.front();
        pendingMessages.pop_front();
        showMessage(next.icon, next.title, next.text);
    }
    messageOpen = false;
}

QString ImageWidget::chooseExportFolder(const QString &startFolder) {
    return QFileDialog::getExistingDirectory(this, tr("Export Path"), startFolder, QFileDialog::ShowDirsOnly);
}

void ImageWidget::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}

void ImageWidget::startGenerator(ImageToGCodeGenerator *worker) {
    worker->start();
}
