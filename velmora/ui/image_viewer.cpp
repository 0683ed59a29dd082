// The image page's picture view: placing the picture, the millimetre grid, pan and zoom.
#include "image_viewer.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

// The scene is a child of the view, and the pixmap item is owned by the scene once added. With
// both anchors under the mouse, wheel zoom and resizes keep the scene point under the cursor in
// place. Panning moves the scroll bars, so they stay on.
ImageViewer::ImageViewer(QWidget *parent)
    : QGraphicsView(parent), scene(new QGraphicsScene(this)), pixmapItem(new QGraphicsPixmapItem) {
    setRenderHint(QPainter::Antialiasing, false);
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    setDragMode(QGraphicsView::NoDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::AnchorUnderMouse);
    setBackgroundBrush(QBrush(QColor(240, 240, 240)));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setScene(scene);
    scene->addItem(pixmapItem);
}

// Hands a copy to the by-value overload, so both paths share one conversion.
void ImageViewer::setImage(const QImage &image) {
    setImage(QImage(image));
}

// Taken by value: a picture in the pixmap's own format becomes the pixmap without a copy.
void ImageViewer::setImage(QImage &&image) {
    // Without a picture the scene is a fixed 1000-unit square around the origin.
    // drawMillimetreGrid returns early on a null pixmap, so only the plain background shows.
    if (image.isNull()) {
        pixmapItem->setPixmap(QPixmap());
        scene->setSceneRect(-500, -500, 1000, 1000);
        // The grid is background, which no item change repaints.
        viewport()->update();
        return;
    }
    // Width and height are read before the move, which leaves `image` empty.
    const double w = image.width();
    const double h = image.height();
    // In its own format: Qt converts a large picture to the format of a screen of another depth on
    // its thread pool, and waits for ever when the pool cannot start a thread.
    pixmapItem->setPixmap(QPixmap::fromImage(std::move(image), Qt::NoFormatConversion));
    // Centring the picture on the scene origin puts its middle at the grid's zero axes.
    pixmapItem->setOffset(-w / 2, -h / 2);
    // A margin of a fifth of the longer side goes on every edge. For example, 1000 x 500 gives m =
    // 200 and a scene rect of (-700, -450, 1400, 900).
    const double m = 0.2 * std::max(w, h);
    scene->setSceneRect(-w / 2 - m, -h / 2 - m, w + 2 * m, h + 2 * m);
}

void ImageViewer::fitToScene() {
    fitInView(scene->sceneRect(), Qt::KeepAspectRatio);
}

void ImageViewer::setPhysicalSize(double width, double height) {
    // The negated test also rejects NaN sizes.
    if (!(width > 0 && height > 0)) return;
    widthMM = width;
    heightMM = height;
    // The grid is background, so the scene is repainted explicitly. A refit happens only when a
    // picture is shown.
    scene->update();
    if (!pixmapItem->pixmap().isNull()) fitToScene();
}

// At scale 1.0 the step is 10 mm, with major lines every 50 mm. Zooming in past 10x gives 0.5 mm
// steps.
double ImageViewer::gridStep(double scale) {
    if (scale < 0.3) return 100;
    if (scale < 0.6) return 50;
    if (scale < 1.5) return 10;
    if (scale < 4) return 5;
    if (scale < 10) return 1;
    return 0.5;
}

std::pair<long long, long long> ImageViewer::lineRange(double low, double high, double spacing,
                                                       double scale) {
    // {1, 0} is an empty range, since first > last, so callers' loops run zero times.
    const std::pair<long long, long long> none{1, 0};
    if (!(spacing > 0) || !(std::abs(spacing * scale) >= minLineSpacingPixels) || !(low <= high)) return none;
    // Example: low -35, high 120, spacing 50 gives first -1 and last 2, so lines at -50, 0, 50 and
    // 100. The first line may lie just before `low`.
    const double first = std::floor(low / spacing);
    const double last = std::floor(high / spacing);
    // The exposed rectangle is at most a screen wide, so a spacing of two pixels or more bounds the count;
    // still, refuse anything that does not fit the index type.
    if (!std::isfinite(first) || !std::isfinite(last) || std::abs(first) > 1e15 || std::abs(last) > 1e15)
        return none;
    return {static_cast<long long>(first), static_cast<long long>(last)};
}

void ImageViewer::drawBackground(QPainter *painter, const QRectF &rect) {
    // The grid goes over the base fill and under the pixmap item.
    QGraphicsView::drawBackground(painter, rect);
    drawMillimetreGrid(painter, rect);
}

