#pragma once
// ImageWidget: the image-mode page, its picture, parameters and Generate.

#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QSizeF>
#include <QProgressDialog>
#include <QWidget>

#include <deque>

#include "path_parameters.h"

class ImageToGCodeGenerator;
class ImageViewer;
namespace velmora {
class BackgroundWork;
}
class QSettings;

namespace Ui {
class ImageWidgetClass;
}

/// The image-mode page: a picture on its millimetre grid, its facts, the path parameters and Generate,
/// which writes the picture's layer files into a folder the user picks.
class ImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit ImageWidget(QWidget *parent = nullptr);
    ~ImageWidget() override;

    /// Reads and decodes the picture on another thread under a progress dialog with Cancel; the
    /// picture before stays until the new one has arrived, and after a failure or a cancel.
    void openPicture(const QString &path);
    /// True while a picture is being read.
    bool isLoadingPicture() const;
    /// The dialog of the picture being read, or null.
    QProgressDialog *pictureLoadDialog() const { return loadDialog; }
    void clearPicture();
    void setDockVisible(bool visible);

    /// Size of a picture in millimetres from its density; 100 x 100 mm without a usable density.
    /// dpiX and dpiY receive the whole-number densities (0 when unknown).
    static QSizeF physicalSize(const QImage &image, int *dpiX = nullptr, int *dpiY = nullptr);

    ImageViewer *imageViewer() const { return viewer; }
    const QImage &picture() const { return image; }
    bool isGenerating() const { return !generator.isNull(); }

public slots:
    void on_pushButtonGenerate_clicked();
    void onGenerationFinished(bool success, const QString &error);

protected:
    // The dialogs of a run, overridable so that the whole road can be driven without a user.
    virtual QString chooseExportFolder(const QString &startFolder);
    virtual void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text);
    virtual void startGenerator(ImageToGCodeGenerator *worker);

    Ui::ImageWidgetClass *ui;

private:
    /// Shows one message box at a time; a message raised while one is open follows it.
    void report(QMessageBox::Icon icon, const QString &title, const QString &text);
    void loadSettings();
    void saveSettings();
    struct LoadedPicture;
    void showPicture(LoadedPicture &loaded);
    // The steps behind openPicture and Generate; what they throw ends them with their error box,
    // never in the event loop (which would end the program).
    void startPictureRead(const QString &path);
    void failPicture(const QString &failure);
    void startGeneration();

    ImageViewer *viewer;
    QString imagePath;
    QImage image;
    velmora::PathParameters parameters; // last loaded or saved state of the form
    QString exportPath;
    QSettings *settings;
    QPointer<QProgressDialog> progressDialog;
    QPointer<ImageToGCodeGenerator> generator;
    velmora::BackgroundWork *pictureWork = nullptr; // reads the picture being opened
    QPointer<QProgressDialog> loadDialog;
    struct PendingMessage {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    std::deque<PendingMessage> pendingMessages;
    bool messageOpen = false;
};
