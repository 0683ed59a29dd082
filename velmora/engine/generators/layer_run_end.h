#pragma once
// The end of a generator's layer run: the outcome it reports once its files are closed, and the
// error of a scaling that failed.

#include "engine/generators/picture_scaling.h"
#include "engine/layers/gcode_layer_writer.h"

#include <QString>
#include <QThread>

#include <cstdint>

namespace velmora::engine {

/// A generator's texts for the ends of a run, each translated in the generator's own context.
struct LayerRunTexts {
    QString outOfMemory;   ///< "Memory allocation failed"
    QString noPixels;      ///< the resampled picture would have no pixels (its density filled in)
    QString tooLarge;      ///< the resampled picture would be too large (%1 x %2 pixels)
    QString scalingFailed; ///< "Unknown exception during scaling"
    QString cannotCreate;  ///< "Cannot create file %1: %2"
    QString cannotWrite;   ///< "Cannot write file %1: %2"
    QString cancelled;
    QString noPoints;
    QString noThread; ///< "Cannot start a thread"
};

/// The error of a scaling that did not succeed; empty for ScaleOutcome::Scaled. size: the one
/// scaleToDensity gave for TooLarge.
QString scalingError(ScaleOutcome outcome, const LayerRunTexts &texts, const QSizeF &size = {});

/// What a run reports last: on success the elapsed seconds ("2.345"), else the error.
struct LayerRunEnd {
    bool success = false;
    QString text;
};

/// Starts a generator's thread; false when it could not be started. Qt only warns then, and the
/// thread's finished() never comes, so the caller must end the run itself.
bool startLayerRun(QThread &thread);

/// The end of a run whose files are complete: a file that failed first, then a cancel, then a
/// run that wrote no point.
LayerRunEnd layerRunEnd(const LayerFileSet::Completion &done, bool cancelled, std::uint64_t points,
                        double seconds, const LayerRunTexts &texts);

} // namespace velmora::engine
