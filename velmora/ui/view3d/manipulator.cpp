// The manipulator's frame as a matrix.
#include "view3d/manipulator.h"

namespace easy3d {

Manipulator::Manipulator(Model *model) : model_(model) {}

mat4 Manipulator::matrix() const {
    GLdouble m[16];
    frame_.getMatrix(m);
    mat4 out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out(r, c) = float(m[c * 4 + r]);
    return out;
}

} // namespace easy3d
