#pragma once
// The model-mode canvas; its parts: set-up (paint_canvas.cpp), drawing, input and models.

#include "view3d/canvas.h"
#include "view3d/types.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>
#include <QString>

#include <memory>

class QOpenGLFramebufferObject;
#include <string>
#include <vector>

namespace easy3d {
class Camera;
class LinesDrawable;
class Model;
class TrianglesDrawable;
} // namespace easy3d

/// The OpenGL view of model mode: draws its models with one camera, the corner axes, the pivot
/// indicator while dragging and the rubber band of a region zoom; mouse and keys move the camera.
/// When OpenGL cannot be used the canvas stays blank and inert, says why once, and the rest of the
/// program carries on.
class PaintCanvas : public QOpenGLWidget, public QOpenGLFunctions, public easy3d::Canvas {
    Q_OBJECT
public:
    explicit PaintCanvas(QWidget *parent = nullptr);
    ~PaintCanvas() override;

    /// Mouse and key bindings, one per line.
    virtual std::string usage() const;

    const easy3d::Camera *camera() const override { return camera_; }
    easy3d::Camera *camera() override { return camera_; }
    const std::vector<std::shared_ptr<easy3d::Model>> &models() const override { return models_; }

    /// Takes ownership of the model, shows it and makes it the current model. Refused (with a
    /// warning) for null, a model already listed, or one without vertices; the caller then keeps it.
    void addModel(easy3d::Model *model);
    /// Removes the model from the list, which destroys it (and its GPU buffers and textures).
    void deleteModel(easy3d::Model *model);
    /// Deletes every model and asks for a repaint.
    void clearModels();
    easy3d::Model *currentModel() const;
    int currentModelIndex() const { return modelIndex_; }

    /// Frames the model (all visible models for null) while the scene radius covers them all.
    void fitScreen(const easy3d::Model *model = nullptr);
    /// One of the standard views 0..6 about the scene centre; any other value shows the whole scene.
    void setViewPreset(int preset);
    /// Widens the scene radius to cover every model.
    void adjustSceneRadius();
    /// Releases the models and every OpenGL-owning member; a second call does nothing.
    void cleanup();

    /// Scene point drawn at the widget position `pos`; `found` false over the background.
    easy3d::vec3 pointUnderPixel(const QPoint &pos, bool &found);

    /// True once OpenGL initialised successfully.
    bool isReady() const { return ready_; }
    /// Why OpenGL could not be used; empty when it could, or before it was tried.
    QString initializationError() const { return initError_; }
    float dpiScaling() const { return dpiScaling_; }

    /// The message for the capabilities found; empty when they suffice.
    static QString capabilityError(bool multisample, bool framebufferObjects, int major, int minor);

signals:
    /// Emitted at the end of every paint.
    void drawFinished();
    /// Emitted once when OpenGL cannot be used, with the reason.
    void initializationFailed(const QString &message);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

    /// Called as the last step of OpenGL initialisation.
    virtual void postInitialize();
    virtual void preDraw();
    /// Draws the models (also used by depth picking).
    virtual void draw();
    virtual void postDraw();
    void drawCornerAxes();

    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void fail(const QString &message);
    void releaseGlResources();
    void setCurrentIndex(int index);
    void printReport() const;

    QWidget *mainWindow_;
    float dpiScaling_ = 1.0f;
    int samplesReceived_ = 0;
    easy3d::Camera *camera_ = nullptr;
    easy3d::vec4 background_;
    int pressedButton_ = 0;
    int pressedModifiers_ = 0;
    QPoint previousPos_{0, 0};
    QPoint pressedPos_{0, 0};
    int pressedKey_ = -1;
    bool showPivot_ = false;
    easy3d::TrianglesDrawable *cornerAxes_ = nullptr;
    easy3d::LinesDrawable *pivotDrawable_ = nullptr;
    std::vector<std::shared_ptr<easy3d::Model>> models_;
    int modelIndex_ = -1;

    std::unique_ptr<QOpenGLFramebufferObject> pickFbo_;
    bool ready_ = false;
    bool failed_ = false;
    QString initError_;
};
