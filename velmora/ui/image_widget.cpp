// The image-mode page: opening a picture, its facts, the parameters and writing its layer files.
#include "image_widget.h"

#include "background_work.h"
#include "dock_width.h"
#include "engine/generators/image_to_gcode_generator.h"
#include "engine/layers/rgb_pixels.h"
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

// A picture read and measured off the window's thread, with what the page shows of it.
struct ImageWidget::LoadedPicture {
    QString path;
    QImage image;   // RGBA8888, with the file's own density
    QImage display; // the same for the viewer, in the format a pixmap takes without converting
    int lowest = 0;
    int highest = 0;
};

namespace {
const QString imageGroup = QStringLiteral("IMAGE_OPERATION");
const QString pathGroup = QStringLiteral("PATH");
} // namespace

ImageWidget::ImageWidget(QWidget *parent)
    : QWidget(parent), ui(new Ui::ImageWidgetClass), viewer(nullptr), settings(velmora::openSettings()),
      pictureWork(new velmora::BackgroundWork(this)) {
    ui->setupUi(this);
    velmora::fitDockToTexts(ui->dockWidget);
    auto *layout = new QVBoxLayout(ui->imageWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    viewer = new ImageViewer;
    layout->addWidget(viewer);
    loadSettings();
}

ImageWidget::~ImageWidget() {
    pictureWork->cancel();
    // A generator still running after Cancel is a child: its destructor stops and waits for it.
    delete ui;
    delete settings;
}

QSizeF ImageWidget::physicalSize(const QImage &picture, int *dpiX, int *dpiY) {
    const int x = velmora::engine::wholeDpi(picture.dotsPerMeterX());
    const int y = velmora::engine::wholeDpi(picture.dotsPerMeterY());
    if (dpiX) *dpiX = x;
    if (dpiY) *dpiY = y;
    if (x <= 0 || y <= 0) return {100.0, 100.0};
    return {picture.width() * 25.4 / x, picture.height() * 25.4 / y};
}

void ImageWidget::openPicture(const QString &path) {
    const QString failure = velmora::failureOf([&] { startPictureRead(path); });
    if (!failure.isEmpty()) failPicture(failure);
}

// The picture before stays.
void ImageWidget::failPicture(const QString &failure) {
    const QString lost = velmora::failureOf([&] {
        pictureWork->cancel();
        if (QProgressDialog *dialog = loadDialog) {
            loadDialog = nullptr; // its close reports a cancel
            dialog->close();
            dialog->deleteLater();
        }
        report(QMessageBox::Warning, tr("Error"),
               QStringLiteral("%1: %2").arg(tr("Load Image Failed"), failure));
    });
    if (!lost.isEmpty()) qWarning() << "Failure not shown:" << failure << lost;
}

void ImageWidget::startPictureRead(const QString &path) {
    pictureWork->cancel();
    if (loadDialog) loadDialog->deleteLater();
    auto *dialog = new QProgressDialog(tr("Loading Image..."), tr("Cancel"), 0, 0, this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    loadDialog = dialog;
    // Cancel drops the picture on its way; the one before stays.
    connect(dialog, &QProgressDialog::canceled, this, [this, dialog] {
        if (loadDialog != dialog) return;
        pictureWork->cancel();
        dialog->deleteLater();
        qDebug() << "Image load cancelled";
    });
    dialog->show();

    pictureWork->start<LoadedPicture>(
        [path](const std::atomic<bool> &stop) {
            LoadedPicture r;
            // The file's own density only: without one the picture has none, whatever the screen says.
            const QImage loaded = velmora::engine::loadPicture(path);
            if (loaded.isNull() || stop.load()) return r;
            r.path = path;
            r.image = velmora::engine::convertedPicture(loaded, QImage::Format_RGBA8888);
            if (r.image.isNull() || stop.load()) return r;
            const int step = std::max(1, std::min(r.image.width(), r.image.height()) / 1000);
            double lowest = 1.0;
            double highest = 0.0;
            for (int y = 0; y < r.image.height(); y += step) {
                for (int x = 0; x < r.image.width(); x += step) {
                    const QRgb pixel = r.image.pixel(x, y);
                    const double gray = (0.299 * (qRed(pixel) / 255.0) + 0.587 * (qGreen(pixel) / 255.0)) +
                                        0.114 * (qBlue(pixel) / 255.0);
                    lowest = std::min(lowest, gray);
                    highest = std::max(highest, gray);
                }
            }
            r.lowest = static_cast<int>(lowest * 255);
            r.highest = static_cast<int>(highest * 255);
            // An opaque picture read as RGB32 is already in the pixmap's format: no second copy.
            if (!stop.load())
                r.display = velmora::engine::convertedPicture(
                    loaded,
                    loaded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            return r;
        },
        [this, dialog](LoadedPicture &r) {
            loadDialog = nullptr; // its close reports a cancel
            dialog->close();
            dialog->deleteLater();
            // A picture that does not read or does not fit in memory: the one before stays.
            if (r.image.isNull() || r.display.isNull()) {
                report(QMessageBox::Warning, tr("Error"), tr("Load Image Failed"));
                return;
            }
            showPicture(r);
        },
        [this](const QString &failure) { failPicture(failure); });
}

bool ImageWidget::isLoadingPicture() const {
    return pictureWork->busy();
}

void ImageWidget::showPicture(LoadedPicture &loaded) {
    image = loaded.image;
    imagePath = loaded.path;
    viewer->setImage(std::move(loaded.display));
    viewer->fitToScene();

    ui->lblTexture->setText(QFileInfo(imagePath).fileName());
    ui->lblResolution->setText(QStringLiteral("%1 x %2").arg(image.width()).arg(image.height()));

    int dpiX = 0;
    int dpiY = 0;
    const QSizeF size = physicalSize(image, &dpiX, &dpiY);
    const bool hasDpi = dpiX > 0 && dpiY > 0;
    ui->lblDPI->setText(hasDpi ? QStringLiteral("%1 x %2").arg(dpiX).arg(dpiY) : QStringLiteral("--"));
    ui->lblGrayMinMax->setText(QStringLiteral("%1 - %2").arg(loaded.lowest).arg(loaded.highest));

    ui->lblSize->setText(hasDpi ? QStringLiteral("%1 x %2").arg(QString::number(size.width(), 'f', 1),
                                                                QString::number(size.height(), 'f', 1))
                                : QStringLiteral("--"));
    viewer->setPhysicalSize(size.width(), size.height());
    qDebug() << "Image loaded:" << imagePath;
}

void ImageWidget::clearPicture() {
    pictureWork->cancel();
    if (loadDialog) loadDialog->deleteLater();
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
    const QString failure = velmora::failureOf([this] { startGeneration(); });
    if (failure.isEmpty()) return;
    const QString lost = velmora::failureOf([&] { onGenerationFinished(false, failure); });
    if (!lost.isEmpty()) qWarning() << "Failure not shown:" << failure << lost;
}

void ImageWidget::startGeneration() {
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
    // A run that could not start has already ended (generator is gone).
    if (progressDialog && generator) progressDialog->exec();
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
    worker->startRun();
}