void ImageViewer::drawMillimetreGrid(QPainter *painter, const QRectF &rect) {
    const QPixmap pixmap = pixmapItem->pixmap();
    if (widthMM <= 0 || heightMM <= 0 || pixmap.isNull()) return;
    const QRectF sceneBounds = scene->sceneRect();
    if (sceneBounds.width() <= 0 || sceneBounds.height() <= 0) return;
    // These are pixels per millimetre. Scene units are picture pixels, so a scene x divided by px
    // is millimetres from the picture centre.
    const double px = pixmap.width() / widthMM;
    const double py = pixmap.height() / heightMM;
    if (px <= 0 || py <= 0) return;

    const double s = transform().m11();
    const double sy = transform().m22();
    // The step comes from the horizontal scale only and is used for both axes.
    const double d = gridStep(s);
    const double dx = d * px;
    const double dy = d * py;
    const double majorX = 5 * dx;
    const double majorY = 5 * dy;

    auto drawLineSet = [&](double spacingX, double spacingY, const QPen &pen) {
        painter->setPen(pen);
        const auto xs = lineRange(rect.left(), rect.right(), spacingX, s);
        for (long long i = xs.first; i <= xs.second; ++i) {
            const double x = i * spacingX;
            painter->drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
        }
        const auto ys = lineRange(rect.top(), rect.bottom(), spacingY, sy);
        for (long long i = ys.first; i <= ys.second; ++i) {
            const double y = i * spacingY;
            painter->drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
        }
    };
    // Minor lines come first, then majors every five steps drawn over them. Each set is skipped by
    // lineRange when it would be too dense on screen.
    drawLineSet(dx, dy, QPen(QColor(180, 180, 180), 0.8, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    drawLineSet(majorX, majorY,
                QPen(QColor(100, 100, 100), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));

    painter->setPen(QPen(Qt::black, 2));
    painter->drawLine(QPointF(rect.left(), 0), QPointF(rect.right(), 0));
    painter->drawLine(QPointF(0, rect.top()), QPointF(0, rect.bottom()));

    QFont labelFont = painter->font();
    labelFont.setPixelSize(11);
    painter->setFont(labelFont);
    painter->setPen(Qt::black);
    // One decimal appears only at the 0.5 mm step.
    auto label = [&](double mm) { return d < 1 ? QString::number(mm, 'f', 1) : QString::number(mm, 'f', 0); };
    const auto xs = lineRange(rect.left(), rect.right(), majorX, s);
    for (long long i = xs.first; i <= xs.second; ++i) {
        const double x = i * majorX;
        // Labels next to the origin are skipped, where the red cross and its "0" go.
        if (std::abs(x) < 1) continue;
        painter->drawLine(QPointF(x, -4), QPointF(x, 4));
        painter->drawText(QPointF(x - 15, 18), label(x / px));
    }
    const auto ys = lineRange(rect.top(), rect.bottom(), majorY, sy);
    for (long long i = ys.first; i <= ys.second; ++i) {
        const double y = i * majorY;
        if (std::abs(y) < 1) continue;
        painter->drawLine(QPointF(-4, y), QPointF(4, y));
        // Scene y grows downward, so the label is negated to make Y values rise upward.
        painter->drawText(QPointF(-35, y + 4), label(-(y / py)));
    }

    painter->setPen(QPen(QColor(255, 0, 0), 2.5));
    painter->drawLine(QPointF(-8, 0), QPointF(8, 0));
    painter->drawLine(QPointF(0, -8), QPointF(0, 8));
    painter->drawText(QPointF(10, -10), QStringLiteral("0"));

    // Arrowheads are drawn at the right and top edges of the painted rect.
    painter->setPen(QPen(Qt::black, 2));
    painter->drawLine(QPointF(rect.right(), 0), QPointF(rect.right() - 8, -4));
    painter->drawLine(QPointF(rect.right(), 0), QPointF(rect.right() - 8, 4));
    painter->drawLine(QPointF(0, rect.top()), QPointF(-4, rect.top() + 8));
    painter->drawLine(QPointF(0, rect.top()), QPointF(4, rect.top() + 8));

    QFont axisFont(QStringLiteral("Arial"), 13, QFont::Bold, false);
    painter->setFont(axisFont);
    painter->drawText(QPointF(rect.right() - 25, -15), QStringLiteral("X"));
    painter->drawText(QPointF(15, rect.top() + 20), QStringLiteral("Y"));
}

void ImageViewer::mousePressEvent(QMouseEvent *event) {
    // A left press starts a pan. The base handler still runs.
    if (event->button() == Qt::LeftButton) {
        isPanning = true;
        lastPanPoint = event->pos();
        setCursor(Qt::ClosedHandCursor);
    }
    QGraphicsView::mousePressEvent(event);
}

void ImageViewer::mouseMoveEvent(QMouseEvent *event) {
    if (isPanning) {
        // Scroll bars move opposite to the mouse so the content follows the cursor. A 10-pixel
        // drag to the right lowers the horizontal value by 10.
        const QPoint delta = event->pos() - lastPanPoint;
        lastPanPoint = event->pos();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    }
    QGraphicsView::mouseMoveEvent(event);
}

void ImageViewer::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        isPanning = false;
        setCursor(Qt::ArrowCursor);
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void ImageViewer::wheelEvent(QWheelEvent *event) {
    // Zoom in is 1.15 per notch and zoom out is 1/1.15.
    const double factor = event->angleDelta().y() > 0 ? zoomFactor : 1.0 / zoomFactor;
    scale(factor, factor);
    // The event is accepted so the base view does not also scroll it.
    event->accept();
}
