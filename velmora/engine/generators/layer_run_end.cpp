// The outcome of a finished layer run and the text of a failed scaling.
#include "engine/generators/layer_run_end.h"

#include <QDir>
#include <QLocale>

namespace velmora::engine {

QString scalingError(ScaleOutcome outcome, const LayerRunTexts &texts, const QSizeF &size) {
    switch (outcome) {
    case ScaleOutcome::Scaled:
        break;
    case ScaleOutcome::NoPixels:
        return texts.noPixels;
    case ScaleOutcome::TooLarge:
        return texts.tooLarge.arg(QString::number(size.width(), 'f', 0),
                                  QString::number(size.height(), 'f', 0));
    case ScaleOutcome::OutOfMemory:
        return texts.outOfMemory;
    case ScaleOutcome::Failed:
        return texts.scalingFailed;
    }
    return {};
}

bool startLayerRun(QThread &thread) {
    thread.start();
    // A thread that started is running or, having run, finished; one that could not be created is
    // neither (Qt prints "Thread creation error" and leaves it so).
    return thread.isRunning() || thread.isFinished();
}

LayerRunEnd layerRunEnd(const LayerFileSet::Completion &done, bool cancelled, std::uint64_t points,
                        double seconds, const LayerRunTexts &texts) {
    if (!done.failedPath.isEmpty()) {
        const QString path = QDir::toNativeSeparators(done.failedPath);
        const QString &text = done.failedAtOpen ? texts.cannotCreate : texts.cannotWrite;
        return {false, text.arg(path, done.failureReason)};
    }
    if (cancelled) return {false, texts.cancelled};
    if (points == 0) return {false, texts.noPoints};
    return {true, QString("%1").arg(seconds, 0, 'g', QLocale::FloatingPointShortest)};
}

} // namespace velmora::engine
