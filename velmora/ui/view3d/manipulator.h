#pragma once
// Manipulator: the frame that places a model in the scene.

#include "view3d/types.h"

#include <QGLViewer/manipulatedFrame.h>

namespace easy3d {

class Model;

/// The frame that places a model in the scene (identity until moved).
class Manipulator {
public:
    explicit Manipulator(Model *model);
    Model *model() const { return model_; }
    qglviewer::ManipulatedFrame *frame() { return &frame_; }
    /// The model's transformation.
    mat4 matrix() const;

private:
    Model *model_;
    qglviewer::ManipulatedFrame frame_;
};

} // namespace easy3d
