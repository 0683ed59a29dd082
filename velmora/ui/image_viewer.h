#pragma once
// ImageViewer: the image page's picture over a millimetre grid, panned and zoomed.

#include <QGraphicsView>
#include <QImage>
#include <QPoint>

class QGraphicsPixmapItem;
class QGraphicsScene;

/// Picture view of the image page: the picture centred on the scene origin over a millimetre grid,
/// panned with the left mouse button and zoomed with the wheel.
class ImageViewer : public QGraphicsView {
    Q_OBJECT
public:
    explicit ImageViewer(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    void setImage(QImage &&image);
    void fitToScene();
    void setPhysicalSize(double widthMM, double heightMM);

    double physicalWidth() const { return widthMM; }
    double physicalHeight() const { return heightMM; }

    /// Grid step in millimetres for a horizontal view scale.
    static double gridStep(double scale);

    /// Line sets closer than this on screen are skipped, so zooming far out stays cheap.
    static constexpr double minLineSpacingPixels = 2.0;

    /// Indices i of the lines i * spacing inside [low, high]; empty (first > last) when the lines
    /// would be closer than minLineSpacingPixels at the given view scale.
    static std::pair<long long, long long> lineRange(double low, double high, double spacing, double scale);

protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void drawMillimetreGrid(QPainter *painter, const QRectF &rect);

    QGraphicsScene *scene;
    QGraphicsPixmapItem *pixmapItem;
    double widthMM = 100.0;
    double heightMM = 100.0;
    double zoomFactor = 1.15;
    bool isPanning = false;
    QPoint lastPanPoint;
};
